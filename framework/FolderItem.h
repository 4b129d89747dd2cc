#pragma once
#include "Picture.h"
#include "Async.h"
#include <QString>
#include <QByteArray>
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

    // The running executable (where the platform's folders service says it is); nil when unknown.
    static FolderItemPtr ExecutableFile();

private:
    friend class StagedBinaryFile;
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

// Bytes written in the background, flushed to the disk, to a file without a name in a folder, while the caller
// goes on with other work. The file gets a name only through Publish; one never published is gone with this
// object, leaving nothing in the folder.
class StagedBinaryFile {
public:
    // Starts the writer. Nil when the folder is nil or its file system keeps no files without a name: the caller
    // then writes the usual way.
    static std::unique_ptr<StagedBinaryFile> Start(const FolderItemPtr& folder, const QByteArray& data);
    // An empty file, for bytes that come in pieces (Append, on the caller's thread); nil as for Start.
    static std::unique_ptr<StagedBinaryFile> Open(const FolderItemPtr& folder);
    // Writes the bytes at the end; false once a write has failed (then nothing more is written, and Publish
    // reports that failure).
    bool Append(const QByteArray& bytes);
    ~StagedBinaryFile(); // waits for the writer
    StagedBinaryFile(const StagedBinaryFile&) = delete;
    StagedBinaryFile& operator=(const StagedBinaryFile&) = delete;

    // Waits for the writer, then gives the file the item's path, in the same folder. False, with the item's
    // LastErrorCode set, when the bytes could not be written or the name is taken (EEXIST, a link included);
    // after a taken name another item can be tried. Like CreateBinaryFile, never follows a link.
    bool Publish(FolderItem& item);

private:
    StagedBinaryFile(int fd, QByteArray data);
    explicit StagedBinaryFile(int fd) : m_fd(fd), m_appended(true) {}
    static int openUnnamed(const FolderItemPtr& folder); // -1 when there can be no file without a name there
    void finishWriting();

    int m_fd;
    QByteArray m_data; // shared with the caller's bytes, not copied
    Async::OffUiJob m_writer; // joined, never waited for with the windows painting: it waits on no other program
    int m_writeError = 0;
    bool m_published = false;
    bool m_appended = false; // written by Append: flushed to the disk by Publish
};

// The system's folders.
namespace SpecialFolder {
// The temporary folder the platform's folders service names (TMPDIR when set, else /tmp); nil when that is not
// an existing folder.
FolderItemPtr Temporary();
}

// The "Resources" folder two levels above the executable: <root>/bin/parlora, <root>/Resources.
FolderItemPtr _GetApplicationBundleResources();
