#!/usr/bin/env python3
"""The feed scheme build setting: http by default, https when asked, and nothing else accepted.

Each case configures the source tree (no build) in a fresh folder and reads the feed scheme the program is
built with from the generated build settings.
"""

import os
import re
import subprocess
import sys
import tempfile

SOURCE = os.environ.get("PARLORA_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))

CASES = [  # (what the packager passes, the scheme built in or None when the configuration must stop)
    (None, "http"),
    ("https", "https"),
    ("http", "http"),
    ("ftp", None),
    ("HTTPS", None),
    ("https://", None),
]


def configure(setting):
    with tempfile.TemporaryDirectory(prefix="parlora-scheme-") as build:
        command = ["cmake", "-S", SOURCE, "-B", build, "-DPARLORA_BUILD_TESTS=OFF"]
        if setting is not None:
            command.append(f"-DPARLORA_FEED_SCHEME={setting}")
        result = subprocess.run(command, capture_output=True, text=True)
        if result.returncode != 0:
            return None, result.stderr
        with open(os.path.join(build, "app", "BuildSettings.h")) as f:
            found = re.search(r'#define PARLORA_FEED_SCHEME "([^"]*)"', f.read())
        return (found.group(1) if found else ""), result.stderr


def main():
    failed = 0
    for setting, expected in CASES:
        scheme, errors = configure(setting)
        ok = scheme == expected and (expected is not None or "PARLORA_FEED_SCHEME" in errors)
        print(f"{'PASS' if ok else 'FAIL'}: PARLORA_FEED_SCHEME={setting!r} builds in {scheme!r}"
              + ("" if ok else f" (expected {expected!r})\n{errors[-1500:]}"), flush=True)
        failed += not ok
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
