#!/usr/bin/env python3
"""The test session itself: what the end-to-end tests rely on when they blame Parlora for a failure.

Speech reaches the null sink and mute silences it; the proxy forwards to loopback servers, adds its Via
header and logs the request; the local HTTP server can send a body slowly, stall, or send a body or a head
that never ends.
"""

import os
import socket
import subprocess
import time
import urllib.request

from parlora_steps import services

BODY = bytes(range(256)) * 40  # 10240 bytes

check = services.Checks()


def speak(session, text):
    subprocess.run(["spd-say", "-w", text], env=session.env, timeout=60, check=True)


def speech_and_mute(session):
    # Other tests share this sound server and may have left its volume low.
    session.pactl("set-sink-volume", session.sink, "100%")
    session.pactl("set-sink-mute", session.sink, "0")
    recording = session.start_recording()
    speak(session, "The test session speaks.")
    heard = services.rms(recording.stop())
    check("speech is heard on the sink", heard > 0.003, f"RMS {heard}")  # the monitor gives exact zeros in silence

    session.pactl("set-sink-mute", session.sink, "1")
    try:
        check("the sink reports itself muted", session.sink_muted())
        recording = session.start_recording()
        speak(session, "Nobody hears this.")
        silent = services.rms(recording.stop())
        check("a muted sink plays nothing", silent == 0.0, f"RMS {silent}")
    finally:
        session.pactl("set-sink-mute", session.sink, "0")
    check("the sink reports itself unmuted", not session.sink_muted())

    session.pactl("set-sink-volume", session.sink, "40%")
    try:
        check("the sink reports its volume", session.sink_volume_percent() == 40, f"{session.sink_volume_percent()}%")
    finally:
        session.pactl("set-sink-volume", session.sink, "100%")


def proxy(session, server):
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({"http": "http://" + session.proxy}))
    url = server.url("install.exe?through-proxy")
    with opener.open(url, timeout=30) as reply:
        check("the proxy forwards to a loopback server", len(reply.read()) == len(BODY))
    request = server.requests[-1]
    check("the server logs the request with its query", request["path"] == "/install.exe?through-proxy",
          request["path"])
    check("the proxy adds its Via header", "tinyproxy" in request["headers"].get("Via", ""), repr(request["headers"]))
    check("the proxy logs the request", "GET " + url in session.proxy_log_text())


def throttled_and_stalled(session, server):
    server.throttle("install.exe", chunk=2048, delay=0.2)
    start = time.monotonic()
    with urllib.request.urlopen(server.url("install.exe"), timeout=30) as reply:
        whole = reply.read() == BODY
    took = time.monotonic() - start
    check("a throttled body arrives whole but slowly", whole and took >= 0.8, f"{took:.1f} s")  # 5 chunks, 4 pauses

    server.stall("install.exe", after=100)
    with urllib.request.urlopen(server.url("install.exe"), timeout=1) as reply:
        check("a stalled reply sends its headers", reply.headers["Content-Length"] == str(len(BODY)))
        check("and a part of the body", len(reply.read(100)) == 100)
        try:
            reply.read()
            more = True
        except socket.timeout:
            more = False
        check("then nothing", not more)
    server.clear("install.exe")


def endless(session, server):
    server.endless("endless.html", b"<p>more</p>" * 1000, b"<html>", "text/html")
    with urllib.request.urlopen(server.url("endless.html"), timeout=10) as reply:
        part = reply.read(1 << 20)
    check("an endless body goes on past a megabyte", len(part) == 1 << 20 and part.startswith(b"<html><p>more"))
    check("and stops once the client leaves", server.stopped("/endless.html", 10),
          f"{server.sent.get('/endless.html')} bytes sent")
    check("leaving no connection open", server.closed("/endless.html", 5))

    server.endless_head("head.html")
    with socket.create_connection(("127.0.0.1", server.port), timeout=10) as s:
        s.sendall(b"GET /head.html HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
        got = b""
        while len(got) < 1 << 20:
            got += s.recv(1 << 16)
    check("an endless head is one header field that goes on", got.startswith(b"HTTP/1.1 200 OK\r\nX-Long: aaaa")
          and b"\r\n" not in got[len(b"HTTP/1.1 200 OK\r\n"):])


def main():
    with services.Session() as session:
        www = os.path.join(session.tmp, "www")
        os.makedirs(www)
        with open(os.path.join(www, "install.exe"), "wb") as f:
            f.write(BODY)
        server = session.http_server(www)
        for name, case in (("speech and mute", lambda: speech_and_mute(session)),
                           ("the proxy", lambda: proxy(session, server)),
                           ("throttled and stalled bodies", lambda: throttled_and_stalled(session, server)),
                           ("endless replies", lambda: endless(session, server))):
            with check.case(name):
                case()


if __name__ == "__main__":
    check.run(main)
