#include "Application.h"
#include "Exceptions.h"
#include "Memory.h"
#include "Window.h"

#include <QApplication>
#include <QCoreApplication>
#include <QThread>
#include <QTimer>
#include <cstdio>
#include <deque>
#include <thread>
#include <xcb/xcb.h>

namespace {
int g_handlerDepth = 0;
std::deque<std::function<void()>> g_waiting;
Application* g_app = nullptr;
QString g_appName = QStringLiteral("Parlora");
bool g_quitRequested = false;
bool g_loopRunning = false;
int g_exitCode = 0;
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

bool inHandler() { return g_handlerDepth > 0; }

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

void _RuntimeRegisterAppObject(Application* app) { g_app = app; }
Application* _GetAppObject() { return g_app; }
QString ApplicationNameMBS() { return g_appName; }
void SetApplicationName(const QString& name) { g_appName = name; }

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
    QObject::connect(qapp, &QGuiApplication::applicationStateChanged, qapp, [](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive && g_app && !g_quitRequested)
            Dispatch::post([] {
                if (g_app)
                    g_app->Event_Activate();
            });
    });
    QTimer::singleShot(0, qapp, [] {
        Dispatch::post([] {
            if (g_app)
                g_app->Event_Open();
        });
    });
    if (g_quitRequested)
        return g_exitCode;
    g_loopRunning = true;
    const int exitCode = QCoreApplication::exec();
    g_loopRunning = false;
    return exitCode;
}

void Quit(int exitCode)
{
    g_quitRequested = true;
    g_exitCode = exitCode;
    // Queued, so the handler that asked finishes first.
    // Only the running event loop is ended: Qt's exit outside it would end every later nested loop at once.
    QTimer::singleShot(0, QCoreApplication::instance(), [exitCode] {
        if (g_loopRunning || QThread::currentThread()->loopLevel() > 0)
            QCoreApplication::exit(exitCode);
    });
}

bool QuitRequested() { return g_quitRequested; }
void ForgetQuitRequestForTesting() { g_quitRequested = false; }

void BackgroundTask()
{
    // Painting and socket work go on; program handlers wait in the dispatcher until the running one returns.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 5);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}
