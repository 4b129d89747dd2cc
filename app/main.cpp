#include "Application.h"
#include "BuildSettings.h"
#include "FolderItem.h"
#include "Memory.h"
#include "desktop/QuitOnSignals.h"
#include "Startup.h"

#include <QApplication>
#include <QIcon>
#include <csignal>

int main(int argc, char** argv)
{
    // A peer that closes its socket (the speech service restarting, the sound server, a web server) must not
    // end the process: writes then fail with EPIPE where they happen.
    std::signal(SIGPIPE, SIG_IGN);
    Memory::keepLargeBlocksInHeap();
    if (!DesktopSessionFound())
        return 1;
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Parlora"));
    // The installed desktop entry's name: the Wayland app id. On X11 the window class is "Parlora".
    QApplication::setDesktopFileName(QStringLiteral(PARLORA_APP_ID));
    // Every window's icon is the product picture, read when a window first shows it.
    if (const FolderItemPtr resources = _GetApplicationBundleResources())
        QApplication::setWindowIcon(QIcon(resources->Child(QStringLiteral("Parlora100x100.png"))->NativePath()));
    QuitOnSignals quitOnSignals;
    const int exitCode = _Main();
    // Ended by a signal: everything is released by now, and the process ends by that signal.
    if (const int signal = quitOnSignals.finish())
        QuitOnSignals::endBy(signal);
    return exitCode;
}
