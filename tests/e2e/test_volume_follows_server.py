"""The volume row against a sound server of the test's own: opening the window writes nothing, a change
from the keys keeps the channels' balance, the row follows changes made elsewhere (another program, a new
default output, a restarted server), and a server that stops answering does not hold up the window."""
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.environ["PARLORA_SOURCE_DIR"], "tests"))
import services  # noqa: E402

BINARY = os.environ["PARLORA_BINARY"]
SIX_CHANNELS = [30, 40, 50, 60, 70, 20]


def close_to(percents, expected):
    """Each channel within a percent of what was expected (the server keeps volumes in 1/65536 steps)."""
    return len(percents) == len(expected) and all(abs(p - e) <= 1 for p, e in zip(percents, expected))


class VolumeRowFollowsTheSoundServer(unittest.TestCase):
    def setUp(self):
        self.session = services.Session()
        self.addCleanup(self.session.close)

    def open_window(self, percents, channels=2, muted=False):
        """Starts a server whose sink is at `percents`, then Parlora on it; returns once Open has run."""
        self.sound = self.session.sound_server(channels)
        self.sound.pactl("set-sink-volume", self.sound.sink, *[f"{p}%" for p in percents])
        self.sound.pactl("set-sink-mute", self.sound.sink, "1" if muted else "0")
        env = {k: v for k, v in self.sound.env.items() if k.startswith("PULSE_")}
        self.app = self.session.launch_app(BINARY, env=env)

        def main_window():
            try:
                window = self.session.find_window("Parlora", 1)
            except AssertionError:
                return None
            return window if self.session.window_geometry(window)[2] == 500 else None

        self.window = services.wait_for(main_window, timeout=30, interval=0.5)
        self.assertTrue(self.window, "the main window did not appear\n" + self.app.stderr())
        self.menu_bar = self.session.window_geometry(self.window)[3] - 278
        time.sleep(1.0)  # Open has run and the row shows the server's state

    def key(self, keysym):
        self.session.key(self.window, keysym)

    def expect_percents(self, expected, sink=None, timeout=5):
        got = services.wait_for(lambda: close_to(self.sound.percents(sink), expected) or None, timeout)
        self.assertTrue(got, f"sink at {self.sound.percents(sink)}%, not {expected}%\n{self.app.stderr()}")

    def expect_muted(self, muted, timeout=5):
        got = services.wait_for(lambda: self.sound.muted() == muted, timeout)
        self.assertTrue(got, f"sink {'not ' if muted else ''}muted\n{self.app.stderr()}")

    def test_opening_leaves_a_boosted_volume_as_it_is(self):
        self.open_window([150, 150])
        time.sleep(1.0)
        self.assertEqual(self.sound.percents(), [150, 150], self.app.stderr())
        # The row shows the top of the slider: Up has nowhere to go and turns nothing down; Down steps from there.
        self.key("Up")
        time.sleep(1.0)
        self.assertEqual(self.sound.percents(), [150, 150], "Up lowered a boosted volume")
        self.key("Down")
        self.expect_percents([95, 95])

    def test_up_on_a_six_channel_sink_keeps_the_balance_of_its_channels(self):
        self.open_window(SIX_CHANNELS, channels=6)
        self.assertEqual(self.sound.percents(), SIX_CHANNELS, "opening the window changed the channels")
        self.key("Up")
        # The loudest channel becomes the new level, 75%; the others keep their share of it.
        self.expect_percents([round(p * 75 / 70) for p in SIX_CHANNELS])

    def test_changes_made_elsewhere_show_in_the_row_and_keys_step_from_them(self):
        self.open_window([45, 45])
        self.sound.pactl("set-sink-mute", self.sound.sink, "1")
        self.sound.pactl("set-sink-volume", self.sound.sink, "80%")
        time.sleep(1.0)
        self.key("Up")
        self.expect_percents([85, 85])
        self.assertTrue(self.sound.muted(), "Up changed the mute state")
        self.key("m")
        self.expect_muted(False)

        # A new default output: the row shows it, and the keys act on it alone.
        self.sound.pactl("load-module", "module-null-sink", "sink_name=second", "channels=2")
        self.sound.pactl("set-sink-volume", "second", "20%")
        self.sound.pactl("set-default-sink", "second")
        time.sleep(1.0)
        self.key("Up")
        self.expect_percents([25, 25], sink="second")
        self.assertEqual(self.sound.percents(), [85, 85], "the former default output changed")

    def test_a_stopped_server_does_not_hold_up_the_window(self):
        self.open_window([45, 45])
        self.sound.pause()
        try:
            started = time.monotonic()
            for _ in range(3):
                self.key("Up")
            # The window answers the next command at once: Ctrl+T collapses it to the strip.
            self.key("ctrl+t")
            collapsed = services.wait_for(
                lambda: self.session.window_geometry(self.window)[3] - self.menu_bar == 35, 10, interval=0.05)
            answered = time.monotonic() - started
            time.sleep(3.0)  # long enough for the requests on their way to be given up
        finally:
            self.sound.resume()
        self.assertTrue(collapsed, "the window did not collapse\n" + self.app.stderr())
        # Each key waited 2 s for the server before: 6 s and more. Now only xdotool's own time is left.
        self.assertLess(answered, 3.0, "three volume keys held up the window")
        given_up = [line for line in self.app.stderr().splitlines() if "did not answer" in line]
        self.assertEqual(len(given_up), 1, self.app.stderr())
        # What the server missed meanwhile comes to the last value the keys set.
        self.expect_percents([60, 60])

    def test_after_the_server_restarts_the_row_follows_the_new_one(self):
        self.open_window([45, 45])
        self.sound.restart()
        self.sound.pactl("set-sink-volume", self.sound.sink, "30%")
        self.sound.pactl("set-sink-mute", self.sound.sink, "1")
        time.sleep(2.0)
        self.key("Up")
        self.expect_percents([35, 35])
        self.key("m")
        self.expect_muted(False)


if __name__ == "__main__":
    unittest.main(verbosity=2)
