// Files in the temporary folder: finding the folder, creating a file there safely, writing it, opening it.
#include "FolderItem.h"
#include "Recorders.h"
#include "ScopedEnv.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cerrno>

namespace {

QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    // An unreadable file yields a marker text, so comparing it with the expected bytes fails
    // instead of matching an empty expectation.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

} // namespace

class TemporaryFileTest : public ServicesFixture {
protected:
    void SetUp() override
    {
        ServicesFixture::SetUp();
        ASSERT_TRUE(tmp.isValid());
    }
    QTemporaryDir tmp;
};

TEST_F(TemporaryFileTest, TemporaryFolderFollowsTMPDIR)
{
    use<Platform::FoldersService>(nullptr); // the desktop's own folders
    QFile file(tmp.filePath("file"));
    // A plain file inside the folder, for the case where TMPDIR names a file instead of a folder.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    const QByteArray folder = QFile::encodeName(tmp.path());
    const QByteArray missing = folder + "/missing";
    const QByteArray aFile = folder + "/file";
    const QByteArray empty;
    const struct {
        const QByteArray* tmpdir;
        const char* expected; // nullptr: nil
    } cases[] = {
        {&folder, folder.constData()}, {&missing, nullptr}, {&aFile, nullptr}, {&empty, "/tmp"}, {nullptr, "/tmp"},
    };
    for (const auto& c : cases) {
        // nullopt runs the case with TMPDIR unset, while the empty array runs it with TMPDIR set
        // but empty.
        const ScopedEnv tmpdir("TMPDIR", c.tmpdir ? std::optional<QByteArray>(*c.tmpdir) : std::nullopt);
        const FolderItemPtr temporary = SpecialFolder::Temporary();
        SCOPED_TRACE(c.tmpdir ? c.tmpdir->constData() : "(unset)");
        if (!c.expected) {
            EXPECT_EQ(temporary, nullptr);
            continue;
        }
        ASSERT_NE(temporary, nullptr);
        EXPECT_EQ(temporary->NativePath(), QString::fromLocal8Bit(c.expected));
    }
}

TEST_F(TemporaryFileTest, NewFileIsWrittenByteForByteAndOpenedWithTheDesktop)
{
    const FolderItemPtr item = std::make_shared<FolderItem>(tmp.filePath("install.exe"));
    const BinaryStreamPtr stream = item->CreateBinaryFile(QString());
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(item->LastErrorCode(), 0);
    // Seven bytes including a NUL, CR LF and bytes above 0x7F. Text-mode conversion or stopping at
    // the NUL would show as a mismatch.
    const QByteArray body("MZ\0\r\n\x80\xff", 7);
    EXPECT_TRUE(stream->Write(body));
    EXPECT_TRUE(stream->Close());
    EXPECT_FALSE(stream->Write("more")) << "a closed stream takes nothing";
    EXPECT_EQ(ReadAll(item->NativePath()), body);

    // The recording opener's result becomes LastErrorCode after Launch. Both launches must reach
    // the opener with the item's native path, whatever the result.
    opener->result = 0;
    item->Launch(true);
    EXPECT_EQ(item->LastErrorCode(), 0);
    opener->result = 3;
    item->Launch(true);
    EXPECT_EQ(item->LastErrorCode(), 3);
    EXPECT_EQ(opener->opened, QStringList({item->NativePath(), item->NativePath()}));

    EXPECT_TRUE(item->Delete());
    EXPECT_FALSE(item->Exists());
    // Once the file is gone, a second Delete fails and leaves ENOENT as the error code.
    EXPECT_FALSE(item->Delete());
    EXPECT_EQ(item->LastErrorCode(), ENOENT);
}

TEST_F(TemporaryFileTest, TakenNameIsNeverOpenedOrFollowed)
{
    const QString victim = tmp.filePath("victim");
    QFile v(victim);
    ASSERT_TRUE(v.open(QIODevice::WriteOnly));
    v.write("victim");
    v.close();
    const struct {
        const char* name;
        std::function<void(const QString&)> occupy;
    } cases[] = {
        {"file", [](const QString& p) { QFile f(p); (void)f.open(QIODevice::WriteOnly); f.write("old"); }},
        {"folder", [](const QString& p) { QDir().mkdir(p); }},
        {"link to a file", [&](const QString& p) { QFile::link(victim, p); }},
        {"dangling link", [&](const QString& p) { QFile::link(tmp.filePath("nowhere"), p); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Blanks become dashes, so each case gets its own name in the folder.
        const QString path = tmp.filePath(QString::fromLatin1(c.name).replace(u' ', u'-'));
        c.occupy(path);
        FolderItem item(path);
        // Exists answers true for every occupant, the dangling link included, even though that
        // link points at nothing.
        EXPECT_TRUE(item.Exists());
        EXPECT_EQ(item.CreateBinaryFile(QString()), nullptr);
        // Each occupant makes creation fail with EEXIST, without opening the file or following the
        // link.
        EXPECT_EQ(item.LastErrorCode(), EEXIST);
    }
    // The victim still holds its own bytes, the dangling link's target was never created, and the
    // old file was not overwritten.
    EXPECT_EQ(ReadAll(victim), QByteArray("victim"));
    EXPECT_FALSE(QFileInfo::exists(tmp.filePath("nowhere")));
    EXPECT_EQ(ReadAll(tmp.filePath("file")), QByteArray("old"));
}

TEST_F(TemporaryFileTest, LaunchReportsTheDesktopOpenersWord)
{
    // A recording xdg-open first in PATH, answering with the exit code it is told to.
    ASSERT_TRUE(QDir(tmp.path()).mkdir("bin"));
    const QString log = tmp.filePath("opened.log");
    QFile script(tmp.filePath("bin/xdg-open"));
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    // The script appends its first argument as one line to OPENER_LOG and exits with OPENER_EXIT,
    // or with 0 when that is unset.
    script.write("#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"$OPENER_LOG\"\nexit \"${OPENER_EXIT:-0}\"\n");
    script.close();
    script.setPermissions(script.permissions() | QFile::ExeOwner);
    // The bin folder goes first in PATH, so this script is found before any installed xdg-open.
    const ScopedEnv path("PATH", QFile::encodeName(tmp.filePath("bin")) + ":" + qgetenv("PATH"));
    const ScopedEnv openerLog("OPENER_LOG", QFile::encodeName(log));
    const ScopedEnv openerExit("OPENER_EXIT", QByteArray("0"));
    use<Platform::OpenerService>(nullptr); // the real opener

    // The blank in the name checks that the path reaches the opener as a single argument, which
    // the log comparison at the end proves.
    FolderItem item(tmp.filePath("install 1.exe"));
    item.Launch(true);
    const int started = item.LastErrorCode();
    // The script reads OPENER_EXIT on every run, so changing the variable changes the next
    // launch's exit code.
    qputenv("OPENER_EXIT", "4");
    item.Launch(true);
    const int failed = item.LastErrorCode();
    // PATH now names a folder that does not exist, so no opener can be found.
    qputenv("PATH", QFile::encodeName(tmp.filePath("nowhere")));
    item.Launch(true);
    const int missing = item.LastErrorCode();

    EXPECT_EQ(started, 0);
    EXPECT_EQ(failed, 4);
    EXPECT_NE(missing, 0) << "no opener at all is a failure too";
    // The log holds exactly two lines, because the third launch never ran the script.
    EXPECT_EQ(ReadAll(log), (item.NativePath() + "\n" + item.NativePath() + "\n").toUtf8()) << "the path goes over as one argument";
}
