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
    void SetUp() override
    {
        ServicesFixture::SetUp();
        ASSERT_TRUE(root.isValid());
        ASSERT_TRUE(QDir(root.path()).mkpath("bin"));
        ASSERT_TRUE(QDir(root.path()).mkpath("Resources/Localizations"));
        folders->executable = root.filePath("bin/parlora");
        for (const char* v : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"})
            cleared.emplace_back(std::make_unique<ScopedEnv>(v, std::nullopt));
        catalog("de", R"({"Greeting": "Hallo", "Farewell": "Tschuess", "Count": 3})");
        catalog("de_AT", R"({"Greeting": "Servus"})");
        catalog("fr", R"({"Greeting": "Bonjour")"); // cut off
    }
    void TearDown() override { cleared.clear(); }
    void catalog(const char* language, const QByteArray& json)
    {
        QFile f(root.filePath(QStringLiteral("Resources/Localizations/%1.json").arg(language)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(json);
    }
    QTemporaryDir root;
    std::vector<std::unique_ptr<ScopedEnv>> cleared; // the language variables, put back after the test
};

TEST_F(LocalizationTest, TextComesFromTheCatalogOfTheUsersLanguage)
{
    const struct {
        const char* variable;
        const char* value;
        const char* key;
        const char* expected;
    } cases[] = {
        {"LANG", "de_DE.UTF-8", "Greeting", "Hallo"},
        {"LANG", "de_AT.UTF-8", "Greeting", "Servus"},
        {"LANG", "de_AT.UTF-8", "Farewell", "Tschuess"}, // missing in de_AT, found in de
        {"LANG", "de_DE.UTF-8", "Missing", "default"},
        {"LANG", "de_DE.UTF-8", "Count", "default"},      // not a text
        {"LC_ALL", "de_DE.UTF-8", "Greeting", "Hallo"},
        {"LANG", "it_IT.UTF-8", "Greeting", "default"},   // no catalog
        {"LANG", "fr_FR.UTF-8", "Greeting", "default"},   // unreadable catalog
        {"LANG", "C", "Greeting", "default"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.variable << "=" << c.value << " " << c.key);
        qputenv(c.variable, c.value);
        EXPECT_EQ(_GetLocalizedString(QString::fromLatin1(c.key), QStringLiteral("default")), QString::fromUtf8(c.expected));
        qunsetenv(c.variable);
    }
}

TEST_F(LocalizationTest, LanguageListGoesFirstWhileALocaleIsChosen)
{
    qputenv("LANG", "en_US.UTF-8");
    qputenv("LANGUAGE", "de_AT:fr");
    EXPECT_EQ(Localization::CatalogLanguages(), QStringList({"de_AT", "de", "fr", "en_US", "en"}));
    EXPECT_EQ(_GetLocalizedString("Greeting", "default"), QStringLiteral("Servus"));
    qputenv("LANG", "C");
    EXPECT_EQ(_GetLocalizedString("Greeting", "default"), QStringLiteral("default"));
}

TEST_F(LocalizationTest, NoCatalogFolderGivesTheDefault)
{
    folders->executable = root.filePath("elsewhere/bin/parlora");
    qputenv("LANG", "de_DE.UTF-8");
    EXPECT_EQ(_GetLocalizedString("Greeting", "default"), QStringLiteral("default"));
}

// A walk holds its texts steady for its handler (one look at the folder serves every item); the next handler
// sees the catalog as it is then, whether it was changed, removed or added meanwhile.
TEST_F(LocalizationTest, ACatalogChangedBetweenTwoHandlersIsSeen)
{
    qputenv("LANG", "de_DE.UTF-8");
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
        const Localization::SteadyTexts sameTexts;
        EXPECT_EQ(_GetLocalizedString("Greeting", "default"), QStringLiteral("Hallo"));
        catalog("de", R"({"Greeting": "Moin"})");
        duringTheHandler = _GetLocalizedString("Greeting", "default");
    });
    EXPECT_EQ(duringTheHandler, QStringLiteral("Hallo"));
    EXPECT_EQ(lookUpInAHandler("Greeting"), QStringLiteral("Moin"));
    EXPECT_EQ(_GetLocalizedString("Greeting", "default"), QStringLiteral("Moin"));

    catalog("de", R"({"Greeting": "Gruezi"})"); // written at once: the file's time may not have moved
    EXPECT_EQ(lookUpInAHandler("Greeting"), QStringLiteral("Gruezi"));

    ASSERT_TRUE(QFile::remove(path));
    EXPECT_EQ(lookUpInAHandler("Greeting"), QStringLiteral("default"));
    catalog("de", R"({"Greeting": "Hallo"})");
    EXPECT_EQ(lookUpInAHandler("Greeting"), QStringLiteral("Hallo"));
    // Wider catalogs found after the first look-up are read when a key reaches them.
    EXPECT_EQ(lookUpInAHandler("Farewell"), QStringLiteral("default"));
    catalog("de", R"({"Greeting": "Hallo", "Farewell": "Tschuess"})");
    EXPECT_EQ(lookUpInAHandler("Farewell"), QStringLiteral("Tschuess"));
}
