/*
 * Checks the updater's stored preferences, two values kept as JSON text in a store file under the
 * configuration folder the fixture provides. Values are read through LastUpdateVersion and
 * SecondLaunchFlag and written through their setters or SavePrefValue. The tests put raw bytes or
 * unusual file kinds at storeFile(), then check what reads and writes do with them: a read creates
 * no file, a write keeps other keys, a damaged or non-regular store is moved aside under a
 * corrupt-suffixed name with one stderr line, and a failed write is reported on stderr. One test
 * runs this same binary as a child process to show that values cross processes.
 */
#include "StoredState.h"
#include "ConfigFolderFixture.h"
#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSet>
#include <cstdio>
#include <functional>
#include <sys/stat.h>

using namespace UpdaterEngine;

namespace {
// Records a parse failure instead of stopping the test, so the caller still gets an object;
// QJsonDocument::object() gives an empty one when the document is not an object.
QJsonObject storedObject(const QByteArray& bytes)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << bytes.toStdString();
    EXPECT_TRUE(document.isObject()) << bytes.toStdString();
    return document.object();
}
} // namespace

// An empty subclass that only gives these fixture tests the suite name StoredState.
class StoredState : public ConfigFolderFixture {};

TEST_F(StoredState, FreshAccountReadsNoVersionAndNoSecondLaunch)
{
    EXPECT_EQ(LastUpdateVersion(), QString());
    EXPECT_FALSE(SecondLaunchFlag());
    // A missing store must stay missing after reads, so nothing is written until a setter runs.
    EXPECT_FALSE(QFile::exists(storeFile())) << "reading must not create the store";
}

TEST_F(StoredState, ValuesAreStoredAsTextAndReadBack)
{
    setLastUpdateVersion(QStringLiteral("1.2b3"));
    setSecondLaunchFlag(true);
    EXPECT_EQ(LastUpdateVersion(), "1.2b3");
    EXPECT_TRUE(SecondLaunchFlag());
    // Both values are stored as JSON strings, the flag included, so "true" is text here and not a
    // JSON boolean.
    const QJsonObject stored = storedObject(readFile(storeFile()));
    EXPECT_EQ(stored.value("LastUpdateVersion"), QJsonValue("1.2b3"));
    EXPECT_EQ(stored.value("SecondLaunchFlag"), QJsonValue("true"));

    // An empty version reads back as QString(), the same as an absent one, so this checks only
    // that the old value is gone.
    setLastUpdateVersion(QString());
    setSecondLaunchFlag(false);
    EXPECT_EQ(LastUpdateVersion(), QString());
    EXPECT_FALSE(SecondLaunchFlag());
    EXPECT_EQ(storedObject(readFile(storeFile())).value("SecondLaunchFlag"), QJsonValue("false"));
}

TEST_F(StoredState, OnlyTheExactTextTrueIsASecondLaunch)
{
    // Only the exact text "true" counts; any other case, a trailing blank, "1" and the empty
    // string all read as false.
    const struct { const char* stored; bool flag; } cases[] = {
        {"true", true}, {"false", false}, {"TRUE", false}, {"True", false}, {"true ", false}, {"1", false}, {"", false},
    };
    for (const auto& c : cases) {
        // SavePrefValue writes the raw text under the key, so each case reaches the reader's
        // comparison unchanged.
        SavePrefValue(QStringLiteral("SecondLaunchFlag"), QString::fromUtf8(c.stored));
        EXPECT_EQ(SecondLaunchFlag(), c.flag) << '"' << c.stored << '"';
    }
}

TEST_F(StoredState, AValueOfAnotherKindReadsAsNoValue)
{
    // Each case is valid JSON but not a string, including a JSON true, and each reads as no value,
    // so only string values are accepted.
    for (const char* json : {"2.5", "true", "[\"true\"]", "{\"value\": \"true\"}", "null"}) {
        writeStoreFile(QByteArray("{\"LastUpdateVersion\": ") + json + ", \"SecondLaunchFlag\": " + json + "}");
        EXPECT_EQ(LastUpdateVersion(), QString()) << json;
        EXPECT_FALSE(SecondLaunchFlag()) << json;
    }
}

TEST_F(StoredState, WritingOneValueKeepsEveryOtherValueAndItsKind)
{
    // The version starts as the number 7. After the setter it is a string, while the other two
    // keys stay as they were, so a write replaces one key and leaves the rest of the object.
    writeStoreFile(R"({"LastUpdateVersion": 7, "SecondLaunchFlag": "true", "Other": [1, "two", false]})");
    setLastUpdateVersion(QStringLiteral("2.0"));
    const QJsonObject stored = storedObject(readFile(storeFile()));
    EXPECT_EQ(stored.value("LastUpdateVersion"), QJsonValue("2.0"));
    EXPECT_EQ(stored.value("SecondLaunchFlag"), QJsonValue("true"));
    // Compact serialisation compares each element and its kind (number, string, boolean), not just
    // the array's length.
    EXPECT_EQ(QJsonDocument(stored.value("Other").toArray()).toJson(QJsonDocument::Compact), R"([1,"two",false])");
}

// Run only as the child of the test below: reads what the parent stored, then stores a value of its own.
TEST(StoredStateChild, DISABLED_ReadBackAndStore)
{
    // The parent searches this line in the child's output; the bool is promoted to int by printf,
    // so true prints as 1.
    std::printf("stored LastUpdateVersion=%s SecondLaunchFlag=%d\n", qPrintable(LastUpdateVersion()), SecondLaunchFlag());
    setLastUpdateVersion(QStringLiteral("from the child"));
}

TEST_F(StoredState, ValuesOutliveTheProcessAndAnotherProcessWritesAreSeenAtOnce)
{
    setLastUpdateVersion(QStringLiteral("4.1"));
    setSecondLaunchFlag(true);
    EXPECT_EQ(LastUpdateVersion(), "4.1");

    // Another process finds the store the way the desktop tells it: through XDG_CONFIG_HOME.
    QProcess child;
    // The child is told where the store is only through XDG_CONFIG_HOME pointing at the fixture's
    // folder, so it must find the store through that variable.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), folder.path());
    child.setProcessEnvironment(environment);
    // The child is this same binary filtered to the one test; --gtest_also_run_disabled_tests is
    // needed because the DISABLED_ prefix would otherwise skip it.
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=StoredStateChild.DISABLED_ReadBackAndStore"),
                 QStringLiteral("--gtest_also_run_disabled_tests")});
    // A 60-second bound makes a hung child fail the test instead of blocking it.
    ASSERT_TRUE(child.waitForFinished(60000));
    ASSERT_EQ(child.exitCode(), 0) << child.readAllStandardError().toStdString();
    EXPECT_TRUE(child.readAllStandardOutput().contains("stored LastUpdateVersion=4.1 SecondLaunchFlag=1\n"));

    // The parent sees the child's write with no reload call, and the flag the child never touched
    // is still true.
    EXPECT_EQ(LastUpdateVersion(), "from the child");
    EXPECT_TRUE(SecondLaunchFlag());
}

TEST_F(StoredState, ADamagedStoreIsKeptAsideAndAFreshOneWritten)
{
    const QDir config(QFileInfo(storeFile()).absolutePath());
    // Aside files share this prefix and differ in their suffix, so several can sit side by side.
    const QStringList asidePattern{QStringLiteral("preferences.json.corrupt-*")};
    const QByteArray damaged[] = {
        QByteArray("{\"LastUpdateVersion\": \"1.0\", \"SecondLaunchFlag\": \"tr\xff\xfe"), // cut off, not UTF-8
        QByteArray("[\"LastUpdateVersion\", \"1.0\"]"),                                     // JSON, but no keys
        QByteArray(),                                                                        // empty file
    };
    for (const QByteArray& bytes : damaged) {
        writeStoreFile(bytes);
        // Earlier rounds leave their own aside files, so the listing before the write is what lets
        // the new file be found.
        const QStringList before = config.entryList(asidePattern, QDir::Files);

        // Reading treats a damaged store as holding no values but leaves the file in place; the
        // move aside happens only on the next write.
        EXPECT_EQ(LastUpdateVersion(), QString());
        EXPECT_FALSE(SecondLaunchFlag());
        EXPECT_EQ(readFile(storeFile()), bytes) << "reading leaves the damaged file alone";

        // Stderr is captured around the write alone, because the write is what reports the move.
        testing::internal::CaptureStderr();
        setLastUpdateVersion(QStringLiteral("3.0"));
        const std::string errors = testing::internal::GetCapturedStderr();

        const QStringList after = config.entryList(asidePattern, QDir::Files);
        ASSERT_EQ(after.size(), before.size() + 1) << "an earlier aside file must not be replaced";
        // The set difference of the after and before listings leaves exactly the file this round
        // added.
        QSet<QString> added(after.cbegin(), after.cend());
        for (const QString& name : before)
            added.remove(name);
        ASSERT_EQ(added.size(), 1);
        const QString aside = config.filePath(*added.cbegin());
        EXPECT_EQ(readFile(aside), bytes) << "the damaged store is kept byte for byte";
        // The report names the aside file's full path.
        EXPECT_NE(errors.find(aside.toStdString()), std::string::npos) << errors;

        // The fresh store holds only the key just written; nothing from the damaged bytes is
        // carried over.
        EXPECT_EQ(storedObject(readFile(storeFile())), QJsonObject({{"LastUpdateVersion", "3.0"}}));
        EXPECT_EQ(LastUpdateVersion(), "3.0");
    }
}

TEST_F(StoredState, OnlyARegularFileOfAStoresSizeIsReadAnythingElseIsKeptAside)
{
    const QDir config(QFileInfo(storeFile()).absolutePath());
    const QByteArray valid = "{\"LastUpdateVersion\": \"1.5\", \"SecondLaunchFlag\": \"true\"}";
    // Valid JSON of exactly the largest size read, and one byte more.
    QByteArray atLimit = valid;
    // Spaces inserted after the opening brace keep the JSON valid and pad it to exactly 1048576
    // bytes: valid.size() bytes plus 1048576 minus valid.size().
    atLimit.insert(1, QByteArray(1024 * 1024 - valid.size(), ' '));
    // One leading blank is still valid JSON, so only the size limit can reject this 1048577-byte
    // file.
    const QByteArray overLimit = QByteArray(" ") + atLimit;
    const struct {
        const char* what;
        std::function<void(const QString&)> make;
        bool read; // read as a store, not kept aside
    } cases[] = {
        {"a FIFO", [](const QString& path) { ASSERT_EQ(::mkfifo(QFile::encodeName(path), 0600), 0); }, false},
        {"a link to /dev/zero", [](const QString& path) { ASSERT_TRUE(QFile::link("/dev/zero", path)); }, false},
        {"a file one byte over 1 MiB", [&](const QString& path) { writeFile(path, overLimit); }, false},
        {"a file of exactly 1 MiB", [&](const QString& path) { writeFile(path, atLimit); }, true},
        {"a link to a regular file", [&](const QString& path) {
             // The link's target is a valid store, so a link to a regular file is followed and
             // read.
             writeFile(folder.filePath("elsewhere.json"), valid);
             ASSERT_TRUE(QFile::link(folder.filePath("elsewhere.json"), path));
         }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from an empty folder, so the aside count and the stderr lines belong to
        // that case alone.
        QDir(config).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(config.path()));
        c.make(storeFile());

        // A FIFO with no writer or an endless device would stall a plain read, so a read that
        // returns at once shows such a name is skipped without being opened for reading.
        EXPECT_EQ(LastUpdateVersion(), c.read ? "1.5" : "") << "read at once, without waiting on the name";
        EXPECT_EQ(SecondLaunchFlag(), c.read);

        testing::internal::CaptureStderr();
        setLastUpdateVersion(QStringLiteral("3.0"));
        const std::string errors = testing::internal::GetCapturedStderr();
        // QDir::System makes the listing include FIFOs and links to device files, which the
        // moved-aside entry may be.
        const QStringList aside = config.entryList({QStringLiteral("preferences.json.corrupt-*")}, QDir::AllEntries | QDir::System);
        EXPECT_EQ(aside.size(), c.read ? 0 : 1) << errors;
        // Exactly one stderr line for a store kept aside, none for one that was read.
        EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), c.read ? 0 : 1) << errors;
        EXPECT_EQ(LastUpdateVersion(), "3.0");
        // The flag survives the write only where the old store was read, because the write keeps
        // other keys from the store it read.
        EXPECT_EQ(SecondLaunchFlag(), c.read) << "what was read is kept; what was kept aside is not read";
    }
    // The last case leaves its link in place, so the write went through the link to its target
    // instead of replacing it.
    EXPECT_TRUE(QFileInfo(storeFile()).isSymLink()) << "a link to a regular file stays a link";
}

TEST_F(StoredState, AWriteThatCannotBeMadeIsReportedOnStderrAndLosesNothingElse)
{
    // The tests run as root, who may write anywhere: the places below fail for everyone.
    const QString parentIsAFile = folder.filePath(QStringLiteral("a file"));
    // A plain file used as a folder makes any path below it impossible to create.
    writeFile(parentIsAFile, "not a folder");
    const struct { const char* what; QString config; QString blocked; } cases[] = {
        {"configuration folder under a plain file", parentIsAFile, parentIsAFile + QStringLiteral("/Parlora")},
        {"store file is a folder", folder.filePath(QStringLiteral("cfg")), folder.filePath(QStringLiteral("cfg/Parlora/preferences.json"))},
    };
    // Only the second case needs setup: a folder sits where the store file belongs.
    ASSERT_TRUE(QDir().mkpath(cases[1].blocked));
    for (const auto& c : cases) {
        // Each case redirects the configuration folder the store is looked up in.
        folders->config = c.config;
        testing::internal::CaptureStderr();
        setLastUpdateVersion(QStringLiteral("5.0"));
        setSecondLaunchFlag(true);
        const std::string errors = testing::internal::GetCapturedStderr();
        // Each failure message carries the program's prefix and names the path that blocked it.
        EXPECT_NE(errors.find("parlora: "), std::string::npos) << c.what;
        EXPECT_NE(errors.find(c.blocked.toStdString()), std::string::npos) << c.what << ": " << errors;
        // A failed write leaves nothing behind even in this process: the values just set still
        // read as unset.
        EXPECT_EQ(LastUpdateVersion(), QString()) << c.what;
        EXPECT_FALSE(SecondLaunchFlag()) << c.what;
    }
    // The failing writes touch neither the blocking file nor the blocking folder.
    EXPECT_EQ(readFile(parentIsAFile), "not a folder");
    EXPECT_TRUE(QFileInfo(cases[1].blocked).isDir());
}

TEST(MakeRegkeyname, SlashesBecomeHyphensAndColonsVanish)
{
    const struct { const char* url; const char* name; } cases[] = {
        {"http://www.fenbury.example/parlora/feed.xml", "http--www.fenbury.example-parlora-feed.xml"},
        {"https://host:8080/a/", "https--host8080-a-"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MakeRegkeyname(QString::fromUtf8(c.url)), c.name) << c.url;
}
