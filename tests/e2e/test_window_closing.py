#!/usr/bin/env python3
"""Parlora quits when its last visible window goes, whichever way it goes.

Runs the real binary ($PARLORA_BINARY) in a private desktop session and closes windows through the window
manager (wmctrl asks it to close a window, as the title bar's close button does), by a click on the About
window and by the end of the start-up splash.
"""

import time

from parlora_steps import close_by_window_manager, open_about, parlora, services


check = services.Checks()


def splash_ends_after_the_main_window_closed(session, app):
    session.find_window("About Parlora", timeout=30)
    main_window = session.find_window("Parlora", timeout=15)
    close_by_window_manager(session, main_window)
    during_splash = session.window_exists("About Parlora")
    gone = services.wait_for(lambda: not session.window_exists("Parlora"), timeout=10)
    check("the window manager closes the main window during the splash", gone)
    if not during_splash:
        print("note: the splash had already ended when the main window closed")
    status = app.wait(10)
    check("Parlora quits with code 0 once the splash ends with no window left", status == 0,
          f"exit status {status}")


def about_clicked_after_the_main_window_closed(session, app):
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
    status = app.wait(10)
    check("a click that closes the last window, About, quits Parlora with code 0", status == 0,
          f"exit status {status}")


def main():
    with services.Session() as session:
        for case in (splash_ends_after_the_main_window_closed, about_clicked_after_the_main_window_closed):
            with check.case(case.__name__), parlora(session) as app:
                case(session, app)


if __name__ == "__main__":
    check.run(main)
