#!/usr/bin/env python3
"""Parlora speaks the clipboard when it comes to the front, and only when the clipboard's text changed.

Runs the real binary ($PARLORA_BINARY) in a private desktop session, changes the clipboard from another
process, brings Parlora to the front with the window manager, and listens to the sound server's null sink.
"""

import os
import shutil
import subprocess
import time

from parlora_steps import FULL_HEIGHT, MAIN_WIDTH, artifacts, services, with_parlora

SILENT = 1e-4  # sox RMS amplitude: the null sink's monitor gives exact zeros when nothing plays

check = services.Checks()


def text_area_ink(shot, menu_bar):
    """The share of dark pixels inside the text area (its border left out) of a main window screenshot."""
    out = subprocess.run(["convert", shot, "-crop", f"336x210+24+{menu_bar + 18}", "+repage", "-colorspace", "Gray",
                          "-threshold", "50%", "-format", "%[fx:1-mean]", "info:"],
                         capture_output=True, text=True, check=True).stdout
    return float(out)


def main():
    with_parlora(run, check)


def run(session, app):
    main_window = session.find_window("Parlora", timeout=30)
    check("the main window titled \"Parlora\" appears", main_window)
    _, _, width, height = session.window_geometry(main_window)
    # 278 pixels of content, and the menu bar above them when the window carries one.
    check("the main window opens in the full layout: 500 wide, 278 high below its menu bar",
          width == MAIN_WIDTH and FULL_HEIGHT <= height <= FULL_HEIGHT + 40, f"{width}x{height}")
    menu_bar = height - FULL_HEIGHT
    shot = session.screenshot(os.path.join(artifacts(), "main-window.png"), main_window)
    check("the text area starts empty", text_area_ink(shot, menu_bar) == 0, shot)

    other = session.open_other_window()
    session.switch_to(other)
    recording = session.start_recording()

    # A new text on the clipboard is spoken when Parlora comes to the front.
    session.set_clipboard("Parlora reads the clipboard aloud. One, two, three.")
    first_activation = recording.elapsed()
    session.activate(main_window)
    first_sound = first_end = None
    try:
        first_sound = recording.wait_for_sound(timeout=20, after=first_activation)
        first_end = recording.wait_for_silence(quiet=1.0, timeout=60)
    except AssertionError as error:
        check("a changed clipboard is spoken on activation", False, str(error))
        return

    shot = session.screenshot(os.path.join(artifacts(), "main-window-after-speech.png"), main_window)
    ink = text_area_ink(shot, menu_bar)
    check("the spoken text shows in the text area", ink > 0.002, f"{ink:.4f} of its inside is dark, {shot}")

    # Back and forth with the same clipboard: nothing new to say.
    session.switch_to(other)
    same_activation = recording.elapsed()
    session.activate(main_window)
    time.sleep(3)
    same_end = recording.elapsed()
    check("Parlora is the active window again", session.active_window() == main_window)

    # A different text: spoken again, and this time from the moment of activation.
    session.switch_to(other)
    session.set_clipboard("A second text, different from the first.")
    second_activation = recording.elapsed()
    session.activate(main_window)
    second_sound = None
    try:
        second_sound = recording.wait_for_sound(timeout=20, after=second_activation)
        recording.wait_for_silence(quiet=1.0, timeout=60)
    except AssertionError as error:
        check("a second changed clipboard is spoken on activation", False, str(error))
    wav = recording.stop()
    shutil.copy(wav, os.path.join(artifacts(), "clipboard-speech.wav"))

    first_rms = services.rms(wav, first_sound, first_end)
    check("a changed clipboard is spoken on activation", first_rms > SILENT,
          f"RMS {first_rms:.4f}, {first_sound - first_activation:.2f} s after activation")
    quiet_rms = services.rms(wav, max(first_end, same_activation), same_end)
    check("the same clipboard is not spoken again", quiet_rms < SILENT,
          f"RMS {quiet_rms:.6f} over {same_end - same_activation:.1f} s after re-activation")
    if second_sound is not None:
        second_rms = services.rms(wav, second_sound)
        check("a second changed clipboard is spoken on activation", second_rms > SILENT,
              f"RMS {second_rms:.4f}, {second_sound - second_activation:.2f} s after activation")
    check("Parlora is still running", app.running())


if __name__ == "__main__":
    check.run(main)
