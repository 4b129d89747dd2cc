#!/usr/bin/env python3
"""Texts that are expensive to lay out (one long line without a break opportunity, letters joined by no-break
spaces, right-to-left runs) neither hold the window when they arrive nor when it is resized, and arrive whole;
an ordinary text after them wraps between words again.

Runs the real binary ($PARLORA_BINARY) in a private desktop session: the clipboard is set by xclip, Parlora is
brought to the front by the window manager, and how long it takes to answer Ctrl+T (the strip) is measured.
"""

import os
import sys
import time

sys.path.insert(0, os.path.join(os.environ.get("PARLORA_SOURCE_DIR",
                                               os.path.join(os.path.dirname(__file__), "..", "..")), "tests"))
import services  # noqa: E402
from parlora_steps import wait_for_splash, window_text, with_parlora  # noqa: E402

FULL_HEIGHT = 278
ANSWER_WITHIN = 2.5  # seconds from the key; the landed layout took 8 s for 256 KB and minutes for 1 MB

CASES = [
    ("256 KB of one letter", "a" * (256 << 10)),
    ("256 KB of letters and no-break spaces", "a\u00a0" * (128 << 10)),
    ("1 MB of hex digits", ("0123456789abcdef" * (64 << 10))),
    ("1 MB of right-to-left words without spaces", ("\u05e9\u05dc\u05d5\u05dd\u05d0" * (200 << 10))),
    # After a long line, the window goes back to wrapping between words without laying the old line out again.
    ("1 MB of ordinary words", ("Ordinary words wrap between words. " * (30 << 10))),
]

check = services.Checks()


def ctrl_t_answer(session, main_window):
    session.key(main_window, "ctrl+t")
    started = time.monotonic()
    strip = services.wait_for(lambda: session.window_geometry(main_window)[3] < FULL_HEIGHT, timeout=30, interval=0.05)
    answered = time.monotonic() - started
    session.key(main_window, "ctrl+t")
    services.wait_for(lambda: session.window_geometry(main_window)[3] >= FULL_HEIGHT, timeout=60)
    return answered if strip else None


def main():
    with_parlora(run, check)


def run(session, app):
    main_window = wait_for_splash(session)
    other = session.open_other_window()
    for name, text in CASES:
        session.switch_to(other)
        session.set_clipboard(text)
        session.activate(main_window)
        time.sleep(0.5)
        answered = ctrl_t_answer(session, main_window)
        check(f"{name}: Ctrl+T after the activation is answered within {ANSWER_WITHIN} s",
              answered is not None and answered < ANSWER_WITHIN,
              f"after {answered if answered is None else round(answered, 1)} s")
        session.key(main_window, "Escape")
        session._run("xdotool", "windowsize", "--sync", str(main_window), "640", "400", check=False)
        answered = ctrl_t_answer(session, main_window)
        check(f"{name}: Ctrl+T after a resize is answered within {ANSWER_WITHIN} s",
              answered is not None and answered < ANSWER_WITHIN,
              f"after {answered if answered is None else round(answered, 1)} s")
        session._run("xdotool", "windowsize", "--sync", str(main_window), "500", str(FULL_HEIGHT), check=False)
        shown = window_text(session, main_window)
        # The text area gives no-break spaces back as spaces (Qt's plain text), as it always has.
        check(f"{name}: the window shows the whole text", shown == text.replace("\u00a0", " "),
              f"{len(shown or '')} of {len(text)} characters")
    check("Parlora is still running", app.running())


if __name__ == "__main__":
    check.run(main)
