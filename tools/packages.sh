# The Debian 12 packages Parlora's scripts need, in one place, grouped by what needs them. Each script names
# its groups to install_missing (tools/install_missing.sh, which sources this file): run.sh build and run,
# tests/run.sh all but the benchmarks', bench/run.sh build, test services and benchmarks.

# Building the program.
packages_build=(
  cmake ninja-build g++ pkg-config qt6-base-dev libgl-dev libspeechd-dev libpulse-dev libglib2.0-dev libxcb1-dev
  # the native Wayland clipboard: the client library, the protocol files, Qt's platform interface
  libwayland-dev wayland-protocols qt6-base-private-dev
)

# Running it: speech, the sound server's client library, the desktop's opener for links and the installer, and
# Qt's Wayland plug-in for a Wayland session.
packages_run=(
  speech-dispatcher speech-dispatcher-espeak-ng espeak-ng libpulse0 xdg-utils qt6-wayland
)

# The unit tests' framework.
packages_test_build=(
  libgtest-dev libgmock-dev googletest
)

# The private desktop of tests/services.py and the tools the tests drive it with: X11 (Xvfb, openbox) and
# Wayland (weston for the installed program's app id; sway with XWayland, foot and the wl-clipboard and wtype
# tools, Xwayland's access control, and passwd for the unprivileged user sway must run as), sound, speech,
# a proxy.
packages_test_services=(
  python3 python3-xlib procps xvfb xauth x11-utils xdotool xclip openbox imagemagick wmctrl
  pulseaudio pulseaudio-utils sox speech-dispatcher speech-dispatcher-espeak-ng espeak-ng
  tinyproxy xdg-utils gsettings-desktop-schemas
  weston qt6-wayland sway xwayland foot wl-clipboard wtype x11-xserver-utils passwd
)

# The installed tree and the Debian package: the desktop's own checkers, cpack's dependency scan.
packages_packaging=(
  desktop-file-utils appstream dpkg-dev file
)

# The instrumented builds: sanitizers and fuzzing (clang, its runtime libraries, llvm-symbolizer).
packages_instrumented=(
  clang libclang-rt-14-dev llvm
)

# The benchmarks' own tools (bench/launch_watch.cpp and active_watch.cpp use Xlib) and baselines (xmllint;
# spd-say comes with speech-dispatcher, md5sum with coreutils).
packages_bench=(
  libx11-dev libxml2-utils coreutils
)
