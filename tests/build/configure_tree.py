"""The build-settings tests' one step: configure the source tree afresh in a temporary folder, without a build,
and read what the settings made of it."""

import concurrent.futures
import os
import subprocess
import sys
import tempfile

SOURCE = os.environ.get("PARLORA_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))


def configure(settings, read):
    """Configures with the -D settings given; returns read(build folder), or None when the configuration
    stopped, and CMake's error output."""
    with tempfile.TemporaryDirectory(prefix="parlora-settings-") as build:
        result = subprocess.run(["cmake", "-S", SOURCE, "-B", build, "-DPARLORA_BUILD_TESTS=OFF", *settings],
                                capture_output=True, text=True)
        return (read(build) if result.returncode == 0 else None), result.stderr


def check_cases(cases, read, setting):
    """Each case is (the -D settings, what read must give, or None when the configuration must stop with an
    error that names `setting`). Prints one line a case and exits with 1 when any failed."""
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        results = list(pool.map(lambda case: configure(case[0], read), cases))
    failed = 0
    for (settings, expected), (built, errors) in zip(cases, results):
        ok = built == expected and (expected is not None or setting in errors)
        print(f"{'PASS' if ok else 'FAIL'}: {' '.join(settings) or 'the defaults'} builds in {built!r}"
              + ("" if ok else f" (expected {expected!r})\n{errors[-1500:]}"), flush=True)
        failed += not ok
    sys.exit(1 if failed else 0)
