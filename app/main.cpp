#include "Memory.h"
#include "Startup.h"

#include <QApplication>

int main(int argc, char** argv)
{
    Memory::keepLargeBlocksInHeap();
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Parlora"));
    QApplication::setDesktopFileName(QStringLiteral("parlora"));
    return _Main();
}
