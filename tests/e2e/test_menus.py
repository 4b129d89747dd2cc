#!/usr/bin/env python3
"""The start-up splash and the menu shortcuts, as a user meets them.

Runs the real binary ($PARLORA_BINARY) in a private desktop session: the About window comes up at start and
closes by itself; Ctrl+T collapses the main window to its strip and back; Ctrl+Shift+M mutes the sound
server's sink and Ctrl+Shift+= / Ctrl+Shift+- step its volume; Ctrl+W ends the process with exit code 0.
"""

import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.environ.get("PARLORA_SOURCE_DIR",
                                               os.path.join(os.path.dirname(__file__), "..", "..")), "tests"))
import services  # noqa: E402
from parlora_steps import show_stderr_file  # noqa: E402

FULL_HEIGHT, STRIP_HEIGHT = 278, 35  # the content area's heights; the menu bar comes on top of both

check = services.Checks()


def visible_windows(session, title):
    result = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{title}$"], env=session.env,
                            capture_output=True, text=True, timeout=10)
    return result.stdout.split()


def main():
    artifacts = os.path.join(os.environ.get("PARLORA_BUILD_DIR", "build"), "e2e-artifacts")
    os.makedirs(artifacts, exist_ok=True)
    home = tempfile.mkdtemp(prefix="parlora-menus-")
    with services.Session() as session:
        # A known starting point for the sound server, which the main window reads when it opens.
        session.pactl("set-sink-volume", session.sink, "50%")
        session.pactl("set-sink-mute", session.sink, "0")
        env = dict(session.env, XDG_CONFIG_HOME=os.path.join(home, "config"))
        stderr_path = os.path.join(home, "stderr.log")
        with open(stderr_path, "wb") as stderr:
            app = subprocess.Popen([os.environ["PARLORA_BINARY"]], env=env, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=stderr)
        try:
            run(session, app, artifacts)
        finally:
            if app.poll() is None:
                app.terminate()
                try:
                    app.wait(10)
                except subprocess.TimeoutExpired:
                    app.kill()
                    app.wait()
            show_stderr_file(stderr_path)
            shutil.rmtree(home, ignore_errors=True)


def run(session, app, artifacts):
    about = session.find_window("About Parlora", timeout=30)
    check("the About window \"About Parlora\" appears at start", about)
    session.screenshot(os.path.join(artifacts, "about-window.png"), about)
    closed = services.wait_for(lambda: not visible_windows(session, "About Parlora"), timeout=15)
    check("the About window closes by itself", closed)

    main_window = session.find_window("Parlora", timeout=15)
    _, _, width, full = session.window_geometry(main_window)
    session.screenshot(os.path.join(artifacts, "main-window-with-menu-bar.png"), main_window)
    menu_bar = full - FULL_HEIGHT
    check("the main window shows its 278-pixel content below a menu bar", 0 < menu_bar < 60, f"{width}x{full}")

    session.key(main_window, "ctrl+t")
    strip = services.wait_for(lambda: session.window_geometry(main_window)[3] == STRIP_HEIGHT + menu_bar)
    check("Ctrl+T collapses the main window to its 35-pixel strip", strip,
          f"height {session.window_geometry(main_window)[3]}")
    check("the strip keeps the window's width", session.window_geometry(main_window)[2] == width)
    session.key(main_window, "ctrl+t")
    back = services.wait_for(lambda: session.window_geometry(main_window)[3] == full)
    check("Ctrl+T again brings the full layout back", back)

    session.key(main_window, "ctrl+shift+m")
    check("Ctrl+Shift+M mutes the sink", services.wait_for(session.sink_muted))
    session.key(main_window, "ctrl+shift+m")
    check("Ctrl+Shift+M again unmutes it", services.wait_for(lambda: not session.sink_muted()))

    session.key(main_window, "ctrl+shift+equal")
    up = services.wait_for(lambda: session.sink_volume_percent() == 55)
    check("Ctrl+Shift+= turns the volume up by 5", up, f"{session.sink_volume_percent()}%")
    session.key(main_window, "ctrl+shift+minus")
    down = services.wait_for(lambda: session.sink_volume_percent() == 50)
    check("Ctrl+Shift+- turns it down by 5", down, f"{session.sink_volume_percent()}%")

    session.key(main_window, "ctrl+w")
    try:
        status = app.wait(15)
    except subprocess.TimeoutExpired:
        status = None
    check("Ctrl+W ends Parlora with exit code 0", status == 0, f"exit status {status}")


if __name__ == "__main__":
    main()
    check.finish()
