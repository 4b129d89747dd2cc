#include "Application.h"
#include "Memory.h"
#include "Startup.h"

#include <QApplication>

int main(int argc, char** argv)
{
    Memory::keepLargeBlocksInHeap();
    if (!DesktopSessionFound())
        return 1;
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Parlora"));
    QApplication::setDesktopFileName(QStringLiteral("parlora"));
    return _Main();
}
