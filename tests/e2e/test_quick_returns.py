#!/usr/bin/env python3
"""Every return to Parlora from another program's window is an activation, however quick; moving between
Parlora's own windows is none.

Runs the real binary ($PARLORA_BINARY) in a private desktop session; the window manager switches the
windows, another process changes the clipboard, and the sound server's null sink tells what was spoken.
"""

import time

from parlora_steps import open_about, ready_to_switch, services, window_text, with_parlora

AWAY = 0.1  # seconds spent in the other window

check = services.Checks()


def quick_return(session, main_window, other):
    """To the other window and back, in one xdotool run so that the time away is AWAY and not more."""
    session._run("xdotool", "windowactivate", str(other), "sleep", str(AWAY), "windowactivate", str(main_window))
    services.wait_for(lambda: session.active_window() == main_window, timeout=5, interval=0.02)


def main():
    with_parlora(run, check)


def run(session, app):
    main_window, other, recording = ready_to_switch(session)
    session.switch_to(other)
    session.activate(main_window)
    time.sleep(1)

    # A text copied while Parlora is in front, then a return after a moment elsewhere: read every time.
    lost = []
    rounds = ["One.", "Two.", "Three.", "Four."]
    for text in rounds:
        session.set_clipboard(text)
        returned = recording.elapsed()
        quick_return(session, main_window, other)
        try:
            recording.wait_for_sound(timeout=10, after=returned)
            recording.wait_for_silence(quiet=0.5, timeout=30)
        except AssertionError:
            lost.append(text)
    check(f"every return after {AWAY} s away speaks the new text", not lost, f"not spoken: {lost}")

    # A burst of quick switches while the clipboard changes ends with the last text in the window.
    for i in range(6):
        session.set_clipboard(f"Burst number {i}.")
        quick_return(session, main_window, other)
    time.sleep(2)
    shown = window_text(session, main_window)
    check("after a burst of quick returns the window holds the last text", shown == "Burst number 5.", repr(shown))
    recording.wait_for_silence(quiet=1.0, timeout=30)

    # From the main window to the About window and back: no activation.
    about = open_about(session, main_window)
    session.set_clipboard("Copied while About was in front.")
    moved = recording.elapsed()
    quick_return(session, main_window, about)
    session.switch_to(about)
    session.activate(main_window)
    time.sleep(3)
    # A spoken text holds seconds of sound; a click of the sink's last block from before is no reading.
    heard = [t for t in recording.sound_times() if t >= moved]
    check("moving between Parlora's own windows reads nothing",
          len(heard) * recording.WINDOW < 0.5, f"sound at {heard[:3]}...{heard[-2:]}")
    check("Parlora is still running", app.running())


if __name__ == "__main__":
    check.run(main)
