#include "FolderItem.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace {
QString g_executableOverride;
}

FolderItem::FolderItem(QString path) : m_path(QDir::cleanPath(std::move(path))) {}

QString FolderItem::Name() const { return QFileInfo(m_path).fileName(); }

FolderItemPtr FolderItem::Parent() const
{
    if (m_path == QStringLiteral("/") || m_path.isEmpty())
        return nullptr;
    return std::make_shared<FolderItem>(QFileInfo(m_path).absolutePath());
}

FolderItemPtr FolderItem::Child(const QString& name) const
{
    if (name.isEmpty() || name == QStringLiteral(".") || name == QStringLiteral("..") || name.contains(u'/')
        || name.contains(QChar(0)))
        return nullptr;
    return std::make_shared<FolderItem>(m_path + u'/' + name);
}

bool FolderItem::Exists() const
{
    const QFileInfo info(m_path);
    return info.exists() || info.isSymLink();
}

bool FolderItem::Directory() const { return QFileInfo(m_path).isDir(); }

PicturePtr FolderItem::OpenAsPicture() const
{
    QImage image;
    if (!QFileInfo(m_path).isFile() || !image.load(m_path))
        return nullptr;
    return std::make_shared<Picture>(std::move(image));
}

FolderItemPtr FolderItem::ExecutableFile()
{
    if (!g_executableOverride.isEmpty())
        return std::make_shared<FolderItem>(g_executableOverride);
    const QString path = QCoreApplication::applicationFilePath();
    return path.isEmpty() ? nullptr : std::make_shared<FolderItem>(path);
}

void FolderItem::SetExecutableFileForTesting(const QString& path) { g_executableOverride = path; }

FolderItemPtr _GetApplicationBundleResources()
{
    const auto executable = FolderItem::ExecutableFile();
    if (!executable)
        return nullptr;
    const auto folder = executable->Parent();
    const auto root = folder ? folder->Parent() : nullptr;
    return root ? root->Child(QStringLiteral("Resources")) : nullptr;
}
