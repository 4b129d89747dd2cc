#include "Application.h"
#include "Report.h"

#include <QDir>
#include <QLibraryInfo>
#include <QList>
#include <QStringList>
#include <optional>
#include <string>
#include <vector>
#include <wayland-client.h>
#include <xcb/xcb.h>

namespace {

// Why no X display can be used, or nothing when one answers at DISPLAY.
std::optional<std::string> xDisplayProblem()
{
    const QByteArray display = qgetenv("DISPLAY");
    if (display.isEmpty())
        return std::string("DISPLAY is not set");
    xcb_connection_t* connection = xcb_connect(display.constData(), nullptr);
    const bool reached = !xcb_connection_has_error(connection);
    xcb_disconnect(connection);
    if (reached)
        return std::nullopt;
    return "no X display answers at DISPLAY=" + display.toStdString();
}

// Qt's Wayland platform plug-in, looked for where Qt looks: its own plug-in folder and QT_PLUGIN_PATH.
bool waylandPluginInstalled()
{
    QStringList folders = QString::fromLocal8Bit(qgetenv("QT_PLUGIN_PATH")).split(QLatin1Char(':'), Qt::SkipEmptyParts);
    folders << QLibraryInfo::path(QLibraryInfo::PluginsPath);
    for (const QString& folder : folders)
        if (!QDir(folder + QStringLiteral("/platforms")).entryList({QStringLiteral("libqwayland-*.so")}).isEmpty())
            return true;
    return false;
}

// Why no Wayland compositor can be used, or nothing when Qt can be a native client of the one that answers.
std::optional<std::string> waylandProblem()
{
    const QByteArray socket = qgetenv("WAYLAND_DISPLAY");
    const std::string where = socket.isEmpty() ? std::string("the default socket") : "WAYLAND_DISPLAY=" + socket.toStdString();
    // The client library would say so on stderr itself.
    if (!socket.startsWith('/') && qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR"))
        return "no Wayland compositor can be reached at " + where + ": XDG_RUNTIME_DIR is not set";
    wl_display* display = wl_display_connect(nullptr);
    if (!display)
        return "no Wayland compositor answers at " + where;
    wl_display_disconnect(display);
    if (!waylandPluginInstalled())
        return std::string("Qt's Wayland plug-in (qt6-wayland) is not installed");
    return std::nullopt;
}

} // namespace

// Qt aborts when the platform it picks cannot start, so the choice is checked here first: a Wayland compositor
// where the session names one, else an X display. Where the Wayland one cannot be used and an X display
// answers, Qt is sent to the X display (through Xwayland) at once rather than after a warning of its own.
bool DesktopSessionFound()
{
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    const QList<QByteArray> asked = platform.split(';');
    const bool waylandSession = !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
        || qgetenv("XDG_SESSION_TYPE") == "wayland";
    std::vector<std::string> problems;
    if (!platform.isEmpty()) {
        for (const QByteArray& name : asked) {
            const QByteArray key = name.trimmed();
            if (key.isEmpty())
                continue;
            std::optional<std::string> problem;
            if (key.startsWith("wayland"))
                problem = waylandProblem();
            else if (key.startsWith("xcb"))
                problem = xDisplayProblem();
            else
                return true; // another platform (offscreen, VNC...): Qt's to judge
            if (!problem)
                return true;
            problems.push_back(*problem);
        }
    } else {
        if (waylandSession) {
            std::optional<std::string> problem = waylandProblem();
            if (!problem)
                return true;
            problems.push_back(*problem);
        }
        std::optional<std::string> problem = xDisplayProblem();
        if (!problem) {
            if (waylandSession)
                qputenv("QT_QPA_PLATFORM", "xcb");
            return true;
        }
        problems.push_back(*problem);
    }
    std::string reasons;
    for (const std::string& problem : problems)
        reasons += (reasons.empty() ? "" : "; ") + problem;
    Report::say("desktop session", "none found: " + reasons);
    return false;
}

