#include "Application.h"
#include "Clipboard.h"
#include "Exceptions.h"
#include "Memory.h"
#include "Services.h"
#include "Window.h"

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QCoreApplication>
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
#include <utility>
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
            returned();
            return;
        }
        // Gone to another program's window, or (when a window of ours closed) nowhere yet, or to another of
        // ours; or it is back already, and the events that follow tell from where.
        const xcb_window_t holder = focusHolder();
        if (holder == focus->event)
            m_bounce = holder;
        else if (holder != XCB_NONE && holder != XCB_INPUT_FOCUS_POINTER_ROOT && !isRoot(holder) && !isOurs(holder))
            m_away = true;
    }

    uint32_t m_ourBase = 0, m_ourMask = 0; // the ids of the windows Qt's connection makes
    xcb_connection_t* m_connection = nullptr;
    int m_stop[2] = {-1, -1};
    std::thread m_thread;
    std::mutex m_mutex;
    bool m_away = true; // the first focus Parlora gets is its first activation
    xcb_window_t m_bounce = XCB_WINDOW_NONE;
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

bool DesktopSessionFound()
{
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (!platform.isEmpty() && !platform.startsWith("xcb"))
        return true;
    if (platform.isEmpty() && !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        return true;
    const QByteArray display = qgetenv("DISPLAY");
    if (display.isEmpty()) {
        std::fprintf(stderr, "parlora: no desktop session found: DISPLAY is not set\n");
        return false;
    }
    xcb_connection_t* connection = xcb_connect(display.constData(), nullptr);
    const bool reached = !xcb_connection_has_error(connection);
    xcb_disconnect(connection);
    if (!reached)
        std::fprintf(stderr, "parlora: no desktop session found: no X display answers at DISPLAY=%s\n", display.constData());
    return reached;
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
