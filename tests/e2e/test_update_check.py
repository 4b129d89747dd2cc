#!/usr/bin/env python3
"""The start-up update check, as a user meets it.

A build of Parlora whose maker's host is a local feed server (127.0.0.1:18731, a build setting, so this test
configures and builds its own tree $PARLORA_BUILD_DIR/e2e-feed-build) runs twice in a private desktop session
with a fresh configuration folder and http_proxy naming the session's tinyproxy:
  first launch:  no feed request at all (neither tinyproxy nor the feed server sees one);
  second launch: exactly one feed request, through the proxy, and the offer window "Update found" appears;
                 Install downloads the installer through the proxy, saves it as install.exe in the temporary
                 folder, opens it with the desktop's opener (a recording xdg-open) and Parlora ends with 0;
  third launch:  the version already offered is not offered again at start-up, but "Check for Updates..."
                 in the Help menu offers it.
"""

import hashlib
import http.server
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.environ.get("PARLORA_SOURCE_DIR",
                                               os.path.join(os.path.dirname(__file__), "..", "..")), "tests"))
import services  # noqa: E402
from parlora_steps import show_stderr_file  # noqa: E402

PORT = 18731  # fixed: the feed's host and port are compiled into the test build
HOST = f"127.0.0.1:{PORT}"
FEED_PATH = "/Updates/Parlora/appcast.xml"
RUNNING_VERSION, OFFERED_VERSION = "1.0", "1.1"
INSTALLER = b"MZ not really an installer\n" * 20

check = services.Checks()


def find_window(session, title, timeout):
    """A visible window titled `title`, also with the " — Parlora" that Qt adds to a title without the
    application's name (xdotool cannot match that dash, so the title's start is matched and then compared)."""
    accepted = {title, f"{title} \u2014 Parlora"}
    deadline = time.monotonic() + timeout
    while True:
        out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^" + re.escape(title)], env=session.env,
                             capture_output=True, text=True, timeout=10).stdout.split()
        for window in out:
            name = subprocess.run(["xdotool", "getwindowname", window], env=session.env, capture_output=True,
                                  text=True, timeout=10).stdout.rstrip("\n")
            if name in accepted:
                return int(window)
        if time.monotonic() > deadline:
            print(f"no visible window titled {title!r} within {timeout} s", flush=True)
            return None
        time.sleep(0.1)


def feed():
    digest = hashlib.md5(INSTALLER).hexdigest()
    base = f"http://{HOST}/Updates/Parlora"
    return f"""<?xml version="1.0" encoding="utf-8"?>
<rss version="2.0" xmlns:sparkle="http://www.fenbury.example/xml-namespaces/sparkle">
  <channel>
    <title>Parlora</title>
    <item>
      <title>Parlora {OFFERED_VERSION}</title>
      <pubDate>Mon, 05 Jan 2026 10:00:00 +0000</pubDate>
      <sparkle:releaseNotesLink>{base}/notes.html</sparkle:releaseNotesLink>
      <enclosure urlWin32="{base}/install.exe" sparkle:version="{OFFERED_VERSION}" lengthWin32="{len(INSTALLER)}"
                 MD5Win32="{digest}" type="application/octet-stream"/>
    </item>
  </channel>
</rss>
""".encode()


class FeedServer:
    """The maker's web host on the fixed port: serves the feed, release notes and installer; logs requests."""

    def __init__(self):
        files = {FEED_PATH: feed(), "/Updates/Parlora/notes.html": b"<html><body><p>Notes</p></body></html>",
                 "/Updates/Parlora/install.exe": INSTALLER}
        self.requests = []  # (path, Via header)
        requests = self.requests

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                # Through a proxy the request line carries the whole URL; the path is what follows the host.
                path = self.path.split(HOST, 1)[-1] if self.path.startswith("http") else self.path
                requests.append((path, self.headers.get("Via", "")))
                body = files.get(path)
                self.send_response(200 if body is not None else 404)
                body = body if body is not None else b"Not Found"
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        try:
            self.server = http.server.ThreadingHTTPServer(("127.0.0.1", PORT), Handler)
        except OSError as error:
            raise SystemExit(f"FAIL: the feed server needs 127.0.0.1:{PORT}, which is taken ({error}); "
                             "the port is compiled into the test build, so free it and run again")
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def feed_requests(self):
        return [via for path, via in self.requests if path == FEED_PATH]

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


def build_with_local_host():
    source = os.path.realpath(os.environ["PARLORA_SOURCE_DIR"])
    build = os.path.join(os.environ["PARLORA_BUILD_DIR"], "e2e-feed-build")
    # A tree configured from another source folder cannot be reused.
    try:
        with open(os.path.join(build, "CMakeCache.txt")) as f:
            home = next((line.split("=", 1)[1].strip() for line in f if line.startswith("CMAKE_HOME_DIRECTORY:")), None)
        if home and os.path.realpath(home) != source:
            shutil.rmtree(build)
    except OSError:
        pass
    generator = ["-G", "Ninja"] if shutil.which("ninja") else []
    for command in (["cmake", "-S", source, "-B", build, *generator, "-DCMAKE_BUILD_TYPE=RelWithDebInfo",
                     "-DPARLORA_BUILD_TESTS=OFF", f"-DPARLORA_MAKER_HOST={HOST}",
                     f"-DPARLORA_VERSION={RUNNING_VERSION}"],
                    ["cmake", "--build", build, "--target", "parlora", "--parallel", str(os.cpu_count() or 3)]):
        result = subprocess.run(command, capture_output=True, text=True)
        if result.returncode != 0:
            raise SystemExit(f"FAIL: the test build with the local feed host failed: {' '.join(command)}\n"
                             + result.stdout[-3000:] + result.stderr[-3000:])
    return os.path.join(build, "bin", "parlora")


def proxy_feed_lines(session):
    path = session.env.get("PARLORA_TEST_PROXY_LOG", "")
    try:
        with open(path, errors="replace") as f:
            return [line for line in f if FEED_PATH in line]
    except OSError:
        return []


def stored_values(config_home):
    try:
        with open(os.path.join(config_home, "Parlora", "preferences.json")) as f:
            return json.load(f)
    except (OSError, ValueError):
        return {}


def launch(binary, env, log_path):
    with open(log_path, "ab") as stderr:
        return subprocess.Popen([binary], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=stderr)


def stop(app):
    if app.poll() is None:
        app.terminate()
        try:
            app.wait(10)
        except subprocess.TimeoutExpired:
            app.kill()
            app.wait()


def recording_opener(home):
    """A folder with an xdg-open that records what it was asked to open and reports success."""
    folder = os.path.join(home, "opener")
    os.makedirs(folder)
    record = os.path.join(home, "opened.txt")
    script = os.path.join(folder, "xdg-open")
    with open(script, "w") as f:
        f.write(f'#!/bin/sh\nprintf "%s\\n" "$@" >> "{record}"\n')
    os.chmod(script, 0o755)
    return folder, record


def read_lines(path):
    try:
        with open(path) as f:
            return f.read().splitlines()
    except OSError:
        return []


def main():
    binary = build_with_local_host()
    home = tempfile.mkdtemp(prefix="parlora-update-check-")
    config_home = os.path.join(home, "config")
    temporary = os.path.join(home, "tmp")
    os.makedirs(temporary)
    opener_folder, opened_record = recording_opener(home)
    stderr_path = os.path.join(home, "stderr.log")
    server = FeedServer()
    try:
        with services.Session() as session:
            proxy = session.env.get("PARLORA_TEST_PROXY")
            if not check("the session names its proxy", proxy):
                return
            env = dict(session.env, XDG_CONFIG_HOME=config_home, http_proxy=f"http://{proxy}", TMPDIR=temporary,
                       PATH=opener_folder + os.pathsep + session.env.get("PATH", os.environ.get("PATH", "")))
            env.pop("HTTP_PROXY", None)
            proxy_lines_before = len(proxy_feed_lines(session))

            app = launch(binary, env, stderr_path)
            try:
                check("first launch: the main window appears", find_window(session, "Parlora", 30))
                # The start-up call has run once the splash is gone; give a request time to show anyway.
                time.sleep(4)
                check("first launch: no feed request reaches the server", not server.feed_requests(),
                      f"{len(server.feed_requests())} requests")
                check("first launch: no feed request passes the proxy", len(proxy_feed_lines(session)) == proxy_lines_before)
                check("first launch: the second-launch flag is stored",
                      stored_values(config_home).get("SecondLaunchFlag") == "true", str(stored_values(config_home)))
            finally:
                stop(app)

            app = launch(binary, env, stderr_path)
            try:
                offer = find_window(session, "Update found", 30)
                check("second launch: the offer window \"Update found\" appears", offer)
                if offer:
                    artifacts = os.path.join(os.environ["PARLORA_BUILD_DIR"], "e2e-artifacts")
                    os.makedirs(artifacts, exist_ok=True)
                    session.screenshot(os.path.join(artifacts, "update-found.png"), offer)
                time.sleep(2)  # a second request would have come by now
                requests = server.feed_requests()
                check("second launch: exactly one feed request", len(requests) == 1, f"{len(requests)} requests")
                check("second launch: it came through the proxy", requests and all(requests), f"Via {requests}")
                check("second launch: tinyproxy logged exactly one feed request",
                      len(proxy_feed_lines(session)) - proxy_lines_before == 1)
                check("the offered version is stored as the last one offered",
                      stored_values(config_home).get("LastUpdateVersion") == OFFERED_VERSION,
                      str(stored_values(config_home)))
                if offer:
                    session.key(offer, "Return")  # Install is the default button
                    try:
                        code = app.wait(30)
                    except subprocess.TimeoutExpired:
                        code = None
                    check("Install: Parlora ends with exit code 0 once the installer is opened", code == 0,
                          f"exit status {code}")
                    saved = os.path.join(temporary, "install.exe")
                    try:
                        with open(saved, "rb") as f:
                            content = f.read()
                    except OSError:
                        content = None
                    check("Install: the installer is saved byte for byte as install.exe", content == INSTALLER)
                    check("Install: the desktop's opener was asked to open it once", read_lines(opened_record) == [saved],
                          str(read_lines(opened_record)))
                    downloads = [via for path, via in server.requests if path.endswith("/install.exe")]
                    check("Install: the download came through the proxy", len(downloads) == 1 and all(downloads),
                          f"Via {downloads}")
            finally:
                stop(app)

            feed_requests_before = len(server.feed_requests())
            app = launch(binary, env, stderr_path)
            try:
                main_window = find_window(session, "Parlora", 30)
                check("third launch: the main window appears", main_window)
                time.sleep(4)  # the splash has gone and the start-up check has had its answer
                check("third launch: the start-up check asked the feed",
                      len(server.feed_requests()) == feed_requests_before + 1)
                check("third launch: the version offered before is not offered again at start-up",
                      not find_window(session, "Update found", 1))
                if main_window:
                    # Help > Check for Updates...: open the Edit menu by its mnemonic, step right to Help, then down
                    # past About, Minimize and Visit to the fourth item.
                    session.key(main_window, "alt+e")
                    for keysym in ("Right", "Down", "Down", "Down", "Return"):
                        time.sleep(0.3)
                        session._run("xdotool", "key", keysym)
                    check("\"Check for Updates...\" offers the version again", find_window(session, "Update found", 20))
                    check("the manual check asked the feed once more",
                          len(server.feed_requests()) == feed_requests_before + 2)
            finally:
                stop(app)
    finally:
        server.stop()
        show_stderr_file(stderr_path)
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main()
    check.finish()
