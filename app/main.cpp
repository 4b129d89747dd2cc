#include "Memory.h"
#include "Startup.h"

#include <QApplication>
#include <csignal>

int main(int argc, char** argv)
{
    // A peer that closes its socket (the speech service restarting, the sound server, a web server) must not
    // end the process: writes then fail with EPIPE where they happen.
    std::signal(SIGPIPE, SIG_IGN);
    Memory::keepLargeBlocksInHeap();
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Parlora"));
    QApplication::setDesktopFileName(QStringLiteral("parlora"));
    return _Main();
}
