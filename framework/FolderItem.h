#pragma once
#include "Picture.h"
#include <QString>
#include <memory>

class FolderItem;
using FolderItemPtr = std::shared_ptr<FolderItem>; // nullptr stands for nil
class BinaryStream;
using BinaryStreamPtr = std::shared_ptr<BinaryStream>; // nullptr stands for nil

// A file or folder, named by its absolute path.
class FolderItem {
public:
    explicit FolderItem(QString path);
    const QString& NativePath() const { return m_path; }
    QString Name() const;
    FolderItemPtr Parent() const;                  // nil for the root
    FolderItemPtr Child(const QString& name) const; // nil for a name that cannot be a child ("", "..", "a/b")
    bool Exists() const;                            // a symbolic link counts, dangling or not
    bool Directory() const;
    PicturePtr OpenAsPicture() const;               // nil when missing or not a picture

    // Creates the file new, for writing: nil when it cannot be created, LastErrorCode then holds the
    // system's error number (EEXIST when the name is taken, a link included). The file is never reached
    // through a symbolic link, and gets mode 0644 (less the umask): the desktop's handler for it may run
    // under another account, and nobody else can change it. The file type is not used on this platform.
    BinaryStreamPtr CreateBinaryFile(const QString& fileType);
    // Opens the file with the desktop's handler and waits for the opener's word.
    void Launch(bool activate = true);
    // Removes the file (not a folder); LastErrorCode tells the outcome.
    bool Delete();
    // 0 when the last operation on this item succeeded, else an error code.
    int LastErrorCode() const { return m_lastError; }

    // The running executable; tests point it elsewhere.
    static FolderItemPtr ExecutableFile();
    static void SetExecutableFileForTesting(const QString& path); // empty restores the real one

private:
    QString m_path;
    int m_lastError = 0;
};

// A file open for writing. Write and Close report failure: False, with the system's error number in
// LastErrorCode. Writing after Close fails.
class BinaryStream {
public:
    explicit BinaryStream(int fd) : m_fd(fd) {}
    ~BinaryStream();
    BinaryStream(const BinaryStream&) = delete;
    BinaryStream& operator=(const BinaryStream&) = delete;

    bool Write(const QByteArray& data); // all of the bytes, or False
    bool Close();                       // flushed to the disk and closed, or False
    int LastErrorCode() const { return m_lastError; }

private:
    int m_fd;
    int m_lastError = 0;
};

// The system's folders.
namespace SpecialFolder {
// The temporary folder: TMPDIR when set, else /tmp; nil when that is not an existing folder.
FolderItemPtr Temporary();
}

// The "Resources" folder two levels above the executable: <root>/bin/parlora, <root>/Resources.
FolderItemPtr _GetApplicationBundleResources();
