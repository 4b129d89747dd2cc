"""Steps in Parlora's own windows that several end-to-end tests take."""

import time

HELP_MENU = (97, 9)  # the "Help" title in the main window's menu bar
TEXT_AREA = (100, 120)  # inside the main window's text area, below the menu bar


def window_text(session, main_window):
    """What Parlora's text area holds, copied out through the clipboard (Ctrl+A, Ctrl+C in Parlora)."""
    session.activate(main_window)
    session.click(main_window, *TEXT_AREA)
    session.key(main_window, "ctrl+a")
    session.key(main_window, "ctrl+c")
    time.sleep(0.5)
    return session.get_clipboard()


def open_about(session, main_window):
    """Help > About Parlora... from the main window's menu bar; returns the About window's id."""
    session.activate(main_window)
    session.click(main_window, *HELP_MENU)
    time.sleep(0.5)
    session._run("xdotool", "key", "Down", "Return")
    return session.find_window("About Parlora", timeout=10)
