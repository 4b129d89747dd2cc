#!/usr/bin/env python3
"""The Debian package: `cpack -G DEB` on the build tree gives parlora_<version>_<arch>.deb, of the build's
version, whose dependencies come from the executable, which recommends speech, a voice and the desktop's opener, and which
holds the installed layout, stripped, and nothing of the tests.
"""

import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.environ.get("PARLORA_SOURCE_DIR",
                                               os.path.join(os.path.dirname(__file__), "..", "..")), "tests"))
import services  # noqa: E402

check = services.Checks()

# Libraries the executable links against, each a package that dpkg-shlibdeps must have named.
LIBRARY_PACKAGES = ("libqt6core6", "libqt6gui6", "libqt6widgets6", "libqt6network6", "libspeechd2", "libpulse0")
RECOMMENDS = ("speech-dispatcher", "speech-dispatcher-espeak-ng", "xdg-utils")
CONTENTS = (
    ("./usr/bin/parlora", "l", "../lib/parlora/bin/parlora"),
    ("./usr/lib/parlora/bin/parlora", "-", None),
    ("./usr/lib/parlora/Resources/Play100x100.png", "-", None),
    ("./usr/lib/parlora/Resources/Parlora100x100.png", "-", None),
    ("./usr/share/icons/hicolor/256x256/apps/parlora.png", "-", None),
    ("./usr/share/icons/hicolor/scalable/apps/parlora.svg", "-", None),
)


def run(*args):
    return subprocess.run(list(args), capture_output=True, text=True, timeout=600)


def package_names(field):
    return {re.split(r"[\s(]", alternative.strip())[0] for alternative in re.split(r"[,|]", field) if alternative.strip()}


def build_version(build):
    with open(os.path.join(build, "CMakeCache.txt")) as f:
        return next((line.split("=", 1)[1].strip() for line in f if line.startswith("PARLORA_VERSION:")), None)


def main():
    build = os.environ.get("PARLORA_BUILD_DIR", "build")
    out = tempfile.mkdtemp(prefix="parlora-deb-")
    try:
        result = run("cpack", "-G", "DEB", "--config", os.path.join(build, "CPackConfig.cmake"), "-B", out)
        debs = glob.glob(os.path.join(out, "parlora_*.deb"))
        if not check("cpack -G DEB builds one parlora_*.deb", result.returncode == 0 and len(debs) == 1,
                     (result.stdout + result.stderr)[-2000:] if result.returncode else debs):
            return
        deb = debs[0]
        fields = {name: run("dpkg-deb", "-f", deb, name).stdout.strip() for name in ("Package", "Version", "Depends", "Recommends")}
        check("the package is named parlora", fields["Package"] == "parlora", fields["Package"])
        check("its version is the build's PARLORA_VERSION", fields["Version"] == build_version(build),
              f"{fields['Version']} against {build_version(build)}")
        depends = package_names(fields["Depends"])
        missing = [p for p in LIBRARY_PACKAGES if p not in depends]
        check("it depends on the packages of the libraries the executable links", not missing,
              f"missing {missing} in {fields['Depends']}")
        check("and on Qt's platform plug-ins, which no library names, the Wayland one included",
              "qt6-qpa-plugins" in depends and "qt6-wayland" in depends, fields["Depends"])
        recommends = package_names(fields["Recommends"])
        check("it recommends speech-dispatcher, a voice and xdg-utils", all(p in recommends for p in RECOMMENDS),
              fields["Recommends"])

        listing = {}
        for line in run("dpkg-deb", "-c", deb).stdout.splitlines():
            parts = line.split(None, 5)
            path, _, target = parts[5].partition(" -> ")
            listing[path.rstrip("/")] = (parts[0][0], target or None)
        for path, kind, target in CONTENTS:
            check(f"it holds {path}", listing.get(path) == (kind, target), listing.get(path))
        strays = [p for p in listing if re.search(r"test|bench|sparkle|fixture", p, re.I)]
        check("it holds nothing of the tests or benchmarks", not strays, strays)

        unpacked = os.path.join(out, "root")
        run("dpkg-deb", "-x", deb, unpacked)
        description = run("file", "-b", os.path.join(unpacked, "usr/lib/parlora/bin/parlora")).stdout
        check("its executable is stripped", "ELF" in description and ", stripped" in description, description.strip())
    finally:
        shutil.rmtree(out, ignore_errors=True)
        check.finish()


if __name__ == "__main__":
    main()
