// Reports each change of the active window, as the window manager announces it on the root window
// (_NET_ACTIVE_WINDOW), with the time it was seen on the monotonic clock (Python's time.monotonic()):
//   ACTIVE <window id> <seconds>
// The first-audio benchmark uses it to tell the window manager's part of an activation from Parlora's.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdio>
#include <ctime>

int main()
{
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "active_watch: no X display\n");
        return 2;
    }
    const Window root = DefaultRootWindow(display);
    const Atom active = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    XSelectInput(display, root, PropertyChangeMask);
    std::printf("READY\n");
    std::fflush(stdout);
    for (;;) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type != PropertyNotify || event.xproperty.atom != active)
            continue;
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        Atom type;
        int format;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        unsigned long window = 0;
        if (XGetWindowProperty(display, root, active, 0, 1, False, XA_WINDOW, &type, &format, &count, &after, &data) == Success
            && data && count == 1)
            window = *reinterpret_cast<unsigned long*>(data);
        if (data)
            XFree(data);
        std::printf("ACTIVE %lu %.6f\n", window, double(now.tv_sec) + double(now.tv_nsec) / 1e9);
        std::fflush(stdout);
    }
}
