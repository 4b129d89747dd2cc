#include "Services.h"

#include <QClipboard>
#include <QGuiApplication>

namespace Platform {
namespace {
// Qt's clipboard: where no owner can be asked on a connection of our own (another platform, no X connection).
class QtClipboard : public ClipboardService {
public:
    QString text() override { return QGuiApplication::clipboard()->text(QClipboard::Clipboard); }
    std::optional<QString> readSelection() override
    {
        return QGuiApplication::clipboard()->text(QClipboard::Selection);
    }
};

} // namespace

ClipboardService* createDesktopClipboardService()
{
    if (QGuiApplication::platformName() == QLatin1String("xcb"))
        return createX11ClipboardService();
    if (QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
        return createWaylandClipboardService();
    return new QtClipboard;
}

} // namespace Platform
