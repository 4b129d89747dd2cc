#!/usr/bin/env python3
"""The update window during a slow download, as a user meets it.

The build of Parlora whose maker's host is a local feed server (127.0.0.1:18731; the tree
$PARLORA_BUILD_DIR/e2e-feed-build that test_update_check.py builds) starts with the second-launch flag stored,
so its start-up check offers version 1.1. The installer comes slowly from a second local server.
Each scenario is a fresh launch:
  closed by the window manager: Install, then Alt+F4 on the window while the body arrives: the download
      stops; nothing is saved or opened, no message appears, Parlora goes on running;
  a new check during the download: Help > "Check for Updates..." while 1.1 downloads (the feed now offers
      1.2): the window keeps its offer, and the 1.1 installer (its digest in upper case) is saved and opened;
  an opener that keeps waiting: xdg-open runs its handler in the foreground for 15 s: Parlora counts the
      installer as opened and ends with 0, and the opener is left running.
"""

import hashlib
import http.server
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.environ.get("PARLORA_SOURCE_DIR",
                                               os.path.join(os.path.dirname(__file__), "..", "..")), "tests"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import services  # noqa: E402
from parlora_steps import show_stderr_file  # noqa: E402
# The same test build as the start-up check's: its feed host (127.0.0.1:18731) and version 1.0.
from test_update_check import FEED_PATH, PORT, build_with_local_host, find_window, launch, read_lines, stop  # noqa: E402

INSTALLERS = {"1.1": b"MZ the 1.1 installer\n" * 3000, "1.2": b"MZ the 1.2 installer, longer\n" * 3000}
SLOW = dict(chunk=4096, delay=0.4)  # about 6 s for the whole body

check = services.Checks()


class FeedServer:
    """The maker's web host on the fixed port: serves the feed of the version in `offered`."""

    def __init__(self, installer_url):
        self.offered = "1.1"
        self.upper_case_digest = False  # as Windows tools print it
        self.requests = 0
        owner = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                owner.requests += 1
                body = owner.feed(installer_url) if self.path.endswith(FEED_PATH) else None
                self.send_response(200 if body else 404)
                body = body or b"Not Found"
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        try:
            self.server = http.server.ThreadingHTTPServer(("127.0.0.1", PORT), Handler)
        except OSError as error:
            raise SystemExit(f"FAIL: the feed server needs 127.0.0.1:{PORT}, which is taken ({error})")
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def feed(self, installer_url):
        version = self.offered
        body = INSTALLERS[version]
        digest = hashlib.md5(body).hexdigest()
        return f"""<?xml version="1.0" encoding="utf-8"?>
<rss version="2.0" xmlns:sparkle="http://www.fenbury.example/xml-namespaces/sparkle">
  <channel><item>
    <title>Parlora {version}</title><pubDate>Mon, 05 Jan 2026 10:00:00 +0000</pubDate>
    <enclosure urlWin32="{installer_url(version)}" sparkle:version="{version}" lengthWin32="{len(body)}"
               MD5Win32="{digest.upper() if self.upper_case_digest else digest}" type="application/octet-stream"/>
  </item></channel>
</rss>
""".encode()

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


def opener(folder, body):
    """A folder with an xdg-open that notes its process id and the file it was given, then runs `body`."""
    os.makedirs(folder)
    with open(os.path.join(folder, "xdg-open"), "w") as f:
        f.write(f'#!/bin/sh\necho $$ > "{folder}/pid"\nprintf "%s\\n" "$@" >> "{folder}/opened"\n{body}\n')
    os.chmod(os.path.join(folder, "xdg-open"), 0o755)
    return folder


def visible_windows(session, pattern):
    return len(session._run("xdotool", "search", "--onlyvisible", "--name", pattern, check=False).split())


def waited_for_download(installers, version, timeout=15):
    return services.wait_for(lambda: any(r["path"].endswith(f"/{version}.exe") for r in installers.requests), timeout)


def main():
    binary = build_with_local_host()
    home = tempfile.mkdtemp(prefix="parlora-update-window-")
    root = os.path.join(home, "files")
    os.makedirs(root)
    for version, body in INSTALLERS.items():
        with open(os.path.join(root, f"{version}.exe"), "wb") as f:
            f.write(body)
    stderr_path = os.path.join(home, "stderr.log")
    left_running = []
    with services.Session() as session:
        installers = session.http_server(root)
        for version in INSTALLERS:
            installers.throttle(f"{version}.exe", **SLOW)
        feed = FeedServer(lambda version: installers.url(f"{version}.exe"))

        def start(name, opener_body="exit 0", upper_case_digest=False):
            folder = os.path.join(home, name)
            config = os.path.join(folder, "config")
            os.makedirs(os.path.join(config, "Parlora"))
            with open(os.path.join(config, "Parlora", "preferences.json"), "w") as f:
                f.write('{"SecondLaunchFlag": "true"}')
            temporary = os.path.join(folder, "tmp")
            os.makedirs(temporary)
            bin_folder = opener(os.path.join(folder, "bin"), opener_body)
            env = dict(session.env, XDG_CONFIG_HOME=config, TMPDIR=temporary,
                       PATH=bin_folder + os.pathsep + session.env.get("PATH", os.environ.get("PATH", "")))
            env.pop("http_proxy", None)
            env.pop("HTTP_PROXY", None)
            feed.offered = "1.1"
            feed.upper_case_digest = upper_case_digest
            app = launch(binary, env, stderr_path)
            offer = find_window(session, "Update found", 30)
            check(f"{name}: the offer window appears", offer)
            return app, offer, temporary, bin_folder

        try:
            # Closed by the window manager while the body arrives.
            app, offer, temporary, bin_folder = start("closed by the window manager")
            try:
                if offer:
                    session.key(offer, "Return")  # Install
                    check("closed by the window manager: the download starts", waited_for_download(installers, "1.1"))
                    session.key(offer, "alt+F4")
                    check("closed by the window manager: the window goes",
                          services.wait_for(lambda: visible_windows(session, "^Update found") == 0, 10))
                    time.sleep(9)  # the rest of the body would have come by now
                    check("closed by the window manager: Parlora goes on running", app.poll() is None,
                          f"exit status {app.poll()}")
                    check("closed by the window manager: nothing is saved", os.listdir(temporary) == [],
                          str(os.listdir(temporary)))
                    check("closed by the window manager: nothing is opened",
                          read_lines(os.path.join(bin_folder, "opened")) == [])
                    check("closed by the window manager: no message appears, only the main window is there",
                          visible_windows(session, "^Parlora") == 1)
            finally:
                stop(app)

            # A new check while the download runs; the feed offers 1.2 by then.
            app, offer, temporary, bin_folder = start("a new check during the download", upper_case_digest=True)
            try:
                main_window = find_window(session, "Parlora", 10)
                if offer and main_window:
                    session.key(offer, "Return")  # Install
                    check("a new check during the download: the download starts", waited_for_download(installers, "1.1"))
                    feed.offered = "1.2"
                    # Help > Check for Updates... from the main window's menu bar, by the keyboard.
                    session.key(main_window, "alt+e")
                    for keysym in ("Right", "Down", "Down", "Down", "Return"):
                        time.sleep(0.3)
                        session._run("xdotool", "key", keysym)
                    check("a new check during the download: the busy window comes to the front",
                          services.wait_for(lambda: session.active_window() == offer, 10))
                    try:
                        code = app.wait(30)
                    except subprocess.TimeoutExpired:
                        code = None
                    check("a new check during the download: Parlora ends with 0 once the installer is opened",
                          code == 0, f"exit status {code}")
                    saved = os.path.join(temporary, "install.exe")
                    content = open(saved, "rb").read() if os.path.exists(saved) else None
                    check("a new check during the download: the 1.1 installer is saved", content == INSTALLERS["1.1"],
                          "nothing saved" if content is None else f"{len(content)} bytes")
                    check("a new check during the download: nothing of 1.2 is downloaded",
                          not any(r["path"].endswith("/1.2.exe") for r in installers.requests))
            finally:
                stop(app)

            # An opener that runs its handler in the foreground for 15 s.
            app, offer, temporary, bin_folder = start("an opener that keeps waiting", "exec /bin/sleep 15")
            try:
                if offer:
                    started = time.monotonic()
                    session.key(offer, "Return")  # Install
                    try:
                        code = app.wait(40)
                    except subprocess.TimeoutExpired:
                        code = None
                    check("an opener that keeps waiting: Parlora ends with 0", code == 0, f"exit status {code}")
                    pid = int((read_lines(os.path.join(bin_folder, "pid")) or ["0"])[0])
                    state = services.process_state(pid) if pid else ""
                    check("an opener that keeps waiting: the opener is left running", state != "",
                          f"state {state!r} after {time.monotonic() - started:.1f} s")
                    if pid:
                        left_running.append(pid)
                    with open(stderr_path, errors="replace") as f:
                        check("an opener that keeps waiting: no process is destroyed while it runs",
                              "Destroyed while process" not in f.read())
            finally:
                stop(app)
        finally:
            feed.stop()
            for pid in left_running:
                try:
                    os.kill(pid, 15)
                except OSError:
                    pass
            show_stderr_file(stderr_path)
            shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main()
    check.finish()
