"""The main window with the real sound server: it opens at the system volume, the keys set the volume and
mute, Escape silences speech at once, and the triangle switches between the full window and the strip."""
import os
import re
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.environ["PARLORA_SOURCE_DIR"], "tests"))
import services  # noqa: E402

BINARY = os.environ["PARLORA_BINARY"]
LONG_TEXT = " ".join(
    f"This is sentence number {n} of a long text that keeps the speech synthesizer busy for a good while."
    for n in range(1, 40))


class MainWindowWithSoundServer(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.session = services.Session()
        cls.session.__enter__()
        try:
            cls.session.pactl("set-sink-mute", cls.session.sink, "0")
            # An uneven level and balance: a window that shows anything but the system volume, or writes
            # back a level of its own, changes them.
            cls.session.pactl("set-sink-volume", cls.session.sink, "37%", "20%")
            cls.app = cls.session.launch_app(BINARY)
            cls.window = cls.find_main_window()
            # A menu bar inside the window sits above the content area: the window starts 278 high inside it.
            cls.menu_bar = cls.session.window_geometry(cls.window)[3] - 278
            assert 0 <= cls.menu_bar <= 60, f"the main window does not start 278 px high ({278 + cls.menu_bar})"
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        app = getattr(cls, "app", None)
        if app:
            app.stop()
        cls.session.__exit__(None, None, None)

    @classmethod
    def find_main_window(cls):
        # The start-up splash comes first; the main window is the one titled "Parlora", 500 pixels wide.
        def main_window():
            try:
                window = cls.session.find_window("Parlora", 1)
            except AssertionError:
                return None
            return window if cls.session.window_geometry(window)[2] == 500 else None
        window = services.wait_for(main_window, timeout=30, interval=0.5)
        if not window:
            raise AssertionError("the main window did not appear; stderr:\n" + cls.app.stderr())
        return window

    def app_log(self):
        return "Parlora's stderr:\n" + self.app.stderr()

    def content_height(self):
        return self.session.window_geometry(self.window)[3] - self.menu_bar

    def click_triangle(self):
        self.session.click(self.window, 9, 14 + self.menu_bar)

    def channels(self):
        return [int(p) for p in re.findall(r"/\s*(\d+)%", self.session.pactl("get-sink-volume", self.session.sink))]

    def test_1_window_opens_at_the_system_volume_and_leaves_it_as_it_is(self):
        time.sleep(1.0)  # Open has set the slider from the system volume by now
        self.assertEqual(self.channels(), [37, 20], self.app_log())

    def test_2_up_arrow_raises_the_volume_by_five_from_where_it_was(self):
        # From the 37% the window showed, not from a level of its own; the balance stays.
        self.session.key(self.window, "Up")
        self.assertTrue(services.wait_for(lambda: self.channels()[0] == 42, 5), f"{self.channels()}\n{self.app_log()}")
        self.assertIn(self.channels()[1], (22, 23), "the balance between the channels changed")

    def test_3_m_mutes_and_unmutes_the_sink(self):
        self.session.key(self.window, "m")
        self.assertTrue(services.wait_for(self.session.sink_muted, 5), "m did not mute the sink")
        self.session.key(self.window, "m")
        self.assertTrue(services.wait_for(lambda: not self.session.sink_muted(), 5), "m again did not unmute the sink")
        self.assertEqual(self.channels()[0], 42, "muting left the volume alone")

    def test_4_escape_silences_speech_within_half_a_second(self):
        # The application speaks the clipboard when it comes to the front: take the front away first.
        self.session.switch_to(self.session.open_other_window())
        self.session.set_clipboard(LONG_TEXT)
        recording = self.session.start_recording()
        activated = recording.elapsed()
        self.session.activate(self.window)
        heard = recording.wait_for_sound(timeout=20, after=activated)
        while recording.elapsed() < heard + 1.5:
            time.sleep(0.1)
        # The key lands somewhere between these two instants.
        before_key = recording.elapsed()
        self.session.key(self.window, "Escape")
        escape = recording.elapsed()
        time.sleep(2.0)
        wav = recording.stop()
        speaking = services.rms(wav, start=before_key - 1.0, end=before_key)
        after = services.rms(wav, start=escape + 0.5, end=escape + 1.8)
        self.assertGreater(speaking, 0.005, f"speech was not going on before Escape\n{self.app_log()}")
        self.assertLess(after, 0.001, f"speech went on after Escape (RMS {after}, while speaking {speaking})")

    def test_5_triangle_collapses_to_the_strip_and_expands_again(self):
        self.click_triangle()
        self.assertEqual(services.wait_for(lambda: self.content_height() == 35, 5), True,
                         f"collapsed window is {self.content_height()} px high")
        # The strip keeps its height when the window is stretched: the window manager knows the limits.
        subprocess.run(["xdotool", "windowsize", str(self.window), "600", "200"], env=self.session.env, check=True)
        self.assertEqual(services.wait_for(lambda: self.session.window_geometry(self.window)[2] == 600, 5), True,
                         "the strip's width did not follow")
        self.assertEqual(self.content_height(), 35, "the strip was stretched")
        subprocess.run(["xdotool", "windowsize", str(self.window), "500", str(35 + self.menu_bar)],
                       env=self.session.env, check=True)
        self.click_triangle()
        self.assertEqual(services.wait_for(lambda: self.content_height() == 278, 5), True,
                         f"expanded window is {self.content_height()} px high")


if __name__ == "__main__":
    unittest.main(verbosity=2)
