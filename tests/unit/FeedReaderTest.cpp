// The feed reader: which item of a feed is offered, what is stored, and what a check tells the user.
#include "Exceptions.h"
#include "UpdaterFixture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>

namespace {

// The release-notes element of an ordinary item; OfferOf's default notes address matches its text.
const QString kNotes = QStringLiteral("<releaseNotesLink>http://127.0.0.1:9/n.html</releaseNotesLink>");
const QString kLength = QStringLiteral(R"(lengthWin32="512")");

// Items are placed inside the rss and channel envelope exactly as given, so a case can pass in
// items that are incomplete or renamed.
QByteArray Feed(const QString& items)
{
    return (QStringLiteral(R"(<?xml version="1.0" encoding="utf-8"?>
<rss version="2.0" xmlns:sparkle="http://www.fenbury.example/xml-namespaces/sparkle">
  <channel>
    <title>Parlora</title>
)") + items + QStringLiteral("  </channel>\n</rss>\n"))
        .toUtf8();
}

// One well-formed item; the parts a case varies can be replaced.
QString Item(const QString& version, const QString& links = kNotes, const QString& length = kLength)
{
    // The version fills the title, the download address and the version attribute alike, so one
    // argument keeps them in step with OfferOf.
    return QStringLiteral(R"(    <item>
      <title>Parlora %1</title>
      <description><![CDATA[<p>What is new</p>]]></description>
      <pubDate>Mon, 05 Jan 2026 10:00:00 +0000</pubDate>
      %2
      <enclosure urlWin32="http://downloads.test/parlora-%1.exe" sparkle:version="%1" %3
                 MD5Win32="0123456789abcdef0123456789abcdef" type="application/octet-stream"/>
    </item>
)")
        .arg(version, links, length);
}

// Item without one of its needed elements.
QString ItemWithout(const QString& element, const QString& version)
{
    QString item = Item(version);
    // Finds the start of the element's opening tag, which is the first match in the item.
    const qsizetype start = item.indexOf(u'<' + element);
    // The enclosure closes itself, so it ends 2 characters after "/>"; any other element ends
    // after its closing tag, the name plus 3 characters for "</" and ">". For "title" that is 5 +
    // 3 = 8 characters counted from where "</title>" starts.
    const qsizetype end = element == QStringLiteral("enclosure") ? item.indexOf(QStringLiteral("/>"), start) + 2
                                                                 : item.indexOf(QStringLiteral("</") + element + u'>') + element.size() + 3;
    return item.remove(start, end - start);
}

// The offer the reader should make from an Item built with the same version, notes and length.
Offer OfferOf(const QString& version, const QString& notes = QStringLiteral("http://127.0.0.1:9/n.html"), qint32 length = 512)
{
    return {version, notes, QStringLiteral("http://downloads.test/parlora-%1.exe").arg(version), length,
            QStringLiteral("0123456789abcdef0123456789abcdef")};
}

const char* const kCurrent = "You have the current version.";
const char* const kFailed = "Failed to find an update.";

class FeedReader : public UpdaterFixture {};

} // namespace

TEST_F(FeedReader, OffersTheFirstItemNewerThanTheRunningAndTheStoredVersionAndReportsManualChecks)
{
    const struct {
        const char* name;
        const char* running;
        const char* stored;
        bool manually;
        QByteArray earlierReply; // walked first in the same run; empty: none
        QByteArray reply;
        const char* offered; // "": nothing offered
        const char* storedAfter;
        const char* message; // "": no message
    } cases[] = {
        {"running version only, manual", "1.0", "", true, {}, Feed(Item("1.0")), "", "", kCurrent},
        {"running version only, start-up", "1.0", "", false, {}, Feed(Item("1.0")), "", "", ""},
        {"older versions only, manual", "1.0", "", true, {}, Feed(Item("0.9") + Item("0.8")), "", "", kFailed},
        {"1.0.0 is not the running 1.0 and is newer", "1.0", "", true, {}, Feed(Item("1.0.0")), "1.0.0", "1.0.0", ""},
        {"first newer item in document order, not the newest", "1.1", "", true, {}, Feed(Item("1.2") + Item("1.3")), "1.2", "1.2", ""},
        {"running version then a newer one: offered, no message", "1.1", "", true, {}, Feed(Item("1.1") + Item("1.2")), "1.2", "1.2", ""},
        {"version offered before is not offered again at start-up", "1.1", "1.2", false, {}, Feed(Item("1.2")), "", "1.2", ""},
        {"a version newer than the stored one still is", "1.1", "1.2", false, {}, Feed(Item("1.2") + Item("1.3")), "1.3", "1.3", ""},
        {"item without title skipped", "1.1", "", true, {}, Feed(ItemWithout("title", "1.3") + Item("1.2")), "1.2", "1.2", ""},
        {"item without pubDate skipped", "1.1", "", true, {}, Feed(ItemWithout("pubDate", "1.3") + Item("1.2")), "1.2", "1.2", ""},
        {"item without enclosure skipped", "1.1", "", true, {}, Feed(ItemWithout("enclosure", "1.3") + Item("1.2")), "1.2", "1.2", ""},
        {"a title holding only CDATA is still a title", "1.1", "", true, {},
         Feed(Item("1.3").replace("<title>Parlora 1.3</title>", "<title><![CDATA[Parlora]]></title>")), "1.3", "1.3", ""},
        {"prefixed item and enclosure found by local name", "1.1", "", true, {},
         Feed(Item("1.2").replace("<item>", "<sparkle:item>").replace("</item>", "</sparkle:item>")
                  .replace("<enclosure", "<sparkle:enclosure")),
         "1.2", "1.2", ""},
        {"not XML after an earlier offer, manual: no message", "1.1", "", true, Feed(Item("1.2")), "<html>Not Found", "", "1.2", ""},
        {"not XML after a walk that met the running version", "1.1", "", true, Feed(Item("1.1")), "Not Found", "", "", kCurrent},
        {"not XML as the first reply, manual", "1.1", "", true, {}, "Not Found", "", "", kFailed},
        {"not XML, start-up", "1.1", "", false, {}, "Not Found", "", "", ""},
        {"root element other than rss", "1.1", "", true, {},
         Feed(Item("1.2")).replace("<rss", "<feed").replace("</rss>", "</feed>"), "", "", kFailed},
    };
    // Each case sets the running version, the stored version and whether the check is manual,
    // after releasing the module's properties so nothing carries over from the case before.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UpdaterEngine::ReleaseModuleProperties();
        App()->ShortVersion = c.running;
        UpdaterEngine::setLastUpdateVersion(c.stored);
        UpdaterEngine::Module().Manually = c.manually;
        // The earlier reply is walked first, so the case sees what a previous check in the same
        // run left behind. For example, an earlier offer of 1.2 followed by a reply that is not
        // XML keeps 1.2 stored and shows no message.
        if (!c.earlierReply.isEmpty())
            UpdaterEngine::GotXML(c.earlierReply);
        // Only the reply under test should count, so the offers and messages of the earlier walk
        // are dropped here.
        forgetOffer();
        messages->shown.clear();

        UpdaterEngine::GotXML(c.reply);

        // An empty string in the offered column means nothing may be offered; testing its first
        // character tells the two apart.
        if (*c.offered)
            EXPECT_EQ(offers(), QList<Offer>{OfferOf(c.offered)});
        else
            EXPECT_TRUE(offers().isEmpty()) << offers().size() << " offers";
        EXPECT_EQ(UpdaterEngine::LastUpdateVersion().toStdString(), c.storedAfter);
        // Messages are joined with '|', so two messages or more could never match a single
        // expected text.
        EXPECT_EQ(messages->shown.join('|').toStdString(), c.message);
    }
}

TEST_F(FeedReader, TheOfferCarriesTheReleaseNotesLinkOfTheLanguageAndTheLengthAsANumber)
{
    const struct {
        const char* name;
        QString links;
        QString length;
        const char* notes;
        qint32 offeredLength;
    } cases[] = {
        {"no release-notes link", "", kLength, "", 512},
        {"prefixed link", "<sparkle:releaseNotesLink>http://127.0.0.1:9/p</sparkle:releaseNotesLink>", kLength, "http://127.0.0.1:9/p", 512},
        {"de and fr only: the first", R"(<releaseNotesLink xml:lang="de">de</releaseNotesLink><releaseNotesLink xml:lang="fr">fr</releaseNotesLink>)",
         kLength, "de", 512},
        {"de empty, then fr: the first with a text", R"(<releaseNotesLink xml:lang="de"/><releaseNotesLink xml:lang="fr">fr</releaseNotesLink>)",
         kLength, "fr", 512},
        {"a link without language wins wherever it stands",
         R"(<releaseNotesLink xml:lang="de">de</releaseNotesLink><releaseNotesLink xml:lang="fr">fr</releaseNotesLink><releaseNotesLink>any</releaseNotesLink>)",
         kLength, "any", 512},
        {"the base language's \"?\" before one without language", R"(<releaseNotesLink xml:lang="?">q</releaseNotesLink><releaseNotesLink>any</releaseNotesLink>)",
         kLength, "q", 512},
        {"one without language before \"?\"", R"(<releaseNotesLink>any</releaseNotesLink><releaseNotesLink xml:lang="?">q</releaseNotesLink>)",
         kLength, "any", 512},
        {"empty length", kNotes, R"(lengthWin32="")", "http://127.0.0.1:9/n.html", 0},
        {"missing length", kNotes, "", "http://127.0.0.1:9/n.html", 0},
        {"length beyond 32 bits saturates", kNotes, R"(lengthWin32="99999999999")", "http://127.0.0.1:9/n.html", 2147483647},
    };
    // The last case expects 2147483647, the largest 32-bit signed value, for a length of
    // 99999999999.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        forgetOffer();
        // Every round starts with no stored version, as the first did, so each round sees 1.1 on
        // the same terms.
        UpdaterEngine::setLastUpdateVersion(QString());
        UpdaterEngine::GotXML(Feed(Item("1.1", c.links, c.length)));
        EXPECT_EQ(offers(), QList<Offer>{OfferOf("1.1", c.notes, c.offeredLength)});
    }
}

TEST_F(FeedReader, AddressesComeWithoutTheWhitespaceFeedWritersIndentThemWith)
{
    // Newlines and indentation surround the release-notes address; the offer must still equal the
    // plain one.
    QString item = Item("1.1", QStringLiteral("<sparkle:releaseNotesLink>\n        http://127.0.0.1:9/n.html\n      </sparkle:releaseNotesLink>"));
    // Whitespace is also put inside the download address attribute, at both its start and its end.
    item.replace(QStringLiteral(R"(urlWin32="http)"), QStringLiteral("urlWin32=\"\n        \thttp"));
    item.replace(QStringLiteral(R"(.exe")"), QStringLiteral(".exe\n      \""));
    UpdaterEngine::GotXML(Feed(item));
    EXPECT_EQ(offers(), QList<Offer>{OfferOf("1.1")});
}

// The walk asks for the language code once per link; a translation catalog changed between two checks counts
// from the next check on.
TEST_F(FeedReader, TheLanguageOfTheCatalogAtEachCheckPicksTheReleaseNotes)
{
    ASSERT_TRUE(QDir().mkpath(folders->path(QStringLiteral("Resources/Localizations"))));
    // Rewrites the German catalog in place; with a German locale, the catalog's language value
    // picks which release-notes link is used.
    const auto catalog = [this](const QByteArray& json) {
        QFile f(folders->path(QStringLiteral("Resources/Localizations/de.json")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(json);
    };
    // The locale stays German for all three checks, so only the catalog's content changes between
    // them.
    language->localeName = QStringLiteral("de_DE.UTF-8");
    const QString links = QStringLiteral(R"(<releaseNotesLink xml:lang="fr">fr</releaseNotesLink>)"
                                         R"(<releaseNotesLink xml:lang="de">de</releaseNotesLink>)");
    const struct {
        const char* catalog;
        const char* notes;
    } checks[] = {
        {R"({"UpdaterEngine.kLanguage": "de"})", "de"},
        {R"({"UpdaterEngine.kLanguage": "fr", "Other": ""})", "fr"},
        {R"({"UpdaterEngine.kLanguage": "de"})", "de"},
    };
    for (const auto& c : checks) {
        SCOPED_TRACE(c.catalog);
        catalog(c.catalog);
        forgetOffer();
        UpdaterEngine::setLastUpdateVersion(QString());
        // Both items carry the same links, yet only the first, 1.1, is offered.
        UpdaterEngine::GotXML(Feed(Item("1.1", links) + Item("1.2", links)));
        EXPECT_EQ(offers(), QList<Offer>{OfferOf("1.1", QString::fromLatin1(c.notes))});
    }
}

TEST_F(FeedReader, ALongFeedIsWalkedQuickly)
{
    // A clock that moves on at every reading makes the walk hand over to the framework as often as it ever will.
    class RunningClock : public ClockStandIn {
    public:
        // Every reading moves the clock on 50 ms, so each check the walk makes of elapsed time
        // finds time has passed.
        qint64 milliseconds() override { return now += 50; }
    };
    use(std::make_unique<RunningClock>());
    App()->ShortVersion = QStringLiteral("1.0");
    QString items;
    // 10,000 items older than the running 1.0 come first, so the one offer, 2.0, is reached only
    // at the very end of the walk.
    for (int i = 0; i < 10000; ++i)
        items += Item(QStringLiteral("0.%1").arg(i));
    items += Item(QStringLiteral("2.0"));
    const QByteArray reply = Feed(items);

    // An instrumented build (the sanitizer step of tests/run.sh) runs several times slower; it checks
    // memory here, not speed.
    qint64 slowdown = 1;
#if defined(__SANITIZE_ADDRESS__)
    // Raises the bound from 10 seconds to 60 seconds.
    slowdown = 6;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    slowdown = 6;
#endif
#endif
    QElapsedTimer timer;
    timer.start();
    UpdaterEngine::GotXML(reply);
    EXPECT_EQ(offers().size(), 1);
    // The bound is 10,000 ms multiplied by the slowdown.
    EXPECT_LT(timer.elapsed(), 10000 * slowdown) << "a 10,000-item feed must not hold the user for seconds";
}
