#!/usr/bin/env python3
"""The preferences file outlives the faults of the disk and of what stands at its name.

Runs the real binary with a configuration folder of the test's own: on a full file system (a 64 KB tmpfs,
which needs root to mount), and with a FIFO, links to /dev/zero and /dev/urandom, a file larger than a
preferences file can be, and a link to a regular file at the preferences file's name.
"""

import contextlib
import json
import os
import stat
import subprocess
import tempfile
import time

from parlora_steps import memory_kb, services, stderr_lines, stop_and_report

check = services.Checks()

STORED = b'{"LastUpdateVersion":"1.5","SecondLaunchFlag":"false"}'
MEMORY_BOUND_KB = 400 * 1024  # Parlora's peak memory stays far below what reading a device would take


def start(session, config):
    """Starts Parlora on `config`; whether its splash came and went, and its peak memory in kB."""
    app = session.launch_app(env={"XDG_CONFIG_HOME": config})
    session.find_window("Parlora", timeout=30)
    splash_seen = services.wait_for(lambda: session.window_exists("About Parlora"), timeout=10)
    splash_gone = services.wait_for(lambda: not session.window_exists("About Parlora"), timeout=15)
    return app, splash_seen and splash_gone, memory_kb(app.pid) or 0


def full_disk(session):
    if os.geteuid() != 0:
        print("note: not root, so no tmpfs can be mounted: the full-disk case is left out")
        return
    config = tempfile.mkdtemp(prefix="full-", dir=session.tmp)
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", config], check=True)
    try:
        folder = os.path.join(config, "Parlora")
        os.makedirs(folder)
        store = os.path.join(folder, "preferences.json")
        with open(store, "wb") as f:
            f.write(STORED)
        with contextlib.suppress(OSError), open(os.path.join(config, "filler"), "wb") as f:
            while True:
                f.write(b"\0" * 1024)
                f.flush()
        before = sorted(os.listdir(folder))
        app, splash_ended, _ = start(session, config)
        time.sleep(1)
        with open(store, "rb") as f:
            kept = f.read()
        check("on a full disk the preferences file stays exactly as it was", kept == STORED, repr(kept[:80]))
        check("a failed write leaves no other file beside it", sorted(os.listdir(folder)) == before,
              repr(os.listdir(folder)))
        lines = stderr_lines(app, "preferences")
        check("a write the full disk refuses is said once on stderr, naming the file",
              len(lines) == 1 and store in lines[0], repr(lines))
        check("the splash ends on a full disk", splash_ended)
        check("Parlora runs on after a failed write", app.running())
        stop_and_report(app)
    finally:
        subprocess.run(["umount", "-l", config], check=False)


def make_fifo(path):
    os.mkfifo(path)


def link_to(target):
    def make(path):
        os.symlink(target, path)
    return make


def too_large(path):
    # Valid JSON, but far larger than any preferences file Parlora writes.
    with open(path, "w") as f:
        json.dump({"LastUpdateVersion": "1.5", "Padding": "x" * (3 * 1024 * 1024)}, f)


NOT_A_STORE = [
    ("a FIFO", make_fifo, stat.S_ISFIFO),
    ("a link to /dev/zero", link_to("/dev/zero"), stat.S_ISLNK),
    ("a link to /dev/urandom", link_to("/dev/urandom"), stat.S_ISLNK),
    ("a 3 MB file", too_large, stat.S_ISREG),
]


def not_a_store(session, name, make, kind):
    config = tempfile.mkdtemp(prefix="odd-", dir=session.tmp)
    folder = os.path.join(config, "Parlora")
    os.makedirs(folder)
    store = os.path.join(folder, "preferences.json")
    make(store)
    app, splash_ended, peak = start(session, config)
    try:
        check(f"with {name} as the preferences file the splash ends", splash_ended)
        check(f"with {name} as the preferences file start-up stays small in memory",
              0 < peak < MEMORY_BOUND_KB, f"peak {peak // 1024} MB")
        aside = [entry for entry in os.listdir(folder) if entry.startswith("preferences.json.corrupt-")]
        check(f"{name} is kept aside, as it was", len(aside) == 1
              and kind(os.lstat(os.path.join(folder, aside[0])).st_mode), repr(os.listdir(folder)))
        fresh = {}
        with contextlib.suppress(OSError, ValueError):
            if stat.S_ISREG(os.lstat(store).st_mode):
                with open(store) as f:
                    fresh = json.load(f)
        check(f"after {name} a fresh preferences file holds the start-up's flag",
              fresh == {"SecondLaunchFlag": "true"}, repr(fresh)[:200])
        lines = stderr_lines(app, "preferences")
        check(f"{name} is reported once on stderr", len(lines) == 1 and store in lines[0], repr(lines))
    finally:
        stop_and_report(app)


def linked_store(session):
    """A preferences file that is a link to a regular file (kept elsewhere) is read and written through."""
    config = tempfile.mkdtemp(prefix="linked-", dir=session.tmp)
    folder = os.path.join(config, "Parlora")
    os.makedirs(folder)
    target = os.path.join(config, "kept-elsewhere.json")
    with open(target, "wb") as f:
        f.write(STORED)
    store = os.path.join(folder, "preferences.json")
    os.symlink(target, store)
    app, splash_ended, _ = start(session, config)
    try:
        time.sleep(0.5)
        with open(target) as f:
            values = json.load(f)
        check("a link to a regular file stays a link", os.path.islink(store) and os.readlink(store) == target)
        check("the file it links to keeps its values and gets the start-up's flag",
              values == {"LastUpdateVersion": "1.5", "SecondLaunchFlag": "true"}, repr(values))
        check("a linked preferences file is no fault: nothing on stderr", stderr_lines(app, "preferences") == [],
              repr(stderr_lines(app, "preferences")))
    finally:
        stop_and_report(app)


def main():
    with services.Session() as session:
        cases = [("a full disk", full_disk)] + [
            (name, lambda s, n=name, m=make, k=kind: not_a_store(s, n, m, k)) for name, make, kind in NOT_A_STORE
        ] + [("a linked preferences file", linked_store)]
        for name, case in cases:
            with check.case(f"the case {name}"):
                case(session)


if __name__ == "__main__":
    check.run(main)
