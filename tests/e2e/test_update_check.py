#!/usr/bin/env python3
"""The start-up update check, as a user meets it.

A build of Parlora whose maker's host is a local feed server (127.0.0.1:18731, a build setting, so this test
configures and builds its own tree $PARLORA_BUILD_DIR/e2e-feed-build) runs three times in a private desktop
session with one configuration folder and http_proxy naming the session's tinyproxy:
  first launch:  no feed request at all (neither tinyproxy nor the feed server sees one);
  second launch: exactly one feed request, through the proxy, and the offer window "Update found" appears;
                 Install downloads the installer through the proxy, saves it as install.exe in the temporary
                 folder, opens it with the desktop's opener (a recording xdg-open) and Parlora ends with 0;
  third launch:  the version already offered is not offered again at start-up, but "Check for Updates..."
                 in the Help menu offers it.
"""

import json
import os
import time

from parlora_steps import (FEED_PATH, UPDATES, Opener, artifacts, build_with_local_host, check_for_updates, feed,
                           maker_host, maybe_window, parlora, services, update_folders)

OFFERED_VERSION = "1.1"
INSTALLER = b"MZ not really an installer\n" * 20

check = services.Checks()


def proxy_feed_lines(session):
    return [line for line in session.proxy_log_text().splitlines() if FEED_PATH in line]


def stored_values(config_home):
    try:
        with open(os.path.join(config_home, "Parlora", "preferences.json")) as f:
            return json.load(f)
    except (OSError, ValueError):
        return {}


def main():
    binary = build_with_local_host()
    with services.Session() as session:
        host = maker_host(session)
        host.respond(FEED_PATH, feed(OFFERED_VERSION, INSTALLER, notes="notes.html"))
        host.respond(f"{UPDATES}/notes.html", b"<html><body><p>Notes</p></body></html>")
        host.respond(f"{UPDATES}/install.exe", INSTALLER)

        def feed_requests():
            """The Via header of each feed request."""
            return [r["headers"].get("Via", "") for r in host.requests if r["path"] == FEED_PATH]

        config_home, temporary = update_folders(os.path.join(session.tmp, "update-check"), second_launch=False)
        opener = Opener(os.path.join(session.tmp, "opener"))
        check("the session names its proxy", session.proxy)
        launch = dict(binary=binary, env={"XDG_CONFIG_HOME": config_home, "TMPDIR": temporary,
                                       "http_proxy": f"http://{session.proxy}", "PATH": opener.path(session)})
        proxy_lines_before = len(proxy_feed_lines(session))

        with parlora(session, **launch):
            check("first launch: the main window appears", maybe_window(session, "Parlora", 30))
            # The start-up call has run once the splash is gone; give a request time to show anyway.
            time.sleep(4)
            check("first launch: no feed request reaches the server", not feed_requests(),
                  f"{len(feed_requests())} requests")
            check("first launch: no feed request passes the proxy",
                  len(proxy_feed_lines(session)) == proxy_lines_before)
            check("first launch: the second-launch flag is stored",
                  stored_values(config_home).get("SecondLaunchFlag") == "true", str(stored_values(config_home)))

        with parlora(session, **launch) as app:
            offer = maybe_window(session, "Update found", 30)
            check("second launch: the offer window \"Update found\" appears", offer)
            if offer:
                session.screenshot(os.path.join(artifacts(), "update-found.png"), offer)
            time.sleep(2)  # a second request would have come by now
            requests = feed_requests()
            check("second launch: exactly one feed request", len(requests) == 1, f"{len(requests)} requests")
            check("second launch: it came through the proxy", requests and all(requests), f"Via {requests}")
            check("second launch: tinyproxy logged exactly one feed request",
                  len(proxy_feed_lines(session)) - proxy_lines_before == 1)
            check("the offered version is stored as the last one offered",
                  stored_values(config_home).get("LastUpdateVersion") == OFFERED_VERSION,
                  str(stored_values(config_home)))
            if offer:
                session.key(offer, "Return")  # Install is the default button
                code = app.wait(30)
                check("Install: Parlora ends with exit code 0 once the installer is opened", code == 0,
                      f"exit status {code}")
                saved = os.path.join(temporary, "install.exe")
                try:
                    with open(saved, "rb") as f:
                        content = f.read()
                except OSError:
                    content = None
                check("Install: the installer is saved byte for byte as install.exe", content == INSTALLER)
                check("Install: the desktop's opener was asked to open it once", opener.opened() == [saved],
                      str(opener.opened()))
                downloads = [r["headers"].get("Via", "") for r in host.requests if r["path"].endswith("/install.exe")]
                check("Install: the download came through the proxy", len(downloads) == 1 and all(downloads),
                      f"Via {downloads}")

        feed_requests_before = len(feed_requests())
        with parlora(session, **launch):
            main_window = maybe_window(session, "Parlora", 30)
            check("third launch: the main window appears", main_window)
            time.sleep(4)  # the splash has gone and the start-up check has had its answer
            check("third launch: the start-up check asked the feed", len(feed_requests()) == feed_requests_before + 1)
            check("third launch: the version offered before is not offered again at start-up",
                  not maybe_window(session, "Update found", 1))
            if main_window:
                check_for_updates(session, main_window)
                check("\"Check for Updates...\" offers the version again", maybe_window(session, "Update found", 20))
                check("the manual check asked the feed once more", len(feed_requests()) == feed_requests_before + 2)


if __name__ == "__main__":
    check.run(main)
