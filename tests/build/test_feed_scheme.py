#!/usr/bin/env python3
"""The feed scheme build setting: http by default, https when asked, and nothing else accepted.

Each case configures the source tree (no build) in a fresh folder and reads the feed scheme the program is
built with from the generated build settings.
"""

import os
import re

from configure_tree import check_cases

CASES = [  # (what the packager passes, the scheme built in or None when the configuration must stop)
    ([], "http"),
    (["-DPARLORA_FEED_SCHEME=https"], "https"),
    (["-DPARLORA_FEED_SCHEME=http"], "http"),
    (["-DPARLORA_FEED_SCHEME=ftp"], None),
    (["-DPARLORA_FEED_SCHEME=HTTPS"], None),
    (["-DPARLORA_FEED_SCHEME=https://"], None),
]


def built_scheme(build):
    with open(os.path.join(build, "app", "BuildSettings.h")) as f:
        found = re.search(r'#define PARLORA_FEED_SCHEME "([^"]*)"', f.read())
    return found.group(1) if found else ""


if __name__ == "__main__":
    check_cases(CASES, built_scheme, "PARLORA_FEED_SCHEME")
