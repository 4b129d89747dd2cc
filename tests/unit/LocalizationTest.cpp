// Localized texts: the application's translation catalog for the user's language, else the built-in text.
#include "Application.h"
#include "FolderItem.h"
#include "Localization.h"
#include "Recorders.h"
#include "ScopedEnv.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

class LocalizationTest : public ServicesFixture {
protected:
    // Fixture that lays out a fake install in a temporary folder: an executable path at
    // bin/parlora with catalogs in Resources/Localizations beside it. The catalog folder is
    // located from folders->executable, as NoCatalogFolderGivesTheDefault shows by pointing the
    // executable elsewhere.
    void SetUp() override
    {
        // The base SetUp runs first so that folders and language exist before they are set below;
        // a fatal ASSERT in SetUp keeps gtest from running the test body.
        ServicesFixture::SetUp();
        ASSERT_TRUE(root.isValid());
        ASSERT_TRUE(QDir(root.path()).mkpath("bin"));
        ASSERT_TRUE(QDir(root.path()).mkpath("Resources/Localizations"));
        folders->executable = root.filePath("bin/parlora");
        // de has every key and also a number under Count. de_AT has only Greeting, so a missing
        // key must fall back from region to bare language. fr is malformed JSON, which must behave
        // like no catalog.
        catalog("de", R"({"Greeting": "Hallo", "Farewell": "Tschuess", "Count": 3})");
        catalog("de_AT", R"({"Greeting": "Servus"})");
        catalog("fr", R"({"Greeting": "Bonjour")"); // cut off
    }
    void catalog(const char* language, const QByteArray& json)
    {
        // The QFile is closed when it leaves scope, so the catalog is complete on disk before the
        // helper returns. A failed ASSERT here only leaves this helper; it does not stop the
        // caller.
        QFile f(root.filePath(QStringLiteral("Resources/Localizations/%1.json").arg(language)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(json);
    }
    QTemporaryDir root;
};

TEST_F(LocalizationTest, TextComesFromTheCatalogOfTheUsersLanguage)
{
    // Encoding and modifier suffixes (.UTF-8, @euro) are expected to resolve like the bare
    // language_REGION name. C, POSIX, a language with no catalog and a key whose value is not a
    // string all give the caller's default.
    const struct {
        const char* locale;
        const char* key;
        const char* expected;
    } cases[] = {
        {"de_DE.UTF-8", "Greeting", "Hallo"},
        {"de_AT.UTF-8", "Greeting", "Servus"},
        {"de_AT.UTF-8", "Farewell", "Tschuess"}, // missing in de_AT, found in de
        {"de_AT.UTF-8@euro", "Greeting", "Servus"},
        {"de", "Greeting", "Hallo"},
        {"de_DE.UTF-8", "Missing", "default"},
        {"de_DE.UTF-8", "Count", "default"},     // not a text
        {"it_IT.UTF-8", "Greeting", "default"},  // no catalog
        {"fr_FR.UTF-8", "Greeting", "default"},  // unreadable catalog
        {"C", "Greeting", "default"},
        {"POSIX", "Greeting", "default"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.locale << " " << c.key);
        // Every case sets the fake language service's locale, so no case depends on the one before
        // it.
        language->localeName = QString::fromLatin1(c.locale);
        EXPECT_EQ(_GetLocalizedString(QString::fromLatin1(c.key), QStringLiteral("default")), QString::fromUtf8(c.expected));
    }
}

TEST_F(LocalizationTest, LanguageListGoesFirstWhileALocaleIsChosen)
{
    language->localeName = QStringLiteral("en_US.UTF-8");
    // The preferred list comes before the locale, and each regional entry is followed by its bare
    // language: de_AT gives de_AT, de; then fr; then the locale en_US gives en_US, en.
    language->preferred = QStringList{"de_AT", "fr"};
    EXPECT_EQ(Localization::CatalogLanguages(), QStringList({"de_AT", "de", "fr", "en_US", "en"}));
    EXPECT_EQ(_GetLocalizedString("Greeting", "default"), QStringLiteral("Servus"));
    // Under C the preferred list, though still set, is expected to give nothing: the look-up
    // returns the default.
    language->localeName = QStringLiteral("C");
    EXPECT_EQ(_GetLocalizedString("Greeting", "default"), QStringLiteral("default"));
}

TEST_F(LocalizationTest, NoCatalogFolderGivesTheDefault)
{
    // No Resources folder exists under root/elsewhere, so no catalog can be found.
    folders->executable = root.filePath("elsewhere/bin/parlora");
    language->localeName = QStringLiteral("de_DE.UTF-8");
    EXPECT_EQ(_GetLocalizedString("Greeting", "default"), QStringLiteral("default"));
}

// The real back end reads the variables the C library reads, in its order (an empty one counts as unset).
TEST_F(LocalizationTest, TheEnvironmentChoosesTheLanguage)
{
    // Clearing the fixture's language service leaves the real back end, which the cases below
    // drive through the environment.
    use<Platform::LanguageService>(nullptr);
    // Each ScopedEnv takes an optional: nullopt removes the variable for the scope, while an empty
    // array sets it to empty (row three).
    const std::nullopt_t unset = std::nullopt;
    const struct {
        std::optional<QByteArray> all, messages, lang, list;
        QStringList expected;
    } cases[] = {
        {unset, unset, "de_DE.UTF-8", unset, {"de_DE", "de"}},
        {"fr_FR.UTF-8", "it_IT.UTF-8", "de_DE.UTF-8", unset, {"fr_FR", "fr"}},
        {"", "it_IT.UTF-8", "de_DE.UTF-8", unset, {"it_IT", "it"}},
        {unset, unset, "en_US.UTF-8", "de_AT:fr", {"de_AT", "de", "fr", "en_US", "en"}},
        {unset, unset, "C", "de_AT:fr", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "LC_ALL=" << c.all.value_or("-").constData() << " LC_MESSAGES="
                                        << c.messages.value_or("-").constData() << " LANG=" << c.lang.value_or("-").constData());
        // These guards restore the variables at the end of each iteration, so no case inherits
        // another's environment.
        const ScopedEnv all("LC_ALL", c.all), messages("LC_MESSAGES", c.messages), lang("LANG", c.lang),
            list("LANGUAGE", c.list);
        EXPECT_EQ(Localization::CatalogLanguages(), c.expected);
    }
    // LC_ALL is removed explicitly, so a value from the runner's environment cannot override LANG.
    const ScopedEnv lang("LANG", QByteArray("de_AT.UTF-8")), all("LC_ALL", std::nullopt);
    EXPECT_EQ(_GetLocalizedString("Greeting", "default"), QStringLiteral("Servus"));
}

// A walk holds its texts steady for its handler (one look at the folder serves every item); the next handler
// sees the catalog as it is then, whether it was changed, removed or added meanwhile.
TEST_F(LocalizationTest, ACatalogChangedBetweenTwoHandlersIsSeen)
{
    language->localeName = QStringLiteral("de_DE.UTF-8");
    // The helper reads text as soon as Dispatch::post returns, so its expectations rely on the
    // handler having run by then. Each call is a new handler with its own SteadyTexts.
    const auto lookUpInAHandler = [](const QString& key) {
        QString text;
        Dispatch::post([&] {
            const Localization::SteadyTexts sameTexts;
            text = _GetLocalizedString(key, QStringLiteral("default"));
        });
        return text;
    };
    const QString path = root.filePath(QStringLiteral("Resources/Localizations/de.json"));

    QString duringTheHandler;
    Dispatch::post([&] {
        // Inside one handler holding SteadyTexts, the rewrite of de.json two lines down must not
        // show: the second look-up still gives Hallo.
        const Localization::SteadyTexts sameTexts;
        EXPECT_EQ(_GetLocalizedString("Greeting", "default"), QStringLiteral("Hallo"));
        catalog("de", R"({"Greeting": "Moin"})");
        duringTheHandler = _GetLocalizedString("Greeting", "default");
    });
    EXPECT_EQ(duringTheHandler, QStringLiteral("Hallo"));
    EXPECT_EQ(lookUpInAHandler("Greeting"), QStringLiteral("Moin"));
    // Outside any handler the rewritten catalog is seen as well.
    EXPECT_EQ(_GetLocalizedString("Greeting", "default"), QStringLiteral("Moin"));

    catalog("de", R"({"Greeting": "Gruezi"})"); // written at once: the file's time may not have moved
    EXPECT_EQ(lookUpInAHandler("Greeting"), QStringLiteral("Gruezi"));

    ASSERT_TRUE(QFile::remove(path));
    // With de.json removed there is no catalog for de_DE or de, so the default comes back.
    EXPECT_EQ(lookUpInAHandler("Greeting"), QStringLiteral("default"));
    catalog("de", R"({"Greeting": "Hallo"})");
    EXPECT_EQ(lookUpInAHandler("Greeting"), QStringLiteral("Hallo"));
    // Wider catalogs found after the first look-up are read when a key reaches them.
    EXPECT_EQ(lookUpInAHandler("Farewell"), QStringLiteral("default"));
    catalog("de", R"({"Greeting": "Hallo", "Farewell": "Tschuess"})");
    EXPECT_EQ(lookUpInAHandler("Farewell"), QStringLiteral("Tschuess"));
}
