#include "Startup.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Parlora"));
    QApplication::setDesktopFileName(QStringLiteral("parlora"));
    return _Main();
}
