// The update window: the offer, the download with its progress, and what happens to the body that arrives.
#include "DesktopServices.h"
#include "ProxyDiscovery.h"
#include "Recorders.h"
#include "ScopedEnv.h"
#include "StoredState.h"
#include "UpdateWindow.h"
#include "LocalHttpServer.h"
#include "UpdaterTestSupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QMainWindow>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/resource.h>

namespace {

// The class name that TearDown passes to Window::_GetImplicitWindow to find an update window a
// test left open.
const QString kWindowClass = QStringLiteral("UpdateWindow.UpdateWindow");
// The version that offers make unless a test names another. SetUp also stores it as the last
// update version, so a test can see whether a failure clears it.
const QString kNewVersion = QStringLiteral("2.0");

// Gives the lowercase hex digest. Tests upper-case it where they check that case is ignored.
QString Md5(const QByteArray& data) { return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex()); }

QByteArray InstallerBytes(int size)
{
    QByteArray bytes(size, '\0');
    // Every byte value can occur. Each call gives a different body, so each test keeps one body
    // and computes its digest from that same array.
    for (int i = 0; i < size; ++i)
        bytes[i] = char(QRandomGenerator::global()->bounded(256));
    bytes.replace(0, 4, "MZ\r\n"); // line ends and NULs must come through untouched
    return bytes;
}

bool WriteFile(const QString& path, const QByteArray& content)
{
    QFile f(path);
    // True only when the file opened and every byte was written; a short write counts as a
    // failure.
    return f.open(QIODevice::WriteOnly) && f.write(content) == content.size();
}

QStringList Entries(const QString& folder)
{
    // Hidden and system entries are listed too, sorted by name, so a leftover partial file cannot
    // escape an emptiness check.
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System | QDir::Hidden, QDir::Name);
}

} // namespace

class UpdateWindowTest : public ServicesFixture {
protected:
    void SetUp() override
    {
        ServicesFixture::SetUp();
        ASSERT_TRUE(tmp.isValid());
        // The installer is saved in the platform's temporary folder, which now points at this
        // test's own folder.
        folders->temporary = tmp.path();
        // A download that never ends unless the test delivers its body.
        server.answer(QStringLiteral("/stalled.exe"), {QByteArray(100, 'x'), "application/octet-stream", 1, 0, 0});
        UpdaterEngine::setLastUpdateVersion(kNewVersion);
    }

    void TearDown() override
    {
        // The socket of a window left open is closed before the window itself, so no transfer
        // carries on into the next test.
        if (Window* open = Window::_GetImplicitWindow(kWindowClass)) {
            auto* w = static_cast<parlora::UpdateWindow*>(open);
            w->sock()->Close();
            w->Close();
        }
        RunUntilExit(10); // lets closed windows go and clears an exit request left behind
    }

    void setTemporaryFolder(const QString& path) { folders->temporary = path; }

    // An offer, as the feed reader makes it.
    parlora::UpdateWindow* Offer(qint32 length, const QString& checksum, const QString& notesURL = {},
                                 const QString& version = kNewVersion)
    {
        // ::UpdateWindow() returns the one open update window, so a second Offer re-initialises
        // the same window.
        parlora::UpdateWindow* w = ::UpdateWindow();
        // Every offer points its download at the stalled URL, so a body comes in only through
        // Deliver.
        w->Init(version, notesURL, server.url(QStringLiteral("/stalled.exe")), length, checksum);
        return w;
    }

    void PressInstall(parlora::UpdateWindow* w)
    {
        // Calls the button's action handler directly, without a simulated click.
        w->InstallButton_Action(w->control<PushButton>(QStringLiteral("InstallButton")).data());
    }

    // The body as the socket hands it over: its request is over by then.
    static void Deliver(parlora::UpdateWindow* w, const QByteArray& body)
    {
        // The socket is closed first, so the body arrives with no request running, as it would
        // after a finished download.
        w->sock()->Close();
        w->sock_PageReceived(w->sock().data(), QStringLiteral("http://127.0.0.1/install.exe"), 200, {}, body);
    }

    static void ExpectDownloadingState(parlora::UpdateWindow* w)
    {
        // This is the state after Install is pressed: the window stays open, Install is disabled
        // with its downloading caption, and the bar shows. The failure tests expect the window to
        // remain this way.
        const auto install = w->control<PushButton>(QStringLiteral("InstallButton"));
        EXPECT_TRUE(w->isOpen());
        EXPECT_FALSE(install->Enabled());
        EXPECT_EQ(install->Caption(), QStringLiteral("Downloading..."));
        EXPECT_TRUE(w->control<ProgressBar>(QStringLiteral("bar"))->Visible());
    }

    QTemporaryDir tmp;
    LocalHttpServer server;
};

TEST_F(UpdateWindowTest, IsBuiltHiddenWithItsCaptionsAndLayout)
{
    parlora::UpdateWindow* w = ::UpdateWindow();
    // While the window exists, a second call gives the same window instead of building another.
    EXPECT_EQ(::UpdateWindow(), w) << "one update window at a time";
    EXPECT_EQ(w->Title(), QStringLiteral("Update found"));
    EXPECT_EQ(w->Width(), 600);
    EXPECT_EQ(w->Height(), 400);
    EXPECT_FALSE(w->Visible());
    EXPECT_EQ(w->ControlCount(), 6);

    // The % is a placeholder that Init fills with the offered version, as the next test shows.
    EXPECT_EQ(w->control<StaticText>(QStringLiteral("StaticText1"))->Text(), QStringLiteral("An Update was found: %"));
    const auto install = w->control<PushButton>(QStringLiteral("InstallButton"));
    const auto cancel = w->control<PushButton>(QStringLiteral("CancelButton"));
    const auto bar = w->control<ProgressBar>(QStringLiteral("bar"));
    EXPECT_EQ(install->Caption(), QStringLiteral("Install"));
    EXPECT_TRUE(install->Enabled());
    EXPECT_TRUE(install->Default());
    EXPECT_EQ(cancel->Caption(), QStringLiteral("Cancel"));
    EXPECT_TRUE(cancel->Cancel());
    EXPECT_FALSE(bar->Visible());
    EXPECT_EQ(bar->Value(), 0);
    EXPECT_EQ(bar->Maximum(), 100);
    EXPECT_FALSE(w->sock().isNil());

    // The buttons follow the bottom-right corner; the line, the page and the bar stay put.
    w->setWidth(700);
    w->setHeight(500);
    // The window grew by 100 in each direction and each button moved with the bottom-right corner.
    // The web view and the bar kept their place and size.
    EXPECT_EQ(QPoint(install->Left(), install->Top()), QPoint(576, 460));
    EXPECT_EQ(QPoint(cancel->Left(), cancel->Top()), QPoint(460, 460));
    const auto web = w->control<HTMLViewer>(QStringLiteral("web"));
    EXPECT_EQ(QRect(web->Left(), web->Top(), web->Width(), web->Height()), QRect(20, 46, 560, 302));
    EXPECT_EQ(QPoint(bar->Left(), bar->Top()), QPoint(20, 360));

    // The viewer leaves every Edit command to the next handler.
    for (const char* item : {"EditClear", "EditCopy", "EditCut", "EditPaste", "EditSelectAll"}) {
        // The viewer names a handler for every Edit item but returns false, which passes the
        // command on.
        EXPECT_TRUE(web->hasMenuHandler(QString::fromLatin1(item))) << item;
        EXPECT_FALSE(web->handleMenuCommand(QString::fromLatin1(item))) << item;
    }
}

TEST_F(UpdateWindowTest, ASecondOfferDuringTheDownloadLeavesTheDownloadAlone)
{
    const QByteArray body = "0123456789";
    parlora::UpdateWindow* w = Offer(body.size(), Md5(body));
    EXPECT_TRUE(w->Visible());
    EXPECT_EQ(w->control<StaticText>(QStringLiteral("StaticText1"))->Text(), QStringLiteral("An Update was found: 2.0"));
    EXPECT_EQ(w->control<HTMLViewer>(QStringLiteral("web"))->URL(), QString()) << "an empty notes URL is still loaded";

    PressInstall(w);
    ExpectDownloadingState(w);

    // A manual check offers another version while the first one downloads: the window stays as it is.
    parlora::UpdateWindow* again = Offer(3, Md5("abc"), QStringLiteral("http://127.0.0.1:9/notes.html"), QStringLiteral("2.1"));
    EXPECT_EQ(again, w);
    EXPECT_TRUE(w->Visible());
    EXPECT_EQ(w->control<StaticText>(QStringLiteral("StaticText1"))->Text(), QStringLiteral("An Update was found: 2.0"));
    EXPECT_EQ(w->control<HTMLViewer>(QStringLiteral("web"))->URL(), QString());
    ExpectDownloadingState(w);

    // The body is checked against the offer it was started for.
    Deliver(w, body);
    // No message and one open of install.exe show that the 10-byte body was checked against the
    // first offer, not the 3-byte offer for 2.1.
    EXPECT_EQ(messages->shown, QStringList());
    EXPECT_EQ(opener->opened, QStringList{tmp.filePath(QStringLiteral("install.exe"))});
    // RunUntilExit gives 0 once the application asks to quit after opening the installer. The
    // other tests read -1 as no quit request within the wait.
    EXPECT_EQ(RunUntilExit(2000), 0);
}

TEST_F(UpdateWindowTest, AnOfferAfterAFailedDownloadReplacesTheOfferButNotTheState)
{
    parlora::UpdateWindow* w = Offer(10, Md5("0123456789"));
    PressInstall(w);
    // "short" has 5 bytes against the announced 10.
    Deliver(w, "short"); // ends the download with the length message
    messages->shown.clear();

    // After a failed download the next offer replaces the caption and the notes URL, while the
    // buttons and bar stay in the downloading state.
    Offer(3, Md5("abc"), QStringLiteral("http://127.0.0.1:9/notes.html"), QStringLiteral("2.1"));
    EXPECT_EQ(w->control<StaticText>(QStringLiteral("StaticText1"))->Text(), QStringLiteral("An Update was found: 2.1"));
    EXPECT_EQ(w->control<HTMLViewer>(QStringLiteral("web"))->URL(), QStringLiteral("http://127.0.0.1:9/notes.html"));
    ExpectDownloadingState(w);
}

TEST_F(UpdateWindowTest, DigestIsComparedWithoutRegardToCase)
{
    const QByteArray body = InstallerBytes(700);
    struct Case {
        const char* name;
        QString checksum;
        bool accepted;
    };
    const Case cases[] = {
        {"lower case", Md5(body), true},
        {"upper case, as Windows tools print it", Md5(body).toUpper(), true},
        {"another body's digest in upper case", Md5(body + "!").toUpper(), false},
        {"the digest with a blank after it", Md5(body) + u' ', false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        messages->shown.clear();
        opener->opened.clear();
        // Each case saves into its own folder, so an install.exe left by an earlier case cannot
        // push the next save to install1.exe.
        const QString folder = tmp.filePath(QString::fromLatin1(c.name).replace(u' ', u'-'));
        ASSERT_TRUE(QDir().mkpath(folder));
        setTemporaryFolder(folder);
        // The body is delivered without pressing Install, so only the digest comparison decides
        // the outcome.
        Deliver(Offer(body.size(), c.checksum), body);
        EXPECT_EQ(opener->opened.size(), c.accepted ? 1 : 0);
        // Case is ignored but a trailing blank is not, so the digest with a blank after it is
        // rejected like a wrong one.
        EXPECT_EQ(messages->shown,
                  c.accepted ? QStringList() : QStringList{"Failed to download file. The file does not match the checksum."});
        // Only an accepted body makes the application quit, so a rejected one is waited on only
        // briefly.
        EXPECT_EQ(RunUntilExit(c.accepted ? 2000 : 20), c.accepted ? 0 : -1);
    }
}

TEST_F(UpdateWindowTest, CheckedInstallerIsSavedOpenedAndTheApplicationQuits)
{
    const QByteArray body = InstallerBytes(4096);
    parlora::UpdateWindow* w = Offer(body.size(), Md5(body));
    PressInstall(w);
    Deliver(w, body);

    const QString saved = tmp.filePath(QStringLiteral("install.exe"));
    QFile file(saved);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), body);
    // The saved installer must not be writable by other users.
    EXPECT_FALSE(file.permissions() & QFile::WriteOther) << "nobody else may change the installer";
    EXPECT_EQ(opener->opened, QStringList{saved});
    EXPECT_EQ(messages->shown, QStringList());
    // A successful install keeps the stored last update version. Write failures in a later test
    // clear it.
    EXPECT_EQ(UpdaterEngine::LastUpdateVersion(), kNewVersion);
    EXPECT_EQ(RunUntilExit(2000), 0);
}

TEST_F(UpdateWindowTest, InstallerTakesTheFirstFreeNameOfTheSeries)
{
    struct Case {
        const char* name;
        std::function<void(const QString& folder)> occupy;
        const char* savedAs;
    };
    // A folder outside each case's temporary folder, holding the link targets.
    const QString outside = tmp.filePath(QStringLiteral("elsewhere"));
    const Case cases[] = {
        {"a file", [](const QString& f) { WriteFile(f + "/install.exe", "old"); }, "install1.exe"},
        {"a folder", [](const QString& f) { QDir(f).mkdir("install.exe"); }, "install1.exe"},
        {"a dangling link", [&](const QString& f) { QFile::link(outside + "/missing", f + "/install.exe"); }, "install1.exe"},
        {"a link to another file", [&](const QString& f) { QFile::link(outside + "/victim", f + "/install.exe"); }, "install1.exe"},
        {"a file and a folder",
         [](const QString& f) {
             WriteFile(f + "/install.exe", "old");
             // With install.exe taken by a file and install1.exe by a folder, the series goes on
             // to install2.exe.
             QDir(f).mkdir("install1.exe");
         },
         "install2.exe"},
    };
    ASSERT_TRUE(QDir().mkpath(outside));
    ASSERT_TRUE(WriteFile(outside + "/victim", "victim"));
    const QByteArray body = InstallerBytes(512);
    // Written while the digest is computed, and where the file system cannot do that, written afterwards.
    for (const bool staged : {true, false})
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (staged ? "" : ", written after the check"));
        // When unnamedFiles is set, the folder service says the folder can hold unnamed files, and
        // the body is written while its digest is computed. When it is unset, the body is written
        // after the check.
        folders->unnamedFiles = staged;
        // The "-after" suffix gives the second pass its own fresh folders, since the first pass
        // leaves its saved files behind.
        const QString folder = tmp.filePath(QString::fromLatin1(c.name).replace(u' ', u'-') + (staged ? "" : "-after"));
        ASSERT_TRUE(QDir().mkpath(folder));
        c.occupy(folder);
        setTemporaryFolder(folder);
        opener->opened.clear();

        Deliver(Offer(body.size(), Md5(body)), body);

        const QString saved = folder + u'/' + QString::fromLatin1(c.savedAs);
        QFile file(saved);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), body);
        EXPECT_EQ(opener->opened, QStringList{saved});
        EXPECT_EQ(RunUntilExit(2000), 0);
    }
    // The dangling link's target was never created, so saving did not write through the link.
    EXPECT_FALSE(QFileInfo::exists(outside + "/missing")) << "a link in the temporary folder is never followed";
    QFile victim(outside + "/victim");
    ASSERT_TRUE(victim.open(QIODevice::ReadOnly));
    EXPECT_EQ(victim.readAll(), QByteArray("victim"));
}

TEST_F(UpdateWindowTest, FailedBodyOrFileShowsItsMessageAndKeepsTheWindow)
{
    const QString wrongLength = QStringLiteral("Failed to download file. We got less bytes than we should.");
    const QString wrongDigest = QStringLiteral("Failed to download file. The file does not match the checksum.");
    // The trailing blank is part of the expected message.
    const QString cannotWrite = QStringLiteral("Failed to write the updater to disc. No update was installed. ");
    const QString noDigest = QStringLiteral("Failed to download file. The update names no checksum, and a file that cannot be checked is not installed.");
    enum class Digest { Right, Wrong, Empty };
    enum class Folder { Fresh, Missing, UnderAFile, RefusesFiles, TooSmallForTheFile };
    struct Case {
        const char* name;
        int lengthDelta; // announced length minus the body's
        Digest digest;
        Folder folder;
        int openerResult;
        QString message;
        // Length and digest failures keep the stored version. Write failures clear it, and so does
        // the network error in a later test.
        bool lastVersionKept;
        bool fileKept;
    };
    const Case cases[] = {
        {"one byte short", +1, Digest::Right, Folder::Fresh, 0, wrongLength, true, false},
        {"one byte long", -1, Digest::Right, Folder::Fresh, 0, wrongLength, true, false},
        {"wrong digest", 0, Digest::Wrong, Folder::Fresh, 0, wrongDigest, true, false},
        {"no digest to check", 0, Digest::Empty, Folder::Fresh, 0, noDigest, true, false},
        {"no temporary folder", 0, Digest::Right, Folder::Missing, 0, cannotWrite, false, false},
        {"temporary folder under a file", 0, Digest::Right, Folder::UnderAFile, 0, cannotWrite, false, false},
        {"folder that refuses files", 0, Digest::Right, Folder::RefusesFiles, 0, cannotWrite, false, false},
        {"write fails half way", 0, Digest::Right, Folder::TooSmallForTheFile, 0, cannotWrite, false, false},
        {"opener fails", 0, Digest::Right, Folder::Fresh, 5, QStringLiteral("Failed to launch the updater. Error 5"), true, true},
    };
    const QByteArray body = InstallerBytes(1000);
    for (const bool staged : {true, false})
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (staged ? "" : ", written after the check"));
        folders->unnamedFiles = staged;
        const QString folder = tmp.filePath(QString::fromLatin1(c.name).replace(u' ', u'-') + (staged ? "" : "-after"));
        ASSERT_TRUE(QDir().mkpath(folder));
        switch (c.folder) {
        case Folder::Fresh:
        // The folder is an ordinary one in this case; the file size limit set before delivery is
        // what makes the write fail.
        case Folder::TooSmallForTheFile: setTemporaryFolder(folder); break;
        case Folder::Missing: setTemporaryFolder(folder + "/missing"); break;
        case Folder::UnderAFile:
            ASSERT_TRUE(WriteFile(folder + "/file", "x"));
            // A folder cannot be created beneath a regular file, so this temporary folder can
            // never exist.
            setTemporaryFolder(folder + "/file/tmp");
            break;
        case Folder::RefusesFiles: setTemporaryFolder(QStringLiteral("/proc")); break; // even root cannot add files there
        }
        // Digest::Empty passes an empty checksum, which the window refuses with the noDigest
        // message.
        const QString checksum = c.digest == Digest::Right ? Md5(body) : c.digest == Digest::Wrong ? Md5(body + "!") : QString();
        parlora::UpdateWindow* w = Offer(body.size() + c.lengthDelta, checksum);
        PressInstall(w);
        // The opener result is set after Install is pressed and before delivery. A result of 5
        // turns into the "Error 5" launch message.
        opener->result = c.openerResult;
        opener->opened.clear();

        rlimit oldLimit{};
        if (c.folder == Folder::TooSmallForTheFile) {
            // The disc fills up after 100 bytes.
            getrlimit(RLIMIT_FSIZE, &oldLimit);
            // A write past RLIMIT_FSIZE raises SIGXFSZ, which by default ends the process. With
            // the signal ignored, the write fails with an error instead.
            std::signal(SIGXFSZ, SIG_IGN);
            rlimit small = oldLimit;
            // Only the soft limit drops to 100 bytes, so the original limit can still be restored.
            small.rlim_cur = 100;
            setrlimit(RLIMIT_FSIZE, &small);
        }
        Deliver(w, body);
        // The limit is restored right after delivery, so the checks and the later cases can write
        // files again.
        if (c.folder == Folder::TooSmallForTheFile)
            setrlimit(RLIMIT_FSIZE, &oldLimit);

        EXPECT_EQ(messages->shown, QStringList{c.message});
        EXPECT_EQ(UpdaterEngine::LastUpdateVersion(), c.lastVersionKept ? kNewVersion : QString());
        if (c.fileKept) {
            QFile saved(folder + "/install.exe");
            ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
            EXPECT_EQ(saved.readAll(), body);
            EXPECT_EQ(opener->opened, QStringList{saved.fileName()});
        } else {
            EXPECT_EQ(opener->opened, QStringList()) << "nothing unchecked or truncated is opened";
            // Nothing is left in the folder except the "file" that the UnderAFile case created
            // itself.
            EXPECT_EQ(Entries(folder), c.folder == Folder::UnderAFile ? QStringList{"file"} : QStringList());
        }
        ExpectDownloadingState(w);
        EXPECT_EQ(RunUntilExit(20), -1) << "the application goes on";
        messages->shown.clear();
        // The stored version goes back to the offered one, because some cases clear it.
        UpdaterEngine::setLastUpdateVersion(kNewVersion);
    }
}

TEST_F(UpdateWindowTest, ProgressMovesTheBarByTheShareReceived)
{
    parlora::UpdateWindow* w = Offer(200, Md5("x"));
    PressInstall(w);
    const auto bar = w->control<ProgressBar>(QStringLiteral("bar"));
    auto* shown = qobject_cast<QProgressBar*>(bar->widget());
    ASSERT_NE(shown, nullptr);
    const struct {
        qint32 received, total;
        qint32 value; // what the bar holds afterwards
        int shownValue;
    } steps[] = {
        {50, 200, 25, 25},
        {1, 3, 33, 33},
        {0, 0, 33, 33},       // no length announced: the bar stays
        {300, 200, 150, 100}, // passed on as it is; the bar shows its maximum
        {200, 200, 100, 100},
    };
    for (const auto& s : steps) {
        // Progress is fed straight into the socket's handler, with no server involved.
        w->sock_ReceiveProgress(w->sock().data(), s.received, s.total, QByteArray());
        EXPECT_EQ(bar->Value(), s.value) << s.received << " of " << s.total;
        EXPECT_EQ(shown->value(), s.shownValue) << s.received << " of " << s.total;
    }
}

TEST_F(UpdateWindowTest, NetworkErrorShowsItsCodeAndLetsTheVersionBeOfferedAgain)
{
    // A negative code is shown as it is, like a positive one.
    for (const qint32 code : {5, -3}) {
        messages->shown.clear();
        UpdaterEngine::setLastUpdateVersion(kNewVersion);
        parlora::UpdateWindow* w = Offer(10, Md5("0123456789"));
        PressInstall(w);
        w->sock_Error(w->sock().data(), code);
        EXPECT_EQ(messages->shown, QStringList{QStringLiteral("Download failed with a network error: %1").arg(code)});
        // A network error clears the stored version, so the same version can be offered again
        // later.
        EXPECT_EQ(UpdaterEngine::LastUpdateVersion(), QString());
        ExpectDownloadingState(w);
    }
}

TEST_F(UpdateWindowTest, AfterTheWindowIsClosedNothingOfItsDownloadFollows)
{
    const QByteArray body = InstallerBytes(300);
    parlora::UpdateWindow* w = Offer(body.size(), Md5(body));
    PressInstall(w);
    const QPointer<HTTPSocket> socket(w->sock().data());
    w->Close(); // as the close box does
    // Closing the window removes every control.
    EXPECT_EQ(w->ControlCount(), 0);
    // The socket is either gone or no longer busy; either way, no transfer continues.
    EXPECT_TRUE(!socket || !socket->busy()) << "the window's download ends with it";
    EXPECT_EQ(RunUntilExit(200), -1);
    EXPECT_EQ(messages->shown, QStringList());
    EXPECT_EQ(opener->opened, QStringList());
    EXPECT_EQ(UpdaterEngine::LastUpdateVersion(), kNewVersion);
}

TEST_F(UpdateWindowTest, CancelStopsTheDownloadAndClosesTheWindow)
{
    parlora::UpdateWindow* w = Offer(100, Md5("x"));
    PressInstall(w);
    const QPointer<HTTPSocket> socket(w->sock().data());
    w->CancelButton_Action(w->control<PushButton>(QStringLiteral("CancelButton")).data());

    EXPECT_FALSE(w->isOpen());
    EXPECT_EQ(w->ControlCount(), 0);
    EXPECT_TRUE(!socket || !socket->busy());
    EXPECT_EQ(messages->shown, QStringList());
    // Unlike a network error, cancelling keeps the stored version.
    EXPECT_EQ(UpdaterEngine::LastUpdateVersion(), kNewVersion) << "a cancelled version is not offered again at start-up";
    // After a close, ::UpdateWindow builds a new, hidden window instead of returning the old one.
    parlora::UpdateWindow* next = ::UpdateWindow();
    EXPECT_NE(next, w);
    EXPECT_FALSE(next->Visible());
}

TEST_F(UpdateWindowTest, ReturnPressesInstallAndEscapePressesCancel)
{
    parlora::UpdateWindow* w = Offer(100, Md5("x"));
    ASSERT_TRUE(QTest::qWaitForWindowActive(w->nativeWindow()));
    // Return presses Install, the default button, which starts the download and disables the
    // button.
    QTest::keyClick(w->nativeWindow(), Qt::Key_Return);
    EXPECT_FALSE(w->control<PushButton>(QStringLiteral("InstallButton"))->Enabled());
    // Escape presses the cancel button, which closes the window.
    QTest::keyClick(w->nativeWindow(), Qt::Key_Escape);
    EXPECT_FALSE(w->isOpen());
}

TEST_F(UpdateWindowTest, TextsComeFromTheTranslationCatalog)
{
    QTemporaryDir root;
    ASSERT_TRUE(QDir(root.path()).mkpath(QStringLiteral("bin")));
    ASSERT_TRUE(QDir(root.path()).mkpath(QStringLiteral("Resources/Localizations")));
    // A German catalog whose keys carry the window name. The % in two of its texts takes the
    // version or the error code.
    ASSERT_TRUE(WriteFile(root.filePath(QStringLiteral("Resources/Localizations/de.json")), R"({
        "UpdateWindow.kUpdateWindowTitle": "Aktualisierung gefunden",
        "UpdateWindow.kNewUpdateFound": "Neue Version: %",
        "UpdateWindow.kInstall": "Installieren",
        "UpdateWindow.kCancel": "Abbrechen",
        "UpdateWindow.kDownloadingDots": "Wird geladen...",
        "UpdateWindow.kNetworkError": "Netzwerkfehler %"
    })"));
    // The executable sits at root/bin/parlora, and the catalog sits at
    // root/Resources/Localizations beside bin.
    folders->executable = root.filePath(QStringLiteral("bin/parlora"));
    language->localeName = QStringLiteral("de_DE.UTF-8");

    parlora::UpdateWindow* w = Offer(100, Md5("x"));
    const QString title = w->Title(), line = w->control<StaticText>(QStringLiteral("StaticText1"))->Text(),
                  cancel = w->control<PushButton>(QStringLiteral("CancelButton"))->Caption();
    PressInstall(w);
    const QString downloading = w->control<PushButton>(QStringLiteral("InstallButton"))->Caption();
    // The error message is read from the catalog too, with code 7 filling its %.
    w->sock_Error(w->sock().data(), 7);

    EXPECT_EQ(title, QStringLiteral("Aktualisierung gefunden"));
    EXPECT_EQ(line, QStringLiteral("Neue Version: 2.0"));
    EXPECT_EQ(cancel, QStringLiteral("Abbrechen"));
    EXPECT_EQ(downloading, QStringLiteral("Wird geladen..."));
    EXPECT_EQ(messages->shown, QStringList{QStringLiteral("Netzwerkfehler 7")});
}

// ---- Against a local HTTP server ----

TEST_F(UpdateWindowTest, ThrottledDownloadMovesTheBarAndEndsInTheInstaller)
{
    const QByteArray body = InstallerBytes(64 * 1024);
    server.answer(QStringLiteral("/install.exe"), {body, "application/octet-stream", 8, 60});
    parlora::UpdateWindow* w = ::UpdateWindow();
    w->Init(kNewVersion, {}, server.url(QStringLiteral("/install.exe")), body.size(), Md5(body));
    auto* shown = qobject_cast<QProgressBar*>(w->control<ProgressBar>(QStringLiteral("bar"))->widget());
    QList<int> values;
    // Records every value the shown bar takes, so the test can see the bar move and never go back.
    QObject::connect(shown, &QProgressBar::valueChanged, [&values](int v) { values.append(v); });

    w->InstallButton_Action(w->control<PushButton>(QStringLiteral("InstallButton")).data());
    // The whole body comes from the local server and is saved and opened, and then the application
    // asks to quit.
    EXPECT_EQ(RunUntilExit(15000), 0);

    // At least three distinct values show that the bar moved while the body was arriving, not only
    // at the end.
    EXPECT_GE(values.size(), 3) << "the bar moves while the body arrives";
    EXPECT_TRUE(std::is_sorted(values.cbegin(), values.cend()));
    QFile file(tmp.filePath(QStringLiteral("install.exe")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), body);
    EXPECT_EQ(messages->shown, QStringList());
}

TEST_F(UpdateWindowTest, ReleaseNotesAndDownloadGoThroughTheDesktopProxy)
{
    // The test runs only when PARLORA_TEST_PROXY names a proxy to use.
    PARLORA_REQUIRE_DESKTOP_SERVICE("PARLORA_TEST_PROXY"); // tinyproxy
    const QByteArray proxy = qgetenv("PARLORA_TEST_PROXY");
    use<Platform::ProxySettingsService>(nullptr); // the desktop's own settings, read from http_proxy
    const ScopedEnv httpProxy("http_proxy", "http://" + proxy);
    const QByteArray body = InstallerBytes(2048);
    server.answer(QStringLiteral("/install.exe"), {body});
    server.answer(QStringLiteral("/notes.html"), {"<p>What is new</p>", "text/html"});
    parlora::UpdateWindow* w = ::UpdateWindow();
    w->Init(kNewVersion, server.url(QStringLiteral("/notes.html")), server.url(QStringLiteral("/install.exe")), body.size(), Md5(body));
    const auto web = w->control<HTMLViewer>(QStringLiteral("web"));
    // The notes page must load through the proxy before Install is pressed.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !web->isLoading(); }, 15000));
    EXPECT_TRUE(web->PlainText().contains(QStringLiteral("What is new")));
    w->InstallButton_Action(w->control<PushButton>(QStringLiteral("InstallButton")).data());
    EXPECT_EQ(RunUntilExit(15000), 0);
    // The proxy marks each request it forwards with a Via header, so both the notes page and the
    // installer must carry it.
    ASSERT_EQ(server.requestHeads.size(), 2);
    for (const QByteArray& head : server.requestHeads)
        EXPECT_TRUE(head.toLower().contains("\r\nvia:")) << "tinyproxy marks what it forwards: " << head.left(40).toStdString();
    EXPECT_EQ(messages->shown, QStringList());
}

TEST_F(UpdateWindowTest, CancelAbortsAStalledDownload)
{
    // Pieces far enough apart for progress reports (the client sends at most a few a second), then silence.
    server.answer(QStringLiteral("/slow.exe"), {InstallerBytes(10000), "application/octet-stream", 10, 150, 3});
    parlora::UpdateWindow* w = ::UpdateWindow();
    // The digest can never match, but this download is cancelled before any body is checked.
    w->Init(kNewVersion, {}, server.url(QStringLiteral("/slow.exe")), 10000, Md5("x"));
    w->InstallButton_Action(w->control<PushButton>(QStringLiteral("InstallButton")).data());
    const QPointer<HTTPSocket> socket(w->sock().data());
    // Waits until progress has reached the bar, so the cancel happens in the middle of the
    // transfer.
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->control<ProgressBar>(QStringLiteral("bar"))->Value() > 0; }, 5000));
    EXPECT_TRUE(socket->busy()) << "a stalled download keeps the window downloading";
    ExpectDownloadingState(w);

    w->CancelButton_Action(w->control<PushButton>(QStringLiteral("CancelButton")).data());
    EXPECT_FALSE(w->isOpen());
    EXPECT_TRUE(!socket || !socket->busy());
    // The server sees its connection close, which shows the transfer was stopped and not merely
    // ignored.
    EXPECT_TRUE(QTest::qWaitFor([&] { return server.openConnections == 0; }, 5000)) << "the connection is dropped";
    EXPECT_EQ(messages->shown, QStringList());
    EXPECT_EQ(UpdaterEngine::LastUpdateVersion(), kNewVersion);
}

TEST_F(UpdateWindowTest, ClosingTheWindowByAnyPathStopsItsDownload)
{
    const QByteArray body = InstallerBytes(20000);
    // Pieces far enough apart for the test to close the window in the middle.
    server.answer(QStringLiteral("/slow.exe"), {body, "application/octet-stream", 20, 100});
    const struct {
        const char* name;
        std::function<void(parlora::UpdateWindow*)> close;
    } paths[] = {
        {"Cancel", [](parlora::UpdateWindow* w) { w->CancelButton_Action(w->control<PushButton>(QStringLiteral("CancelButton")).data()); }},
        {"the program's Close", [](parlora::UpdateWindow* w) { w->Close(); }},
        {"the window manager", [](parlora::UpdateWindow* w) { w->nativeWindow()->close(); }},
    };
    for (const auto& path : paths) {
        SCOPED_TRACE(path.name);
        parlora::UpdateWindow* w = ::UpdateWindow();
        w->Init(kNewVersion, {}, server.url(QStringLiteral("/slow.exe")), body.size(), Md5(body));
        w->InstallButton_Action(w->control<PushButton>(QStringLiteral("InstallButton")).data());
        ASSERT_TRUE(QTest::qWaitFor([&] { return w->control<ProgressBar>(QStringLiteral("bar"))->Value() > 0; }, 5000));
        // A QPointer, because some ways of closing may delete the window.
        const QPointer<parlora::UpdateWindow> alive(w);

        path.close(w);
        // The wait is longer than the rest of the body would take, so the lack of a quit request
        // shows the download really stopped.
        EXPECT_EQ(RunUntilExit(2500), -1) << "the rest of the body would have come by now";
        EXPECT_TRUE(!alive || !alive->isOpen());
        EXPECT_EQ(opener->opened, QStringList());
        EXPECT_EQ(messages->shown, QStringList());
        // No partial installer is left in the temporary folder.
        EXPECT_EQ(Entries(tmp.path()), QStringList());
        EXPECT_TRUE(QTest::qWaitFor([&] { return server.openConnections == 0; }, 5000)) << "the connection is dropped";
    }
}

TEST_F(UpdateWindowTest, ClosingTheWindowEndsTheNotesRequestToo)
{
    server.answer(QStringLiteral("/notes.html"), {QByteArray(4000, 'n'), "text/html", 4, 0, 1}); // one piece, then silence
    parlora::UpdateWindow* w = Offer(100, Md5("x"), server.url(QStringLiteral("/notes.html")));
    // Waits until the notes request holds a connection open, so closing the window has something
    // to end.
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.openConnections == 1; }, 5000));
    w->Close();
    EXPECT_TRUE(QTest::qWaitFor([&] { return server.openConnections == 0; }, 5000)) << "the page's connection is dropped";
}

TEST_F(UpdateWindowTest, ADownloadStopsOnceItPassesTheAnnouncedLengthAndFailsTheLengthCheck)
{
    const struct {
        const char* behaviour;
        qint64 announcedByServer; // -1: none
        qint32 length;            // what the feed announced
    } cases[] = {
        {"endless installer", -1, 100000},
        {"endless installer, the server announcing 2 GB", 2'000'000'000, 100000},
        {"endless installer, no length in the feed", -1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.behaviour);
        messages->shown.clear();
        // Each case counts the bytes sent from zero.
        server.endlessBytesSent = 0;
        server.answer(QStringLiteral("/endless.exe"),
                      {InstallerBytes(64 * 1024), "application/octet-stream", 1, 0, -1, true, c.announcedByServer});
        parlora::UpdateWindow* w = ::UpdateWindow();
        w->Init(kNewVersion, {}, server.url(QStringLiteral("/endless.exe")), c.length, Md5("x"));
        PressInstall(w);
        // The window ends the download itself, even when the feed announces no length.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !messages->shown.isEmpty(); }, 10000));
        EXPECT_EQ(messages->shown, QStringList{QStringLiteral("Failed to download file. We got less bytes than we should.")});
        EXPECT_TRUE(QTest::qWaitFor([&] { return server.openConnections == 0; }, 5000)) << "the transfer stopped";
        // Fewer than 8 MB were sent, far below the 2 GB the server announced in one case.
        EXPECT_LT(server.endlessBytesSent, 8 << 20) << "it stopped near the announced length, whatever the buffers held";
        // The endless body left no file behind.
        EXPECT_EQ(Entries(tmp.path()), QStringList());
        w->Close();
    }
}

TEST_F(UpdateWindowTest, AnInstallerGoesToDiskAsItArrivesAndLeavesNothingWhenItFailsItsChecks)
{
    const QByteArray body = InstallerBytes(300 * 1024);
    server.answer(QStringLiteral("/install.exe"), {body, "application/octet-stream", 6, 20});
    const struct {
        const char* behaviour;
        bool unnamedFiles; // the temporary folder keeps files without a name
        qint32 length;
        QString checksum;
        QString message; // empty: saved and opened
    } cases[] = {
        {"checked and saved", true, qint32(body.size()), Md5(body).toUpper(), {}},
        {"saved where the folder keeps no unnamed files", false, qint32(body.size()), Md5(body), {}},
        {"a digest that differs", true, qint32(body.size()), Md5("x"), QStringLiteral("Failed to download file. The file does not match the checksum.")},
        {"a shorter body than announced", true, qint32(body.size()) + 1, Md5(body), QStringLiteral("Failed to download file. We got less bytes than we should.")},
        {"a disc that fills up half way", true, qint32(body.size()), Md5(body), QStringLiteral("Failed to write the updater to disc. No update was installed. ")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.behaviour);
        messages->shown.clear();
        opener->opened.clear();
        folders->unnamedFiles = c.unnamedFiles;
        // Only the write-failure message comes from a disc that fills up.
        const bool discFills = c.message.startsWith(QStringLiteral("Failed to write"));
        rlimit oldLimit{};
        if (discFills) {
            // Files stop growing at 100 KB.
            getrlimit(RLIMIT_FSIZE, &oldLimit);
            std::signal(SIGXFSZ, SIG_IGN);
            rlimit small = oldLimit;
            // 100 KB is less than the 300 KB body, so the write fails part way through.
            small.rlim_cur = 100 * 1024;
            setrlimit(RLIMIT_FSIZE, &small);
        }
        UpdaterEngine::setLastUpdateVersion(kNewVersion);
        parlora::UpdateWindow* w = ::UpdateWindow();
        w->Init(kNewVersion, {}, server.url(QStringLiteral("/install.exe")), c.length, c.checksum);
        PressInstall(w);
        // The guard restores the limit when the iteration ends, even when an ASSERT below returns
        // from the test early.
        const auto restoreLimit = qScopeGuard([&] {
            if (discFills)
                setrlimit(RLIMIT_FSIZE, &oldLimit);
        });
        if (c.message.isEmpty()) {
            EXPECT_EQ(RunUntilExit(15000), 0);
            QFile saved(tmp.filePath(QStringLiteral("install.exe")));
            ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
            EXPECT_TRUE(saved.readAll() == body);
            EXPECT_EQ(opener->opened, QStringList{saved.fileName()});
            // Removes the saved installer, so the next case finds an empty folder and a free
            // install.exe.
            EXPECT_TRUE(saved.remove());
        } else {
            ASSERT_TRUE(QTest::qWaitFor([&] { return !messages->shown.isEmpty(); }, 15000));
            EXPECT_EQ(messages->shown, QStringList{c.message});
            EXPECT_EQ(opener->opened, QStringList());
            EXPECT_EQ(UpdaterEngine::LastUpdateVersion(), discFills ? QString() : kNewVersion);
            // Closing the window means the next case's ::UpdateWindow builds a fresh one.
            w->Close();
        }
        // Nothing is left in the temporary folder, whether the body was saved and removed or
        // failed its checks.
        EXPECT_EQ(Entries(tmp.path()), QStringList()) << "nothing else in the temporary folder";
    }
}
