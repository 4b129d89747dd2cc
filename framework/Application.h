#pragma once
#include "FolderItem.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <functional>

class MenuBar;

// Program handlers run one at a time on the event-loop thread. An event that arrives while a handler
// runs (activation, a click, a menu command, a socket event) waits, in order, until it returns.
// Change events raised by an assignment inside a handler run at once: they do not come through here.
namespace Dispatch {
void post(std::function<void()> handler);
// The uncaught-exception handling: the exception's class and message go to stderr and the application goes on.
void reportUncaught(const std::exception& error);
void reportUnknownUncaught();
// Runs handler at once, reporting what escapes it as uncaught.
void runGuarded(const std::function<void()>& handler);
}

// The application object the framework raises its events on.
class Application : public QObject {
    Q_OBJECT
public:
    Application();
    ~Application() override;

    virtual void Event_Open() {}
    virtual void Event_Activate() {}

    // Menu command routing by item name (the program binds its handlers here).
    void _AddMenuHandler(const QString& itemName, std::function<bool()> handler);
    bool handleMenuCommand(const QString& itemName); // False when no handler took it
    bool hasMenuHandler(const QString& itemName) const { return m_menuHandlers.contains(itemName); }

    void setMenuBar(MenuBar* bar) { m_menuBar = bar; }
    MenuBar* menuBar() const { return m_menuBar; }

    // Version numbers and the name of the running application.
    int MajorVersion = 0;
    int MinorVersion = 0;
    QString ShortVersion;
    // The running program's file (nil when unknown).
    FolderItemPtr ExecutableFile() const;

private:
    QHash<QString, std::function<bool()>> m_menuHandlers;
    MenuBar* m_menuBar = nullptr;
};

// Whether the desktop session the window system back end needs can be reached (on X11: the display DISPLAY
// names answers). When it cannot, one line on stderr says so. Other window systems are left to find their own.
bool DesktopSessionFound();

// Makes app the application object; a newly registered object starts with no quit asked for.
void _RuntimeRegisterAppObject(Application* app);
Application* _GetAppObject();
QString ApplicationNameMBS();

// Starts delivering Open (once) and Activate (each time the application comes to the front) to the
// registered application object, then runs the event loop until Quit. Returns the exit code.
int _RuntimeRun();

// Ends the event loop after the current handler returns.
void Quit(int exitCode = 0);
bool QuitRequested(); // since the application object was registered

// The yield point loops pass at each turn: lets the window system paint, runs no program handler.
void BackgroundTask();
