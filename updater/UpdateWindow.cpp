// Stand-in until the update window lands.
#include "UpdateWindow.h"
namespace parlora {
UpdateWindow::UpdateWindow() : Window(QStringLiteral("UpdateWindow.UpdateWindow")) {}
void UpdateWindow::Init(const QString&, const QString&, const QString&, qint32, const QString&) {}
}
parlora::UpdateWindow* UpdateWindow()
{
    if (Window* open = Window::_GetImplicitWindow(QStringLiteral("UpdateWindow.UpdateWindow")))
        return static_cast<parlora::UpdateWindow*>(open);
    auto* window = new parlora::UpdateWindow;
    window->Constructor();
    return window;
}
