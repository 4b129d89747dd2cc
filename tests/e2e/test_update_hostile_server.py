#!/usr/bin/env python3
"""The update checker against a maker's host that misbehaves on purpose.

The same test build as test_update_check.py (the feed's host is the local server on 127.0.0.1:18731) runs in a
private desktop session, from its second launch on, so that it asks the feed at start-up:
  first run:  the feed offers 1.1; its release notes are a page of 1 MB that names pictures and a style sheet
              on the local disk; the installer never ends. The offer window appears, nothing in the local folder
              is opened, and the installer's transfer stops on Parlora's side; Install ends without saving
              anything and Parlora keeps running, and stays small.
  second run: the feed offers 1.2, whose release notes never end: their transfer stops.
  third run:  the feed itself never ends: its transfer stops too, and the main window stays.
  Replies whose head never ends (a header field sent without end, at full speed):
  fourth run: on the feed: the transfer stops on Parlora's side; "Check for Updates..." meets the same and
              stops too, leaving no connection open; Ctrl+Q then ends Parlora at once;
  fifth run:  on the release notes and the installer: each transfer stops on Parlora's side; the window
              closes and Parlora goes on;
  sixth run:  the installer comes slowly and the update window is destroyed from outside (XDestroyWindow,
              as `xdotool windowclose` does): the download stops, nothing is saved or opened, and Parlora
              goes on running.
  seventh run: a large installer (256 MB) that arrives at full speed, from a feed that indents its
              release notes' address, is checked, saved byte for byte and opened, while Parlora's memory stays far below
              its size; the release notes come from the indented address too.
  eighth run: the same host serves as the desktop's HTTP proxy (http_proxy), and the installer's address is
              https: the proxy answers the CONNECT with a head that never ends; that transfer stops on
              Parlora's side too, and Parlora keeps running, small.
"""

import ctypes
import hashlib
import http.server
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_update_check as base  # noqa: E402
from test_update_check import services  # noqa: E402
from parlora_steps import show_stderr_file  # noqa: E402

check = services.Checks()

BASE = f"http://{base.HOST}/Updates/Parlora"
PIECE = b"<p>More release notes, and more, and more.</p>\n" * 1300  # about 64 KB
ENDLESS_LIMIT_S = 60  # the server gives up on its own after this long
STOPPED_BELOW = 48 << 20  # bytes the server got out before the client went: well past every limit, far below endless
RSS_BOUND_KB = 400 << 10  # generous: Parlora peaks below 100 MB here; an unbounded body passes it within seconds


BIG_PIECE = bytes(range(256)) * 4096  # 1 MiB
BIG_PIECES = 256
BIG_RSS_BOUND_KB = 160 << 10  # Parlora peaks near 60 MB without the installer; holding it would take 256 MB and more
SLOW_INSTALLER = b"MZ a slow installer\n" * 8000  # 160 KB in pieces of 4 KB, 0.25 s apart: 10 s


def offer_feed(version, notes, installer="install.exe", length=1000, digest="0123456789abcdef0123456789abcdef",
               indent=""):
    """`installer`: a name on the host, or a whole address. `indent`: white space around the release notes'
    address, as feed writers that indent their elements put it."""
    return f"""<?xml version="1.0" encoding="utf-8"?>
<rss version="2.0" xmlns:sparkle="http://www.fenbury.example/xml-namespaces/sparkle">
  <channel><item>
    <title>Parlora {version}</title><pubDate>Mon, 05 Jan 2026 10:00:00 +0000</pubDate>
    <sparkle:releaseNotesLink>{indent}{BASE}/{notes}{indent}</sparkle:releaseNotesLink>
    <enclosure urlWin32="{installer if "://" in installer else f"{BASE}/{installer}"}" sparkle:version="{version}" lengthWin32="{length}"
               MD5Win32="{digest}" type="application/octet-stream"/>
  </item></channel>
</rss>
""".encode()


class HostileServer:
    """Serves the feed (`offer`: the version and notes page it offers; None: a feed that never ends), a notes
    page of 1 MB that names local files, notes that never end, and an installer that never ends. Records, for
    each endless body, how many bytes went out and whether the client went away."""

    def __init__(self, local_folder):
        self.offer = ("1.1", "notes.html")
        self.endless_head = set()  # paths whose reply is a head that never ends
        self.sent = {}  # path -> bytes of the endless body written
        self.client_went = {}  # path -> True once a write failed because the client had gone
        self.open = {}  # path -> connections of that path still being answered
        self.notes_requests = 0
        server = self
        notes = (f'<html><head><link rel="stylesheet" href="file://{local_folder}/style.css"></head><body>'
                 f'<img src="file://{local_folder}/red.png"><img src="{local_folder}/red.png">'
                 f'<p>Hostile release notes</p>\n').encode() + PIECE * 16

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                path = self.path.split(base.HOST, 1)[-1] if self.path.startswith("http") else self.path
                server.open[path] = server.open.get(path, 0) + 1
                try:
                    self.answer(path)
                finally:
                    server.open[path] -= 1

            def do_CONNECT(self):
                # As a proxy asked for a tunnel: an answer whose head never ends.
                server.open["CONNECT"] = server.open.get("CONNECT", 0) + 1
                try:
                    self.endless("CONNECT", b"HTTP/1.1 200 Connection established\r\nX-Long: ", b"a" * 65536)
                finally:
                    server.open["CONNECT"] -= 1

            def answer(self, path):
                if path in server.endless_head:
                    return self.endless(path, b"HTTP/1.1 200 OK\r\nX-Long: ", b"a" * 65536)
                finite = {"/Updates/Parlora/notes.html": notes, "/Updates/Parlora/slow.exe": SLOW_INSTALLER}
                if server.offer:
                    finite[base.FEED_PATH] = offer_feed(*server.offer)
                if path == "/Updates/Parlora/slow.exe":
                    return self.slowly(path, SLOW_INSTALLER)
                if path == "/Updates/Parlora/big.exe":
                    return self.big()
                if path in finite:
                    if path == "/Updates/Parlora/notes.html":
                        server.notes_requests += 1
                    body = finite[path]
                    self.send_response(200)
                    self.send_header("Content-Length", str(len(body)))
                    self.end_headers()
                    self.wfile.write(body)
                    return
                heads = {base.FEED_PATH: (b"", b"<?xml version=\"1.0\"?><rss><channel>" + b" " * 65536, "application/rss+xml"),
                         "/Updates/Parlora/endless-notes.html": (b"<p>Endless release notes</p>", PIECE, "text/html"),
                         "/Updates/Parlora/install.exe": (b"", b"MZ" * 32768, "application/octet-stream")}
                if path not in heads:
                    self.send_error(404)
                    return
                head, piece, kind = heads[path]
                self.send_response(200)
                self.send_header("Content-Type", kind)
                self.end_headers()
                self.endless(path, head, piece)

            def endless(self, path, head, piece):
                server.sent[path] = 0
                deadline = time.monotonic() + ENDLESS_LIMIT_S
                try:
                    self.wfile.write(head)
                    while time.monotonic() < deadline:
                        self.wfile.write(piece)
                        server.sent[path] += len(piece)
                        time.sleep(0.002)  # about 30 MB/s: a steady stream, not a flood
                except OSError:
                    server.client_went[path] = True

            def big(self):
                self.send_response(200)
                self.send_header("Content-Length", str(len(BIG_PIECE) * BIG_PIECES))
                self.end_headers()
                try:
                    for _ in range(BIG_PIECES):
                        self.wfile.write(BIG_PIECE)
                except OSError:
                    pass

            def slowly(self, path, body):
                self.send_response(200)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                server.sent[path] = 0
                try:
                    for at in range(0, len(body), 4096):
                        self.wfile.write(body[at:at + 4096])
                        self.wfile.flush()
                        server.sent[path] += 4096
                        time.sleep(0.25)  # about 10 s for the whole body
                except OSError:
                    server.client_went[path] = True

            def log_message(self, *args):
                pass

        try:
            self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", base.PORT), Handler)
        except OSError as error:
            raise SystemExit(f"FAIL: the server needs 127.0.0.1:{base.PORT}, which is taken ({error})")
        self.httpd.daemon_threads = True
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def stopped(self, path, timeout):
        """True once the client has gone from the endless body at `path` after fewer than STOPPED_BELOW bytes."""
        went = services.wait_for(lambda: self.client_went.get(path), timeout)
        return bool(went) and self.sent.get(path, 0) < STOPPED_BELOW

    def closed(self, path, timeout):
        """True once no connection of `path` is being answered any more."""
        return bool(services.wait_for(lambda: self.open.get(path, 0) == 0, timeout))

    def forget(self, path):
        self.sent.pop(path, None)
        self.client_went.pop(path, None)

    def stop(self):
        self.httpd.shutdown()
        self.httpd.server_close()


class OpenWatch:
    """Every file opened in one folder, as the kernel reports it (inotify)."""

    def __init__(self, folder):
        libc = ctypes.CDLL("libc.so.6", use_errno=True)
        self.fd = libc.inotify_init1(os.O_NONBLOCK)
        in_access, in_open = 0x1, 0x20
        if self.fd < 0 or libc.inotify_add_watch(self.fd, folder.encode(), in_access | in_open) < 0:
            raise SystemExit("FAIL: inotify is not available")

    def opened(self):
        names = []
        while True:
            try:
                data = os.read(self.fd, 4096)
            except BlockingIOError:
                return names
            at = 0
            while at < len(data):
                _wd, _mask, _cookie, length = struct.unpack_from("iIII", data, at)
                names.append(data[at + 16:at + 16 + length].rstrip(b"\0").decode() or "(the folder)")
                at += 16 + length


def check_for_updates(session, main_window):
    """Help > Check for Updates...: the Edit menu by its mnemonic, right to Help, down to the fourth item."""
    session.key(main_window, "alt+e")
    for keysym in ("Right", "Down", "Down", "Down", "Return"):
        time.sleep(0.3)
        session._run("xdotool", "key", keysym)


def ended_within(app, seconds):
    try:
        app.wait(seconds)
        return True
    except subprocess.TimeoutExpired:
        print(f"still running {seconds} s after the request to quit", flush=True)
        return False


def peak_rss_kb(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def main():
    binary = base.build_with_local_host()
    home = tempfile.mkdtemp(prefix="parlora-hostile-")
    config_home = os.path.join(home, "config")
    temporary = os.path.join(home, "tmp")
    local = os.path.join(home, "local")
    for folder in (os.path.join(config_home, "Parlora"), temporary, local):
        os.makedirs(folder)
    # From the second launch on, the start-up check asks the feed.
    with open(os.path.join(config_home, "Parlora", "preferences.json"), "w") as f:
        json.dump({"SecondLaunchFlag": "true"}, f)
    shutil.copy(os.path.join(os.environ["PARLORA_SOURCE_DIR"], "resources", "Play25x25.png"), os.path.join(local, "red.png"))
    with open(os.path.join(local, "style.css"), "w") as f:
        f.write("p { color: red; font-size: 40px }\n")
    opener_folder, opened_record = base.recording_opener(home)
    stderr_path = os.path.join(home, "stderr.log")
    server = HostileServer(local)
    watch = OpenWatch(local)
    try:
        with services.Session() as session:
            env = dict(session.env, XDG_CONFIG_HOME=config_home, TMPDIR=temporary,
                       PATH=opener_folder + os.pathsep + session.env.get("PATH", os.environ.get("PATH", "")))
            for variable in services.PROXY_VARIABLES:
                env.pop(variable, None)

            app = base.launch(binary, env, stderr_path)
            try:
                offer = base.find_window(session, "Update found", 30)
                check("the offer window appears", offer)
                time.sleep(3)  # the page has come and is laid out by now
                check("nothing in the local folder is opened for the notes", not watch.opened())
                if offer:
                    session.key(offer, "Return")  # Install is the default button
                    check("the endless installer stops on Parlora's side", server.stopped("/Updates/Parlora/install.exe", 20),
                          f"{server.sent.get('/Updates/Parlora/install.exe')} bytes sent")
                    time.sleep(1)
                    check("Install saves and opens nothing, and Parlora keeps running",
                          app.poll() is None and not os.listdir(temporary) and not base.read_lines(opened_record),
                          f"temporary folder {os.listdir(temporary)}")
                rss = peak_rss_kb(app.pid)
                check("Parlora's memory stays small", rss is not None and rss < RSS_BOUND_KB, f"peak {rss} kB")
            finally:
                base.stop(app)

            server.offer = ("1.2", "endless-notes.html")
            app = base.launch(binary, env, stderr_path)
            try:
                check("second run: the offer window appears", base.find_window(session, "Update found", 30))
                check("the endless release notes stop on Parlora's side",
                      server.stopped("/Updates/Parlora/endless-notes.html", 20),
                      f"{server.sent.get('/Updates/Parlora/endless-notes.html')} bytes sent")
                rss = peak_rss_kb(app.pid)
                check("Parlora's memory stays small", rss is not None and rss < RSS_BOUND_KB, f"peak {rss} kB")
            finally:
                base.stop(app)

            server.offer = None
            app = base.launch(binary, env, stderr_path)
            try:
                check("an endless feed stops on Parlora's side", server.stopped(base.FEED_PATH, 30),
                      f"{server.sent.get(base.FEED_PATH)} bytes sent")
                time.sleep(1)
                check("the main window is still there", app.poll() is None and base.find_window(session, "Parlora", 10))
                rss = peak_rss_kb(app.pid)
                check("Parlora's memory stays small", rss is not None and rss < RSS_BOUND_KB, f"peak {rss} kB")
            finally:
                base.stop(app)

            server.endless_head = {base.FEED_PATH}
            server.forget(base.FEED_PATH)
            app = base.launch(binary, env, stderr_path)
            try:
                check("fourth run: a feed whose head never ends stops on Parlora's side", server.stopped(base.FEED_PATH, 20),
                      f"{server.sent.get(base.FEED_PATH)} bytes sent")
                main_window = base.find_window(session, "Parlora", 20)
                check("the main window is there", main_window)
                if main_window:
                    server.forget(base.FEED_PATH)
                    check_for_updates(session, main_window)
                    check("\"Check for Updates...\" meets the endless head and stops too", server.stopped(base.FEED_PATH, 10),
                          f"{server.sent.get(base.FEED_PATH)} bytes sent")
                    check("no feed connection is left open", server.closed(base.FEED_PATH, 2))
                    rss = peak_rss_kb(app.pid)
                    check("Parlora's memory stays small", rss is not None and rss < RSS_BOUND_KB, f"peak {rss} kB")
                    session.key(main_window, "ctrl+q")
                    check("Ctrl+Q ends Parlora at once", ended_within(app, 1.5))
            finally:
                base.stop(app)

            notes_path, installer_path = "/Updates/Parlora/endless-notes.html", "/Updates/Parlora/install.exe"
            server.offer = ("1.3", "endless-notes.html")
            server.endless_head = {notes_path, installer_path}
            for path in (notes_path, installer_path):
                server.forget(path)
            app = base.launch(binary, env, stderr_path)
            try:
                offer = base.find_window(session, "Update found", 30)
                check("fifth run: the offer window appears", offer)
                check("release notes whose head never ends stop on Parlora's side", server.stopped(notes_path, 10),
                      f"{server.sent.get(notes_path)} bytes sent")
                if offer:
                    session.key(offer, "Return")  # Install
                    check("an installer whose head never ends stops on Parlora's side", server.stopped(installer_path, 10),
                          f"{server.sent.get(installer_path)} bytes sent")
                    check("no connection of the offer is left open",
                          server.closed(notes_path, 2) and server.closed(installer_path, 2))
                    rss = peak_rss_kb(app.pid)
                    check("Parlora's memory stays small", rss is not None and rss < RSS_BOUND_KB, f"peak {rss} kB")
                    time.sleep(1)
                    check("Parlora keeps running and saves nothing", app.poll() is None and not os.listdir(temporary),
                          f"temporary folder {os.listdir(temporary)}")
            finally:
                base.stop(app)

            slow_path = "/Updates/Parlora/slow.exe"
            server.endless_head = set()
            server.offer = ("1.4", "notes.html", "slow.exe", len(SLOW_INSTALLER), hashlib.md5(SLOW_INSTALLER).hexdigest())
            app = base.launch(binary, env, stderr_path)
            try:
                offer = base.find_window(session, "Update found", 30)
                check("sixth run: the offer window appears", offer)
                if offer:
                    session.key(offer, "Return")  # Install
                    services.wait_for(lambda: server.sent.get(slow_path, 0) > 0, 10)
                    time.sleep(1)
                    session._run("xdotool", "windowclose", str(offer))
                    check("the destroyed window's download stops on Parlora's side", server.stopped(slow_path, 3),
                          f"{server.sent.get(slow_path)} of {len(SLOW_INSTALLER)} bytes sent")
                    time.sleep(11)  # the whole body would have come by now
                    check("nothing is saved or opened, and Parlora goes on running",
                          app.poll() is None and not os.listdir(temporary) and not base.read_lines(opened_record),
                          f"exit {app.poll()}, temporary folder {os.listdir(temporary)}, opened {base.read_lines(opened_record)}")
            finally:
                base.stop(app)

            big_digest = hashlib.md5(BIG_PIECE * BIG_PIECES).hexdigest()
            # Its feed indents the release notes' address, as many feed writers do.
            server.offer = ("1.5", "notes.html", "big.exe", len(BIG_PIECE) * BIG_PIECES, big_digest, "\n      ")
            notes_before = server.notes_requests
            app = base.launch(binary, env, stderr_path)
            try:
                offer = base.find_window(session, "Update found", 30)
                check("seventh run: the offer window appears", offer)
                check("the release notes come from their indented address",
                      services.wait_for(lambda: server.notes_requests > notes_before, 10))
                if offer:
                    session.key(offer, "Return")  # Install
                    peak = 0
                    deadline = time.monotonic() + 60
                    while app.poll() is None and time.monotonic() < deadline:
                        peak = max(peak, peak_rss_kb(app.pid) or 0)
                        time.sleep(0.05)
                    check("the large installer is checked, saved and opened, and Parlora ends with 0", app.poll() == 0,
                          f"exit {app.poll()}")
                    saved = os.path.join(temporary, "install.exe")
                    digest = hashlib.md5()
                    try:
                        with open(saved, "rb") as f:
                            for block in iter(lambda: f.read(1 << 20), b""):
                                digest.update(block)
                    except OSError:
                        pass
                    check("it is saved byte for byte", digest.hexdigest() == big_digest)
                    check("Parlora's memory stays far below the installer's size", 0 < peak < BIG_RSS_BOUND_KB, f"peak {peak} kB")
            finally:
                base.stop(app)

            server.offer = ("1.6", "notes.html", f"https://{base.HOST}/Updates/Parlora/tunnel.exe")
            app = base.launch(binary, dict(env, http_proxy=f"http://{base.HOST}"), stderr_path)
            try:
                offer = base.find_window(session, "Update found", 30)
                check("eighth run: the offer window appears, through the proxy", offer)
                if offer:
                    session.key(offer, "Return")  # Install
                    check("a CONNECT answer whose head never ends stops on Parlora's side", server.stopped("CONNECT", 10),
                          f"{server.sent.get('CONNECT')} bytes sent")
                    check("no tunnel is left open", server.closed("CONNECT", 2))
                    rss = peak_rss_kb(app.pid)
                    check("Parlora's memory stays small", rss is not None and rss < RSS_BOUND_KB, f"peak {rss} kB")
                    check("Parlora keeps running", app.poll() is None)
            finally:
                base.stop(app)
    finally:
        server.stop()
        show_stderr_file(stderr_path)
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main()
    check.finish()
