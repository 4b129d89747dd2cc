#include "Application.h"
#include "Clipboard.h"
#include "Exceptions.h"
#include "FolderItem.h"
#include "Memory.h"
#include "Report.h"
#include "Services.h"
#include "Window.h"
#include "desktop/X11FocusWatch.h"

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QCoreApplication>
#include <QThread>
#include <QTimer>
#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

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

} // namespace

namespace Dispatch {

void reportUncaught(const std::exception& error)
{
    const auto* runtime = dynamic_cast<const RuntimeException*>(&error);
    Report::say("uncaught exception", runtime ? std::string(runtime->ClassName()) + ": " + error.what() : std::string(error.what()));
}

void reportUnknownUncaught() { Report::say("uncaught exception", "unknown type"); }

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

FolderItemPtr Application::ExecutableFile() const { return FolderItem::ExecutableFile(); }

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

int _RuntimeRun()
{
    auto* qapp = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    g_quitRequested = false;
    // One rule for every way a window goes (code, close box, window manager), kept by the windows themselves.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    Window::setQuitWhenLastGoes(true);
    const std::unique_ptr<QAbstractNativeEventFilter> focusWatch = Platform::startX11FocusWatch(postActivate);
    if (focusWatch) {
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
