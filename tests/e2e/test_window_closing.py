#!/usr/bin/env python3
"""Parlora quits when its last visible window goes, whichever way it goes.

Runs the real binary ($PARLORA_BINARY) in a private desktop session and closes windows through the window
manager (wmctrl asks it to close a window, as the title bar's close button does), by a click on the About
window and by the end of the start-up splash.
"""

import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.environ.get("PARLORA_SOURCE_DIR",
                                               os.path.join(os.path.dirname(__file__), "..", "..")), "tests"))
import services  # noqa: E402
from parlora_steps import open_about, show_stderr  # noqa: E402


check = services.Checks()


def close_by_window_manager(session, window_id):
    subprocess.run(["wmctrl", "-i", "-c", hex(window_id)], env=session.env, check=True, timeout=10)


def ends(app, timeout=10):
    try:
        return app.proc.wait(timeout)
    except subprocess.TimeoutExpired:
        return None


def splash_ends_after_the_main_window_closed(session):
    app = session.launch_app()
    session.find_window("About Parlora", timeout=30)
    main_window = session.find_window("Parlora", timeout=15)
    close_by_window_manager(session, main_window)
    during_splash = session.window_exists("About Parlora")
    gone = services.wait_for(lambda: not session.window_exists("Parlora"), timeout=10)
    check("the window manager closes the main window during the splash", gone)
    if not during_splash:
        print("note: the splash had already ended when the main window closed")
    status = ends(app)
    check("Parlora quits with code 0 once the splash ends with no window left", status == 0,
          f"exit status {status}")
    return app


def about_clicked_after_the_main_window_closed(session):
    app = session.launch_app()
    session.find_window("About Parlora", timeout=30)
    check("the splash ends", services.wait_for(lambda: not session.window_exists("About Parlora"), timeout=15))
    main_window = session.find_window("Parlora", timeout=15)
    about = open_about(session, main_window)
    close_by_window_manager(session, main_window)
    gone = services.wait_for(lambda: not session.window_exists("Parlora"), timeout=10)
    check("the window manager closes the main window while About is open", gone)
    time.sleep(1)
    check("Parlora goes on while its About window is open", app.running())
    session.click(about, 5, 5)
    status = ends(app)
    check("a click that closes the last window, About, quits Parlora with code 0", status == 0,
          f"exit status {status}")
    return app


def main():
    with services.Session() as session:
        for case in (splash_ends_after_the_main_window_closed, about_clicked_after_the_main_window_closed):
            app = None
            try:
                app = case(session)
            except Exception as error:  # a broken step counts as a failure, with its reason
                check(f"{case.__name__} ran to its end", False, f"{type(error).__name__}: {error}")
            finally:
                for proc in session._children:
                    if proc.args == [os.environ["PARLORA_BINARY"]] and proc.poll() is None:
                        services.stop_process(proc, 5)
            if app:
                show_stderr(app.stderr())


if __name__ == "__main__":
    main()
    check.finish()
