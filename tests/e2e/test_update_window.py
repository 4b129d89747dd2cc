#!/usr/bin/env python3
"""The update window during a slow download, as a user meets it.

The build of Parlora whose maker's host is a local feed server (127.0.0.1:18731; the tree
$PARLORA_BUILD_DIR/e2e-feed-build that test_update_check.py builds too) starts with the second-launch flag
stored, so its start-up check offers version 1.1. The installer comes slowly from a second local server.
Each scenario is a fresh launch:
  closed by the window manager: Install, then Alt+F4 on the window while the body arrives: the download
      stops; nothing is saved or opened, no message appears, Parlora goes on running;
  a new check during the download: Help > "Check for Updates..." while 1.1 downloads (the feed now offers
      1.2): the window keeps its offer, and the 1.1 installer (its digest in upper case) is saved and opened;
  an opener that keeps waiting: xdg-open runs its handler in the foreground for 15 s: Parlora counts the
      installer as opened and ends with 0, and the opener is left running.
"""

import hashlib
import os
import time

from parlora_steps import (FEED_PATH, Opener, build_with_local_host, check_for_updates, feed, maker_host, maybe_window,
                           parlora, services, update_folders)

INSTALLERS = {"1.1": b"MZ the 1.1 installer\n" * 3000, "1.2": b"MZ the 1.2 installer, longer\n" * 3000}
SLOW = dict(chunk=4096, delay=0.4)  # about 6 s for the whole body

check = services.Checks()


def visible_windows(session, pattern):
    return len(session._run("xdotool", "search", "--onlyvisible", "--name", pattern, check=False).split())


def waited_for_download(installers, version, timeout=15):
    return services.wait_for(lambda: any(r["path"].endswith(f"/{version}.exe") for r in installers.requests), timeout)


def main():
    binary = build_with_local_host()
    with services.Session() as session:
        root = os.path.join(session.tmp, "files")
        os.makedirs(root)
        for version, body in INSTALLERS.items():
            with open(os.path.join(root, f"{version}.exe"), "wb") as f:
                f.write(body)
        installers = session.http_server(root)
        for version in INSTALLERS:
            installers.throttle(f"{version}.exe", **SLOW)
        host = maker_host(session)

        def offer(version, upper_case_digest=False):
            body = INSTALLERS[version]
            digest = hashlib.md5(body).hexdigest()
            # Upper case, as Windows tools print it.
            host.respond(FEED_PATH, feed(version, (installers.url(f"{version}.exe"), len(body),
                                                   digest.upper() if upper_case_digest else digest)))

        def start(name, opener_body="exit 0", upper_case_digest=False):
            """Parlora on a configuration of the scenario's own; returns it, its offer window, its temporary folder
            and its opener."""
            folder = os.path.join(session.tmp, name)
            config, temporary = update_folders(folder)
            opener = Opener(os.path.join(folder, "bin"), opener_body)
            offer("1.1", upper_case_digest)
            app = parlora(session, binary=binary,
                          env={"XDG_CONFIG_HOME": config, "TMPDIR": temporary, "PATH": opener.path(session)})
            return app, temporary, opener

        # Closed by the window manager while the body arrives.
        name = "closed by the window manager"
        running, temporary, opener = start(name)
        with running as app:
            window = maybe_window(session, "Update found", 30)
            check(f"{name}: the offer window appears", window)
            if window:
                session.key(window, "Return")  # Install
                check(f"{name}: the download starts", waited_for_download(installers, "1.1"))
                session.key(window, "alt+F4")
                check(f"{name}: the window goes",
                      services.wait_for(lambda: visible_windows(session, "^Update found") == 0, 10))
                time.sleep(9)  # the rest of the body would have come by now
                check(f"{name}: Parlora goes on running", app.running(), f"exit status {app.proc.poll()}")
                check(f"{name}: nothing is saved", os.listdir(temporary) == [], str(os.listdir(temporary)))
                check(f"{name}: nothing is opened", opener.opened() == [])
                check(f"{name}: no message appears, only the main window is there",
                      visible_windows(session, "^Parlora") == 1)

        # A new check while the download runs; the feed offers 1.2 by then.
        name = "a new check during the download"
        running, temporary, opener = start(name, upper_case_digest=True)
        with running as app:
            window = maybe_window(session, "Update found", 30)
            check(f"{name}: the offer window appears", window)
            main_window = maybe_window(session, "Parlora", 10)
            if window and main_window:
                session.key(window, "Return")  # Install
                check(f"{name}: the download starts", waited_for_download(installers, "1.1"))
                offer("1.2")
                check_for_updates(session, main_window)
                check(f"{name}: the busy window comes to the front",
                      services.wait_for(lambda: session.active_window() == window, 10))
                code = app.wait(30)
                check(f"{name}: Parlora ends with 0 once the installer is opened", code == 0, f"exit status {code}")
                saved = os.path.join(temporary, "install.exe")
                content = open(saved, "rb").read() if os.path.exists(saved) else None
                check(f"{name}: the 1.1 installer is saved", content == INSTALLERS["1.1"],
                      "nothing saved" if content is None else f"{len(content)} bytes")
                check(f"{name}: nothing of 1.2 is downloaded",
                      not any(r["path"].endswith("/1.2.exe") for r in installers.requests))

        # An opener that runs its handler in the foreground for 15 s.
        name = "an opener that keeps waiting"
        running, temporary, opener = start(name, "exec /bin/sleep 15")
        try:
            with running as app:
                window = maybe_window(session, "Update found", 30)
                check(f"{name}: the offer window appears", window)
                if window:
                    started = time.monotonic()
                    session.key(window, "Return")  # Install
                    code = app.wait(40)
                    check(f"{name}: Parlora ends with 0", code == 0, f"exit status {code}")
                    pid = opener.pid()
                    state = services.process_state(pid) if pid else ""
                    check(f"{name}: the opener is left running", state != "",
                          f"state {state!r} after {time.monotonic() - started:.1f} s")
                    check(f"{name}: no process is destroyed while it runs",
                          "Destroyed while process" not in app.stderr())
        finally:
            if opener.pid():
                try:
                    os.kill(opener.pid(), 15)
                except OSError:
                    pass


if __name__ == "__main__":
    check.run(main)
