#!/usr/bin/env python3
"""A clipboard owner that does not answer neither freezes Parlora nor costs the user the text in its window;
large texts, which owners hand over in pieces, arrive whole.

Runs the real binary ($PARLORA_BINARY) in a private desktop session. The clipboard's owner is xclip, stopped
with SIGSTOP while it holds the clipboard; Parlora is brought to the front by the window manager and the
sound server's null sink tells what it said. What the window holds is read back by copying it (Ctrl+A,
Ctrl+C in Parlora) and reading the clipboard.
"""

import os
import signal
import subprocess
import time

from parlora_steps import (TEXT_AREA, ready_to_switch, seconds, services, stderr_lines, strip_answer, window_text,
                           with_parlora)

check = services.Checks()


def stalled_owner(session, text, selection="clipboard"):
    """An xclip that took the clipboard (or the primary selection) with `text` and then stopped answering."""
    owner = session.spawn(["xclip", "-selection", selection, "-quiet", "-i"], stdin=subprocess.PIPE,
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    owner.stdin.write(text.encode())
    owner.stdin.close()
    if selection == "clipboard":
        taken = services.wait_for(lambda: session.get_clipboard() == text, timeout=10)
    else:
        taken = services.wait_for(lambda: session._run("xclip", "-selection", selection, "-o", check=False,
                                                       timeout=5) == text, timeout=10)
    if not taken:
        raise AssertionError("xclip did not take the " + selection)
    os.kill(owner.pid, signal.SIGSTOP)
    return owner


def main():
    with_parlora(run, check)


def run(session, app):
    main_window, other, recording = ready_to_switch(session)

    session.switch_to(other)
    session.set_clipboard("The first text.")
    session.activate(main_window)
    recording.wait_for_sound(timeout=20, after=0)
    recording.wait_for_silence(quiet=1.0, timeout=60)

    # The owner of a new text stops answering: Parlora keeps answering and keeps the text it has.
    session.switch_to(other)
    owner = stalled_owner(session, "A second text that never arrives.")
    stalled = recording.elapsed()
    session.activate(main_window)
    answered = strip_answer(session, main_window, timeout=20)
    check("a key pressed while the stalled clipboard is read is answered within 5 s",
          answered is not None and answered < 5, seconds(answered))
    time.sleep(3)
    check("nothing is spoken for the stalled clipboard",
          all(t < stalled for t in recording.sound_times()), f"sound at {recording.sound_times()[-3:]}")
    lines = stderr_lines(app, "clipboard")
    check("one line on stderr tells that the clipboard did not answer", len(lines) == 1, repr(lines))
    check("the window keeps the text it had", window_text(session, main_window) == "The first text.")

    # The text area's own pastes (keys, context menu, middle button) meet the same owners and keep answering.
    session.switch_to(other)
    stalled_owner(session, "Pasted from an owner that never answers.")
    session.activate(main_window)
    time.sleep(2)
    session.click(main_window, *TEXT_AREA)
    for way, action, selection in (
            ("Ctrl+V", lambda: session.key(main_window, "ctrl+v"), False),
            ("the context menu", lambda: (session.click(main_window, TEXT_AREA[0] + 10, TEXT_AREA[1] + 10, button=3), time.sleep(0.3),
                                          session.key(main_window, "Escape")), False),
            ("the middle button", lambda: session.click(main_window, TEXT_AREA[0] + 20, TEXT_AREA[1] + 20, button=2), True)):
        if selection:
            stalled_owner(session, "Selected where nobody answers.", selection="primary")
        action()
        answered = strip_answer(session, main_window, timeout=20)
        check(f"a paste through {way} from an owner that does not answer holds the window less than 5 s",
              answered is not None and answered < 5, seconds(answered))
    check("the text area's pastes from owners that do not answer leave its text alone",
          window_text(session, main_window) == "The first text.")

    # Answering again, the owner is asked anew at the next activation.
    session.switch_to(other)
    owner = stalled_owner(session, "A third text, read once its owner answers.")
    os.kill(owner.pid, signal.SIGCONT)
    resumed = recording.elapsed()
    session.activate(main_window)
    try:
        recording.wait_for_sound(timeout=20, after=resumed)
        check("a later activation reads the clipboard again and speaks", True)
    except AssertionError as error:
        check("a later activation reads the clipboard again and speaks", False, str(error))
    recording.wait_for_silence(quiet=1.0, timeout=60)

    # Large texts come over in pieces and arrive whole.
    for size in (1 << 20, 10 << 20):
        big = ("Large clipboard texts arrive whole. " * (size // 36 + 1))[:size]
        session.switch_to(other)
        session.set_clipboard(big)
        session.activate(main_window)
        time.sleep(2)
        shown = window_text(session, main_window)
        check(f"a {size >> 20} MB text arrives whole", shown == big,
              f"{len(shown or '')} of {len(big)} characters")
    check("Parlora is still running", app.running())
    # The service would go on with the pieces it already has after Parlora ends; the next test wants silence.
    session.key(main_window, "Escape")
    recording.wait_for_silence(quiet=1.0, timeout=30)


if __name__ == "__main__":
    check.run(main)
