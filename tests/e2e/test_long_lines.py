#!/usr/bin/env python3
"""Texts that are expensive to lay out (one long line without a break opportunity, letters joined by no-break
spaces, right-to-left runs) neither hold the window when they arrive nor when it is resized, and arrive whole;
an ordinary text after them wraps between words again.

Runs the real binary ($PARLORA_BINARY) in a private desktop session: the clipboard is set by xclip, Parlora is
brought to the front by the window manager, and how long it takes to answer Ctrl+T (the strip) is measured.
"""

import time

from parlora_steps import FULL_HEIGHT, seconds, services, strip_answer, wait_for_splash, window_text, with_parlora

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
        answered = strip_answer(session, main_window)
        check(f"{name}: Ctrl+T after the activation is answered within {ANSWER_WITHIN} s",
              answered is not None and answered < ANSWER_WITHIN,
              seconds(answered))
        session.key(main_window, "Escape")
        session._run("xdotool", "windowsize", "--sync", str(main_window), "640", "400", check=False)
        answered = strip_answer(session, main_window)
        check(f"{name}: Ctrl+T after a resize is answered within {ANSWER_WITHIN} s",
              answered is not None and answered < ANSWER_WITHIN,
              seconds(answered))
        session._run("xdotool", "windowsize", "--sync", str(main_window), "500", str(FULL_HEIGHT), check=False)
        shown = window_text(session, main_window)
        # The text area gives no-break spaces back as spaces (Qt's plain text), as it always has.
        check(f"{name}: the window shows the whole text", shown == text.replace("\u00a0", " "),
              f"{len(shown or '')} of {len(text)} characters")
    check("Parlora is still running", app.running())


if __name__ == "__main__":
    check.run(main)
