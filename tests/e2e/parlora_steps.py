"""Steps in Parlora's own windows, and the ways of starting and ending it, that the end-to-end tests share.

Every script imports this module first: it puts tests/ (services.py) on the import path.
"""

import contextlib
import hashlib
import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.environ.get("PARLORA_SOURCE_DIR",
                                               os.path.join(os.path.dirname(__file__), "..", "..")), "tests"))
import services  # noqa: E402

HELP_MENU = (97, 9)  # the "Help" title in the main window's menu bar
TEXT_AREA = (100, 120)  # inside the main window's text area, below the menu bar
FULL_HEIGHT, STRIP_HEIGHT = 278, 35  # the main window's content heights; a menu bar comes on top of both
MAIN_WIDTH = 500


def artifacts():
    """The folder where scripts leave screenshots and recordings for a person to look at."""
    folder = os.path.join(os.environ.get("PARLORA_BUILD_DIR", "build"), "e2e-artifacts")
    os.makedirs(folder, exist_ok=True)
    return folder


# ---------------------------------------------------------------------------------------------- start and end

@contextlib.contextmanager
def parlora(session, check=None, label="", **launch):
    """Parlora started in the session (`launch`: launch_app's binary and env) for the block, then ended as the
    session's end ends it (stop_and_report). Helpers the test stopped go on first, so none holds up the end."""
    app = session.launch_app(**launch)
    try:
        yield app
    finally:
        session.resume_children()
        stop_and_report(app, check, label)


def with_parlora(run, check, **launch):
    """Runs `run(session, app)` against Parlora started in a private desktop session, then ends it."""
    with services.Session() as session, parlora(session, check, **launch) as app:
        run(session, app)


def stop_and_report(app, check=None, label=""):
    """Ends Parlora (SIGTERM, if it still runs) and shows its stderr; with `check`, that it ended is a check."""
    status = app.stop()
    if check:
        check(f"{label}Parlora ends on SIGTERM", status is not None, f"exit status {status}")
    show_stderr(app.stderr())
    return status


def show_stderr(text):
    """Prints what Parlora wrote to stderr, if anything, below the test's own lines."""
    if text.strip():
        print("--- Parlora's stderr\n" + text.rstrip())


def stderr_lines(app, word, any_case=False):
    """Parlora's stderr lines that hold `word` (with `any_case`, in capitals or not)."""
    fold = str.lower if any_case else str
    return [line for line in app.stderr().splitlines() if fold(word) in fold(line)]


# ---------------------------------------------------------------------------------------------- windows

def wait_for_splash(session):
    """Waits for the main window and for the start-up splash (the About window) to come and go; returns the main
    window's id."""
    main_window = session.find_window("Parlora", timeout=30)
    session.find_window("About Parlora", timeout=15)
    services.wait_for(lambda: not session.window_exists("About Parlora"), timeout=15)
    return main_window


def ready_to_switch(session):
    """Waits out the splash, opens another program's window to switch to and starts recording the sink; returns
    the main window, the other window and the recording."""
    main_window = wait_for_splash(session)
    return main_window, session.open_other_window(), session.start_recording()


def main_window(session, timeout=30):
    """The main window's id once it shows at its width, or None."""
    def shown():
        window = maybe_window(session, "Parlora", 1)
        return window if window and session.window_geometry(window)[2] == MAIN_WIDTH else None
    return services.wait_for(shown, timeout=timeout, interval=0.5)


def maybe_window(session, title, timeout):
    """The id of a visible window of Parlora's titled `title` (Qt may add its name to the title), or None once
    `timeout` seconds have passed without one."""
    try:
        return session.find_window(title, timeout, app_suffix=True)
    except AssertionError:
        if timeout > 1:
            print(f"no visible window titled {title!r} within {timeout} s", flush=True)
        return None


def close_by_window_manager(session, window_id):
    """Asks the window manager to close the window, as the title bar's close button does."""
    subprocess.run(["wmctrl", "-i", "-c", hex(window_id)], env=session.env, check=True, timeout=10)


def menu_bar(session, main_window):
    """The height of the menu bar above the main window's content (0 when the window carries none)."""
    return session.window_geometry(main_window)[3] - FULL_HEIGHT


def window_text(session, main_window):
    """What Parlora's text area holds, copied out through the clipboard (Ctrl+A, Ctrl+C in Parlora)."""
    session.activate(main_window)
    session.click(main_window, *TEXT_AREA)
    session.key(main_window, "ctrl+a")
    session.key(main_window, "ctrl+c")
    time.sleep(0.5)
    return session.get_clipboard()


def open_about(session, main_window):
    """Help > About Parlora... from the main window's menu bar; returns the About window's id."""
    session.activate(main_window)
    session.click(main_window, *HELP_MENU)
    time.sleep(0.5)
    session._run("xdotool", "key", "Down", "Return")
    return session.find_window("About Parlora", timeout=10)


def check_for_updates(session, main_window):
    """Help > Check for Updates...: the Edit menu by its mnemonic, right to Help, down past About, Minimize and
    Visit to the fourth item."""
    session.key(main_window, "alt+e")
    for keysym in ("Right", "Down", "Down", "Down", "Return"):
        time.sleep(0.3)
        session._run("xdotool", "key", keysym)


def strip_answer(session, main_window, timeout=30):
    """Seconds until Ctrl+T shrinks the main window to its strip (None: not within `timeout`); the full window is
    brought back before it returns."""
    session.key(main_window, "ctrl+t")
    started = time.monotonic()
    strip = services.wait_for(lambda: session.window_geometry(main_window)[3] < FULL_HEIGHT, timeout=timeout,
                              interval=0.05)
    answered = time.monotonic() - started
    session.key(main_window, "ctrl+t")
    services.wait_for(lambda: session.window_geometry(main_window)[3] >= FULL_HEIGHT, timeout=60)
    return answered if strip else None


def seconds(value):
    """A measured time for a check's detail: rounded, or None."""
    return f"after {value if value is None else round(value, 1)} s"


# ---------------------------------------------------------------------------------------------- the process

def proc_status(pid, field):
    """A field of /proc/<pid>/status (e.g. VmHWM, SigIgn) as its text, or None when the process is gone."""
    with contextlib.suppress(OSError), open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return line.split(":", 1)[1].strip()
    return None


def memory_kb(pid, field="VmHWM"):
    """The process's peak (VmHWM) or present (VmRSS) resident memory in kB, or None."""
    value = proc_status(pid, field)
    return int(value.split()[0]) if value else None


def signal_mask(pid, field):
    """The set of signal numbers in a mask of /proc/<pid>/status (SigIgn: ignored, SigCgt: handled)."""
    mask = int(proc_status(pid, field), 16)
    return {sig for sig in range(1, 65) if mask & (1 << (sig - 1))}


# ---------------------------------------------------------------------------------------------- updates

FEED_PORT = 18731  # fixed: the maker's host and port are compiled into the update scripts' build of Parlora
FEED_HOST = f"127.0.0.1:{FEED_PORT}"
UPDATES = "/Updates/Parlora"  # the maker's folder of updates on its host
FEED_PATH = f"{UPDATES}/appcast.xml"
RUNNING_VERSION = "1.0"


def build_with_local_host():
    """Parlora built (in $PARLORA_BUILD_DIR/e2e-feed-build) with the maker's host on FEED_HOST, at version 1.0."""
    source = os.path.realpath(os.environ["PARLORA_SOURCE_DIR"])
    build = os.path.join(os.environ["PARLORA_BUILD_DIR"], "e2e-feed-build")
    # A tree configured from another source folder cannot be reused.
    try:
        with open(os.path.join(build, "CMakeCache.txt")) as f:
            home = next((line.split("=", 1)[1].strip() for line in f if line.startswith("CMAKE_HOME_DIRECTORY:")), None)
        if home and os.path.realpath(home) != source:
            shutil.rmtree(build)
    except OSError:
        pass
    generator = ["-G", "Ninja"] if shutil.which("ninja") else []
    for command in (["cmake", "-S", source, "-B", build, *generator, "-DCMAKE_BUILD_TYPE=RelWithDebInfo",
                     "-DPARLORA_BUILD_TESTS=OFF", f"-DPARLORA_MAKER_HOST={FEED_HOST}",
                     f"-DPARLORA_VERSION={RUNNING_VERSION}"],
                    ["cmake", "--build", build, "--target", "parlora", "--parallel", str(os.cpu_count() or 3)]):
        result = subprocess.run(command, capture_output=True, text=True)
        if result.returncode != 0:
            raise SystemExit(f"FAIL: the test build with the local feed host failed: {' '.join(command)}\n"
                             + result.stdout[-3000:] + result.stderr[-3000:])
    return os.path.join(build, "bin", "parlora")


def maker_host(session):
    """The maker's web host on FEED_HOST (an HttpServer answering from a folder of its own); its `feed`
    method puts a feed there."""
    server = session.http_server(os.path.join(session.tmp, "maker"), port=FEED_PORT)
    os.makedirs(server.root, exist_ok=True)
    return server


def feed(version, installer, notes=None, indent=""):
    """An update feed that offers `version`. `installer`: its bytes, or (address or name on the host, length,
    digest); `notes`: the release notes' address or name on the host (None: none); `indent`: white space around
    the notes' address, as feed writers that indent their elements put it."""
    def address(name):
        return name if "://" in name else f"http://{FEED_HOST}{UPDATES}/{name}"
    if isinstance(installer, bytes):
        installer = ("install.exe", len(installer), hashlib.md5(installer).hexdigest())
    name, length, digest = installer
    notes_link = (f"\n    <sparkle:releaseNotesLink>{indent}{address(notes)}{indent}</sparkle:releaseNotesLink>"
                  if notes else "")
    return f"""<?xml version="1.0" encoding="utf-8"?>
<rss version="2.0" xmlns:sparkle="http://www.fenbury.example/xml-namespaces/sparkle">
  <channel><item>
    <title>Parlora {version}</title><pubDate>Mon, 05 Jan 2026 10:00:00 +0000</pubDate>{notes_link}
    <enclosure urlWin32="{address(name)}" sparkle:version="{version}" lengthWin32="{length}"
               MD5Win32="{digest}" type="application/octet-stream"/>
  </item></channel>
</rss>
""".encode()


def update_folders(folder, second_launch=True):
    """A configuration folder (with the second-launch flag stored, so the start-up check asks the feed) and a
    temporary folder under `folder`; returns both."""
    config, temporary = os.path.join(folder, "config"), os.path.join(folder, "tmp")
    os.makedirs(os.path.join(config, "Parlora"))
    os.makedirs(temporary)
    if second_launch:
        with open(os.path.join(config, "Parlora", "preferences.json"), "w") as f:
            f.write('{"SecondLaunchFlag": "true"}')
    return config, temporary


class Opener:
    """A folder with an xdg-open that stands in for the desktop's opener: it notes its process id and the file
    it was asked to open, then runs `body` (by default it reports success at once)."""

    def __init__(self, folder, body="exit 0"):
        self.folder = folder
        os.makedirs(folder)
        script = os.path.join(folder, "xdg-open")
        with open(script, "w") as f:
            f.write(f'#!/bin/sh\necho $$ > "{folder}/pid"\nprintf "%s\\n" "$@" >> "{folder}/opened"\n{body}\n')
        os.chmod(script, 0o755)

    def path(self, session):
        """A PATH on which this opener comes first."""
        return self.folder + os.pathsep + session.env.get("PATH", os.environ.get("PATH", ""))

    def _lines(self, name):
        try:
            with open(os.path.join(self.folder, name)) as f:
                return f.read().splitlines()
        except OSError:
            return []

    def opened(self):
        """The files it was asked to open, in order."""
        return self._lines("opened")

    def pid(self):
        """The process id of its last run, or None."""
        lines = self._lines("pid")
        return int(lines[0]) if lines else None
