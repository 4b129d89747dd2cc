#!/usr/bin/env python3
"""On a Wayland desktop Parlora does its main job as on X11, run natively and through Xwayland: every return
from another program's window, native or X, however quick, reads the clipboard; a changed text is spoken, an
unchanged one is not; moving between Parlora's own windows reads nothing; a clipboard owner that does not
answer leaves the window answering and its text in place, with Parlora's one line on stderr and no other; a
paste from such an owner pastes nothing, the same way.

Runs the real binary ($PARLORA_BINARY) under sway (headless) started by the test, once as a native Wayland
client and once through Xwayland (QT_QPA_PLATFORM=xcb). The other programs are foot (native) and xmessage (X);
wl-copy sets the clipboard, sway switches the focus, wtype types, and the sound server's null sink tells what
was spoken.
"""

import os
import signal
import time

from parlora_steps import parlora, services

# Each way of running: the variables Parlora gets besides the compositor's (None: left out, as a user has it),
# and whether the test's keyboard can open Parlora's menus there. Through Xwayland it cannot: the virtual
# keyboard's keymap gives X clients no Alt modifier, and Xwayland passes no synthetic pointer events on; the
# window answering while the X11 clipboard reader waits, and the moves between Parlora's own X windows, are
# proven under Xvfb (test_clipboard_owner, test_quick_returns).
MODES = (("natively", {"QT_QPA_PLATFORM": None}, True), ("through Xwayland", {"QT_QPA_PLATFORM": "xcb"}, False))
AWAY = 0.1  # seconds in the other window on a quick return
NO_ANSWER_LINE = "did not answer"

check = services.Checks()


def spoken_after(recording, since, timeout=10):
    """True when sound is heard after `since`; waits for the speech to end."""
    try:
        recording.wait_for_sound(timeout=timeout, after=since)
    except AssertionError:
        return False
    recording.wait_for_silence(quiet=0.5, timeout=60)
    return True


def silent_after(recording, since, wait=3.0):
    """True when, `wait` seconds on, nothing has been spoken after `since` (a lone click of the sink is no speech)."""
    time.sleep(wait)
    heard = [t for t in recording.sound_times() if t >= since]
    return len(heard) * recording.WINDOW < 0.5


def open_about(wayland):
    """Help > About Parlora... by the keyboard: the Edit menu, then the menu to its right."""
    wayland.type("-M", "alt", "e", "-m", "alt")
    time.sleep(0.5)
    wayland.type("-k", "Right")
    time.sleep(0.5)
    wayland.type("-k", "Return")


def main():
    for mode, env, typed in MODES:
        with services.Session() as session:
            wayland = session.compositor()
            # The other mode still runs when a step of this one breaks.
            with check.case(f"{mode}: the steps"), parlora(session, check, f"{mode}: ",
                                                           env=dict(wayland.env, **env)) as app:
                try:
                    run(session, wayland, app, mode, typed)
                finally:
                    wayland.resume_helpers()  # a stopped owner must not hold Parlora's end


def run(session, wayland, app, mode, typed):
    main_window = wayland.find("Parlora", timeout=30)
    services.wait_for(lambda: not any(w["name"] == "About Parlora" for w in wayland.windows()), timeout=20)
    native = wayland.native_window()
    x_window = wayland.x_window()
    recording = session.start_recording()

    def back_from(other, text, away=1.0):
        """To `other`, a new clipboard text (unless None), back to Parlora: whether speech followed."""
        wayland.focus(other)
        if text is not None:
            wayland.set_clipboard(text)
        time.sleep(away)
        since = recording.elapsed()
        wayland.focus(main_window)
        return since

    since = back_from(native, "A text copied in a native program.")
    check(f"{mode}: a return from a native window speaks the changed clipboard", spoken_after(recording, since))
    since = back_from(native, None)
    check(f"{mode}: a return with the clipboard unchanged speaks nothing", silent_after(recording, since))
    since = back_from(x_window, "A text copied in an X program.")
    check(f"{mode}: a return from an X window speaks the changed clipboard", spoken_after(recording, since))

    lost = []
    quick_rounds = [native, x_window, native, x_window]
    for i, other in enumerate(quick_rounds):
        since = back_from(other, f"Quick return number {i}.", away=AWAY)
        if not spoken_after(recording, since):
            lost.append(i)
    check(f"{mode}: every return after {AWAY} s away, from native and X windows, speaks", not lost,
          f"not spoken: {lost}")

    # A paste into the text area (Tab from the volume slider, which has the keyboard, then Ctrl+V) from an owner
    # that has stopped answering: Parlora's line on stderr, and nothing pasted (the same text again is silent below).
    wayland.focus(main_window)
    owner = wayland.set_clipboard("A text that is never pasted.")
    os.kill(owner.pid, signal.SIGSTOP)
    wayland.type("-k", "Tab")
    time.sleep(0.3)
    wayland.type("-M", "ctrl", "v", "-m", "ctrl")
    check(f"{mode}: a paste from a stopped owner gives up within 5 s with Parlora's line",
          services.wait_for(lambda: NO_ANSWER_LINE in app.stderr(), timeout=5), repr(app.stderr()[-600:]))
    os.kill(owner.pid, signal.SIGCONT)
    services.stop_process(owner)

    # An owner that has stopped answering: the window still takes keys, nothing is spoken, and the window keeps
    # its text, so that the same text again, once the owner is gone, is no change.
    wayland.focus(native)
    owner = wayland.set_clipboard("A text that never arrives.")
    os.kill(owner.pid, signal.SIGSTOP)
    time.sleep(0.5)
    since = recording.elapsed()
    wayland.focus(main_window)
    if typed:
        started = time.monotonic()
        open_about(wayland)
        about = services.wait_for(lambda: [w["id"] for w in wayland.windows() if w["name"] == "About Parlora"], 10)
        answered = time.monotonic() - started
        check(f"{mode}: with the clipboard's owner stopped, the window answers Help > About within 5 s",
              about and answered < 5, f"after {answered:.1f} s")
    check(f"{mode}: nothing is spoken from a stopped owner", silent_after(recording, since, wait=2.5))
    os.kill(owner.pid, signal.SIGCONT)
    services.stop_process(owner)
    since = back_from(native, f"Quick return number {len(quick_rounds) - 1}.")
    check(f"{mode}: after the stopped owner the window still holds its text: the same text again speaks nothing",
          silent_after(recording, since))
    since = back_from(native, "A new text after the stopped owner.")
    check(f"{mode}: and the next return asks again: a new text is spoken", spoken_after(recording, since))

    if typed:
        # Between Parlora's main window and its About window, back and forth: no activation.
        about = wayland.find("About Parlora")
        wayland.focus(main_window)
        wayland.set_clipboard("Copied while Parlora was in front.")
        since = recording.elapsed()
        for _ in range(2):
            wayland.focus(about)
            time.sleep(0.5)
            wayland.focus(main_window)
            time.sleep(0.5)
        check(f"{mode}: moving between Parlora's own windows speaks nothing", silent_after(recording, since))

    err = app.stderr()
    lines = [line for line in err.splitlines() if line.strip()]
    check(f"{mode}: stderr holds Parlora's line about the owner, once for the paste and once for the return, "
          "and nothing else", len(lines) == 2 and all(NO_ANSWER_LINE in line for line in lines), repr(err[-600:]))
    check(f"{mode}: Parlora is still running", app.running())


if __name__ == "__main__":
    check.run(main)
