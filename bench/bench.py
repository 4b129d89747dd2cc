#!/usr/bin/env python3
"""Parlora's benchmarks, each side by side with the bare work it stands on, in one run on the same input.

Run by bench/run.sh inside the private desktop of tests/services.py (it needs DISPLAY, PULSE_SERVER,
SPEECHD_ADDRESS and PARLORA_TEST_SINK). Every figure is the median of the rounds' ratios, each
round running Parlora's side and the baseline back to back on the same input; the medians of the times beside
it only say where it stands on this machine.

    bench.py --build-dir DIR [--rounds N] [--audio-rounds N] [--only activation,single-word,audio,long-audio,startup,feed,installer] [--table FILE]
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests"))
import services  # noqa: E402

CASES = ["activation", "single-word", "audio", "long-audio", "startup", "feed", "installer"]


class Row:
    """One line of the table: Parlora's median, the baseline's, their ratio and the goal it is held to."""

    def __init__(self, name, parlora, baseline, ratio, unit, goal, higher_is_better=False, note=""):
        """`parlora` and `baseline` are the sides' medians; `ratio` the median of the rounds' own ratios
        (Parlora over baseline), each round's two sides having run back to back."""
        self.name, self.parlora, self.baseline, self.unit = name, parlora, baseline, unit
        self.goal, self.higher_is_better, self.note = goal, higher_is_better, note
        # For throughput the ratio is Parlora's speed over the baseline's: the baseline's time over Parlora's.
        self.ratio = 1.0 / ratio if higher_is_better else ratio

    def met(self):
        return self.ratio >= self.goal if self.higher_is_better else self.ratio <= self.goal

    def cells(self):
        goal = ("≥ " if self.higher_is_better else "≤ ") + f"{self.goal:g}x"
        return [self.name, f"{self.ratio:.2f}x", goal, "yes" if self.met() else "NO",
                f"{self.parlora:.1f} {self.unit}", f"{self.baseline:.1f} {self.unit}", self.note]


HEADER = ["benchmark", "ratio", "goal", "met", "Parlora (median)", "baseline (median)", "baseline"]


def table(rows):
    lines = ["| " + " | ".join(HEADER) + " |", "|" + "|".join(" --- " for _ in HEADER) + "|"]
    lines += ["| " + " | ".join(row.cells()) + " |" for row in rows]
    return "\n".join(lines)


def log(text):
    print(f"bench: {text}", file=sys.stderr, flush=True)


# ------------------------------------------------------------------------------------------ in process

def paired_ratio(parlora, baseline):
    """The median of the rounds' ratios, Parlora's over the baseline's."""
    return statistics.median(p / b for p, b in zip(parlora, baseline))


def run_inprocess(build, args, env, timeout=1800):
    """Runs parlora_bench; returns {case: (parlora median ms, baseline median ms, median ratio)}."""
    command = [os.path.join(build, "bin", "parlora_bench")] + args
    log(" ".join(command[1:]))
    result = subprocess.run(command, env=env, capture_output=True, text=True, timeout=timeout)
    if result.returncode != 0:
        raise RuntimeError(f"{' '.join(command)} failed ({result.returncode}):\n{result.stderr[-2000:]}")
    out = {}
    for line in result.stdout.splitlines():
        parts = line.split()
        if parts and parts[0] == "RESULT":
            out[parts[1]] = (float(parts[2]), float(parts[3]), float(parts[5]))
    return out


def private_env(session_env, folder):
    """The environment for one of our programs: its own configuration and temporary folders."""
    env = dict(session_env)
    env["XDG_CONFIG_HOME"] = os.path.join(folder, "config")
    env["TMPDIR"] = os.path.join(folder, "tmp")
    os.makedirs(env["XDG_CONFIG_HOME"], exist_ok=True)
    os.makedirs(env["TMPDIR"], exist_ok=True)
    return env


def bench_activation(build, env, work, rounds):
    results = run_inprocess(build, ["activation", str(rounds)], private_env(env, os.path.join(work, "activation")))
    label = {"activation_1KB": "1 KB", "activation_1MB": "1 MB", "activation_10MB": "10 MB"}
    return [Row(f"Activation to Speak, {label[name]}", p, b, r, "ms", 1.3,
                note="clipboard read + setPlainText + select all")
            for name, (p, b, r) in results.items()]


def bench_single_word(build, env, work, rounds):
    p, b, r = run_inprocess(build, ["single-word", str(rounds)],
                            private_env(env, os.path.join(work, "single-word")))["activation_single_word_1MB"]
    return [Row("Activation to Speak, 1 MB single word", p, b, r, "ms", 1.5,
                note="Parlora's activation of 1 MB of ordinary words, same rounds")]


def bench_feed(build, env, work, rounds):
    folder = os.path.join(work, "feed")
    os.makedirs(folder, exist_ok=True)
    p, b, r = run_inprocess(build, ["feed", folder, str(rounds)], private_env(env, folder))["feed_walk"]
    return [Row("Feed walk, 10,000 items offering nothing", p, b, r, "ms", 1.0, note="xmllint --noout")]


def bench_installer(build, env, work, rounds):
    folder = os.path.join(work, "installer")
    os.makedirs(folder, exist_ok=True)
    p, b, r = run_inprocess(build, ["installer", folder, str(rounds)], private_env(env, folder))["installer_check"]
    return [Row("Installer check, 256 MB (throughput)", p, b, r, "ms", 0.9, higher_is_better=True,
                note="md5sum of the same bytes")]


# ------------------------------------------------------------------------------------------ start-up

def launch_once(build, env, title, command):
    watch = os.path.join(build, "bin", "launch_watch")
    result = subprocess.run([watch, title, "5", "--"] + command, env=env, capture_output=True, text=True,
                            timeout=90)
    fields = result.stdout.split()
    if result.returncode != 0 or len(fields) != 3 or fields[0] != "STARTUP":
        raise RuntimeError(f"launch_watch {title}: {result.stderr.strip() or result.stdout.strip()}")
    return float(fields[1]), float(fields[2]) / 1024.0


def bench_startup(build, env, work, rounds):
    parlora = os.path.join(build, "bin", "parlora")
    bare = os.path.join(build, "bin", "bare_qt_window")
    times = {"parlora": [], "bare": []}
    memory = {"parlora": [], "bare": []}
    # One untimed launch of each first, so both start with the libraries in the page cache.
    runs = [(i, which) for i in range(rounds + 1) for which in (("parlora", "bare") if i % 2 else ("bare", "parlora"))]
    for i, which in runs:
        # Each launch is a first launch with a fresh configuration: no update check at start.
        folder = tempfile.mkdtemp(prefix=f"{which}-", dir=work)
        env_one = private_env(env, folder)
        env_one["QT_QPA_PLATFORM"] = "xcb"
        if which == "parlora":
            ms, rss = launch_once(build, env_one, "Parlora", [parlora])
        else:
            ms, rss = launch_once(build, env_one, "Bare Qt window", [bare])
        if i > 0:
            times[which].append(ms)
            memory[which].append(rss)
        log(f"start-up {which}: {ms:.1f} ms to the window, {rss:.1f} MB resident after 5 s idle")
    med = {k: statistics.median(v) for k, v in times.items()}
    mem = {k: statistics.median(v) for k, v in memory.items()}
    return [Row("Start-up, exec to main window mapped", med["parlora"], med["bare"],
                paired_ratio(times["parlora"], times["bare"]), "ms", 1.3,
                note="bare Qt 6 QMainWindow (bench/bare_qt_window.cpp)"),
            Row("Idle resident memory (VmRSS)", mem["parlora"], mem["bare"],
                paired_ratio(memory["parlora"], memory["bare"]), "MB", 1.3,
                note="the same bare window, 5 s after it showed")]


# ------------------------------------------------------------------------------------------ first audio

THRESHOLD = 100  # a 16-bit sample above this (0.3% of full scale) is sound; the null sink gives exact zeros


def first_sound_after(recording, start, timeout=15.0):
    """Seconds from `start` (recording time) to the first sample above THRESHOLD."""
    first = int(start * services.RATE)
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        samples = recording.samples(first)
        for index, sample in enumerate(samples):
            if sample > THRESHOLD or sample < -THRESHOLD:
                return index / services.RATE
        time.sleep(0.01)
    raise RuntimeError(f"no sound within {timeout:.0f} s")


def wait_quiet(recording, quiet=0.5, timeout=30.0):
    """Waits until the last `quiet` seconds of the recording hold no sound."""
    deadline = time.monotonic() + timeout
    size = int(quiet * services.RATE)
    while time.monotonic() < deadline:
        now = int(recording.elapsed() * services.RATE)
        tail = recording.samples(max(0, now - size))
        if len(tail) >= size * 0.8 and all(-THRESHOLD <= s <= THRESHOLD for s in tail):
            return
        time.sleep(0.05)
    raise RuntimeError("speech did not end")


class ActiveWatch:
    """The window manager's announcements of the active window, with their times on the monotonic clock."""

    def __init__(self, session, build):
        self.events = []
        self.proc = session.spawn([os.path.join(build, "bin", "active_watch")], stdout=subprocess.PIPE, text=True)
        if self.proc.stdout.readline().strip() != "READY":
            raise RuntimeError("active_watch did not start")
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.proc.stdout:
            fields = line.split()
            if len(fields) == 3 and fields[0] == "ACTIVE":
                self.events.append((int(fields[1]), float(fields[2])))

    def activated(self, window, since, timeout=5.0):
        """The monotonic time at which `window` became active, at or after `since`."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            for win, at in list(self.events):
                if win == window and at >= since:
                    return at
            time.sleep(0.005)
        raise RuntimeError("the window manager did not announce the activation")


def bench_audio(build, env, work, rounds):
    texts = ["Parlora reads the clipboard aloud, sentence number one.",
             "Parlora reads the clipboard aloud, sentence number two."]
    parlora_ms, parlora_after_wm_ms, wm_ms, spd_ms = [], [], [], []
    with services.Session() as session:
        app = session.launch_app(os.path.join(build, "bin", "parlora"))
        main = session.find_window("Parlora", timeout=30)
        other = session.open_other_window()
        watch = ActiveWatch(session, build)
        recording = session.start_recording()
        time.sleep(2.5)  # past the splash

        def parlora_round(text):
            session.switch_to(other)
            session.set_clipboard(text)
            wait_quiet(recording)
            trigger = time.monotonic()
            start = recording.elapsed()
            session.activate(main)
            latency = first_sound_after(recording, start)
            window_manager = watch.activated(main, trigger) - trigger
            session.key(main, "Escape")  # stops speaking
            return latency * 1000.0, window_manager * 1000.0

        def spd_round(text):
            wait_quiet(recording)
            start = recording.elapsed()
            proc = subprocess.Popen(["spd-say", text], env=session.env)
            latency = first_sound_after(recording, start)
            proc.wait(timeout=30)
            subprocess.run(["spd-say", "-C"], env=session.env, timeout=30)
            return latency * 1000.0

        # Untimed: Parlora connects to speech-dispatcher at its first word, and the voice module loads.
        parlora_round(texts[1])
        spd_round(texts[1])
        for i in range(rounds):
            text = texts[i % 2]
            order = ("spd", "parlora") if i % 2 else ("parlora", "spd")
            for which in order:
                if which == "spd":
                    spd_ms.append(spd_round(text))
                else:
                    total, window_manager = parlora_round(text)
                    parlora_ms.append(total)
                    wm_ms.append(window_manager)
                    parlora_after_wm_ms.append(total - window_manager)
            log(f"first audio round {i + 1}: Parlora {parlora_ms[-1]:.0f} ms (window manager {wm_ms[-1]:.0f} ms "
                f"of it), spd-say {spd_ms[-1]:.0f} ms")
        app.stop()
    wm = statistics.median(wm_ms)
    return [Row("First audio, trigger to first sample", statistics.median(parlora_ms), statistics.median(spd_ms),
                paired_ratio(parlora_ms, spd_ms), "ms", 1.1, note="spd-say of the same text, from its exec"),
            Row("First audio, window active to first sample", statistics.median(parlora_after_wm_ms),
                statistics.median(spd_ms), paired_ratio(parlora_after_wm_ms, spd_ms), "ms", 1.1,
                note=f"the same; the window manager's part of the activation (median {wm:.0f} ms) taken out")]


def long_text(size, variant):
    """About `size` bytes of numbered sentences; the variant word keeps two texts of one size apart."""
    line = variant + " sentence number {} of a long text that Parlora reads aloud.\n"
    lines, total, n = [], 0, 0
    while total < size:
        n += 1
        lines.append(line.format(n))
        total += len(lines[-1])
    return "".join(lines)[:size]


def bench_long_audio(build, env, work, rounds):
    sizes = [("1 KB", 1024), ("1 MB", 1 << 20), ("50 MB", 50 << 20)]
    variants = ("First", "Second")
    play_ms = {label: [] for label, _ in sizes}
    with services.Session() as session:
        app = session.launch_app(os.path.join(build, "bin", "parlora"))
        time.sleep(2.5)  # past the splash, which may carry the same title
        main = session.find_window("Parlora", timeout=30)
        menu_bar = session.window_geometry(main)[3] - 278
        other = session.open_other_window()
        recording = session.start_recording()
        clicks = []

        def play_round(size, variant):
            # Untimed: the text reaches the window by an activation, whose own speech Escape ends. (Reading a
            # huge clipboard and filling the window take seconds; the activation rows measure that part.)
            session.switch_to(other, settle=0.6)
            session.set_clipboard(long_text(size, variant))
            wait_quiet(recording)
            session.activate(main)
            first_sound_after(recording, recording.elapsed(), timeout=120)
            session.key(main, "Escape")
            wait_quiet(recording)
            # A text over 1 MB goes into the window in slices, one per turn of the event loop, for about a second
            # after its speech began; a click meanwhile waits for the slice being put in. Play is timed in the
            # settled window, as the row says.
            if size > (1 << 20):
                time.sleep(3.0)
            # The big Play button, never at the same point twice: xdotool's --sync waits for the pointer to move.
            clicks.append(len(clicks))
            start = recording.elapsed()
            session.click(main, 420 + 20 * (len(clicks) % 2), 189 + menu_bar)
            latency = first_sound_after(recording, start, timeout=60)
            session.key(main, "Escape")
            return latency * 1000.0

        play_round(1024, "Warm")
        for i in range(rounds):
            order = sizes if i % 2 == 0 else list(reversed(sizes))
            for label, size in order:
                play_ms[label].append(play_round(size, variants[i % 2]))
            log(f"long-text first audio round {i + 1}: "
                + ", ".join(f"{label} {play_ms[label][-1]:.0f} ms" for label, _ in sizes))
        app.stop()
    short = play_ms["1 KB"]
    return [Row(f"First audio of a {label} text, Play to first sample", statistics.median(play_ms[label]),
                statistics.median(short), paired_ratio(play_ms[label], short), "ms", 1.2,
                note="the same for a 1 KB text, in the same rounds")
            for label, _ in sizes[1:]]


# ------------------------------------------------------------------------------------------ main

def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--rounds", type=int, default=9)
    # The null sink renders in blocks, which spreads single first-audio times over tens of milliseconds.
    parser.add_argument("--audio-rounds", type=int, default=21)
    parser.add_argument("--only", default=",".join(CASES), help="the cases to run, comma-separated (default: %(default)s)")
    parser.add_argument("--table", help="also write the table to this file")
    args = parser.parse_args()
    for name in ("DISPLAY", "PULSE_SERVER", "SPEECHD_ADDRESS", "PARLORA_TEST_SINK"):
        if name not in os.environ:
            sys.exit(f"bench: {name} is not set; run me through bench/run.sh")
    build = os.path.abspath(args.build_dir)
    chosen = [c for c in args.only.split(",") if c]
    unknown = set(chosen) - set(CASES)
    if unknown:
        sys.exit(f"bench: unknown case(s): {', '.join(sorted(unknown))}")
    env = {k: v for k, v in os.environ.items() if k != "QT_QPA_PLATFORM"}
    env["QT_QPA_PLATFORM"] = "xcb"
    work = tempfile.mkdtemp(prefix="parlora-bench-")
    steps = {"activation": bench_activation, "single-word": bench_single_word, "audio": bench_audio, "long-audio": bench_long_audio,
             "startup": bench_startup,
             "feed": bench_feed, "installer": bench_installer}
    rows = []
    try:
        for case in CASES:
            if case in chosen:
                rows += steps[case](build, env, work, args.audio_rounds if case == "audio" else args.rounds)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    text = table(rows)
    print(f"\nParlora benchmarks: {args.rounds} rounds ({args.audio_rounds} for first audio), each side by side "
          "with its baseline; ratio: the median of the rounds' ratios\n")
    print(text)
    if args.table:
        with open(args.table, "w", encoding="utf-8") as f:
            f.write(text + "\n")
    return 0 if all(row.met() for row in rows) else 1


if __name__ == "__main__":
    sys.exit(main())
