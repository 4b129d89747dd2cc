#!/usr/bin/env python3
"""What Parlora asked the speech service to say stops when Parlora ends, however it ends.

Runs the real binary against a speech-dispatcher of the test's own and listens to the sound server's null sink.
Each case starts Parlora, has it read a long text, ends it while it speaks (Quit, its last window closing,
SIGTERM, SIGHUP, SIGINT) and listens for the silence that should follow. A frozen speech service must not hold
up the end.
"""

import os
import signal
import time

from parlora_steps import close_by_window_manager, parlora, services, signal_mask, wait_for_splash

check = services.Checks()

LONG_TEXT = "".join(f"This is sentence number {n} of a long text that takes minutes to read aloud.\n"
                    for n in range(1, 400))
SILENCE = 2.0  # seconds within which the speech must have stopped once Parlora has ended
ENDED = 5.0    # seconds within which Parlora must have ended


def quit_by_key(session, app, window):
    session.key(window, "ctrl+q")


def close_last_window(session, app, window):
    close_by_window_manager(session, window)


def by_signal(sig):
    def send(session, app, window):
        os.kill(app.pid, sig)
    send.__name__ = signal.Signals(sig).name
    return send


CASES = [
    ("Quit (Ctrl+Q)", quit_by_key, 0),
    ("its last window closing", close_last_window, 0),
    ("SIGTERM", by_signal(signal.SIGTERM), -signal.SIGTERM),
    ("SIGHUP", by_signal(signal.SIGHUP), -signal.SIGHUP),
    ("SIGINT", by_signal(signal.SIGINT), -signal.SIGINT),
]


def speak_long_text(session, other, recording):
    """Has Parlora read a long text and waits until it speaks; returns its main window."""
    window = wait_for_splash(session)
    session.switch_to(other)
    session.set_clipboard(LONG_TEXT)
    asked = recording.elapsed()
    session.activate(window)
    recording.wait_for_sound(timeout=20, after=asked)
    time.sleep(1.0)
    return window


def silenced_after(recording, since):
    """Seconds from `since` (recording time) until the speech stopped, or None when it goes on."""
    try:
        return recording.wait_for_silence(quiet=1.0, timeout=SILENCE + 8) - since
    except AssertionError:
        return None


def ending(session, speechd, other, recording, name, end, expected_status):
    with parlora(session, env={"SPEECHD_ADDRESS": speechd.address}) as app:
        window = speak_long_text(session, other, recording)
        asked = recording.elapsed()
        end(session, app, window)
        status = app.wait(ENDED)
        check(f"{name} ends Parlora " + ("with code 0" if expected_status == 0 else "by that signal, after cleaning up"),
              status == expected_status, f"exit status {status}")
        quiet = silenced_after(recording, asked)
        check(f"after {name} the speech stops within {SILENCE:.0f} s",
              quiet is not None and quiet < SILENCE,
              f"{quiet:.2f} s" if quiet is not None else "still speaking 10 s later")
        if quiet is None or quiet >= SILENCE:
            # What the service still speaks would run into the next case: start it afresh.
            speechd.stop()
            speechd.start()


def frozen_service(session, speechd, other, recording):
    """A signal ends Parlora promptly even while the speech service does not answer."""
    with parlora(session, env={"SPEECHD_ADDRESS": speechd.address}) as app:
        window = speak_long_text(session, other, recording)
        speechd.pause()
        try:
            session.switch_to(other)
            session.set_clipboard("Said to a frozen service.")
            session.activate(window)
            time.sleep(0.5)
            asked = time.monotonic()
            os.kill(app.pid, signal.SIGTERM)
            status = app.wait(ENDED)
            took = time.monotonic() - asked
            check("SIGTERM ends Parlora within about a second while the speech service is frozen",
                  status == -signal.SIGTERM and took < 3.0, f"exit status {status} after {took:.1f} s")
        finally:
            speechd.resume()


def ignored_signal_stays_ignored(session):
    """Started as nohup starts it (SIGHUP ignored), Parlora leaves SIGHUP ignored and handles the other two."""
    with parlora(session, preexec_fn=lambda: signal.signal(signal.SIGHUP, signal.SIG_IGN)) as app:
        wait_for_splash(session)
        ending_signals = {signal.SIGHUP, signal.SIGINT, signal.SIGTERM}
        ignored = signal_mask(app.pid, "SigIgn") & ending_signals
        caught = signal_mask(app.pid, "SigCgt") & ending_signals
        check("a signal ignored at start (nohup) stays ignored; SIGTERM and SIGINT are handled",
              ignored == {signal.SIGHUP} and caught == {signal.SIGINT, signal.SIGTERM},
              f"ignored {sorted(ignored)}, handled {sorted(caught)}")
        os.kill(app.pid, signal.SIGTERM)
        status = app.wait(ENDED)
        check("and SIGTERM still ends it by that signal", status == -signal.SIGTERM, f"exit status {status}")


def main():
    # Parlora gets the signals' default handling from us, whatever this script was started with.
    for sig in (signal.SIGHUP, signal.SIGINT, signal.SIGTERM):
        if signal.getsignal(sig) == signal.SIG_IGN:
            signal.signal(sig, signal.SIG_DFL)
    with services.Session() as session:
        speechd = session.speech_dispatcher()
        other = session.open_other_window()
        recording = session.start_recording()
        for name, end, expected_status in CASES:
            with check.case(f"the case {name}"):
                ending(session, speechd, other, recording, name, end, expected_status)
        frozen_service(session, speechd, other, recording)
        ignored_signal_stays_ignored(session)


if __name__ == "__main__":
    check.run(main)
