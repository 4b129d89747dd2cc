#!/usr/bin/env python3
"""Started where there is no desktop session, Parlora says so in one line and ends with a failure code.

Runs the real binary ($PARLORA_BINARY) with DISPLAY unset, empty, and naming a display no server answers, and
with a Wayland session named that no compositor serves.
"""

import os
import subprocess
import tempfile

from parlora_steps import services

check = services.Checks()


def main():
    base = {k: v for k, v in os.environ.items()
            if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XAUTHORITY", "XDG_SESSION_TYPE")}
    with tempfile.TemporaryDirectory(prefix="parlora-no-display-") as home:
        base.update(XDG_CONFIG_HOME=os.path.join(home, "config"), XDG_RUNTIME_DIR=home)
        cases = [
            ("DISPLAY unset", {}),
            ("DISPLAY empty", {"DISPLAY": ""}),
            ("DISPLAY naming no server", {"DISPLAY": ":4711"}),
            ("WAYLAND_DISPLAY naming no compositor, DISPLAY unset", {"WAYLAND_DISPLAY": "parlora-no-compositor"}),
            ("WAYLAND_DISPLAY and DISPLAY naming nothing", {"WAYLAND_DISPLAY": "parlora-no-compositor",
                                                           "DISPLAY": ":4711"}),
            ("a Wayland session with XDG_RUNTIME_DIR unset", {"XDG_SESSION_TYPE": "wayland", "XDG_RUNTIME_DIR": None}),
            ("QT_QPA_PLATFORM=wayland with no compositor", {"QT_QPA_PLATFORM": "wayland"}),
            ("QT_QPA_PLATFORM=wayland;xcb with neither", {"QT_QPA_PLATFORM": "wayland;xcb"}),
        ]
        for name, extra in cases:
            try:
                env = {k: v for k, v in dict(base, **extra).items() if v is not None}
                result = subprocess.run([os.environ["PARLORA_BINARY"]], env=env,
                                        stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=20)
            except subprocess.TimeoutExpired:
                check(f"{name}: Parlora ends", False, "still running after 20 s")
                continue
            lines = result.stderr.strip().splitlines()
            check(f"{name}: Parlora ends with a failure code, not a signal", result.returncode > 0,
                  f"exit status {result.returncode}")
            check(f"{name}: one line on stderr says no desktop session was found",
                  len(lines) == 1 and "desktop session: none found" in lines[0], repr(result.stderr))


if __name__ == "__main__":
    check.run(main)
