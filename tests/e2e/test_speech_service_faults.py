#!/usr/bin/env python3
"""Parlora keeps speaking through the speech service's faults, and huge or odd texts.

Runs the real binary against a speech-dispatcher of the test's own, which the test stops, starts again on the
same socket and freezes (SIGSTOP), and listens to the sound server's null sink.
"""

import os
import signal
import subprocess
import tempfile
import time

from parlora_steps import services, signal_mask, stderr_lines, stop_and_report

check = services.Checks()

HUGE = 50 * 1024 * 1024


class Parlora:
    """The application under test, started again when a check has ended it, so the later checks still run."""

    def __init__(self, session, speechd):
        self.session, self.speechd, self.app, self.window = session, speechd, None, None

    def running(self):
        if self.app is None or not self.app.running():
            self.finish()
            self.app = self.session.launch_app(env={"SPEECHD_ADDRESS": self.speechd.address})
            time.sleep(2.5)  # past the splash, which may carry the same title
            self.window = self.session.find_window("Parlora", timeout=30)
        return self.app

    def finish(self):
        if self.app is not None:
            stop_and_report(self.app)


def main():
    with services.Session() as session:
        speechd = session.speech_dispatcher()
        parlora = Parlora(session, speechd)
        try:
            run(session, parlora, speechd)
        finally:
            speechd.resume()
            parlora.finish()


def speak_on_activation(session, main_window, other, recording, text, timeout=20):
    """Puts `text` on the clipboard, brings Parlora to the front; when sound came (recording time) and how
    many seconds after the activation, or (None, None)."""
    session.switch_to(other)
    session.set_clipboard(text)
    asked = recording.elapsed()
    session.activate(main_window)
    try:
        heard = recording.wait_for_sound(timeout=timeout, after=asked)
        return heard, heard - asked
    except AssertionError:
        return None, None


def run(session, parlora, speechd):
    app = parlora.running()
    check("a peer closing its socket cannot end Parlora: SIGPIPE is ignored",
          signal.SIGPIPE in signal_mask(app.pid, "SigIgn"))
    other = session.open_other_window()
    recording = session.start_recording()

    _, latency = speak_on_activation(session, parlora.window, other, recording, "The service runs. One, two.")
    check("a new text is spoken", latency is not None)
    recording.wait_for_silence(quiet=0.5, timeout=30)

    # The service goes away: Escape and an activation write to a connection that has closed.
    speechd.stop()
    try:
        session.key(parlora.window, "Escape")
        speak_on_activation(session, parlora.window, other, recording, "Nobody is there to speak this.", timeout=2)
        time.sleep(1)
    except RuntimeError:
        pass  # Parlora's window has gone
    check("Parlora survives the speech service going away", app.running(), f"exit status {app.proc.poll()}")
    reports = stderr_lines(app, "speech", any_case=True)
    check("a service that stays away is reported once, in one line naming where Parlora looked",
          len(reports) == 1 and speechd.socket in reports[0] and "cannot be reached" in reports[0]
          and "autospawn" not in app.stderr().lower(), repr(reports))

    # Started again on the same socket: the next activation speaks.
    speechd.start()
    app = parlora.running()
    _, latency = speak_on_activation(session, parlora.window, other, recording, "The service is back. Three.")
    check("a restarted speech service speaks on the next activation", latency is not None)
    recording.wait_for_silence(quiet=0.5, timeout=30)

    # A NUL in the text: everything the window shows is spoken, not the part before it.
    words = "Alpha\0bravo charlie delta echo foxtrot golf hotel india juliet kilo lima."
    heard, _ = speak_on_activation(session, parlora.window, other, recording, words)
    spoken = None
    if heard is not None:
        spoken = recording.wait_for_silence(quiet=1.0, timeout=30) - heard
    check("a text holding a NUL is spoken in full", spoken is not None and spoken > 2.5,
          f"{spoken:.1f} s of speech" if spoken is not None else "not heard")

    # A huge text: Play brings its first words about as soon as a short text's, and Escape silences it.
    sentence = "This is sentence number {} of a very long text on the clipboard.\n"
    pieces, size, n = [], 0, 0
    while size < HUGE:
        n += 1
        line = sentence.format(n)
        pieces.append(line)
        size += len(line)
    heard, _ = speak_on_activation(session, parlora.window, other, recording, "".join(pieces), timeout=120)
    del pieces
    check("a 50 MB text is spoken on activation", heard is not None)
    session.key(parlora.window, "Escape")
    recording.wait_for_silence(quiet=0.5, timeout=30)
    menu_bar = session.window_geometry(parlora.window)[3] - 278
    asked = recording.elapsed()
    session.click(parlora.window, 430, 189 + menu_bar)  # the big Play button
    try:
        latency = recording.wait_for_sound(timeout=60, after=asked) - asked
    except AssertionError:
        latency = None
    check("Play speaks a 50 MB text within a few seconds", latency is not None and latency < 5,
          f"{latency:.1f} s" if latency is not None else "not heard within 60 s")
    time.sleep(1)
    escape = recording.elapsed()
    session.key(parlora.window, "Escape")
    try:
        quiet_at = recording.wait_for_silence(quiet=1.0, timeout=30)
        check("Escape silences a 50 MB text at once", latency is not None and quiet_at - escape < 2.0,
              f"{quiet_at - escape:.2f} s" if latency is not None else "it was not heard")
    except AssertionError as error:
        check("Escape silences a 50 MB text at once", False, str(error))

    # A frozen service: Quit still ends the process at once.
    app = parlora.running()
    session.switch_to(other)
    session.set_clipboard("Said to a frozen service.")
    speechd.pause()
    session.activate(parlora.window)
    time.sleep(0.5)
    asked = time.monotonic()
    session.key(parlora.window, "ctrl+q")
    ended = services.wait_for(lambda: not app.running(), timeout=10)
    took = time.monotonic() - asked
    check("Quit ends the process within about a second while the speech service is frozen",
          ended and took < 3.0, f"{took:.1f} s" + ("" if ended else ", still running"))
    speechd.resume()

    # Nothing listens at the usual address: Parlora starts speech-dispatcher there itself, and speaks.
    runtime = tempfile.mkdtemp(prefix="runtime-", dir=session.tmp)
    os.chmod(runtime, 0o700)
    parlora.finish()
    parlora.app = session.launch_app(env={"SPEECHD_ADDRESS": "", "XDG_RUNTIME_DIR": runtime})
    try:
        time.sleep(2.5)  # past the splash
        parlora.window = session.find_window("Parlora", timeout=30)
        _, latency = speak_on_activation(session, parlora.window, other, recording, "Started on demand.")
        check("with no speech service running, Parlora starts one and speaks", latency is not None)
    finally:
        stop_spawned_speech_dispatcher(runtime)


def stop_spawned_speech_dispatcher(runtime):
    listing = subprocess.run(["ps", "-eo", "pid=,args="], capture_output=True, text=True).stdout
    for line in listing.splitlines():
        if "speech-dispatcher" in line and runtime in line:
            os.kill(int(line.split()[0]), signal.SIGTERM)


if __name__ == "__main__":
    check.run(main)
