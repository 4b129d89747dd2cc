"""Steps in Parlora's own windows that several end-to-end tests take."""

import time

import services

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


def wait_for_splash(session):
    """Waits for the main window and for the start-up splash (the About window) to come and go; returns the main
    window's id."""
    main_window = session.find_window("Parlora", timeout=30)
    session.find_window("About Parlora", timeout=15)
    services.wait_for(lambda: not session.window_exists("About Parlora"), timeout=15)
    return main_window


def show_stderr(text):
    """Prints what Parlora wrote to stderr, if anything, below the test's own lines."""
    if text.strip():
        print("--- Parlora's stderr\n" + text.rstrip())


def show_stderr_file(path):
    """The same for a stderr that went to a file; a file that is not there shows nothing."""
    try:
        with open(path, errors="replace") as f:
            show_stderr(f.read())
    except OSError:
        pass


def with_parlora(run, check):
    """Runs `run(session, app)` against Parlora started in the private desktop, then ends it (stop_and_report)."""
    with services.Session() as session:
        app = session.launch_app()
        try:
            run(session, app)
        finally:
            stop_and_report(app, check)


def stop_and_report(app, check):
    """Ends Parlora as the session's end does (SIGTERM), checks that it ended, and shows its stderr."""
    status = app.stop()
    check("Parlora ends on SIGTERM", status is not None, f"exit status {status}")
    show_stderr(app.stderr())
