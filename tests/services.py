#!/usr/bin/env python3
"""A private desktop session for Parlora's tests, all on loopback.

    python3 tests/services.py run [--keep] -- <command...>

starts Xvfb with openbox, a PulseAudio server with a null sink, speech-dispatcher speaking through
espeak-ng into that sink, and tinyproxy, each in a fresh private folder; runs the command with
DISPLAY, XDG_RUNTIME_DIR, PULSE_SERVER, SPEECHD_ADDRESS, PARLORA_TEST_SINK, PARLORA_TEST_PROXY,
PARLORA_TEST_PROXY_LOG and PARLORA_SERVICES=1 in its environment; stops every service by its process id
afterwards (also when the command fails or is interrupted) and exits with the command's exit code.

End-to-end tests import this module and work through `Session`, which reuses the running services when
PARLORA_SERVICES=1 and otherwise starts its own.
"""

import array
import contextlib
import ctypes
import http.server
import json
import math
import os
import pwd
import re
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import wave

SINK = "parlora_test_sink"
RATE = 16000  # recordings: mono, 16-bit, enough to tell speech from silence
PROXY_VARIABLES = ("http_proxy", "https_proxy", "ftp_proxy", "all_proxy", "no_proxy",
                   "HTTP_PROXY", "HTTPS_PROXY", "FTP_PROXY", "ALL_PROXY", "NO_PROXY")


class ServiceError(RuntimeError):
    pass


# ---------------------------------------------------------------------------------------------- processes

def _die_with_parent():
    """Runs in each service's child before exec: a runner that is killed outright takes its services along."""
    try:
        ctypes.CDLL("libc.so.6", use_errno=True).prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG
    except OSError:
        pass


def process_state(pid):
    """The `ps` state letters of a process, or '' when it is gone. A zombie ('Z') counts as gone."""
    result = subprocess.run(["ps", "-o", "stat=", "-p", str(pid)], capture_output=True, text=True)
    state = result.stdout.strip()
    return "" if state.startswith("Z") else state


def _session_members(sid):
    result = subprocess.run(["ps", "-o", "pid=,stat=", "-s", str(sid)], capture_output=True, text=True)
    members = []
    for line in result.stdout.splitlines():
        parts = line.split()
        if len(parts) == 2 and not parts[1].startswith("Z"):
            members.append(int(parts[0]))
    return members


def stop_process(proc, timeout=5.0, sig=signal.SIGTERM):
    """Stops one process we started, then whatever it left running in its own session (its children)."""
    if proc is None:
        return
    if proc.poll() is None:
        with contextlib.suppress(ProcessLookupError):
            proc.send_signal(sig)
        try:
            proc.wait(timeout)
        except subprocess.TimeoutExpired:
            with contextlib.suppress(ProcessLookupError):
                proc.kill()
            proc.wait(timeout)
    # Services started with a session of their own: their helpers (speech modules) share its id.
    if getattr(proc, "own_session", False):
        leftovers = _session_members(proc.pid)
        for pid in leftovers:
            with contextlib.suppress(ProcessLookupError):
                os.kill(pid, signal.SIGTERM)
        deadline = time.monotonic() + timeout
        while leftovers and time.monotonic() < deadline:
            leftovers = [pid for pid in leftovers if process_state(pid)]
            time.sleep(0.05)
        for pid in leftovers:
            with contextlib.suppress(ProcessLookupError):
                os.kill(pid, signal.SIGKILL)


def _start_service(args, env, log_path, **kwargs):
    log = open(log_path, "ab")
    try:
        proc = subprocess.Popen(args, env=env, stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                                start_new_session=True, preexec_fn=_die_with_parent, **kwargs)
    finally:
        log.close()
    proc.own_session = True
    proc.log_path = log_path
    return proc


def _wait_until(what, check, timeout, proc=None, interval=0.05):
    deadline = time.monotonic() + timeout
    while True:
        if check():
            return
        problem = None
        if proc is not None and proc.poll() is not None:
            problem = f"{what} exited with status {proc.returncode} before it was ready"
        elif time.monotonic() > deadline:
            problem = f"{what} not ready after {timeout:.0f} s"
        if problem:
            log = getattr(proc, "log_path", None)
            raise ServiceError(problem + (f"; the end of {log}:\n{_tail(log)}" if log else ""))
        time.sleep(interval)


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def _tcp_accepts(port):
    with contextlib.suppress(OSError), socket.create_connection(("127.0.0.1", port), timeout=0.5):
        return True
    return False


def _unix_accepts(path):
    with contextlib.suppress(OSError), socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
        s.settimeout(0.5)
        s.connect(path)
        return True
    return False


def _tail(path, lines=25):
    with contextlib.suppress(OSError), open(path, "rb") as f:
        return "\n".join(f.read().decode("utf-8", "replace").splitlines()[-lines:])
    return ""


# ------------------------------------------------------------------------------- end-to-end script helpers

def wait_for(condition, timeout=10.0, interval=0.1):
    """The condition's first true value, or its last value once the time is up."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value or time.monotonic() >= deadline:
            return value
        time.sleep(interval)


class Checks:
    """An end-to-end script's checks: each call prints a PASS or FAIL line; `finish` prints the count and
    exits with 0 only when there were checks and all passed."""

    def __init__(self):
        self.results = []

    def __call__(self, name, ok, detail=""):
        self.results.append(bool(ok))
        print(f"{'PASS' if ok else 'FAIL'}: {name}" + (f" ({detail})" if detail else ""), flush=True)
        return ok

    def finish(self):
        passed = sum(self.results)
        print(f"{passed} passed, {len(self.results) - passed} failed")
        sys.exit(0 if self.results and all(self.results) else 1)

    @contextlib.contextmanager
    def case(self, name):
        """One part of a script: a broken step in it counts as a failure with its reason, and the parts after it
        still run."""
        try:
            yield
        except Exception as error:
            self(f"{name} ran to its end", False, f"{type(error).__name__}: {error}")

    def run(self, main):
        """Runs a script's main, where a broken session counts as a failure with its reason, then finishes."""
        try:
            main()
        except Exception as error:
            self("the test ran to its end", False, f"{type(error).__name__}: {error}")
        self.finish()


# ---------------------------------------------------------------------------------------------- services

class Services:
    """The services themselves: started in order, stopped in reverse order, each by its process id."""

    def __init__(self, folder=None):
        self.folder = folder or tempfile.mkdtemp(prefix="parlora-services-")
        self.logs = os.path.join(self.folder, "logs")
        self.runtime = os.path.join(self.folder, "runtime")
        os.makedirs(self.logs, exist_ok=True)
        os.makedirs(self.runtime, mode=0o700, exist_ok=True)
        os.chmod(self.runtime, 0o700)
        self.procs = []  # (name, Popen) in start order
        self.env = {k: v for k, v in os.environ.items() if k not in PROXY_VARIABLES}
        self.env.update(XDG_RUNTIME_DIR=self.runtime, XDG_CONFIG_HOME=os.path.join(self.folder, "config"))
        for var in ("WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "QT_QPA_PLATFORM", "SESSION_MANAGER"):
            self.env.pop(var, None)

    def start(self):
        try:
            self._start_xvfb()
            self._start_openbox()
            self._start_pulseaudio()
            self._start_speech_dispatcher()
            self._start_tinyproxy()
        except BaseException:
            self.stop()
            raise
        self.env["PARLORA_SERVICES"] = "1"
        return self

    def stop(self):
        for name, proc in reversed(self.procs):
            stop_process(proc)
        self.procs.clear()

    def exported(self):
        """The variables a command under these services gets."""
        keys = ("DISPLAY", "XDG_RUNTIME_DIR", "PULSE_SERVER", "PULSE_CLIENTCONFIG", "SPEECHD_ADDRESS",
                "PARLORA_TEST_SINK", "PARLORA_TEST_PROXY", "PARLORA_TEST_PROXY_LOG", "PARLORA_SERVICES")
        return {k: self.env[k] for k in keys if k in self.env}

    def _log(self, name):
        return os.path.join(self.logs, name)

    def _start_xvfb(self):
        read_end, write_end = os.pipe()
        try:
            # Xvfb picks a free display itself and writes its number to the pipe once it accepts clients.
            proc = _start_service(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x800x24",
                                   "-nolisten", "tcp", "-noreset"], self.env, self._log("xvfb.log"),
                                  pass_fds=(write_end,))
            self.procs.append(("Xvfb", proc))
            os.close(write_end)
            write_end = -1
            number = b""
            deadline = time.monotonic() + 30
            while not number.endswith(b"\n"):
                ready, _, _ = select.select([read_end], [], [], max(0.0, deadline - time.monotonic()))
                chunk = os.read(read_end, 16) if ready else b""
                if not chunk:
                    raise ServiceError("Xvfb did not report its display:\n" + _tail(proc.log_path))
                number += chunk
        finally:
            os.close(read_end)
            if write_end >= 0:
                os.close(write_end)
        self.env["DISPLAY"] = ":" + number.decode().strip()

    def _start_openbox(self):
        proc = _start_service(["openbox", "--sm-disable"], self.env, self._log("openbox.log"))
        self.procs.append(("openbox", proc))

        def managing():
            out = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=self.env,
                                 capture_output=True, text=True).stdout
            return "window id" in out

        _wait_until("openbox", managing, 20, proc)

    def _start_pulseaudio(self):
        pulse_dir = os.path.join(self.runtime, "pulse")
        os.makedirs(pulse_dir, mode=0o700, exist_ok=True)
        socket_path = os.path.join(pulse_dir, "native")
        script = os.path.join(self.folder, "pulse.pa")
        with open(script, "w") as f:
            f.write(f"load-module module-null-sink sink_name={SINK} "
                    f"sink_properties=device.description=Parlora-test-sink\n"
                    f"load-module module-native-protocol-unix auth-anonymous=1 socket={socket_path}\n"
                    f"set-default-sink {SINK}\n")
        client_conf = os.path.join(self.folder, "pulse-client.conf")
        with open(client_conf, "w") as f:
            f.write("autospawn = no\n")  # a client must never start a second server behind our back
        self.env.update(PULSE_SERVER="unix:" + socket_path, PULSE_CLIENTCONFIG=client_conf,
                        PULSE_STATE_PATH=os.path.join(self.folder, "pulse-state"),
                        PULSE_RUNTIME_PATH=pulse_dir, PARLORA_TEST_SINK=SINK)
        proc = _start_service(["pulseaudio", "-n", "-F", script, "--daemonize=no", "--exit-idle-time=-1",
                               "--use-pid-file=no", "--log-target=stderr"], self.env, self._log("pulseaudio.log"))
        self.procs.append(("pulseaudio", proc))

        def answering():
            return subprocess.run(["pactl", "get-default-sink"], env=self.env, capture_output=True, text=True,
                                  timeout=10).stdout.strip() == SINK

        _wait_until("pulseaudio", answering, 20, proc)

    def _start_speech_dispatcher(self):
        speechd = SpeechDispatcher(self.env, os.path.join(self.runtime, "speech-dispatcher"), self.folder,
                                   self.logs).start()
        self.procs.append(("speech-dispatcher", speechd.proc))
        self.env["SPEECHD_ADDRESS"] = speechd.address

    def _start_tinyproxy(self):
        log = self._log("tinyproxy.log")
        conf = os.path.join(self.folder, "tinyproxy.conf")
        for attempt in range(5):
            port = free_port()
            # No ConnectPort and no Filter lines: every port and every loopback target is allowed.
            with open(conf, "w") as f:
                f.write(f"Port {port}\nListen 127.0.0.1\nTimeout 120\nMaxClients 50\n"
                        f'LogFile "{log}"\nLogLevel Info\nAllow 127.0.0.1\nViaProxyName "tinyproxy"\n')
            proc = _start_service(["tinyproxy", "-d", "-c", conf], self.env, self._log("tinyproxy.out"))
            try:
                _wait_until("tinyproxy", lambda: _tcp_accepts(port), 10, proc)
            except ServiceError:
                stop_process(proc)
                if attempt == 4:
                    raise
                continue  # the port was taken between choosing and binding it
            self.procs.append(("tinyproxy", proc))
            break
        self.env.update(PARLORA_TEST_PROXY=f"127.0.0.1:{port}", PARLORA_TEST_PROXY_LOG=log)


# ---------------------------------------------------------------------------------------------- sound

def rms(path, start=0, end=None):
    """sox's RMS amplitude (0..1) of the stretch [start, end) seconds of a sound file."""
    args = ["sox", path, "-n", "trim", f"{start:.3f}"]
    if end is not None:
        args.append(f"={end:.3f}")
    args.append("stat")
    result = subprocess.run(args, capture_output=True, text=True)
    match = re.search(r"RMS\s+amplitude:\s+([0-9.eE+-]+)", result.stderr)
    if not match:
        raise RuntimeError(f"sox could not measure {path}: {result.stderr.strip()}")
    return float(match.group(1))


def levels(samples, window=0.05):
    """RMS (0..1) of each `window`-second stretch of 16-bit mono samples."""
    size = max(1, int(RATE * window))
    out = []
    for i in range(0, len(samples) - size + 1, size):
        chunk = samples[i:i + size]
        out.append(math.sqrt(sum(s * s for s in chunk) / size) / 32768.0)
    return out


class Recording:
    """What the null sink plays, recorded from its monitor from the moment of creation."""

    THRESHOLD = 1e-3  # above this, a window counts as sound

    def __init__(self, env, sink, folder):
        self.raw = os.path.join(folder, f"recording-{time.monotonic_ns()}.raw")
        self.wav = self.raw[:-4] + ".wav"
        with open(self.raw, "wb") as out:
            self.proc = subprocess.Popen(["parec", "-d", sink + ".monitor", "--format=s16le", f"--rate={RATE}",
                                          "--channels=1", "--latency-msec=20"], env=env, stdout=out,
                                         stderr=subprocess.DEVNULL)
        # An idle null sink renders in blocks of up to 2 s, so the first samples come late: time 0 of the
        # file is when they arrive, not when recording was asked for.
        _wait_until("parec", lambda: os.path.getsize(self.raw) > 0, 10, self.proc, interval=0.01)
        self.started = time.monotonic()

    def elapsed(self):
        return time.monotonic() - self.started

    def samples(self, start=0):
        """The recorded 16-bit samples so far, from sample `start` on."""
        data = array.array("h")
        with open(self.raw, "rb") as f:
            f.seek(2 * start)
            raw = f.read()
        data.frombytes(raw[:len(raw) - len(raw) % 2])
        return data

    WINDOW = 0.05  # seconds of sound per level

    def levels(self):
        """RMS (0..1) of each whole WINDOW of the recording so far; only new samples are measured."""
        if not hasattr(self, "_levels"):
            self._levels = []
        size = int(RATE * self.WINDOW)
        fresh = self.samples(len(self._levels) * size)
        self._levels += levels(fresh[:len(fresh) - len(fresh) % size], self.WINDOW)
        return self._levels

    def sound_times(self):
        """Start times (seconds into the recording) of the windows that hold sound, so far."""
        return [i * self.WINDOW for i, level in enumerate(self.levels()) if level > self.THRESHOLD]

    def wait_for_sound(self, timeout=15.0, after=0.0):
        """Seconds into the recording at which sound (at or after `after`) was first heard."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            heard = [t for t in self.sound_times() if t >= after]
            if heard:
                return heard[0]
            time.sleep(0.1)
        raise AssertionError(f"no sound within {timeout:.0f} s")

    def wait_for_silence(self, quiet=1.0, timeout=60.0):
        """Waits until `quiet` seconds have passed without sound; returns when the last sound ended."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            heard = self.sound_times()
            last_end = heard[-1] + self.WINDOW if heard else 0.0
            if len(self.levels()) * self.WINDOW - last_end >= quiet:
                return last_end
            time.sleep(0.1)
        raise AssertionError(f"sound did not stop within {timeout:.0f} s")

    def stop(self):
        """Ends the recording; returns the path of a WAV file of everything recorded."""
        if self.proc is not None:
            stop_process(self.proc)
            self.proc = None
            with wave.open(self.wav, "wb") as w:
                w.setnchannels(1)
                w.setsampwidth(2)
                w.setframerate(RATE)
                w.writeframes(self.samples().tobytes())
        return self.wav


# ---------------------------------------------------------------------------------------------- speech

class SpeechDispatcher:
    """A speech-dispatcher of our own speaking through espeak-ng into the session's PulseAudio server, on a
    socket in `socket_dir`; it can be stopped and started again on the same socket, or frozen (SIGSTOP)."""

    def __init__(self, env, socket_dir, folder, logs, private=False):
        self.env = env
        self.conf = os.path.join(folder, "speechd")
        self.logs = logs
        self.socket = os.path.join(socket_dir, "speechd.sock")
        # A second instance in the same session needs a pid file apart from the session's own.
        self.pid_args = ["-P", os.path.join(socket_dir, "speechd.pid")] if private else []
        self.address = "unix_socket:" + self.socket
        self.proc = None
        os.makedirs(socket_dir, mode=0o700, exist_ok=True)
        os.makedirs(os.path.join(self.conf, "modules"), exist_ok=True)
        # A configuration of our own, so the system's cannot pick another synthesizer or audio output.
        with open(os.path.join(self.conf, "speechd.conf"), "w") as f:
            f.write('AddModule "espeak-ng" "sd_espeak-ng" "espeak-ng.conf"\n'
                    'DefaultModule espeak-ng\n'
                    'DefaultLanguage "en"\n'
                    'AudioOutputMethod "pulse"\n'
                    f'AudioPulseServer "{env["PULSE_SERVER"]}"\n'
                    'DefaultVolume 100\n'
                    'LogLevel 3\n')
        with open(os.path.join(self.conf, "modules", "espeak-ng.conf"), "w") as f:
            f.write("EspeakIndexing 1\n")

    def start(self):
        logdir = os.path.join(self.logs, "speech-dispatcher")
        os.makedirs(logdir, exist_ok=True)
        self.proc = _start_service(["speech-dispatcher", "-s", "-t", "0", "-c", "unix_socket", "-S", self.socket,
                                    *self.pid_args, "-L", logdir, "-C", self.conf], self.env,
                                   os.path.join(self.logs, "speech-dispatcher.log"))
        _wait_until("speech-dispatcher", lambda: _unix_accepts(self.socket), 30, self.proc)
        return self

    def stop(self, sig=signal.SIGTERM):
        self.resume()
        stop_process(self.proc, sig=sig)

    def pause(self):
        os.kill(self.proc.pid, signal.SIGSTOP)

    def resume(self):
        if self.proc is not None and self.proc.poll() is None:
            os.kill(self.proc.pid, signal.SIGCONT)


# ---------------------------------------------------------------------------------------------- HTTP

class HttpServer:
    """A file server on 127.0.0.1 (on `port`, or on a free one) that logs each request, and can answer slowly,
    without end or not at all.

    `requests`: one dict per request (method, path in origin form, headers, time). Rules, by path without the
    query ("CONNECT" for a proxy's tunnel requests, which get 405 without one):
      `respond(path, body, status, headers, repeat)`  a fixed reply, its body `repeat` times over;
      `throttle(path, chunk, delay)`  the file's body `chunk` bytes at a time with `delay` seconds between;
      `stall(path, after=0)`  the file's headers and `after` bytes, then nothing until the server stops;
      `endless(path, piece, head, content_type)`  a 200 without a length: `head`, then `piece` over and over;
      `endless_head(path)`  a reply whose head never ends: one header field sent on and on.
    An endless reply goes on until the client leaves, the server stops or ENDLESS_LIMIT seconds pass. For the
    throttled and endless replies `sent[path]` counts the bytes written and `client_went[path]` tells that the
    client left; `open[path]` counts the connections of a path still being answered.
    """

    ENDLESS_LIMIT = 60
    STOPPED_BELOW = 48 << 20  # bytes out before the client left: far past any client's limit, far below endless

    def __init__(self, root, log_path=None, port=0):
        self.root = os.path.abspath(root)
        self.requests = []
        self.log_path = log_path
        self.sent, self.client_went, self.open = {}, {}, {}
        self._rules = {}
        self._lock = threading.Lock()
        self._stopping = threading.Event()
        server = self

        class Handler(http.server.SimpleHTTPRequestHandler):
            def __init__(self, *args, **kwargs):
                super().__init__(*args, directory=server.root, **kwargs)

            def log_message(self, *args):
                pass

            def do_HEAD(self):
                self.path = _origin_form(self.path)
                server._record(self)
                super().do_HEAD()

            def do_GET(self):
                self.path = _origin_form(self.path)
                server._record(self)
                server._answer(self, self.path.split("?", 1)[0], super().do_GET)

            def do_CONNECT(self):
                server._record(self)
                server._answer(self, "CONNECT", lambda: self.send_error(405))

        try:
            self._server = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
        except OSError as error:
            raise ServiceError(f"the HTTP server needs 127.0.0.1:{port}, which is taken ({error})") from None
        self._server.daemon_threads = True
        self.port = self._server.server_address[1]
        self._thread = threading.Thread(target=self._server.serve_forever, daemon=True)
        self._thread.start()

    def url(self, path="/"):
        return f"http://127.0.0.1:{self.port}/{path.lstrip('/')}"

    def _key(self, path):
        return path if path == "CONNECT" else "/" + path.lstrip("/")

    def throttle(self, path, chunk=1024, delay=0.1):
        self._rules[self._key(path)] = ("throttle", max(1, chunk), delay)

    def stall(self, path, after=0):
        self._rules[self._key(path)] = ("stall", after)

    def respond(self, path, body=b"", status=200, headers=None, repeat=1):
        if isinstance(body, str):
            body = body.encode()
        self._rules[self._key(path)] = ("respond", body, status, headers, repeat)

    def endless(self, path, piece, head=b"", content_type="application/octet-stream"):
        self._rules[self._key(path)] = ("endless", piece, head, content_type)

    def endless_head(self, path):
        self._rules[self._key(path)] = ("endless_head",)

    def clear(self, path):
        self._rules.pop(self._key(path), None)

    def paths(self):
        return [r["path"] for r in self.requests]

    def stopped(self, path, timeout):
        """True once the client has left the throttled or endless reply at `path`, before STOPPED_BELOW bytes."""
        went = wait_for(lambda: self.client_went.get(path), timeout)
        return bool(went) and self.sent.get(path, 0) < self.STOPPED_BELOW

    def closed(self, path, timeout):
        """True once no connection of `path` is being answered any more."""
        return bool(wait_for(lambda: self.open.get(path, 0) == 0, timeout))

    def forget(self, path):
        """Clears what `sent` and `client_went` hold for `path`, before a new request for it."""
        self.sent.pop(path, None)
        self.client_went.pop(path, None)

    def _answer(self, handler, key, otherwise):
        rule = self._rules.get(key)
        if rule is None:
            return otherwise()
        with self._lock:
            self.open[key] = self.open.get(key, 0) + 1
        try:
            self._follow(handler, key, rule)
        finally:
            with self._lock:
                self.open[key] -= 1

    def _follow(self, handler, key, rule):
        kind = rule[0]
        if kind == "respond":
            _, body, status, headers, repeat = rule
            handler.send_response(status)
            headers = dict(headers or {})
            headers.setdefault("Content-Length", str(len(body) * repeat))
            for k, v in headers.items():
                handler.send_header(k, v)
            handler.end_headers()
            with contextlib.suppress(OSError):
                for _ in range(repeat):
                    handler.wfile.write(body)
            return
        if kind == "endless_head":
            status = b"200 Connection established" if key == "CONNECT" else b"200 OK"
            return self._stream(handler, key, b"HTTP/1.1 " + status + b"\r\nX-Long: ", b"a" * 65536)
        if kind == "endless":
            _, piece, head, content_type = rule
            handler.send_response(200)
            handler.send_header("Content-Type", content_type)
            handler.end_headers()
            return self._stream(handler, key, head, piece)
        body = self._file_body(key)
        if body is None:
            return handler.send_error(404)
        handler.send_response(200)
        handler.send_header("Content-Type", "application/octet-stream")
        handler.send_header("Content-Length", str(len(body)))
        handler.end_headers()
        if kind == "throttle":
            _, chunk, delay = rule
            self.sent[key] = 0
            try:
                for i in range(0, len(body), chunk):
                    if self._stopping.is_set():
                        return
                    handler.wfile.write(body[i:i + chunk])
                    handler.wfile.flush()
                    self.sent[key] += len(body[i:i + chunk])
                    if i + chunk < len(body):
                        time.sleep(delay)
            except OSError:
                self.client_went[key] = True
        elif kind == "stall":
            with contextlib.suppress(OSError):
                handler.wfile.write(body[:rule[1]])
                handler.wfile.flush()
                self._stopping.wait()

    def _stream(self, handler, key, head, piece):
        """`head`, then `piece` over and over at about 30 MB/s: a steady stream, not a flood."""
        self.sent[key] = 0
        deadline = time.monotonic() + self.ENDLESS_LIMIT
        try:
            handler.wfile.write(head)
            while time.monotonic() < deadline and not self._stopping.is_set():
                handler.wfile.write(piece)
                self.sent[key] += len(piece)
                time.sleep(0.002)
        except OSError:
            self.client_went[key] = True

    def _file_body(self, path):
        full = os.path.realpath(os.path.join(self.root, path.lstrip("/")))
        if not full.startswith(self.root + os.sep) or not os.path.isfile(full):
            return None
        with open(full, "rb") as f:
            return f.read()

    def _record(self, handler):
        entry = {"method": handler.command, "path": handler.path, "headers": dict(handler.headers.items()),
                 "time": time.time()}
        with self._lock:
            self.requests.append(entry)
            if self.log_path:
                with open(self.log_path, "a") as f:
                    f.write(f"{entry['time']:.3f} {entry['method']} {entry['path']} "
                            f"via={entry['headers'].get('Via', '-')}\n")

    def stop(self):
        self._stopping.set()
        self._server.shutdown()
        self._server.server_close()
        self._thread.join(5)


def _origin_form(target):
    """A request target as a proxy may send it (the whole address) in the form a server gets it (the path)."""
    if "://" not in target:
        return target
    rest = target.split("://", 1)[1]
    return "/" + rest.split("/", 1)[1] if "/" in rest else "/"


class SoundServer:
    """A PulseAudio server of one test's own, with one null sink as its default: the test may stop it
    (SIGSTOP), let it go on, and restart it on the same socket, without touching the session's server.
    `env` is what its clients (pactl, the application) need."""

    def __init__(self, base_env, folder, sink="parlora_own_sink", channels=2):
        self.folder = folder
        self.sink = sink
        self.channels = channels
        self.proc = None
        pulse_dir = os.path.join(folder, "pulse")
        os.makedirs(pulse_dir, mode=0o700, exist_ok=True)
        self.socket = os.path.join(pulse_dir, "native")
        self.env = dict(base_env)
        self.env.update(PULSE_SERVER="unix:" + self.socket, PULSE_RUNTIME_PATH=pulse_dir,
                        PULSE_STATE_PATH=os.path.join(folder, "state"), PARLORA_TEST_SINK=sink)

    def start(self):
        script = os.path.join(self.folder, "pulse.pa")
        with open(script, "w") as f:
            f.write(f"load-module module-null-sink sink_name={self.sink} channels={self.channels}\n"
                    f"load-module module-native-protocol-unix auth-anonymous=1 socket={self.socket}\n"
                    f"set-default-sink {self.sink}\n")
        self.proc = _start_service(["pulseaudio", "-n", "-F", script, "--daemonize=no", "--exit-idle-time=-1",
                                    "--use-pid-file=no", "--log-target=stderr"], self.env,
                                   os.path.join(self.folder, "pulseaudio.log"))

        def answering():
            return subprocess.run(["pactl", "get-default-sink"], env=self.env, capture_output=True, text=True,
                                  timeout=10).stdout.strip() == self.sink

        _wait_until("pulseaudio", answering, 20, self.proc)
        return self

    def stop(self):
        if self.proc:
            self.resume()
            stop_process(self.proc)
            self.proc = None

    def restart(self):
        self.stop()
        self.start()

    def pause(self):
        os.kill(self.proc.pid, signal.SIGSTOP)

    def resume(self):
        with contextlib.suppress(ProcessLookupError):
            os.kill(self.proc.pid, signal.SIGCONT)

    def pactl(self, *args):
        return subprocess.run(["pactl", *args], env=self.env, capture_output=True, text=True, timeout=30,
                              check=True).stdout

    def percents(self, sink=None):
        """Every channel's volume in percent."""
        out = self.pactl("get-sink-volume", sink or self.sink).splitlines()[0]
        return [int(p) for p in re.findall(r"/\s*(\d+)%", out)]

    def muted(self, sink=None):
        return "yes" in self.pactl("get-sink-mute", sink or self.sink).lower()


# ---------------------------------------------------------------------------------------------- Wayland

COMPOSITOR_USER = "parlora-compositor"  # sway refuses to run as root
# The keys of the seat's keyboard (wtype's keymap holds only what it is given): Xwayland's X clients see this keymap.
KEEP_KEYS = ["-k", "Control_L", "-k", "Alt_L", "-k", "Shift_L", "-k", "Return", "-k", "Escape", "-k", "Right",
             "-k", "Left", "-k", "Up", "-k", "Down", "-k", "F10", "abcdefghijklmnopqrstuvwxyz"]


class Compositor:
    """A Wayland desktop of one test's own: sway headless (software rendering) run as an unprivileged user with a
    0700 runtime folder of its own, with Xwayland for X programs and a virtual keyboard in its seat (without a
    keyboard no window is ever focused). `env` is what its clients need: WAYLAND_DISPLAY (the socket's full
    path, so clients keep their own XDG_RUNTIME_DIR), DISPLAY (Xwayland's) and SWAYSOCK; QT_QPA_PLATFORM is
    left unset, as in a user's session. Root clients may connect to both sockets."""

    def __init__(self, base_env, folder):
        self.folder = folder
        self.runtime = os.path.join(folder, "run")
        self.proc = None
        self._helpers = []
        self.env = {k: v for k, v in base_env.items() if k not in ("DISPLAY", "QT_QPA_PLATFORM", "XAUTHORITY")}

    @staticmethod
    def _user():
        """Who runs sway: the tests' own unprivileged user when they run as root, else whoever runs them."""
        if os.geteuid() != 0:
            return pwd.getpwuid(os.geteuid())
        subprocess.run(["useradd", "--system", "--no-create-home", "--shell", "/usr/sbin/nologin", COMPOSITOR_USER],
                       capture_output=True)  # fails harmlessly when the user is there already
        return pwd.getpwnam(COMPOSITOR_USER)

    def _socket(self):
        names = [n for n in os.listdir(self.runtime) if n.startswith("wayland-") and not n.endswith(".lock")]
        return os.path.join(self.runtime, names[0]) if names else None

    def start(self):
        user = self._user()
        os.chmod(self.folder, 0o755)
        os.makedirs(self.runtime, mode=0o700, exist_ok=True)
        os.chown(self.runtime, user.pw_uid, user.pw_gid)
        display_file = os.path.join(self.runtime, "x-display")
        config = os.path.join(self.folder, "sway.conf")
        with open(config, "w") as f:
            # Xwayland at once (not at the first X client), open to root's clients (it admits only its own user;
            # xhost fails harmlessly for a user's own), and its display written where the tests find it once open.
            f.write("xwayland force\n"
                    "output HEADLESS-1 resolution 1280x800\n"
                    "focus_on_window_activation focus\n"
                    f"exec sh -c 'xhost +si:localuser:root; echo $DISPLAY > {display_file}'\n")
        sway_env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": self.folder,
                    "XDG_RUNTIME_DIR": self.runtime, "WLR_BACKENDS": "headless", "WLR_RENDERER": "pixman",
                    "WLR_LIBINPUT_NO_DEVICES": "1"}
        as_user = dict(user=user.pw_uid, group=user.pw_gid, extra_groups=[]) if os.geteuid() == 0 else {}
        self.proc = _start_service(["sway", "-c", config], sway_env, os.path.join(self.folder, "sway.log"),
                                   cwd=self.folder, **as_user)
        _wait_until("sway", lambda: self._socket() and os.path.exists(display_file)
                    and any(n.startswith("sway-ipc.") for n in os.listdir(self.runtime)), 30, self.proc)
        socket_path = self._socket()
        with open(display_file) as f:
            display = f.read().strip()
        ipc = next(n for n in os.listdir(self.runtime) if n.startswith("sway-ipc."))
        self.env.update(WAYLAND_DISPLAY=socket_path, DISPLAY=display, SWAYSOCK=os.path.join(self.runtime, ipc))
        _wait_until("Xwayland", lambda: subprocess.run(["xprop", "-root", "-display", display],
                                                       capture_output=True).returncode == 0, 30, self.proc)
        # A keyboard that stays in the seat for the whole test: wtype sleeps a day before it types.
        self.helper(["wtype", "-s", "86400000", *KEEP_KEYS])
        _wait_until("the virtual keyboard", lambda: '"keyboard"' in self.swaymsg("-t", "get_inputs"), 10)
        return self

    def resume_helpers(self):
        """Lets every client the test stopped (SIGSTOP) go on."""
        for proc in self._helpers:
            if proc.poll() is None:
                with contextlib.suppress(ProcessLookupError):
                    os.kill(proc.pid, signal.SIGCONT)

    def stop(self):
        self.resume_helpers()
        for proc in reversed(self._helpers):
            stop_process(proc)
        self._helpers.clear()
        stop_process(self.proc)
        self.proc = None
        shutil.rmtree(self.folder, ignore_errors=True)

    def helper(self, args, env=None, **kwargs):
        """A client process (a program window, a clipboard owner) that the compositor's stop ends."""
        kwargs.setdefault("stdin", subprocess.DEVNULL)
        kwargs.setdefault("stdout", subprocess.DEVNULL)
        kwargs.setdefault("stderr", subprocess.DEVNULL)
        proc = subprocess.Popen(args, env=env or self.env, preexec_fn=_die_with_parent, **kwargs)
        self._helpers.append(proc)
        return proc

    def swaymsg(self, *args):
        return subprocess.run(["swaymsg", *args], env=self.env, capture_output=True, text=True, timeout=10).stdout

    def windows(self):
        """Every window of the tree: dicts with id, app_id, window_class (X windows), name and focused."""
        found, todo = [], [json.loads(self.swaymsg("-t", "get_tree") or "{}")]
        while todo:
            node = todo.pop()
            todo += node.get("nodes", []) + node.get("floating_nodes", [])
            if node.get("pid"):
                found.append({"id": node["id"], "app_id": node.get("app_id"), "name": node.get("name"),
                              "window_class": (node.get("window_properties") or {}).get("class"),
                              "focused": node.get("focused", False)})
        return found

    def find(self, name, timeout=15.0):
        """The id of the window whose title is `name`."""
        found = wait_for(lambda: [w["id"] for w in self.windows() if w["name"] == name], timeout)
        if not found:
            raise AssertionError(f"no window titled {name!r} within {timeout:.0f} s; windows: {self.windows()}")
        return found[0]

    def focused(self):
        """The id of the window that has the keyboard, or None."""
        return next((w["id"] for w in self.windows() if w["focused"]), None)

    def focus(self, window_id):
        self.swaymsg(f"[con_id={window_id}] focus")
        if not wait_for(lambda: self.focused() == window_id, timeout=5, interval=0.02):
            raise AssertionError(f"window {window_id} did not get the focus")

    def native_window(self, title="Native window"):
        """A native Wayland program's window (foot, a terminal); returns its id."""
        self.helper(["foot", "--app-id=parlora-test-native", "--title", title, "sleep", "86400"])
        return self.find(title)

    def x_window(self, title="X window"):
        """An X program's window, through Xwayland; returns its id."""
        self.helper(["xmessage", "-title", title, "An X program"])
        return self.find(title)

    def type(self, *args):
        """Keys into the focused window, in wtype's syntax (e.g. "-M", "ctrl", "a", "-m", "ctrl")."""
        subprocess.run(["wtype", *args], env=self.env, capture_output=True, timeout=10, check=True)

    def set_clipboard(self, text):
        """Puts `text` on the clipboard from another process (wl-copy), which keeps serving it; returns it."""
        owner = self.helper(["wl-copy", "--foreground", "--type", "text/plain;charset=utf-8"], stdin=subprocess.PIPE)
        owner.stdin.write(text.encode("utf-8"))
        owner.stdin.close()
        if not wait_for(lambda: self.get_clipboard() == text, timeout=10):
            raise AssertionError("wl-copy did not take the clipboard")
        return owner

    def get_clipboard(self, timeout=5):
        try:
            result = subprocess.run(["wl-paste", "--no-newline"], env=self.env, capture_output=True, timeout=timeout)
        except subprocess.TimeoutExpired:
            return None
        return result.stdout.decode("utf-8", "replace") if result.returncode == 0 else None


# ---------------------------------------------------------------------------------------------- session

class App:
    """The real Parlora binary, started by a Session; its output goes to files in the session's folder."""

    def __init__(self, proc, stdout_path, stderr_path, config_home):
        self.proc = proc
        self.pid = proc.pid
        self.stdout_path = stdout_path
        self.stderr_path = stderr_path
        self.config_home = config_home

    def running(self):
        return self.proc.poll() is None

    def stderr(self):
        with open(self.stderr_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def wait(self, timeout):
        """The exit status once Parlora has ended by itself within `timeout` seconds, else None."""
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            return None

    def stop(self, timeout=10.0):
        """SIGTERM, then SIGKILL after `timeout`; returns the exit status."""
        stop_process(self.proc, timeout)
        return self.proc.returncode


class Session:
    """One test's view of the services; a context manager that cleans up all it started."""

    def __init__(self):
        self._services = None
        self._children = []
        self._servers = []
        self._recordings = []
        self._sound_servers = []
        self._compositors = []
        self._speech = []
        self.tmp = tempfile.mkdtemp(prefix="parlora-test-")
        if os.environ.get("PARLORA_SERVICES") == "1":
            self.env = {k: v for k, v in os.environ.items() if k not in PROXY_VARIABLES}
        else:
            self._services = Services().start()
            self.env = dict(self._services.env)
        self.env.pop("QT_QPA_PLATFORM", None)
        self.env["QT_QPA_PLATFORM"] = "xcb"
        self.sink = self.env["PARLORA_TEST_SINK"]
        self.proxy = self.env["PARLORA_TEST_PROXY"]
        self.proxy_log = self.env["PARLORA_TEST_PROXY_LOG"]

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def close(self):
        for rec in self._recordings:
            rec.stop()
        for child in reversed(self._children):
            stop_process(child, 5)
        for server in self._servers:
            server.stop()
        for sound in self._sound_servers:
            sound.stop()
        for compositor in self._compositors:
            compositor.stop()
        self._compositors.clear()
        for speechd in self._speech:
            speechd.stop()
        self._speech.clear()
        self._children.clear()
        self._servers.clear()
        self._recordings.clear()
        self._sound_servers.clear()
        if self._services:
            self._services.stop()
            shutil.rmtree(self._services.folder, ignore_errors=True)
            self._services = None
        shutil.rmtree(self.tmp, ignore_errors=True)

    def _run(self, *args, timeout=30, check=True, input=None):
        result = subprocess.run(list(args), env=self.env, capture_output=True, text=True, timeout=timeout,
                                input=input)
        if check and result.returncode != 0:
            raise RuntimeError(f"{' '.join(args)} failed ({result.returncode}): {result.stderr.strip()}")
        return result.stdout

    def resume_children(self):
        """Lets every helper the test stopped (SIGSTOP) go on, so that none holds up an ending."""
        for child in self._children:
            if child.poll() is None:
                with contextlib.suppress(ProcessLookupError):
                    os.kill(child.pid, signal.SIGCONT)

    def spawn(self, args, env=None, **kwargs):
        """Starts a helper process that the session stops at its end."""
        kwargs.setdefault("stdin", subprocess.DEVNULL)
        proc = subprocess.Popen(args, env=env or self.env, **kwargs)
        self._children.append(proc)
        return proc

    # the application ------------------------------------------------------------------------------------

    def launch_app(self, binary=None, env=None, **popen):
        """Starts Parlora with a fresh XDG_CONFIG_HOME (and fresh temporary folder) of its own; `popen`: more of
        Popen's arguments (e.g. preexec_fn)."""
        binary = binary or os.environ["PARLORA_BINARY"]
        home = tempfile.mkdtemp(prefix="app-", dir=self.tmp)
        app_env = dict(self.env)
        app_env.update(XDG_CONFIG_HOME=os.path.join(home, "config"), TMPDIR=os.path.join(home, "tmp"))
        os.makedirs(app_env["TMPDIR"])
        for key, value in (env or {}).items():  # None: leave the variable out
            if value is None:
                app_env.pop(key, None)
            else:
                app_env[key] = value
        out, err = os.path.join(home, "stdout.log"), os.path.join(home, "stderr.log")
        with open(out, "wb") as o, open(err, "wb") as e:
            proc = self.spawn([binary], env=app_env, stdout=o, stderr=e, **popen)
        return App(proc, out, err, app_env["XDG_CONFIG_HOME"])

    # windows and input ------------------------------------------------------------------------------------

    def find_window(self, title, timeout=15.0, app_suffix=False):
        """The id of a visible window whose title is exactly `title`; with `app_suffix`, also `title` followed by
        the " \u2014 Parlora" that Qt adds to a window title without the application's name."""
        deadline = time.monotonic() + timeout
        pattern = "^" + re.sub(r"([.^$*+?()\[\]{}|\\])", r"\\\1", title) + ("" if app_suffix else "$")
        accepted = {title, f"{title} \u2014 Parlora"} if app_suffix else {title}
        while True:
            out = self._run("xdotool", "search", "--onlyvisible", "--name", pattern, check=False)
            # xdotool matches names without regard to case (and cannot match the dash): compare the names.
            ids = [int(w) for w in out.split()
                   if self._run("xdotool", "getwindowname", w, check=False).rstrip("\n") in accepted]
            if ids:
                return ids[0]
            if time.monotonic() > deadline:
                raise AssertionError(f"no window titled {title!r} within {timeout:.0f} s")
            time.sleep(0.1)

    def window_exists(self, title):
        try:
            self.find_window(title, timeout=0)
            return True
        except AssertionError:
            return False

    def active_window(self):
        out = self._run("xdotool", "getactivewindow", check=False).strip()
        return int(out) if out else None

    def activate(self, window_id):
        self._run("xdotool", "windowactivate", "--sync", str(window_id))

    def key(self, window_id, keysym):
        """Types a key (xdotool's keysym syntax, e.g. 'ctrl+q') into the window, which is activated first."""
        if self.active_window() != window_id:
            self.activate(window_id)
        self._run("xdotool", "key", "--clearmodifiers", keysym)

    def click(self, window_id, x, y, button=1):
        """Clicks at (x, y) relative to the window's inside."""
        self._run("xdotool", "mousemove", "--window", str(window_id), "--sync", str(x), str(y),
                  "click", str(button))

    def window_geometry(self, window_id):
        out = self._run("xdotool", "getwindowgeometry", "--shell", str(window_id))
        values = dict(line.split("=", 1) for line in out.split() if "=" in line)
        return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])

    def screenshot(self, path, window_id=None):
        os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
        target = "root" if window_id is None else str(window_id)
        self._run("import", "-silent", "-window", target, path)
        return path

    def open_other_window(self, title="Other window"):
        """A small window of another program, to take the activation away from Parlora."""
        self.spawn(["xmessage", "-title", title, "-geometry", "+700+500", "Another application"],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return self.find_window(title)

    def switch_to(self, window_id, settle=1.0):
        """Activates another program's window and waits until Parlora has taken note that it left the front.

        Qt on X11 waits 400 ms after losing the focus before it calls the application inactive, so a
        switch back within that time is no new activation at all.
        """
        self.activate(window_id)
        time.sleep(settle)

    # clipboard ---------------------------------------------------------------------------------------------

    def set_clipboard(self, text):
        """Puts `text` on the CLIPBOARD selection from another process, which keeps serving it."""
        proc = self.spawn(["xclip", "-selection", "clipboard", "-quiet", "-i"], stdin=subprocess.PIPE,
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        proc.stdin.write(text.encode("utf-8"))
        proc.stdin.close()
        deadline = time.monotonic() + 10
        while self.get_clipboard() != text:
            if time.monotonic() > deadline:
                raise AssertionError("xclip did not take the clipboard")
            time.sleep(0.05)
        # Owners that lost the selection have ended: reap them.
        self._children = [c for c in self._children if c.poll() is None]

    def get_clipboard(self):
        result = subprocess.run(["xclip", "-selection", "clipboard", "-o"], env=self.env, capture_output=True,
                                timeout=10)
        return result.stdout.decode("utf-8", "replace") if result.returncode == 0 else None

    # sound ---------------------------------------------------------------------------------------------------

    def start_recording(self):
        rec = Recording(self.env, self.sink, self.tmp)
        self._recordings.append(rec)
        return rec

    def pactl(self, *args):
        return self._run("pactl", *args)

    def sink_volume_percent(self):
        """The sink's volume in percent (the first channel's)."""
        match = re.search(r"(\d+)%", self.pactl("get-sink-volume", self.sink))
        return int(match.group(1))

    def sink_muted(self):
        return "yes" in self.pactl("get-sink-mute", self.sink).lower()

    def sound_server(self, channels=2):
        """A started PulseAudio server of this test's own (SoundServer), stopped with the session."""
        server = SoundServer(self.env, tempfile.mkdtemp(prefix="sound-", dir=self.tmp), channels=channels)
        self._sound_servers.append(server)
        return server.start()

    def compositor(self):
        """A started Wayland desktop of this test's own (Compositor), stopped with the session."""
        # Not inside the session's own folder: the compositor's user must reach its folder.
        compositor = Compositor(self.env, tempfile.mkdtemp(prefix="parlora-wayland-"))
        self._compositors.append(compositor)
        return compositor.start()

    def speech_dispatcher(self):
        """A speech-dispatcher of this test's own, which it may stop, restart or freeze; the session stops it."""
        folder = tempfile.mkdtemp(prefix="speechd-", dir=self.tmp)
        speechd = SpeechDispatcher(self.env, os.path.join(folder, "run"), folder, folder, private=True).start()
        self._speech.append(speechd)
        return speechd

    # HTTP ------------------------------------------------------------------------------------------------------

    def http_server(self, root_dir, log_path=None, port=0):
        server = HttpServer(root_dir, log_path, port)
        self._servers.append(server)
        return server

    def proxy_log_text(self):
        with open(self.proxy_log, encoding="utf-8", errors="replace") as f:
            return f.read()


# ---------------------------------------------------------------------------------------------- command line

def _run_command(argv):
    keep = False
    if argv and argv[0] == "--keep":
        keep, argv = True, argv[1:]
    if argv and argv[0] == "--":
        argv = argv[1:]
    if not argv:
        print("usage: services.py run [--keep] -- <command...>", file=sys.stderr)
        return 2
    def interrupted(_signum, _frame):
        raise KeyboardInterrupt

    for signum in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(signum, interrupted)
    services = Services()
    code = 125
    try:
        try:
            services.start()
        except ServiceError as error:
            print(f"services: {error}", file=sys.stderr)
            keep = True
            return code
        print("services: " + " ".join(f"{k}={v}" for k, v in services.exported().items()), file=sys.stderr,
              flush=True)
        child = subprocess.Popen(argv, env=services.env, preexec_fn=_die_with_parent)

        def forward(signum, _frame):
            with contextlib.suppress(ProcessLookupError):
                child.send_signal(signum)

        for signum in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            signal.signal(signum, forward)
        code = child.wait()
        if code < 0:
            code = 128 - code
        return code
    finally:
        services.stop()
        if keep or code != 0:
            print(f"services: logs kept in {services.logs}", file=sys.stderr)
        else:
            shutil.rmtree(services.folder, ignore_errors=True)


def main(argv):
    if len(argv) >= 1 and argv[0] == "run":
        return _run_command(argv[1:])
    print(__doc__.strip(), file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
