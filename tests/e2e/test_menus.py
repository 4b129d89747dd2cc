#!/usr/bin/env python3
"""The start-up splash, the keys and the triangle of the main window, as a user meets them, with the real sound
server.

Runs the real binary ($PARLORA_BINARY) in a private desktop session: the About window comes up at start and
closes by itself; the main window opens at the sink's volume (an uneven level and balance) and leaves it as it
is; the menu shortcuts (Ctrl+Shift+M, Ctrl+Shift+= and Ctrl+Shift+-) and the volume slider's own keys (m, Up)
mute the sink and step its volume from where it was; Escape silences speech at once; Ctrl+T and the triangle
switch between the full window and its 35-pixel strip, which keeps its height when stretched; Ctrl+W ends the
process with exit code 0.
"""

import os
import re
import time

from parlora_steps import FULL_HEIGHT, STRIP_HEIGHT, artifacts, menu_bar, parlora, services

LONG_TEXT = " ".join(
    f"This is sentence number {n} of a long text that keeps the speech synthesizer busy for a good while."
    for n in range(1, 40))
# Each key, and the first channel's volume after it: Up steps from the 37% the window showed, not from a
# level of its own.
VOLUME_KEYS = [("Up", "Up", 42), ("ctrl+shift+equal", "Ctrl+Shift+=", 47), ("ctrl+shift+minus", "Ctrl+Shift+-", 42)]
MUTE_KEYS = [("ctrl+shift+m", "Ctrl+Shift+M"), ("m", "m")]

check = services.Checks()


def channels(session):
    return [int(p) for p in re.findall(r"/\s*(\d+)%", session.pactl("get-sink-volume", session.sink))]


def main():
    with services.Session() as session:
        session.pactl("set-sink-mute", session.sink, "0")
        # An uneven level and balance: a window that shows anything but the system volume, or writes back a
        # level of its own, changes them.
        session.pactl("set-sink-volume", session.sink, "37%", "20%")
        with parlora(session) as app:
            run(session, app)


def run(session, app):
    about = session.find_window("About Parlora", timeout=30)
    check("the About window \"About Parlora\" appears at start", about)
    session.screenshot(os.path.join(artifacts(), "about-window.png"), about)
    closed = services.wait_for(lambda: not session.window_exists("About Parlora"), timeout=15)
    check("the About window closes by itself", closed)

    main_window = session.find_window("Parlora", timeout=15)
    _, _, width, full = session.window_geometry(main_window)
    session.screenshot(os.path.join(artifacts(), "main-window-with-menu-bar.png"), main_window)
    bar = menu_bar(session, main_window)
    check("the main window shows its 278-pixel content below a menu bar", 0 < bar < 60, f"{width}x{full}")
    time.sleep(1.0)  # Open has set the slider from the system volume by now
    check("the main window opens at the system volume and leaves it as it is", channels(session) == [37, 20],
          f"{channels(session)}")

    for keysym, name, expected in VOLUME_KEYS:
        before = channels(session)[0]
        session.key(main_window, keysym)
        stepped = services.wait_for(lambda: channels(session)[0] == expected, 10)
        check(f"{name} turns the volume {'up' if expected > before else 'down'} by 5 from where it was", stepped,
              f"{channels(session)}")
        if keysym == "Up":
            check("Up keeps the balance between the channels", channels(session)[1] in (22, 23), f"{channels(session)}")

    for keysym, name in MUTE_KEYS:
        volume = channels(session)[0]
        session.key(main_window, keysym)
        check(f"{name} mutes the sink", services.wait_for(session.sink_muted, 10))
        session.key(main_window, keysym)
        check(f"{name} again unmutes it", services.wait_for(lambda: not session.sink_muted(), 10))
        check(f"{name} leaves the volume alone", channels(session)[0] == volume, f"{channels(session)}")

    escape_silences_speech(session, main_window)

    def content_height():
        return session.window_geometry(main_window)[3] - bar

    for name, switch in (("Ctrl+T", lambda: session.key(main_window, "ctrl+t")),
                         ("the triangle", lambda: session.click(main_window, 9, 14 + bar))):
        switch()
        strip = services.wait_for(lambda: content_height() == STRIP_HEIGHT, 10)
        check(f"{name} collapses the main window to its 35-pixel strip", strip, f"height {content_height()}")
        check(f"{name}: the strip keeps the window's width", session.window_geometry(main_window)[2] == width)
        if name == "the triangle":
            # The strip keeps its height when the window is stretched: the window manager knows the limits.
            session._run("xdotool", "windowsize", str(main_window), "600", "200")
            check("the strip's width follows a stretch",
                  services.wait_for(lambda: session.window_geometry(main_window)[2] == 600, 5))
            check("the strip is not stretched", content_height() == STRIP_HEIGHT, f"height {content_height()}")
            session._run("xdotool", "windowsize", str(main_window), str(width), str(STRIP_HEIGHT + bar))
        switch()
        back = services.wait_for(lambda: content_height() == FULL_HEIGHT, 10)
        check(f"{name} again brings the full layout back", back, f"height {content_height()}")

    session.key(main_window, "ctrl+w")
    status = app.wait(15)
    check("Ctrl+W ends Parlora with exit code 0", status == 0, f"exit status {status}")


def escape_silences_speech(session, main_window):
    # Parlora speaks the clipboard when it comes to the front: take the front away first.
    session.switch_to(session.open_other_window())
    session.set_clipboard(LONG_TEXT)
    recording = session.start_recording()
    activated = recording.elapsed()
    session.activate(main_window)
    heard = recording.wait_for_sound(timeout=20, after=activated)
    while recording.elapsed() < heard + 1.5:
        time.sleep(0.1)
    # The key lands somewhere between these two instants.
    before_key = recording.elapsed()
    session.key(main_window, "Escape")
    escape = recording.elapsed()
    time.sleep(2.0)
    wav = recording.stop()
    speaking = services.rms(wav, start=before_key - 1.0, end=before_key)
    after = services.rms(wav, start=escape + 0.5, end=escape + 1.8)
    check("speech was going on before Escape", speaking > 0.005, f"RMS {speaking}")
    check("Escape silences speech within half a second", after < 0.001, f"RMS {after}, while speaking {speaking}")


if __name__ == "__main__":
    check.run(main)
