#!/usr/bin/env python3
"""The test session itself: what the end-to-end tests rely on when they blame Parlora for a failure.

Speech reaches the null sink and mute silences it; the proxy forwards to loopback servers, adds its Via
header and logs the request; the local HTTP server can send a body slowly or stall.
"""

import os
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.request

sys.path.insert(0, os.path.join(os.environ.get("PARLORA_SOURCE_DIR",
                                               os.path.join(os.path.dirname(__file__), "..", "..")), "tests"))
import services  # noqa: E402


class SessionServicesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.session = services.Session()
        cls.www = tempfile.mkdtemp(dir=cls.session.tmp)
        with open(os.path.join(cls.www, "install.exe"), "wb") as f:
            f.write(bytes(range(256)) * 40)  # 10240 bytes
        cls.server = cls.session.http_server(cls.www)

    @classmethod
    def tearDownClass(cls):
        cls.session.close()

    def speak(self, text):
        subprocess.run(["spd-say", "-w", text], env=self.session.env, timeout=60, check=True)

    def test_speech_is_heard_on_the_sink_unless_it_is_muted(self):
        session = self.session
        # Other tests share this sound server and may have left its volume low.
        session.pactl("set-sink-volume", session.sink, "100%")
        session.pactl("set-sink-mute", session.sink, "0")
        recording = session.start_recording()
        self.speak("The test session speaks.")
        heard = services.rms(recording.stop())
        self.assertGreater(heard, 0.003)  # the null sink's monitor gives exact zeros in silence

        session.pactl("set-sink-mute", session.sink, "1")
        try:
            self.assertTrue(session.sink_muted())
            recording = session.start_recording()
            self.speak("Nobody hears this.")
            self.assertEqual(services.rms(recording.stop()), 0.0)
        finally:
            session.pactl("set-sink-mute", session.sink, "0")
        self.assertFalse(session.sink_muted())

        session.pactl("set-sink-volume", session.sink, "40%")
        try:
            self.assertEqual(session.sink_volume_percent(), 40)
        finally:
            session.pactl("set-sink-volume", session.sink, "100%")

    def test_proxy_forwards_to_loopback_adds_via_and_logs_the_request(self):
        opener = urllib.request.build_opener(urllib.request.ProxyHandler({"http": "http://" + self.session.proxy}))
        url = self.server.url("install.exe?through-proxy")
        with opener.open(url, timeout=30) as reply:
            self.assertEqual(len(reply.read()), 10240)
        request = self.server.requests[-1]
        self.assertEqual(request["path"], "/install.exe?through-proxy")
        self.assertIn("tinyproxy", request["headers"].get("Via", ""))
        self.assertIn("GET " + url, self.session.proxy_log_text())

    def test_throttled_body_arrives_whole_but_slowly(self):
        self.server.throttle("install.exe", chunk=2048, delay=0.2)
        try:
            start = time.monotonic()
            with urllib.request.urlopen(self.server.url("install.exe"), timeout=30) as reply:
                self.assertEqual(reply.read(), bytes(range(256)) * 40)
            self.assertGreaterEqual(time.monotonic() - start, 0.8)  # 5 chunks, 4 pauses
        finally:
            self.server.clear("install.exe")

    def test_stalled_body_sends_headers_and_a_part_then_nothing(self):
        self.server.stall("install.exe", after=100)
        try:
            with urllib.request.urlopen(self.server.url("install.exe"), timeout=1) as reply:
                self.assertEqual(reply.headers["Content-Length"], "10240")
                self.assertEqual(len(reply.read(100)), 100)
                with self.assertRaises(socket.timeout):
                    reply.read()
        finally:
            self.server.clear("install.exe")


if __name__ == "__main__":
    result = unittest.main(exit=False, verbosity=2).result
    failed = len(result.failures) + len(result.errors)
    print(f"{result.testsRun - failed} passed, {failed} failed")
    sys.exit(1 if failed or not result.testsRun else 0)
