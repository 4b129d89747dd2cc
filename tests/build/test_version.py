#!/usr/bin/env python3
"""The version build setting: one dotted version from which the program's major and minor version, its
version text and the package's version all come, and nothing else accepted.

Each case configures the source tree (no build) in a fresh folder and reads the generated build settings and
the package configuration.
"""

import os
import re

from configure_tree import check_cases

CASES = [  # (what the packager passes, (major, minor, version text, package version) or None when refused)
    ([], ("1", "0", "1.0", "1.0")),
    (["-DPARLORA_VERSION=2.3.4"], ("2", "3", "2.3.4", "2.3.4")),
    (["-DPARLORA_VERSION=7"], ("7", "0", "7", "7")),
    (["-DPARLORA_VERSION=10.0.20.30"], ("10", "0", "10.0.20.30", "10.0.20.30")),
    (["-DPARLORA_VERSION="], None),
    (["-DPARLORA_VERSION=1.x"], None),
    (["-DPARLORA_VERSION=v1.0"], None),
    (["-DPARLORA_VERSION=1..0"], None),
    (["-DPARLORA_VERSION=1.2.3.4.5"], None),
    (["-DPARLORA_VERSION=1.08"], None),  # a leading zero would be an octal number in the program
    (["-DPARLORA_VERSION=3000000000.0"], None),  # beyond the program's 32-bit version numbers
    # The settings the one version replaced are refused rather than dropped.
    (["-DPARLORA_SHORT_VERSION=2.0"], None),
    (["-DPARLORA_MAJOR_VERSION=2"], None),
]


def define(text, name):
    found = re.search(rf'#define {name} "?([^"\n]*)"?\n', text)
    return found.group(1) if found else None


def built_versions(build):
    with open(os.path.join(build, "app", "BuildSettings.h")) as f:
        header = f.read()
    with open(os.path.join(build, "CPackConfig.cmake")) as f:
        package = re.search(r'set\(CPACK_PACKAGE_VERSION "([^"]*)"\)', f.read())
    return (define(header, "PARLORA_MAJOR_VERSION"), define(header, "PARLORA_MINOR_VERSION"),
            define(header, "PARLORA_SHORT_VERSION"), package.group(1) if package else None)


if __name__ == "__main__":
    check_cases(CASES, built_versions, "PARLORA_VERSION")
