#!/usr/bin/env python3
"""The volume row against a sound server of the test's own: opening the window writes nothing, a change
from the keys keeps the channels' balance, the row follows changes made elsewhere (another program, a new
default output, a restarted server), and a server that stops answering does not hold up the window.

Each case starts a PulseAudio server of its own with the sink as the case needs it, then the real binary
($PARLORA_BINARY) on it, in a private desktop session.
"""

import contextlib
import time

from parlora_steps import STRIP_HEIGHT, main_window, menu_bar, parlora, services, stderr_lines

SIX_CHANNELS = [30, 40, 50, 60, 70, 20]

check = services.Checks()


def close_to(percents, expected):
    """Each channel within a percent of what was expected (the server keeps volumes in 1/65536 steps)."""
    return len(percents) == len(expected) and all(abs(p - e) <= 1 for p, e in zip(percents, expected))


class Row:
    """Parlora's main window on a sound server of its own whose sink starts at `percents`."""

    def __init__(self, session, app, sound):
        self.session, self.app, self.sound = session, app, sound
        self.window = main_window(session)
        if not self.window:
            raise AssertionError("the main window did not appear")
        self.menu_bar = menu_bar(session, self.window)
        time.sleep(1.0)  # Open has run and the row shows the server's state

    def key(self, keysym):
        self.session.key(self.window, keysym)

    def percents_become(self, expected, sink=None, timeout=5):
        return bool(services.wait_for(lambda: close_to(self.sound.percents(sink), expected), timeout))

    def muted_becomes(self, muted, timeout=5):
        return bool(services.wait_for(lambda: self.sound.muted() == muted, timeout))


@contextlib.contextmanager
def row(percents, channels=2):
    with services.Session() as session:
        sound = session.sound_server(channels)
        sound.pactl("set-sink-volume", sound.sink, *[f"{p}%" for p in percents])
        sound.pactl("set-sink-mute", sound.sink, "0")
        env = {k: v for k, v in sound.env.items() if k.startswith("PULSE_")}
        with parlora(session, env=env) as app:
            yield Row(session, app, sound)


def boosted_volume():
    with row([150, 150]) as r:
        time.sleep(1.0)
        check("opening leaves a boosted volume as it is", r.sound.percents() == [150, 150], f"{r.sound.percents()}")
        # The row shows the top of the slider: Up has nowhere to go and turns nothing down; Down steps from there.
        r.key("Up")
        time.sleep(1.0)
        check("Up does not lower a boosted volume", r.sound.percents() == [150, 150], f"{r.sound.percents()}")
        r.key("Down")
        check("Down steps from the top of the slider", r.percents_become([95, 95]), f"{r.sound.percents()}")


def six_channels():
    with row(SIX_CHANNELS, channels=6) as r:
        check("opening the window leaves six channels as they are", r.sound.percents() == SIX_CHANNELS,
              f"{r.sound.percents()}")
        r.key("Up")
        # The loudest channel becomes the new level, 75%; the others keep their share of it.
        expected = [round(p * 75 / 70) for p in SIX_CHANNELS]
        check("Up on a six-channel sink keeps the balance of its channels", r.percents_become(expected),
              f"{r.sound.percents()} against {expected}")


# Where a state is set behind Parlora's back: by another program, or on a server restarted meanwhile.
FOLLOWED = [("elsewhere", lambda sound: None), ("on a restarted server", lambda sound: sound.restart())]


def follows(where, behind_the_back):
    with row([45, 45]) as r:
        behind_the_back(r.sound)
        r.sound.pactl("set-sink-volume", r.sound.sink, "80%")
        r.sound.pactl("set-sink-mute", r.sound.sink, "1")
        time.sleep(2.0)
        r.key("Up")
        check(f"a volume set {where} shows in the row: Up steps from it", r.percents_become([85, 85]),
              f"{r.sound.percents()}")
        check(f"Up leaves a mute set {where} alone", r.sound.muted())
        r.key("m")
        check(f"m unmutes a sink muted {where}", r.muted_becomes(False))


def new_default_output():
    with row([45, 45]) as r:
        # A new default output: the row shows it, and the keys act on it alone.
        r.sound.pactl("load-module", "module-null-sink", "sink_name=second", "channels=2")
        r.sound.pactl("set-sink-volume", "second", "20%")
        r.sound.pactl("set-default-sink", "second")
        time.sleep(1.0)
        r.key("Up")
        check("a new default output shows in the row: Up steps from its volume",
              r.percents_become([25, 25], sink="second"), f"{r.sound.percents('second')}")
        check("the former default output is left alone", r.sound.percents() == [45, 45], f"{r.sound.percents()}")


def stopped_server():
    with row([45, 45]) as r:
        r.sound.pause()
        try:
            started = time.monotonic()
            for _ in range(3):
                r.key("Up")
            # The window answers the next command at once: Ctrl+T collapses it to the strip.
            r.key("ctrl+t")
            collapsed = services.wait_for(
                lambda: r.session.window_geometry(r.window)[3] - r.menu_bar == STRIP_HEIGHT, 10, interval=0.05)
            answered = time.monotonic() - started
            time.sleep(3.0)  # long enough for the requests on their way to be given up
        finally:
            r.sound.resume()
        check("with the server stopped the window still collapses to its strip", collapsed)
        # Each key waited 2 s for the server before: 6 s and more. Now only xdotool's own time is left.
        check("three volume keys do not hold up the window", answered < 3.0, f"{answered:.1f} s")
        given_up = stderr_lines(r.app, "did not answer")
        check("the server that did not answer is reported once", len(given_up) == 1, repr(given_up))
        # What the server missed meanwhile comes to the last value the keys set.
        check("the server comes to the last value the keys set", r.percents_become([60, 60]),
              f"{r.sound.percents()}")


def main():
    for case in (boosted_volume, six_channels, new_default_output, stopped_server):
        with check.case(case.__name__.replace("_", " ")):
            case()
    for where, behind_the_back in FOLLOWED:
        with check.case(f"a state set {where}"):
            follows(where, behind_the_back)


if __name__ == "__main__":
    check.run(main)
