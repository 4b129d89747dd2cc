#include "Services.h"

#include <QCoreApplication>
#include <QDir>

namespace {
// The folders as this machine's user session names them.
class DesktopFolders : public Platform::FoldersService {
public:
    QString executableFile() override { return QCoreApplication::applicationFilePath(); }
    QString configFolder() override
    {
        // The XDG rule: a relative or empty XDG_CONFIG_HOME is ignored.
        const QString xdg = qEnvironmentVariable("XDG_CONFIG_HOME");
        if (!xdg.isEmpty() && QDir::isAbsolutePath(xdg))
            return xdg;
        return QDir::homePath() + QStringLiteral("/.config");
    }
    QString temporaryFolder() override
    {
        const QString path = qEnvironmentVariable("TMPDIR");
        return path.isEmpty() ? QStringLiteral("/tmp") : path;
    }
    bool stagesUnnamedFiles() override { return true; } // Start still falls back where the folder has none
};
} // namespace

Platform::FoldersService* Platform::createDesktopFoldersService() { return new DesktopFolders; }

