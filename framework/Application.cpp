#include "Application.h"
#include "Clipboard.h"
#include "Exceptions.h"
#include "Memory.h"
#include "Services.h"
#include "Window.h"

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QThread>
#include <QTimer>
#include <QWindow>
#include <cstdio>
#include <deque>
#include <memory>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <unistd.h>
#include <thread>
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>
#include <wayland-client.h>
#include <xcb/xcb.h>

namespace {
int g_handlerDepth = 0;
std::deque<std::function<void()>> g_waiting;
Application* g_app = nullptr;
const QString g_appName = QStringLiteral("Parlora");
bool g_quitRequested = false;
bool g_loopRunning = false;

bool g_activationReading = false; // the clipboard is being read for an activation
bool g_activatedAgain = false;     // and the application came to the front again meanwhile

// The clipboard is read as soon as the activation is seen, and the Activate handler runs with that read once
// it has its answer. While an owner takes its time, nothing of the program waits for it: keys, menus and
// Quit go on. Activations that come during the read are one more read after it.
void postActivate()
{
    if (!g_app || g_quitRequested)
        return;
    if (g_activationReading) {
        g_activatedAgain = true;
        return;
    }
    g_activationReading = true;
    Platform::clipboard().readLater([](std::optional<QString> text) {
        g_activationReading = false;
        if (g_app && !g_quitRequested)
            Dispatch::post([text = std::move(text)] {
                const Clipboard::Prepared read(text);
                if (g_app)
                    g_app->Event_Activate();
            });
        if (std::exchange(g_activatedAgain, false))
            postActivate();
    });
}

// Activation as the X server tells it. Qt's X11 back end calls the application inactive only 400 ms after
// its window lost the focus, so a quicker return would be no activation at all.
// Here every return of the focus to one of Parlora's windows from another program's window counts; a move
// between two of Parlora's own windows does not. The focus changes are followed on a connection and a
// thread of their own, so that where the focus went is asked at once, however busy the event loop is.
class FocusWatch : public QAbstractNativeEventFilter {
public:
    explicit FocusWatch(xcb_connection_t* ours)
    {
        const xcb_setup_t* setup = xcb_get_setup(ours);
        m_ourBase = setup->resource_id_base;
        m_ourMask = setup->resource_id_mask;
        m_connection = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(m_connection) || ::pipe2(m_stop, O_CLOEXEC) != 0)
            return;
        m_thread = std::thread([this] { run(); });
        for (QWindow* w : QGuiApplication::topLevelWindows())
            if (w->isVisible() && w->handle())
                watch(xcb_window_t(w->winId()));
    }

    ~FocusWatch() override
    {
        if (m_thread.joinable()) {
            (void)!::write(m_stop[1], "x", 1);
            m_thread.join();
        }
        if (m_stop[0] >= 0) {
            ::close(m_stop[0]);
            ::close(m_stop[1]);
        }
        xcb_disconnect(m_connection);
    }

    bool working() const { return m_thread.joinable(); }

    // Each window of ours that comes on screen is followed from then on.
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override
    {
        if (eventType != "xcb_generic_event_t")
            return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7f) != XCB_MAP_NOTIFY)
            return false;
        const auto* mapped = reinterpret_cast<const xcb_map_notify_event_t*>(event);
        if (mapped->event == mapped->window && isOurs(mapped->window))
            watch(mapped->window);
        return false;
    }

private:
    bool isOurs(xcb_window_t window) const { return (window & ~m_ourMask) == m_ourBase; }

    void watch(xcb_window_t window)
    {
        const uint32_t events = XCB_EVENT_MASK_FOCUS_CHANGE;
        xcb_change_window_attributes(m_connection, window, XCB_CW_EVENT_MASK, &events);
        // The focus may have come before the watch began.
        std::lock_guard lock(m_mutex);
        if (focusHolder() == window)
            arrived(window);
    }

    // The focus has come to `window`, one of ours.
    void arrived(xcb_window_t window)
    {
        // After the focus went nowhere (None, the root): back in the window that lost it is a return (under
        // Xwayland a native Wayland window held the keyboard meanwhile); on to another of ours is a move between
        // them, which window managers may pass through None, however long they take.
        if (m_leftFrom != XCB_WINDOW_NONE && m_leftFrom == window)
            m_away = true;
        m_leftFrom = XCB_WINDOW_NONE;
        returned();
    }

    // The window that holds the focus now (none, or the pointer's root, as they are).
    xcb_window_t focusHolder() const
    {
        std::unique_ptr<xcb_get_input_focus_reply_t, decltype(&std::free)> reply(
            xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr), &std::free);
        return reply ? reply->focus : xcb_window_t(XCB_NONE);
    }

    bool isRoot(xcb_window_t window) const
    {
        for (auto s = xcb_setup_roots_iterator(xcb_get_setup(m_connection)); s.rem; xcb_screen_next(&s))
            if (s.data->root == window)
                return true;
        return false;
    }

    void returned()
    {
        if (!m_away)
            return;
        m_away = false;
        QMetaObject::invokeMethod(QCoreApplication::instance(), &postActivate, Qt::QueuedConnection);
    }

    void run()
    {
        pollfd waits[2] = {{xcb_get_file_descriptor(m_connection), POLLIN, 0}, {m_stop[0], POLLIN, 0}};
        for (;;) {
            while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection)) {
                handle(event);
                std::free(event);
            }
            if (xcb_connection_has_error(m_connection))
                return;
            ::poll(waits, 2, -1);
            if (waits[1].revents)
                return;
        }
    }

    void handle(const xcb_generic_event_t* event)
    {
        const uint8_t kind = event->response_type & 0x7f;
        if (kind != XCB_FOCUS_IN && kind != XCB_FOCUS_OUT)
            return;
        const auto* focus = reinterpret_cast<const xcb_focus_in_event_t*>(event); // FocusOut has the same form
        // Keyboard grabs (an open menu) and moves inside one window change nothing.
        if (focus->mode == XCB_NOTIFY_MODE_GRAB || focus->mode == XCB_NOTIFY_MODE_UNGRAB
            || focus->detail == XCB_NOTIFY_DETAIL_INFERIOR || focus->detail == XCB_NOTIFY_DETAIL_POINTER
            || focus->detail == XCB_NOTIFY_DETAIL_POINTER_ROOT || focus->detail == XCB_NOTIFY_DETAIL_NONE)
            return;
        std::lock_guard lock(m_mutex);
        if (kind == XCB_FOCUS_IN) {
            // Back in the window that lost the focus a moment ago, with none of ours in between: a return.
            if (m_bounce == focus->event)
                m_away = true;
            m_bounce = XCB_WINDOW_NONE;
            arrived(focus->event);
            return;
        }
        // Gone to another program's window, or to another of ours; or it is back already, and the events that
        // follow tell from where. Gone nowhere (None, the root) is a leave too while the window that lost the
        // focus is still on screen: under Xwayland that is what a native Wayland window holding the keyboard
        // looks like. When the window closed instead, the focus is only on its way to another one.
        const xcb_window_t holder = focusHolder();
        if (holder == focus->event)
            m_bounce = holder;
        else if (holder == XCB_NONE || holder == XCB_INPUT_FOCUS_POINTER_ROOT || isRoot(holder)) {
            if (isViewable(focus->event))
                left(focus->event);
        } else if (!isOurs(holder))
            m_away = true;
    }

    void left(xcb_window_t window) { m_leftFrom = window; }

    bool isViewable(xcb_window_t window) const
    {
        std::unique_ptr<xcb_get_window_attributes_reply_t, decltype(&std::free)> reply(
            xcb_get_window_attributes_reply(m_connection, xcb_get_window_attributes(m_connection, window), nullptr),
            &std::free);
        return reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
    }

    uint32_t m_ourBase = 0, m_ourMask = 0; // the ids of the windows Qt's connection makes
    xcb_connection_t* m_connection = nullptr;
    int m_stop[2] = {-1, -1};
    std::thread m_thread;
    std::mutex m_mutex;
    bool m_away = true; // the first focus Parlora gets is its first activation
    xcb_window_t m_bounce = XCB_WINDOW_NONE;
    xcb_window_t m_leftFrom = XCB_WINDOW_NONE; // the window of ours that lost the focus to nowhere
};

} // namespace

namespace Dispatch {

void reportUncaught(const std::exception& error)
{
    const auto* runtime = dynamic_cast<const RuntimeException*>(&error);
    std::fprintf(stderr, "parlora: uncaught %s: %s\n", runtime ? runtime->ClassName() : "exception", error.what());
}

void reportUnknownUncaught() { std::fprintf(stderr, "parlora: uncaught exception of unknown type\n"); }

void runGuarded(const std::function<void()>& handler)
{
    try {
        handler();
    } catch (const std::exception& error) {
        reportUncaught(error);
    } catch (...) {
        reportUnknownUncaught();
    }
}

void post(std::function<void()> handler)
{
    if (g_handlerDepth > 0) {
        g_waiting.push_back(std::move(handler));
        return;
    }
    ++g_handlerDepth;
    runGuarded(handler);
    // What arrived meanwhile runs now, in order, each one alone.
    while (!g_waiting.empty()) {
        auto next = std::move(g_waiting.front());
        g_waiting.pop_front();
        runGuarded(next);
    }
    --g_handlerDepth;
    // What the handlers freed stays in the heap for the next one, and goes back to the system once they stop.
    Memory::releaseWhenIdle();
}

} // namespace Dispatch

Application::Application() = default;
Application::~Application()
{
    if (g_app == this)
        g_app = nullptr;
}

void Application::_AddMenuHandler(const QString& itemName, std::function<bool()> handler)
{
    m_menuHandlers.insert(itemName, std::move(handler));
}

bool Application::handleMenuCommand(const QString& itemName)
{
    const auto it = m_menuHandlers.constFind(itemName);
    return it != m_menuHandlers.constEnd() && (*it)();
}

void _RuntimeRegisterAppObject(Application* app)
{
    g_app = app;
    g_quitRequested = false; // a new application object has not been asked to quit
}
Application* _GetAppObject() { return g_app; }
QString ApplicationNameMBS() { return g_appName; }

namespace {

// Why no X display can be used, or nothing when one answers at DISPLAY.
std::optional<std::string> xDisplayProblem()
{
    const QByteArray display = qgetenv("DISPLAY");
    if (display.isEmpty())
        return std::string("DISPLAY is not set");
    xcb_connection_t* connection = xcb_connect(display.constData(), nullptr);
    const bool reached = !xcb_connection_has_error(connection);
    xcb_disconnect(connection);
    if (reached)
        return std::nullopt;
    return "no X display answers at DISPLAY=" + display.toStdString();
}

// Qt's Wayland platform plug-in, looked for where Qt looks: its own plug-in folder and QT_PLUGIN_PATH.
bool waylandPluginInstalled()
{
    QStringList folders = QString::fromLocal8Bit(qgetenv("QT_PLUGIN_PATH")).split(QLatin1Char(':'), Qt::SkipEmptyParts);
    folders << QLibraryInfo::path(QLibraryInfo::PluginsPath);
    for (const QString& folder : folders)
        if (!QDir(folder + QStringLiteral("/platforms")).entryList({QStringLiteral("libqwayland-*.so")}).isEmpty())
            return true;
    return false;
}

// Why no Wayland compositor can be used, or nothing when Qt can be a native client of the one that answers.
std::optional<std::string> waylandProblem()
{
    const QByteArray socket = qgetenv("WAYLAND_DISPLAY");
    const std::string where = socket.isEmpty() ? std::string("the default socket") : "WAYLAND_DISPLAY=" + socket.toStdString();
    // The client library would say so on stderr itself.
    if (!socket.startsWith('/') && qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR"))
        return "no Wayland compositor can be reached at " + where + ": XDG_RUNTIME_DIR is not set";
    wl_display* display = wl_display_connect(nullptr);
    if (!display)
        return "no Wayland compositor answers at " + where;
    wl_display_disconnect(display);
    if (!waylandPluginInstalled())
        return std::string("Qt's Wayland plug-in (qt6-wayland) is not installed");
    return std::nullopt;
}

} // namespace

// Qt aborts when the platform it picks cannot start, so the choice is checked here first: a Wayland compositor
// where the session names one, else an X display. Where the Wayland one cannot be used and an X display
// answers, Qt is sent to the X display (through Xwayland) at once rather than after a warning of its own.
bool DesktopSessionFound()
{
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    const QList<QByteArray> asked = platform.split(';');
    const bool waylandSession = !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
        || qgetenv("XDG_SESSION_TYPE") == "wayland";
    std::vector<std::string> problems;
    if (!platform.isEmpty()) {
        for (const QByteArray& name : asked) {
            const QByteArray key = name.trimmed();
            if (key.isEmpty())
                continue;
            std::optional<std::string> problem;
            if (key.startsWith("wayland"))
                problem = waylandProblem();
            else if (key.startsWith("xcb"))
                problem = xDisplayProblem();
            else
                return true; // another platform (offscreen, VNC...): Qt's to judge
            if (!problem)
                return true;
            problems.push_back(*problem);
        }
    } else {
        if (waylandSession) {
            std::optional<std::string> problem = waylandProblem();
            if (!problem)
                return true;
            problems.push_back(*problem);
        }
        std::optional<std::string> problem = xDisplayProblem();
        if (!problem) {
            if (waylandSession)
                qputenv("QT_QPA_PLATFORM", "xcb");
            return true;
        }
        problems.push_back(*problem);
    }
    std::string reasons;
    for (const std::string& problem : problems)
        reasons += (reasons.empty() ? "" : "; ") + problem;
    std::fprintf(stderr, "parlora: no desktop session found: %s\n", reasons.c_str());
    return false;
}

int _RuntimeRun()
{
    auto* qapp = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    g_quitRequested = false;
    // One rule for every way a window goes (code, close box, window manager), kept by the windows themselves.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    Window::setQuitWhenLastGoes(true);
    auto* x11 = qapp->nativeInterface<QNativeInterface::QX11Application>();
    std::unique_ptr<FocusWatch> focusWatch;
    if (x11 && x11->connection())
        focusWatch = std::make_unique<FocusWatch>(x11->connection());
    if (focusWatch && focusWatch->working()) {
        qapp->installNativeEventFilter(focusWatch.get());
    } else {
        QObject::connect(qapp, &QGuiApplication::applicationStateChanged, qapp, [](Qt::ApplicationState state) {
            if (state == Qt::ApplicationActive)
                postActivate();
        });
    }
    QTimer::singleShot(0, qapp, [] {
        Dispatch::post([] {
            if (g_app)
                g_app->Event_Open();
        });
    });
    g_loopRunning = true;
    const int exitCode = QCoreApplication::exec();
    g_loopRunning = false;
    return exitCode;
}

void Quit(int exitCode)
{
    g_quitRequested = true;
    // Queued, so the handler that asked finishes first.
    // Only the running event loop is ended: Qt's exit outside it would end every later nested loop at once.
    QTimer::singleShot(0, QCoreApplication::instance(), [exitCode] {
        if (g_loopRunning || QThread::currentThread()->loopLevel() > 0)
            QCoreApplication::exit(exitCode);
    });
}

bool QuitRequested() { return g_quitRequested; }

void BackgroundTask()
{
    // Painting and socket work go on; program handlers wait in the dispatcher until the running one returns.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 5);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}
