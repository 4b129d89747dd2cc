#!/usr/bin/env python3
"""What the clipboard's owner does not offer as text is not read as text, and no transfer, however it goes on,
takes more than its bounds or holds the window: a picture is no text; an owner that sends a text in pieces
without end, or one byte at a time, costs a bounded amount of memory and time, and keys, menus and Quit are
answered meanwhile; a large text sent properly still arrives whole.

Runs the real binary ($PARLORA_BINARY) in a private desktop session. The misbehaving owners are
x_clipboard_owner.py (python3-xlib); the picture's owner is xclip with -t image/png.
"""

import os
import struct
import subprocess
import threading
import time
import zlib

from parlora_steps import (TEXT_AREA, memory_kb, ready_to_switch, seconds, services, stderr_lines, strip_answer,
                           window_text, with_parlora)

OWNER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "x_clipboard_owner.py")
MEMORY_GUARD = 2 << 30  # the owner is stopped before Parlora takes more than this, whatever the outcome

check = services.Checks()


def png(path, size=64):
    """A small real PNG picture."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    rows = b"".join(b"\0" + bytes((x * 4 % 256, 80, 160)) * 1 + bytes((x * 4 % 256, 80, 160)) * (size - 1)
                    for x in range(size))
    data = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))
    with open(path, "wb") as f:
        f.write(data)
    return path


def rss(pid):
    return (memory_kb(pid, "VmRSS") or 0) * 1024


class MemoryWatch:
    """Follows a process's resident memory in the background; stops `owner` (if set) past the guard."""

    def __init__(self, pid):
        self.pid, self.owner, self._done = pid, None, False
        self.start = self.peak = rss(pid)
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        while not self._done:
            self.peak = max(self.peak, rss(self.pid))
            if self.peak > MEMORY_GUARD and self.owner:
                self.owner.kill()
            time.sleep(0.05)

    def stop(self):
        self._done = True
        self._thread.join()


def misbehaving_owner(session, mode):
    # The system interpreter: python3-xlib is a Debian package.
    owner = session.spawn(["/usr/bin/python3", OWNER, mode], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    if owner.stdout.readline().strip() != b"ready":
        raise AssertionError(f"the {mode} owner did not take the clipboard")
    return owner


def main():
    with_parlora(run, check)


def run(session, app):
    main_window, other, recording = ready_to_switch(session)

    def show_first_text():
        session.switch_to(other)
        session.set_clipboard("The first text.")
        mark = recording.elapsed()
        session.activate(main_window)
        recording.wait_for_sound(timeout=30, after=mark)
        recording.wait_for_silence(quiet=1.0, timeout=60)

    show_first_text()

    # A large text sent properly arrives whole.
    size = 50 << 20
    # 50 MB of lines (about 740,000), the shape of a large log or data file.
    big = ("Large clipboard texts arrive whole, one line after another.\n" * (size // 60 + 1))[:size]
    session.switch_to(other)
    session.set_clipboard(big)
    session.activate(main_window)
    time.sleep(1.5)
    answered = strip_answer(session, main_window, timeout=20)
    check("a 50 MB text: Ctrl+T during its activation is answered within 2 s", answered is not None and answered < 2,
          seconds(answered))
    time.sleep(3)
    shown_text = window_text(session, main_window)
    check("a 50 MB text arrives whole", shown_text == big, f"{len(shown_text or '')} of {len(big)} characters")
    session.key(main_window, "Escape")
    recording.wait_for_silence(quiet=1.0, timeout=60)
    show_first_text()

    # A picture: its owner offers image/png only (and answers any request with the picture).
    session.switch_to(other)
    picture = png(os.path.join(session.tmp, "picture.png"))
    session.spawn(["xclip", "-selection", "clipboard", "-t", "image/png", "-quiet", "-i", picture],
                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    services.wait_for(lambda: "image/png" in session._run("xclip", "-selection", "clipboard", "-o", "-t", "TARGETS",
                                                          check=False, timeout=5), timeout=10)
    shown = recording.elapsed()
    session.activate(main_window)
    time.sleep(4)
    check("a picture on the clipboard is not spoken", all(t < shown for t in recording.sound_times()),
          f"sound at {[round(t, 1) for t in recording.sound_times() if t >= shown][:3]}")
    check("a picture is a clipboard without text: nothing on stderr", stderr_lines(app, "clipboard") == [],
          repr(stderr_lines(app, "clipboard")))

    show_first_text()

    # Pieces without end, as fast as they are asked for: memory stays bounded, the clipboard counts as unchanged.
    for mode in ("endless", "dribble"):
        session.switch_to(other)
        owner = misbehaving_owner(session, mode)
        memory = MemoryWatch(app.pid)
        memory.owner = owner
        before = recording.elapsed()
        lines = len(stderr_lines(app, "clipboard"))
        session.activate(main_window)
        started = time.monotonic()
        time.sleep(1)
        answered = strip_answer(session, main_window, timeout=20)
        check(f"{mode} transfer: Ctrl+T is answered within 2 s", answered is not None and answered < 2,
              seconds(answered))
        while (time.monotonic() - started < 20 and len(stderr_lines(app, "clipboard")) == lines
               and owner.poll() is None):
            time.sleep(0.1)
        ended = time.monotonic() - started
        new = stderr_lines(app, "clipboard")[lines:]
        if mode == "dribble" and owner.poll() is None:
            # Pasting from the same owner (Ctrl+V is Edit > Paste) holds nothing either.
            session.click(main_window, *TEXT_AREA)
            session.key(main_window, "ctrl+v")
            time.sleep(0.5)
            answered = strip_answer(session, main_window, timeout=20)
            check("a paste from a dribbling owner: Ctrl+T is answered within 2 s", answered is not None and answered < 2,
                  seconds(answered))
            services.wait_for(lambda: len(stderr_lines(app, "clipboard")) > lines + 1, timeout=20)
        owner.kill()
        memory.stop()
        grown = memory.peak - memory.start
        check(f"{mode} transfer: Parlora's memory grows by less than 400 MB", grown < 400 << 20,
              f"by {grown >> 20} MB (peak {memory.peak >> 20} MB)")
        check(f"{mode} transfer: given up within 15 s with one line on stderr", len(new) == 1 and ended < 15,
              f"after {ended:.1f} s: {new!r}")
        time.sleep(1)
        check(f"{mode} transfer: nothing is spoken", all(t < before for t in recording.sound_times()),
              f"sound at {[round(t, 1) for t in recording.sound_times() if t >= before][:3]}")
    check("the window keeps the text it had", window_text(session, main_window) == "The first text.")

    # Quit is answered while an owner dribbles.
    session.switch_to(other)
    misbehaving_owner(session, "dribble")
    session.activate(main_window)
    time.sleep(1)
    session.key(main_window, "ctrl+q")
    started = time.monotonic()
    ended = services.wait_for(lambda: not app.running(), timeout=20)
    check("Ctrl+Q ends Parlora within 3 s while an owner dribbles", ended and time.monotonic() - started < 3,
          f"after {time.monotonic() - started:.1f} s")


if __name__ == "__main__":
    check.run(main)
