#!/usr/bin/env python3
"""Parlora installed as a desktop application: `cmake --install` into a fresh prefix gives the layout the
program runs in, a desktop entry, icons and metainfo that the desktop's own checkers accept, and a program
that, started through <prefix>/bin/parlora, shows its pictures and carries the window class and icon that
the desktop entry names; under a Wayland compositor (weston, headless) its windows carry the desktop entry's
name as their app id.
"""

import configparser
import os
import re
import shutil
import struct
import subprocess
import tempfile
import time

from parlora_steps import artifacts, parlora, services

PICTURES = ("Parlora100x100.png", "Play100x100.png", "Play25x25.png", "Stop100x100.png", "Stop25x25.png")
ICON_SIZES = (48, 64, 128, 256)
# The pictures' own colours (tools/make_pictures.py): the inside of a shape has exactly this colour.
PLAY_GREEN, STOP_RED, ICON_BLUE = (40, 150, 60), (200, 50, 40), (40, 90, 180)

check = services.Checks()


def png_size(path):
    try:
        with open(path, "rb") as f:
            head = f.read(24)
    except OSError:
        return None
    if head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        return None
    return struct.unpack(">II", head[16:24])


def listing(folder):
    return sorted(os.listdir(folder)) if os.path.isdir(folder) else []


def tool(*args):
    result = subprocess.run(list(args), capture_output=True, text=True, timeout=120)
    return result.returncode, (result.stdout + result.stderr).strip()


def check_layout(prefix):
    """The installed files; returns the application id (the desktop entry's name) or None."""
    root = os.path.join(prefix, "lib", "parlora")
    executable = os.path.join(root, "bin", "parlora")
    link = os.path.join(prefix, "bin", "parlora")
    check("the executable is <prefix>/lib/parlora/bin/parlora, a file of its own",
          os.path.isfile(executable) and not os.path.islink(executable) and os.access(executable, os.X_OK))
    for name in PICTURES:
        check(f"{name} is in <prefix>/lib/parlora/Resources", png_size(os.path.join(root, "Resources", name)))
    target = os.readlink(link) if os.path.islink(link) else None
    check("<prefix>/bin/parlora is a relative link to the executable",
          target is not None and not os.path.isabs(target)
          and os.path.realpath(link) == os.path.realpath(executable), f"-> {target}")
    check("nothing is installed in <prefix>/Resources or beside the link",
          not os.path.exists(os.path.join(prefix, "Resources")) and listing(os.path.join(prefix, "bin")) == ["parlora"])
    everything = [os.path.relpath(os.path.join(d, f), prefix) for d, _, files in os.walk(prefix) for f in files]
    strays = [f for f in everything if re.search(r"test|bench|sparkle", f, re.I)]
    check("no test or benchmark is installed", not strays, ", ".join(strays))
    for size in ICON_SIZES:
        icon = os.path.join(prefix, "share", "icons", "hicolor", f"{size}x{size}", "apps", "parlora.png")
        check(f"the {size} px icon is a {size} x {size} picture in the hicolor theme", png_size(icon) == (size, size))
    check("the scalable icon is in the hicolor theme",
          os.path.isfile(os.path.join(prefix, "share", "icons", "hicolor", "scalable", "apps", "parlora.svg")))

    entries = listing(os.path.join(prefix, "share", "applications"))
    if not check("one desktop entry is installed", len(entries) == 1 and entries[0].endswith(".desktop"), entries):
        return None
    app_id = entries[0][:-len(".desktop")]
    metainfo = os.path.join(prefix, "share", "metainfo", f"{app_id}.metainfo.xml")
    check("the metainfo file carries the desktop entry's id", os.path.isfile(metainfo), metainfo)
    return app_id


def check_descriptions(prefix, app_id):
    """The desktop's own checkers; returns the desktop entry's fields."""
    entry_path = os.path.join(prefix, "share", "applications", f"{app_id}.desktop")
    metainfo = os.path.join(prefix, "share", "metainfo", f"{app_id}.metainfo.xml")
    status, out = tool("desktop-file-validate", entry_path)
    check("desktop-file-validate accepts the desktop entry", status == 0 and not out, out)
    status, out = tool("appstreamcli", "validate", "--no-net", metainfo)
    check("appstreamcli validate accepts the metainfo", status == 0, "" if status == 0 else out)
    with open(metainfo, encoding="utf-8") as f:
        text = f.read()
    check("the metainfo's id and launchable are the desktop entry's",
          f"<id>{app_id}</id>" in text and f'<launchable type="desktop-id">{app_id}.desktop</launchable>' in text)

    parser = configparser.ConfigParser(interpolation=None)
    parser.optionxform = str
    parser.read(entry_path, encoding="utf-8")
    entry = dict(parser["Desktop Entry"])
    check("the entry starts the program on the path", entry.get("Exec") == "parlora", entry.get("Exec"))
    check("the entry's icon is the installed one", entry.get("Icon") == "parlora", entry.get("Icon"))
    check("the entry has no fields of a particular desktop", not [k for k in entry if k.startswith("X-")])
    return entry


def colour_counts(path):
    """How many pixels of the screenshot have each colour."""
    out = subprocess.run(["convert", path, "-depth", "8", "-format", "%c", "histogram:info:-"],
                         capture_output=True, text=True, timeout=60, check=True).stdout
    counts = {}
    for line in out.splitlines():
        m = re.match(r"\s*(\d+):\s*\(\s*(\d+),\s*(\d+),\s*(\d+)", line)
        if m:
            counts[tuple(int(v) for v in m.group(2, 3, 4))] = int(m.group(1))
    return counts


def window_property(session, window, name, format_=None):
    args = ["xprop", "-id", str(window), "-notype"]
    if format_:
        args += ["-f", name, format_, "=$0+"]
    return session._run(*args, name, check=False)


def icon_pixels(text):
    """The ARGB pixels of every picture in a _NET_WM_ICON property (width, height, then the pixels)."""
    values = [int(v) for v in re.findall(r"\d+", text.partition("=")[2])]
    pixels = []
    while len(values) >= 2:
        width, height = values[:2]
        pixels += values[2:2 + width * height]
        values = values[2 + width * height:]
    return pixels


def check_running(session, prefix, entry):
    with parlora(session, binary=os.path.join(prefix, "bin", "parlora")):
        window = session.find_window("Parlora", timeout=30)
        shot = os.path.join(artifacts(), "installed-main-window.png")
        # The window may show before its first paint: look again until both pictures are there, or time is up.
        deadline = time.monotonic() + 10
        counts = colour_counts(session.screenshot(shot, window))
        while min(counts.get(PLAY_GREEN, 0), counts.get(STOP_RED, 0)) <= 300 and time.monotonic() < deadline:
            time.sleep(0.5)
            counts = colour_counts(session.screenshot(shot, window))
        # The big Play and Stop pictures are 100 px wide: hundreds of pixels of their colour each.
        check("started through the link, the main window shows the Play picture", counts.get(PLAY_GREEN, 0) > 300,
              f"{counts.get(PLAY_GREEN, 0)} green pixels, {shot}")
        check("and the Stop picture", counts.get(STOP_RED, 0) > 300, f"{counts.get(STOP_RED, 0)} red pixels")

        wm_class = re.findall(r'"([^"]*)"', window_property(session, window, "WM_CLASS"))
        check("the window class is the desktop entry's StartupWMClass",
              len(wm_class) == 2 and wm_class[1] == entry.get("StartupWMClass"), wm_class)
        blue = (0xFF << 24) | (ICON_BLUE[0] << 16) | (ICON_BLUE[1] << 8) | ICON_BLUE[2]
        pixels = icon_pixels(window_property(session, window, "_NET_WM_ICON", "32c"))
        check("the window's icon is the product picture", pixels.count(blue) > 100,
              f"{pixels.count(blue)} of {len(pixels)} icon pixels in its blue")


def check_wayland(session, prefix, app_id):
    runtime = tempfile.mkdtemp(prefix="wayland-", dir=session.tmp)
    os.chmod(runtime, 0o700)
    socket = "wayland-parlora"
    weston = session.spawn(["weston", "--backend=headless-backend.so", f"--socket={socket}", "--no-config"],
                           env=dict(session.env, XDG_RUNTIME_DIR=runtime), stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, preexec_fn=services._die_with_parent)
    if not check("weston starts", services.wait_for(lambda: os.path.exists(os.path.join(runtime, socket)), 20)):
        return
    # WAYLAND_DEBUG logs every request the program sends to the compositor on stderr (too much to show).
    app = session.launch_app(binary=os.path.join(prefix, "bin", "parlora"), env={
        "XDG_RUNTIME_DIR": runtime, "WAYLAND_DISPLAY": socket, "QT_QPA_PLATFORM": "wayland", "WAYLAND_DEBUG": "1"})
    try:
        titled = lambda: re.search(r'set_title\("Parlora"\)', app.stderr())
        check("under Wayland the main window opens", services.wait_for(titled, 30))
        ids = set(re.findall(r'set_app_id\("([^"]*)"\)', app.stderr()))
        check("and its windows' app id is the desktop entry's name", ids == {app_id}, ids)
    finally:
        app.stop()
        services.stop_process(weston)


def main():
    build = os.environ.get("PARLORA_BUILD_DIR", "build")
    prefix = tempfile.mkdtemp(prefix="parlora-prefix-")
    try:
        status, out = tool("cmake", "--install", build, "--prefix", prefix)
        if check("cmake --install into a fresh prefix succeeds", status == 0, "" if status == 0 else out):
            app_id = check_layout(prefix)
            if app_id:
                entry = check_descriptions(prefix, app_id)
                with services.Session() as session:
                    check_running(session, prefix, entry)
                    check_wayland(session, prefix, app_id)
    finally:
        shutil.rmtree(prefix, ignore_errors=True)


if __name__ == "__main__":
    check.run(main)
