#include "Application.h"
#include "BuildSettings.h"
#include "FolderItem.h"
#include "Memory.h"
#include "Startup.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char** argv)
{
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
    return _Main();
}
