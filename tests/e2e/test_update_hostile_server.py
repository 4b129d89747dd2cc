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
import os
import shutil
import struct
import time

from parlora_steps import (FEED_HOST, FEED_PATH, UPDATES, Opener, build_with_local_host, check_for_updates, feed,
                           maker_host, maybe_window, memory_kb, parlora, services, update_folders)

check = services.Checks()

PIECE = b"<p>More release notes, and more, and more.</p>\n" * 1300  # about 64 KB
RSS_BOUND_KB = 400 << 10  # generous: Parlora peaks below 100 MB here; an unbounded body passes it within seconds
BIG_PIECE = bytes(range(256)) * 4096  # 1 MiB
BIG_PIECES = 256
BIG_RSS_BOUND_KB = 160 << 10  # Parlora peaks near 60 MB without the installer; holding it would take 256 MB and more
SLOW_INSTALLER = b"MZ a slow installer\n" * 8000  # 160 KB in pieces of 4 KB, 0.25 s apart: 10 s
NOTES, ENDLESS_NOTES = f"{UPDATES}/notes.html", f"{UPDATES}/endless-notes.html"
INSTALLER, SLOW, BIG = f"{UPDATES}/install.exe", f"{UPDATES}/slow.exe", f"{UPDATES}/big.exe"
NO_DIGEST = ("install.exe", 1000, "0123456789abcdef0123456789abcdef")


def hostile_host(session, local_folder):
    """The maker's host with a notes page of 1 MB that names local files, notes that never end, an installer
    that never ends, one that comes slowly and one of 256 MB; a proxy's tunnel (CONNECT) gets a head that never
    ends. `usual(path)` gives a path its usual reply back."""
    host = maker_host(session)
    notes = (f'<html><head><link rel="stylesheet" href="file://{local_folder}/style.css"></head><body>'
             f'<img src="file://{local_folder}/red.png"><img src="{local_folder}/red.png">'
             f'<p>Hostile release notes</p>\n').encode() + PIECE * 16
    os.makedirs(host.root + UPDATES)
    with open(host.root + SLOW, "wb") as f:
        f.write(SLOW_INSTALLER)
    usual = {NOTES: lambda: host.respond(NOTES, notes),
             ENDLESS_NOTES: lambda: host.endless(ENDLESS_NOTES, PIECE, b"<p>Endless release notes</p>", "text/html"),
             INSTALLER: lambda: host.endless(INSTALLER, b"MZ" * 32768),
             SLOW: lambda: host.throttle(SLOW, chunk=4096, delay=0.25),
             BIG: lambda: host.respond(BIG, BIG_PIECE, repeat=BIG_PIECES)}
    for give in usual.values():
        give()
    host.endless_head("CONNECT")
    host.usual = lambda path: usual[path]()
    return host


def endless_feed(host):
    host.endless(FEED_PATH, b"<?xml version=\"1.0\"?><rss><channel>" + b" " * 65536, content_type="application/rss+xml")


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


def memory_stays_small(app):
    rss = memory_kb(app.pid)
    check("Parlora's memory stays small", rss is not None and rss < RSS_BOUND_KB, f"peak {rss} kB")


def main():
    binary = build_with_local_host()
    with services.Session() as session:
        home = os.path.join(session.tmp, "hostile")
        # From the second launch on, the start-up check asks the feed.
        config_home, temporary = update_folders(home)
        local = os.path.join(home, "local")
        os.makedirs(local)
        shutil.copy(os.path.join(os.environ["PARLORA_SOURCE_DIR"], "resources", "Play25x25.png"),
                    os.path.join(local, "red.png"))
        with open(os.path.join(local, "style.css"), "w") as f:
            f.write("p { color: red; font-size: 40px }\n")
        opener = Opener(os.path.join(home, "opener"))
        host = hostile_host(session, local)
        watch = OpenWatch(local)
        launch = dict(binary=binary, env={"XDG_CONFIG_HOME": config_home, "TMPDIR": temporary,
                                          "PATH": opener.path(session)})

        host.respond(FEED_PATH, feed("1.1", NO_DIGEST, notes="notes.html"))
        with parlora(session, **launch) as app:
            offer = maybe_window(session, "Update found", 30)
            check("the offer window appears", offer)
            time.sleep(3)  # the page has come and is laid out by now
            check("nothing in the local folder is opened for the notes", not watch.opened())
            if offer:
                session.key(offer, "Return")  # Install is the default button
                check("the endless installer stops on Parlora's side", host.stopped(INSTALLER, 20),
                      f"{host.sent.get(INSTALLER)} bytes sent")
                time.sleep(1)
                check("Install saves and opens nothing, and Parlora keeps running",
                      app.running() and not os.listdir(temporary) and not opener.opened(),
                      f"temporary folder {os.listdir(temporary)}")
            memory_stays_small(app)

        host.respond(FEED_PATH, feed("1.2", NO_DIGEST, notes="endless-notes.html"))
        with parlora(session, **launch) as app:
            check("second run: the offer window appears", maybe_window(session, "Update found", 30))
            check("the endless release notes stop on Parlora's side", host.stopped(ENDLESS_NOTES, 20),
                  f"{host.sent.get(ENDLESS_NOTES)} bytes sent")
            memory_stays_small(app)

        endless_feed(host)
        with parlora(session, **launch) as app:
            check("an endless feed stops on Parlora's side", host.stopped(FEED_PATH, 30),
                  f"{host.sent.get(FEED_PATH)} bytes sent")
            time.sleep(1)
            check("the main window is still there", app.running() and maybe_window(session, "Parlora", 10))
            memory_stays_small(app)

        # Replies whose head never ends.
        host.endless_head(FEED_PATH)
        host.forget(FEED_PATH)
        with parlora(session, **launch) as app:
            check("fourth run: a feed whose head never ends stops on Parlora's side", host.stopped(FEED_PATH, 20),
                  f"{host.sent.get(FEED_PATH)} bytes sent")
            main_window = maybe_window(session, "Parlora", 20)
            check("the main window is there", main_window)
            if main_window:
                host.forget(FEED_PATH)
                check_for_updates(session, main_window)
                check("\"Check for Updates...\" meets the endless head and stops too", host.stopped(FEED_PATH, 10),
                      f"{host.sent.get(FEED_PATH)} bytes sent")
                check("no feed connection is left open", host.closed(FEED_PATH, 2))
                memory_stays_small(app)
                session.key(main_window, "ctrl+q")
                status = app.wait(1.5)
                check("Ctrl+Q ends Parlora at once", status is not None, f"exit status {status} 1.5 s after Ctrl+Q")

        host.respond(FEED_PATH, feed("1.3", NO_DIGEST, notes="endless-notes.html"))
        for path in (ENDLESS_NOTES, INSTALLER):
            host.endless_head(path)
            host.forget(path)
        with parlora(session, **launch) as app:
            offer = maybe_window(session, "Update found", 30)
            check("fifth run: the offer window appears", offer)
            check("release notes whose head never ends stop on Parlora's side", host.stopped(ENDLESS_NOTES, 10),
                  f"{host.sent.get(ENDLESS_NOTES)} bytes sent")
            if offer:
                session.key(offer, "Return")  # Install
                check("an installer whose head never ends stops on Parlora's side", host.stopped(INSTALLER, 10),
                      f"{host.sent.get(INSTALLER)} bytes sent")
                check("no connection of the offer is left open",
                      host.closed(ENDLESS_NOTES, 2) and host.closed(INSTALLER, 2))
                memory_stays_small(app)
                time.sleep(1)
                check("Parlora keeps running and saves nothing", app.running() and not os.listdir(temporary),
                      f"temporary folder {os.listdir(temporary)}")
        for path in (ENDLESS_NOTES, INSTALLER):
            host.usual(path)

        host.respond(FEED_PATH, feed("1.4", ("slow.exe", len(SLOW_INSTALLER), hashlib.md5(SLOW_INSTALLER).hexdigest()),
                                     notes="notes.html"))
        with parlora(session, **launch) as app:
            offer = maybe_window(session, "Update found", 30)
            check("sixth run: the offer window appears", offer)
            if offer:
                session.key(offer, "Return")  # Install
                services.wait_for(lambda: host.sent.get(SLOW, 0) > 0, 10)
                time.sleep(1)
                session._run("xdotool", "windowclose", str(offer))
                check("the destroyed window's download stops on Parlora's side", host.stopped(SLOW, 3),
                      f"{host.sent.get(SLOW)} of {len(SLOW_INSTALLER)} bytes sent")
                time.sleep(11)  # the whole body would have come by now
                check("nothing is saved or opened, and Parlora goes on running",
                      app.running() and not os.listdir(temporary) and not opener.opened(),
                      f"exit {app.proc.poll()}, temporary folder {os.listdir(temporary)}, opened {opener.opened()}")

        big_digest = hashlib.md5(BIG_PIECE * BIG_PIECES).hexdigest()
        # Its feed indents the release notes' address, as many feed writers do.
        host.respond(FEED_PATH, feed("1.5", ("big.exe", len(BIG_PIECE) * BIG_PIECES, big_digest), notes="notes.html",
                                     indent="\n      "))
        notes_requests = lambda: host.paths().count(NOTES)  # noqa: E731
        notes_before = notes_requests()
        with parlora(session, **launch) as app:
            offer = maybe_window(session, "Update found", 30)
            check("seventh run: the offer window appears", offer)
            check("the release notes come from their indented address",
                  services.wait_for(lambda: notes_requests() > notes_before, 10))
            if offer:
                session.key(offer, "Return")  # Install
                peak = 0
                deadline = time.monotonic() + 60
                while app.running() and time.monotonic() < deadline:
                    peak = max(peak, memory_kb(app.pid) or 0)
                    time.sleep(0.05)
                check("the large installer is checked, saved and opened, and Parlora ends with 0", app.proc.poll() == 0,
                      f"exit {app.proc.poll()}")
                saved = os.path.join(temporary, "install.exe")
                digest = hashlib.md5()
                try:
                    with open(saved, "rb") as f:
                        for block in iter(lambda: f.read(1 << 20), b""):
                            digest.update(block)
                except OSError:
                    pass
                check("it is saved byte for byte", digest.hexdigest() == big_digest)
                check("Parlora's memory stays far below the installer's size", 0 < peak < BIG_RSS_BOUND_KB,
                      f"peak {peak} kB")

        host.respond(FEED_PATH, feed("1.6", (f"https://{FEED_HOST}{UPDATES}/tunnel.exe", 1000, NO_DIGEST[2]),
                                     notes="notes.html"))
        with parlora(session, binary=binary, env=dict(launch["env"], http_proxy=f"http://{FEED_HOST}")) as app:
            offer = maybe_window(session, "Update found", 30)
            check("eighth run: the offer window appears, through the proxy", offer)
            if offer:
                session.key(offer, "Return")  # Install
                check("a CONNECT answer whose head never ends stops on Parlora's side", host.stopped("CONNECT", 10),
                      f"{host.sent.get('CONNECT')} bytes sent")
                check("no tunnel is left open", host.closed("CONNECT", 2))
                memory_stays_small(app)
                check("Parlora keeps running", app.running())


if __name__ == "__main__":
    check.run(main)
