// The update engine: which route checks take, when the start-up check runs, and what a manual check tells.
#include "Exceptions.h"
#include "ScopedEnv.h"
#include "UpdaterFixture.h"

#include "LocalHttpServer.h"
#include "UpdateWindow.h"

#include <QMainWindow>

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QTest>

namespace {

// Nothing listens on the discard port: a request that goes out fails quietly.
const QString kFeed = QStringLiteral("http://127.0.0.1:9/Updates/Parlora/appcast.xml");
// The host part that findDomainName cuts from kFeed, port included; the fake resolver is keyed by
// this exact text, so any entry for it must keep the ":9".
const QString kFeedHost = QStringLiteral("127.0.0.1:9");

class UpdaterEngineTest : public UpdaterFixture {
protected:
    // Maps kFeedHost to loopback in the fake resolver so a check gets past name resolution;
    // without it a manual check stops at the no-connection message, as the manual-check cases
    // below show.
    void resolvable() { resolver->addresses.insert(kFeedHost, QStringLiteral("127.0.0.1")); }
    void secondLaunch() { UpdaterEngine::setSecondLaunchFlag(true); }
};

// Lets a test deliver a reply the way the socket's event does.
class ReplyingSocket : public UpdateHTTPSocket {
public:
    // Calls the page-received event directly with kFeed and empty headers, so a test chooses the
    // status and body without any network traffic.
    void deliver(qint32 status, const QByteArray& body) { Event_PageReceived(kFeed, status, InternetHeaders{}, body); }
};

} // namespace

TEST(UpdaterEngineDomain, FindDomainNameCutsBetweenTheFirstDoubleSlashAndTheNextSlash)
{
    const struct {
        const char* url;
        const char* host;
    } cases[] = {
        {"http://www.fenbury.example/Updates/Parlora/appcast.xml", "www.fenbury.example"},
        {"http://127.0.0.1:18731/Updates/Parlora/appcast.xml", "127.0.0.1:18731"},
        {"http://user@www.fenbury.example/appcast.xml", "user@www.fenbury.example"},
        {"http://www.fenbury.example", "www.fenbury.example"},
        {"http:///appcast.xml", ""},
        {"www.fenbury.example/appcast.xml", ""},
        {"", ""},
    };
    // Streaming the URL into the failure message names the case that failed.
    for (const auto& c : cases)
        EXPECT_EQ(UpdaterEngine::findDomainName(c.url).toStdString(), c.host) << c.url;
}

// Only a stored flag of exactly "true" counts as a later launch; each case must leave the flag at
// "true" so that the next launch checks.
TEST_F(UpdaterEngineTest, TheFirstLaunchDoesNotCheckAndEveryLaterOneChecksOnceSilently)
{
    const struct {
        const char* name;
        const char* storedFlag;
        int requests;
    } cases[] = {
        {"first launch", "", 0},
        {"flag holding another text", "false", 0},
        {"second launch", "true", 1},
    };
    // Resolution succeeds in every case, so the request count depends only on the stored flag.
    resolvable();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Resets the engine between cases; otherwise a socket or Manually flag from the previous
        // case would carry over.
        UpdaterEngine::ReleaseModuleProperties();
        resolver->asked.clear();
        // An empty flag and "false" both lead to no check, because the comparison is with "true"
        // and not with "not false".
        UpdaterEngine::SavePrefValue(QStringLiteral("SecondLaunchFlag"), c.storedFlag);

        UpdaterEngine::Init(kFeed);

        // Each check that is started asks the resolver once, so the number of lookups counts the
        // checks.
        EXPECT_EQ(resolver->asked.size(), c.requests);
        EXPECT_EQ(UpdaterEngine::Module().updatesocket != nullptr, c.requests == 1);
        EXPECT_FALSE(UpdaterEngine::Module().Manually);
        EXPECT_EQ(UpdaterEngine::LoadPrefValue(QStringLiteral("SecondLaunchFlag")), "true");
        // The start-up check stays silent even when it runs.
        EXPECT_TRUE(messages->shown.isEmpty());
    }
}

TEST_F(UpdaterEngineTest, AManualCheckForgetsTheLastOfferAndSaysSoWhenTheHostDoesNotResolve)
{
    const struct {
        const char* name;
        bool manually;
        bool resolves;
        const char* storedAfter;
        const char* message;
    } cases[] = {
        {"manual, host resolves", true, true, "", ""},
        {"manual, host does not resolve", true, false, "", "No Internet connection available."},
        {"start-up, host does not resolve", false, false, "1.2", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clearing the addresses removes the mapping left by an earlier case, so "does not
        // resolve" really fails.
        UpdaterEngine::ReleaseModuleProperties();
        resolver->addresses.clear();
        resolver->asked.clear();
        messages->shown.clear();
        if (c.resolves)
            resolvable();
        // An empty flag makes Init a first launch, so SearchUpdate is the only check in each case.
        UpdaterEngine::SavePrefValue(QStringLiteral("SecondLaunchFlag"), QString());
        UpdaterEngine::Init(kFeed); // first launch: no check of its own
        // Set after Init so the stored offer is in place when SearchUpdate decides whether to
        // forget it.
        UpdaterEngine::setLastUpdateVersion(QStringLiteral("1.2"));

        UpdaterEngine::SearchUpdate(c.manually);

        // The name is resolved as the URL gives it, port included.
        EXPECT_EQ(resolver->asked.join('|'), kFeedHost);
        EXPECT_EQ(UpdaterEngine::Module().updatesocket != nullptr, c.resolves);
        // A manual check clears the stored "1.2" whether or not the host resolves; only the
        // start-up path keeps it.
        EXPECT_EQ(UpdaterEngine::LastUpdateVersion().toStdString(), c.storedAfter);
        EXPECT_EQ(messages->shown.join('|').toStdString(), c.message);
    }
}

TEST_F(UpdaterEngineTest, ASecondManualCheckReplacesTheFirstRequest)
{
    resolvable();
    UpdaterEngine::Init(kFeed);
    UpdaterEngine::CheckForUpdates();
    // A QPointer goes null when its object is destroyed, so checking it later proves that the
    // first socket was deleted and not merely replaced.
    const QPointer<UpdateHTTPSocket> first = UpdaterEngine::Module().updatesocket.get();
    UpdaterEngine::CheckForUpdates();
    // One lookup for each manual check; the second one does not reuse the first request.
    EXPECT_EQ(resolver->asked.size(), 2);
    EXPECT_TRUE(first.isNull()) << "the engine keeps only the latest request";
    EXPECT_NE(UpdaterEngine::Module().updatesocket, nullptr);
    EXPECT_TRUE(UpdaterEngine::Module().Manually);
}

TEST_F(UpdaterEngineTest, ReleasingTheModulePropertiesLeavesTheWholeEngineAsAtStartUp)
{
    resolvable();
    UpdaterEngine::Init(kFeed);
    UpdaterEngine::CheckForUpdates();
    // A well-formed feed walk sets FoundCurrentVersion, which gives the release a flag to clear.
    UpdaterEngine::GotXML(R"(<rss xmlns:sparkle="urn:x"><channel><item><title>t</title><pubDate>d</pubDate>
        <enclosure sparkle:version="1.0"/></item></channel></rss>)");
    ASSERT_TRUE(UpdaterEngine::Module().FoundCurrentVersion);

    UpdaterEngine::ReleaseModuleProperties();

    const UpdaterEngine::EngineState& state = UpdaterEngine::Module();
    EXPECT_EQ(state.URL, QString());
    EXPECT_EQ(state.regkeyname, QString());
    EXPECT_EQ(state.domainName, QString());
    EXPECT_EQ(state.updater, nullptr);
    EXPECT_EQ(state.updatesocket, nullptr);
    EXPECT_FALSE(state.Manually);
    EXPECT_FALSE(state.FoundUpdate);
    EXPECT_FALSE(state.FoundCurrentVersion);
    // What a later manual check reports from a reply that does not parse comes from this state, not the last walk.
    UpdaterEngine::Module().Manually = true;
    messages->shown.clear();
    UpdaterEngine::GotXML("Not Found");
    EXPECT_EQ(messages->shown.join('|'), "Failed to find an update.");
}

TEST_F(UpdaterEngineTest, AManualCheckDuringADownloadLeavesTheDownloadAndTheStoredOfferAlone)
{
    resolvable();
    UpdaterEngine::Init(kFeed);
    LocalHttpServer server;
    // The download of this file is meant not to finish, so the window's socket is still busy when
    // the manual check runs.
    server.answer(QStringLiteral("/stalled.exe"), {QByteArray(100, 'x'), "application/octet-stream", 1, 0, 0});
    parlora::UpdateWindow* w = ::UpdateWindow();
    w->Init(QStringLiteral("1.1"), {}, server.url(QStringLiteral("/stalled.exe")), 100, QStringLiteral("m"));
    // Stores the same version the window is offering, so the check can be seen to leave it alone.
    UpdaterEngine::setLastUpdateVersion(QStringLiteral("1.1"));
    w->InstallButton_Action(w->control<PushButton>(QStringLiteral("InstallButton")).data());
    // The window is hidden first so that the check can be seen to raise it.
    w->nativeWindow()->hide(); // the user has sent the busy window behind

    UpdaterEngine::CheckForUpdates();
    EXPECT_EQ(UpdaterEngine::Module().updatesocket, nullptr) << "no feed request while the download runs";
    EXPECT_EQ(UpdaterEngine::LastUpdateVersion(), QStringLiteral("1.1"));
    EXPECT_TRUE(w->nativeWindow()->isVisible()) << "the busy window comes to the front";
    EXPECT_TRUE(w->sock()->busy());
    // Closing ends the running download before the fixture tears down.
    w->Close();
}

TEST_F(UpdaterEngineTest, TheFeedSocketHandsEveryReplyToTheFeedReaderWhateverItsStatus)
{
    // With the app at 1.0, the feed's 1.1 counts as newer and becomes an offer.
    App()->ShortVersion = QStringLiteral("1.0");
    UpdaterEngine::Module().Manually = true;
    ReplyingSocket socket;
    // The 404 body reaches the feed reader anyway; it does not parse, and with Manually set the
    // user is told.
    socket.deliver(404, "<html><body>Not Found</body></html>");
    EXPECT_EQ(messages->shown.join('|'), "Failed to find an update.");

    socket.deliver(200, R"(<rss xmlns:sparkle="urn:x"><channel><item><title>t</title><pubDate>d</pubDate>
        <enclosure sparkle:version="1.1" urlWin32="http://downloads.test/p.exe" lengthWin32="9" MD5Win32="m"/></item></channel></rss>)");
    // The enclosure's Win32 URL, length 9 and MD5 "m" end up in the offer next to version 1.1.
    EXPECT_EQ(offers(), (QList<Offer>{{"1.1", "", "http://downloads.test/p.exe", 9, "m"}}));
}

TEST_F(UpdaterEngineTest, AManualCheckFetchesTheFeedAndOffersItsUpdateOrSaysWhatItFound)
{
    const QByteArray feed = R"(<?xml version="1.0"?>
<rss xmlns:sparkle="urn:x"><channel><item><title>Parlora 1.1</title><pubDate>Mon, 05 Jan 2026 10:00:00 +0000</pubDate>
<enclosure sparkle:version="1.1" urlWin32="http://downloads.test/p.exe" lengthWin32="9" MD5Win32="m"/></item></channel></rss>)";
    const struct {
        const char* name;
        const char* path; // what the server has at the feed's path ("": nothing, a 404 page)
        bool serverUp;
        const char* offered;
        const char* message;
    } cases[] = {
        {"feed with a newer version", "feed", true, "1.1", ""},
        {"an error page instead of the feed", "", true, "", "Failed to find an update."},
        {"the connection fails after the name resolved", "", false, "", ""},
        // Past 16 MiB the feed is not a feed, also when what arrived so far would read as one.
        {"the feed padded with blanks past 16 MiB", "padded", true, "", "Failed to find an update."},
        {"a feed that never ends", "endless", true, "", "Failed to find an update."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the previous case's offer and messages, so each case is judged on its own reply.
        forgetOffer();
        messages->shown.clear();
        UpdaterEngine::ReleaseModuleProperties();
        UpdaterEngine::SavePrefValue(QStringLiteral("SecondLaunchFlag"), QString());
        // Held in a unique_ptr so one case can stop the server after its URL has been taken.
        auto server = std::make_unique<LocalHttpServer>();
        const QLatin1String what(c.path);
        if (what == "feed")
            server->answer(QStringLiteral("/Updates/Parlora/appcast.xml"), {feed, "application/rss+xml"});
        if (what == "padded")
            server->answer(QStringLiteral("/Updates/Parlora/appcast.xml"), {feed + QByteArray(16 << 20, ' '), "application/rss+xml"});
        if (what == "endless")
            server->answer(QStringLiteral("/Updates/Parlora/appcast.xml"),
                           {feed + QByteArray(64 << 10, ' '), "application/rss+xml", 1, 0, -1, true});
        const QString url = server->url(QStringLiteral("/Updates/Parlora/appcast.xml"));
        // The key is the server URL's host with its ephemeral port, matching the text the engine
        // will look up.
        resolver->addresses.insert(UpdaterEngine::findDomainName(url), QStringLiteral("127.0.0.1"));
        // The URL and its resolver entry stay in place, so the name resolves but the connection is
        // refused; no message is expected in that case.
        if (!c.serverUp)
            server.reset();
        UpdaterEngine::Init(url);

        UpdaterEngine::CheckForUpdates();
        // The socket exists because the name resolved; the wait polls for up to 10000 ms until it
        // stops being busy.
        EXPECT_TRUE(QTest::qWaitFor([] { return !UpdaterEngine::Module().updatesocket->busy(); }, 10000));

        // With a live server, exactly one request went to the feed path and nowhere else.
        if (server) {
            EXPECT_EQ(server->requestedPaths.join('|').toStdString(), "/Updates/Parlora/appcast.xml");
        }
        EXPECT_EQ(offers().isEmpty() ? std::string() : offers().value(0).version.toStdString(), c.offered);
        EXPECT_EQ(messages->shown.join('|').toStdString(), c.message);
    }
}

// The update framework beside the executable, played by a small fixture library.
TEST_F(UpdaterEngineTest, ALoadableUpdateFrameworkBesideTheExecutableTakesOverEveryCheck)
{
    enum Install { None, Fixture, EmptyFolder, NotALibrary };
    const struct {
        const char* name;
        Install install;
        const char* failing; // the fixture's function that fails
        bool secondLaunch;
        const char* calledAtStart;
        bool frameworkInUse; // no check of the engine's own; the menu's check goes to the framework
    } cases[] = {
        {"no framework folder", None, "", true, "", false},
        {"loadable, first launch: its background check runs too", Fixture, "", false, "create check_in_background", true},
        {"loadable, second launch", Fixture, "", true, "create check_in_background", true},
        {"folder without the library", EmptyFolder, "", true, "", false},
        {"a library that does not load", NotALibrary, "", true, "", false},
        {"creating the updater fails", Fixture, "create", true, "create", false},
        {"only the background check fails", Fixture, "check_in_background", true, "create check_in_background", true},
    };
    resolvable();
    // PARLORA_BINARY_DIR comes from the build; the copy step for every case depends on this file
    // existing.
    const QString fixtureLibrary = QStringLiteral(PARLORA_BINARY_DIR "/tests/fixtures/sparkle/libsparkle.so");
    ASSERT_TRUE(QFile::exists(fixtureLibrary));
    const QString log = folders->path(QStringLiteral("framework-calls.log"));
    // The fixture library appends the name of each function called to this log, one per line, for
    // the test to read back.
    const ScopedEnv fixtureLog("PARLORA_SPARKLE_FIXTURE_LOG", log.toUtf8());
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh executable folder for every case, as a fresh installation would be.
        const QString bin = folders->path(QStringLiteral("install%1/bin").arg(++n));
        const QString framework = bin + QStringLiteral("/Sparkle.framework");
        QDir().mkpath(bin);
        if (c.install != None)
            QDir().mkpath(framework);
        if (c.install == Fixture) {
            ASSERT_TRUE(QFile::copy(fixtureLibrary, framework + QStringLiteral("/libsparkle.so")));
        }
        if (c.install == NotALibrary) {
            QFile junk(framework + QStringLiteral("/libsparkle.so"));
            ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
            junk.write("not a shared library");
        }
        // Points the executable into this case's bin folder, where the engine looks for the
        // framework.
        folders->executable = bin + QStringLiteral("/parlora");
        // An empty text means that no fixture function fails.
        const ScopedEnv failing("PARLORA_SPARKLE_FIXTURE_FAIL", QByteArray(c.failing));
        // Removing the log ensures calls() reads only what this case's Init and check produced.
        QFile::remove(log);
        UpdaterEngine::ReleaseModuleProperties();
        UpdaterEngine::SavePrefValue(QStringLiteral("SecondLaunchFlag"), c.secondLaunch ? "true" : "");
        // Stores a version so the manual check shows whether the engine's own path ran, because
        // that path clears it.
        UpdaterEngine::setLastUpdateVersion(QStringLiteral("1.2"));
        resolver->asked.clear();
        messages->shown.clear();
        // Turns the log into one line such as "create check_in_background"; a missing log reads as
        // "", which is what the cases with no framework expect.
        const auto calls = [&log] {
            QFile file(log);
            return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts).join(u' ')
                                                  : QString();
        };

        UpdaterEngine::Init(kFeed);

        EXPECT_EQ(calls().toStdString(), c.calledAtStart);
        // The engine checks on its own only when it is a later launch and no framework took over;
        // "only the background check fails" still counts as framework in use, so it expects 0.
        EXPECT_EQ(resolver->asked.size(), c.secondLaunch && !c.frameworkInUse ? 1 : 0) << "the engine's own start-up check";
        EXPECT_EQ(UpdaterEngine::LoadPrefValue(QStringLiteral("SecondLaunchFlag")), "true");
        EXPECT_TRUE(messages->shown.isEmpty());

        resolver->asked.clear();
        UpdaterEngine::CheckForUpdates();

        if (c.frameworkInUse) {
            // The framework's "check" call is appended last in the log, after the start-up calls.
            EXPECT_TRUE(calls().endsWith(QStringLiteral(" check")));
            EXPECT_TRUE(resolver->asked.isEmpty());
            EXPECT_EQ(UpdaterEngine::LastUpdateVersion(), "1.2") << "the framework keeps its own record";
        } else {
            EXPECT_FALSE(calls().endsWith(QStringLiteral(" check")));
            EXPECT_EQ(resolver->asked.size(), 1);
            // The engine's own path forgets the stored offer, as in the manual-check test above.
            EXPECT_EQ(UpdaterEngine::LastUpdateVersion(), "");
        }
    }
}

TEST_F(UpdaterEngineTest, AFailingCheckOfTheFrameworkGoesToTheMenuCommandsCaller)
{
    // The framework sits in a bin folder inside the fixture's folders.
    const QString framework = folders->path(QStringLiteral("bin/Sparkle.framework"));
    QDir().mkpath(framework);
    ASSERT_TRUE(QFile::copy(QStringLiteral(PARLORA_BINARY_DIR "/tests/fixtures/sparkle/libsparkle.so"),
                            framework + QStringLiteral("/libsparkle.so")));
    // Here the fixture's "check" function is set to fail.
    const ScopedEnv failing("PARLORA_SPARKLE_FIXTURE_FAIL", QByteArray("check"));
    UpdaterEngine::Init(kFeed);
    // The framework's failure reaches the caller of CheckForUpdates as an exception rather than as
    // a shown message.
    EXPECT_THROW(UpdaterEngine::CheckForUpdates(), NSExceptionMBS);
}
