// Starts a program and times it from exec to its window being on screen (mapped and viewable, with the exact
// title), then reads its resident memory after it has sat idle. Both start-up figures measure every program
// the same way, from outside, so neither needs to cooperate.
//
//   launch_watch <title> <idle seconds> -- <command...>
// prints: STARTUP <milliseconds to the window> <VmRSS in kB after the idle wait>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/select.h>
#include <sys/wait.h>

extern char** environ;

namespace {

bool hasTitle(Display* display, Window window, const char* title)
{
    char* name = nullptr;
    bool match = false;
    if (XFetchName(display, window, &name) && name) {
        match = std::strcmp(name, title) == 0;
        XFree(name);
    }
    if (!match) {
        // Qt sets the UTF-8 title too; a plain WM_NAME may be missing.
        XTextProperty property;
        static const Atom netName = XInternAtom(display, "_NET_WM_NAME", False);
        if (XGetTextProperty(display, window, &property, netName) && property.value) {
            match = std::strcmp(reinterpret_cast<const char*>(property.value), title) == 0;
            XFree(property.value);
        }
    }
    return match;
}

// A viewable window with the title among the top-level windows and their children (a window manager's frames).
bool titledWindowViewable(Display* display, Window parent, const char* title, int depth)
{
    Window root, parentOut, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, parent, &root, &parentOut, &children, &count))
        return false;
    bool found = false;
    for (unsigned i = 0; i < count && !found; ++i) {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(display, children[i], &attributes) || attributes.map_state != IsViewable)
            continue;
        found = hasTitle(display, children[i], title) || (depth > 0 && titledWindowViewable(display, children[i], title, depth - 1));
    }
    if (children)
        XFree(children);
    return found;
}

int ignoreErrors(Display*, XErrorEvent*) { return 0; } // windows come and go while we look

long residentKilobytes(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 5 || std::strcmp(argv[3], "--") != 0) {
        std::fprintf(stderr, "usage: launch_watch <title> <idle seconds> -- <command...>\n");
        return 2;
    }
    const char* title = argv[1];
    const double idleSeconds = std::atof(argv[2]);
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "launch_watch: no X display\n");
        return 2;
    }
    XSetErrorHandler(ignoreErrors);
    const Window root = DefaultRootWindow(display);
    XSelectInput(display, root, SubstructureNotifyMask);
    XSync(display, False);
    if (titledWindowViewable(display, root, title, 2)) {
        std::fprintf(stderr, "launch_watch: a window titled %s is already on screen\n", title);
        return 2;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[4], &actions, nullptr, argv + 4, environ) != 0) {
        std::fprintf(stderr, "launch_watch: cannot start %s\n", argv[4]);
        return 2;
    }

    // Woken by each map on the screen, and looking again every 2 ms in case a window manager maps a frame
    // before the window inside it.
    const int fd = ConnectionNumber(display);
    double ms = -1;
    while (ms < 0) {
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
        }
        if (titledWindowViewable(display, root, title, 2)) {
            ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            break;
        }
        if (waitpid(pid, nullptr, WNOHANG) == pid) {
            std::fprintf(stderr, "launch_watch: %s ended before its window showed\n", argv[4]);
            return 1;
        }
        if (std::chrono::steady_clock::now() - start > std::chrono::seconds(30)) {
            std::fprintf(stderr, "launch_watch: no window titled %s within 30 s\n", title);
            kill(pid, SIGKILL);
            return 1;
        }
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(fd, &readable);
        timeval timeout{0, 2000};
        select(fd + 1, &readable, nullptr, nullptr, &timeout);
    }

    std::this_thread::sleep_for(std::chrono::duration<double>(idleSeconds));
    const long rss = residentKilobytes(pid);
    kill(pid, SIGTERM);
    for (int i = 0; i < 500 && waitpid(pid, nullptr, WNOHANG) != pid; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (kill(pid, 0) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    std::printf("STARTUP %.3f %ld\n", ms, rss);
    return 0;
}
