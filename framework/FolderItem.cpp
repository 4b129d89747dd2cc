#include "FolderItem.h"
#include "Services.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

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

BinaryStreamPtr FolderItem::CreateBinaryFile(const QString&)
{
    // The temporary folder is shared: the name is claimed here or not at all, and a link someone else put
    // under it is never followed.
    const int fd = ::open(QFile::encodeName(m_path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        m_lastError = errno;
        return nullptr;
    }
    m_lastError = 0;
    return std::make_shared<BinaryStream>(fd);
}

void FolderItem::Launch(bool)
{
    m_lastError = Platform::opener().open(m_path);
}

bool FolderItem::Delete()
{
    m_lastError = ::unlink(QFile::encodeName(m_path).constData()) == 0 ? 0 : errno;
    return m_lastError == 0;
}

BinaryStream::~BinaryStream()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool BinaryStream::Write(const QByteArray& data)
{
    if (m_fd < 0) {
        m_lastError = EBADF;
        return false;
    }
    const char* at = data.constData();
    qsizetype left = data.size();
    while (left > 0) {
        const ssize_t written = ::write(m_fd, at, size_t(left));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            m_lastError = errno;
            return false;
        }
        at += written;
        left -= written;
    }
    m_lastError = 0;
    return true;
}

bool BinaryStream::Close()
{
    if (m_fd < 0) {
        m_lastError = EBADF;
        return false;
    }
    // A full disk may only show when the data goes out, so the file is flushed before it counts as written.
    int error = ::fsync(m_fd) == 0 ? 0 : errno;
    if (::close(m_fd) != 0 && error == 0)
        error = errno;
    m_fd = -1;
    m_lastError = error;
    return error == 0;
}

namespace {

// Every byte, or the system's error number.
int writeAll(int fd, const char* at, qsizetype left)
{
    while (left > 0) {
        const ssize_t written = ::write(fd, at, size_t(left));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        at += written;
        left -= written;
    }
    return 0;
}

QByteArray fdPath(int fd) { return "/proc/self/fd/" + QByteArray::number(fd); }
} // namespace

int StagedBinaryFile::openUnnamed(const FolderItemPtr& folder)
{
    if (!folder || !Platform::folders().stagesUnnamedFiles())
        return -1;
    const int fd = ::open(QFile::encodeName(folder->NativePath()).constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
    if (fd < 0)
        return -1;
    // Naming it later goes through the process's view of its open files.
    if (::access(fdPath(fd).constData(), F_OK) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::unique_ptr<StagedBinaryFile> StagedBinaryFile::Start(const FolderItemPtr& folder, const QByteArray& data)
{
    const int fd = openUnnamed(folder);
    return fd < 0 ? nullptr : std::unique_ptr<StagedBinaryFile>(new StagedBinaryFile(fd, data));
}

std::unique_ptr<StagedBinaryFile> StagedBinaryFile::Open(const FolderItemPtr& folder)
{
    const int fd = openUnnamed(folder);
    return fd < 0 ? nullptr : std::unique_ptr<StagedBinaryFile>(new StagedBinaryFile(fd));
}

bool StagedBinaryFile::Append(const QByteArray& bytes)
{
    if (!m_appended || m_fd < 0 || m_published) {
        m_writeError = m_writeError != 0 ? m_writeError : EBADF;
        return false;
    }
    if (m_writeError == 0)
        m_writeError = writeAll(m_fd, bytes.constData(), bytes.size());
    return m_writeError == 0;
}

StagedBinaryFile::StagedBinaryFile(int fd, QByteArray data) : m_fd(fd), m_data(std::move(data))
{
    // The writer touches only the descriptor, the shared bytes and its own result.
    m_writer.start([this]() -> std::function<void()> {
        int error = writeAll(m_fd, m_data.constData(), m_data.size());
        // A full disk may only show when the data goes out, so the file is flushed before it counts as written.
        if (error == 0 && ::fsync(m_fd) != 0)
            error = errno;
        m_writeError = error;
        return nullptr;
    });
}

StagedBinaryFile::~StagedBinaryFile()
{
    finishWriting();
    if (m_fd >= 0)
        ::close(m_fd);
}

void StagedBinaryFile::finishWriting()
{
    m_writer.join();
}

bool StagedBinaryFile::Publish(FolderItem& item)
{
    finishWriting();
    // A full disk may only show when the data goes out, so the file is flushed before it counts as written.
    if (m_appended && m_writeError == 0 && !m_published && m_fd >= 0 && ::fsync(m_fd) != 0)
        m_writeError = errno;
    if (m_writeError != 0 || m_published || m_fd < 0) {
        item.m_lastError = m_writeError != 0 ? m_writeError : EBADF;
        return false;
    }
    // The new name is never followed: a link already there makes it EEXIST.
    const QByteArray target = QFile::encodeName(item.NativePath());
    if (::linkat(AT_FDCWD, fdPath(m_fd).constData(), AT_FDCWD, target.constData(), AT_SYMLINK_FOLLOW) != 0) {
        item.m_lastError = errno;
        return false;
    }
    m_published = true;
    int error = ::close(m_fd) == 0 ? 0 : errno;
    m_fd = -1;
    if (error != 0)
        ::unlink(target.constData()); // a file that may be incomplete is never left under the name
    item.m_lastError = error;
    return error == 0;
}

FolderItemPtr SpecialFolder::Temporary()
{
    const QFileInfo info(Platform::folders().temporaryFolder());
    if (!info.isDir())
        return nullptr;
    return std::make_shared<FolderItem>(info.absoluteFilePath());
}

FolderItemPtr FolderItem::ExecutableFile()
{
    const QString path = Platform::folders().executableFile();
    return path.isEmpty() ? nullptr : std::make_shared<FolderItem>(path);
}

FolderItemPtr _GetApplicationBundleResources()
{
    const auto executable = FolderItem::ExecutableFile();
    if (!executable)
        return nullptr;
    const auto folder = executable->Parent();
    const auto root = folder ? folder->Parent() : nullptr;
    return root ? root->Child(QStringLiteral("Resources")) : nullptr;
}
