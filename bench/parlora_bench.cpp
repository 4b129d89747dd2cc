// The in-process benchmarks: each runs one of Parlora's paths and the bare work it stands on, side by side on
// the same input, and prints one RESULT line per case (see BenchSupport.h).
//
//   parlora_bench activation [rounds] [size]  activation to Speak vs clipboard read + setPlainText + select all
//   parlora_bench single-word [rounds]       activation of 1 MB without a break vs 1 MB of ordinary words
//   parlora_bench feed <folder> [rounds]      GotXML on a 10,000-item feed vs xmllint --noout of the same file
//   parlora_bench installer <folder> [rounds] length + MD5 + write of 256 MB vs md5sum of the same bytes
#include "BenchSupport.h"

#include "App.h"
#include "Application.h"
#include "FeedReader.h"
#include "Memory.h"
#include "ParloraWindow.h"
#include "Services.h"
#include "UpdateWindow.h"
#include "UpdaterEngine.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QPlainTextEdit>

#include <cstdlib>
#include <iostream>
#include <memory>

using namespace bench;

namespace {

// ---- stand-ins for the desktop services, so only Parlora's own work is timed ----

class RecordingSpeech : public Platform::SpeechService {
public:
    void speak(const QString& text, bool) override
    {
        at = Clock::now();
        spokenLength = text.size();
        ++calls;
    }
    Clock::time_point at;
    qsizetype spokenLength = -1;
    int calls = 0;
};

class ClipboardStandIn : public Platform::ClipboardService {
public:
    QString text() override { return content; }
    QString content;
};

class QuietVolume : public Platform::VolumeService {
public:
    double volume() override { return 0.5; }
    void setVolume(double) override {}
    bool mute() override { return false; }
    void setMute(bool) override {}
};

class QuietAlert : public Platform::AlertService {
public:
    void beep() override { ++beeps; }
    int beeps = 0;
};

class RecordingMessageBox : public Platform::MessageBoxService {
public:
    void show(const QString& text) override { shown << text; }
    QStringList shown;
};

class RecordingOpener : public Platform::OpenerService {
public:
    int open(const QString& target) override
    {
        opened << target;
        return 0;
    }
    void show(const QString&) override {}
    QStringList opened;
};

// The desktop's folders, with the temporary folder the benchmark chose.
class BenchFolders : public Platform::FoldersService {
public:
    explicit BenchFolders(QString temporary) : m_desktop(Platform::createDesktopFoldersService()), m_temporary(std::move(temporary)) {}
    QString executableFile() override { return m_desktop->executableFile(); }
    QString configFolder() override { return m_desktop->configFolder(); }
    QString temporaryFolder() override { return m_temporary; }
    bool stagesUnnamedFiles() override { return m_desktop->stagesUnnamedFiles(); }

private:
    std::unique_ptr<Platform::FoldersService> m_desktop;
    QString m_temporary;
};

[[noreturn]] void fail(const QString& why)
{
    std::cerr << "parlora_bench: " << why.toStdString() << std::endl;
    std::exit(1);
}

// A small deterministic generator, so every run measures the same bytes.
struct Random {
    quint64 state;
    quint64 next()
    {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    }
};

// Prose-like text of `bytes` characters (ASCII): words, sentences, a line break now and then.
QString makeText(qsizetype bytes, quint64 seed)
{
    static const char* const words[] = {"the", "clipboard", "speaks", "aloud", "window", "parlora", "reads", "text",
                                        "every", "time", "it", "comes", "to", "front", "and", "voice", "a", "of",
                                        "selection", "changes", "quickly", "brown", "fox", "jumps", "over", "lazy"};
    Random random{seed};
    QString text;
    text.reserve(bytes + 32);
    int line = 0;
    while (text.size() < bytes) {
        const quint64 r = random.next();
        text += QLatin1String(words[r % std::size(words)]);
        line += 6;
        if ((r >> 8) % 11 == 0)
            text += u'.';
        if (line > 70 + int((r >> 16) % 20)) {
            text += u'\n';
            line = 0;
        } else {
            text += u' ';
        }
    }
    text.truncate(bytes);
    return text;
}

void installStandIns(RecordingSpeech*& speech, ClipboardStandIn*& clipboard)
{
    speech = new RecordingSpeech;
    Platform::setSpeech(std::unique_ptr<RecordingSpeech>(speech));
    clipboard = new ClipboardStandIn;
    Platform::setClipboard(std::unique_ptr<ClipboardStandIn>(clipboard));
    Platform::setVolume(std::make_unique<QuietVolume>());
    Platform::setAlert(std::make_unique<QuietAlert>());
    Platform::setMessageBox(std::make_unique<RecordingMessageBox>());
    Platform::setOpener(std::make_unique<RecordingOpener>());
    if (!App())
        _RuntimeRegisterAppObject(new parlora::App);
    App()->ShortVersion = QStringLiteral("1.0");
}

void settle() { QCoreApplication::processEvents(QEventLoop::AllEvents, 50); }

// ---- activation ----

void benchActivation(int rounds, const QString& only)
{
    RecordingSpeech* speech = nullptr;
    ClipboardStandIn* clipboard = nullptr;
    installStandIns(speech, clipboard);

    // The main window as the user sees it, and beside it a bare editor of the same size.
    ::Parlora()->Show();
    QWidget bareWindow;
    bareWindow.setWindowTitle(QStringLiteral("Bare editor"));
    bareWindow.resize(500, 278);
    auto* bare = new QPlainTextEdit(&bareWindow);
    bare->setGeometry(20, 14, 348, 225);
    bareWindow.show();
    settle();

    const struct {
        const char* name;
        qsizetype bytes;
        int repeat; // activations per timed round, so the smallest text still measures above the clock's noise
    } sizes[] = {{"activation_1KB", 1024, 200}, {"activation_1MB", 1024 * 1024, 3}, {"activation_10MB", 10 * 1024 * 1024, 1}};

    for (const auto& size : sizes) {
        if (!only.isEmpty() && !QString::fromLatin1(size.name).endsWith(only))
            continue;
        // Two texts of the same size: each activation finds the other one in the window, so it always speaks.
        const QString texts[2] = {makeText(size.bytes, 0x9E3779B97F4A7C15ull), makeText(size.bytes, 0xD1B54A32D192ED03ull)};
        int parloraTurn = 0, bareTurn = 0;
        auto parlora = [&] {
            double total = 0;
            for (int i = 0; i < size.repeat; ++i) {
                clipboard->content = texts[parloraTurn++ % 2];
                const int calls = speech->calls;
                const auto start = Clock::now();
                App()->Event_Activate();
                if (speech->calls != calls + 1 || speech->spokenLength != clipboard->content.size())
                    fail(QStringLiteral("the activation did not speak the clipboard's text"));
                total += msSince(start, speech->at);
                settle();
            }
            return total / size.repeat;
        };
        auto baseline = [&] {
            double total = 0;
            for (int i = 0; i < size.repeat; ++i) {
                clipboard->content = texts[bareTurn++ % 2];
                const auto start = Clock::now();
                const QString text = clipboard->text();
                bare->setPlainText(text);
                bare->selectAll();
                total += msSince(start);
                settle();
            }
            return total / size.repeat;
        };
        sideBySide(size.name, rounds, parlora, baseline);
    }
}

// The activation of one 1 MB word (a hex string, a DNA sequence, a data URL) against 1 MB of ordinary words:
// both Parlora's, in the same rounds; the layout of a line without a break opportunity must not cost more.
void benchSingleWord(int rounds)
{
    RecordingSpeech* speech = nullptr;
    ClipboardStandIn* clipboard = nullptr;
    installStandIns(speech, clipboard);
    ::Parlora()->Show();
    settle();
    constexpr qsizetype kBytes = 1024 * 1024;
    const QString words[2] = {makeText(kBytes, 0x9E3779B97F4A7C15ull), makeText(kBytes, 0xD1B54A32D192ED03ull)};
    const QString single[2] = {QString(kBytes, u'a'), QString(kBytes, u'c')};
    int turn = 0;
    auto activate = [&](const QString (&texts)[2]) {
        clipboard->content = texts[turn++ % 2];
        const int calls = speech->calls;
        const auto start = Clock::now();
        App()->Event_Activate();
        if (speech->calls != calls + 1 || speech->spokenLength != clipboard->content.size())
            fail(QStringLiteral("the activation did not speak the clipboard's text"));
        const double ms = msSince(start, speech->at);
        settle();
        return ms;
    };
    sideBySide("activation_single_word_1MB", rounds, [&] { return activate(single); }, [&] { return activate(words); });
}

// ---- feed walk ----

// A Sparkle-style feed of `items` entries, every one older than the running version, so it offers nothing.
QByteArray makeFeed(int items)
{
    QByteArray feed;
    feed += "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
            "<rss version=\"2.0\" xmlns:sparkle=\"http://www.andymatuschak.org/xml-namespaces/sparkle\" "
            "xmlns:dc=\"http://purl.org/dc/elements/1.1/\">\n"
            "  <channel>\n    <title>Parlora</title>\n    <link>http://www.fenbury.example/</link>\n"
            "    <description>Most recent changes with links to updates.</description>\n    <language>en</language>\n";
    for (int i = 0; i < items; ++i) {
        const QByteArray version = "0." + QByteArray::number(i / 100) + "." + QByteArray::number(i % 100);
        const QByteArray md5 = QCryptographicHash::hash(version, QCryptographicHash::Md5).toHex();
        feed += "    <item>\n"
                "      <title>Version " + version + "</title>\n"
                "      <description>Fixes and small improvements in version " + version + ".</description>\n"
                "      <sparkle:releaseNotesLink xml:lang=\"de\">http://www.fenbury.example/notes/de/" + version + ".html</sparkle:releaseNotesLink>\n"
                "      <sparkle:releaseNotesLink>http://www.fenbury.example/notes/" + version + ".html</sparkle:releaseNotesLink>\n"
                "      <pubDate>Mon, 05 Jan 2009 12:00:00 +0000</pubDate>\n"
                "      <enclosure url=\"http://www.fenbury.example/Parlora-" + version + ".zip\" "
                "urlWin32=\"http://www.fenbury.example/Parlora-" + version + ".exe\" sparkle:version=\"" + version + "\" "
                "length=\"1623481\" lengthWin32=\"2834012\" MD5Win32=\"" + md5 + "\" type=\"application/octet-stream\" "
                "sparkle:dsaSignature=\"MC0CFBfeCa1JyW30nbkBwainOzrN6EQuAh=\"/>\n"
                "    </item>\n";
    }
    feed += "  </channel>\n</rss>\n";
    return feed;
}

void benchFeed(const QString& folder, int rounds)
{
    RecordingSpeech* speech = nullptr;
    ClipboardStandIn* clipboard = nullptr;
    installStandIns(speech, clipboard);
    UpdaterEngine::Module().Manually = false;

    const QByteArray feed = makeFeed(10000);
    const QString path = folder + QStringLiteral("/appcast.xml");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(feed) != feed.size() || !file.flush())
        fail(QStringLiteral("cannot write %1").arg(path));
    file.close();

    auto parlora = [&] {
        UpdaterEngine::Module().FoundCurrentVersion = true;
        const auto start = Clock::now();
        UpdaterEngine::GotXML(feed);
        const double ms = msSince(start);
        // The walk must have run to its end: no offer, and no item equal to the running version.
        if (UpdaterEngine::Module().FoundUpdate || UpdaterEngine::Module().FoundCurrentVersion)
            fail(QStringLiteral("the feed walk did not run through the feed"));
        return ms;
    };
    auto baseline = [&] { return timeCommand({"xmllint", "--noout", path.toStdString()}); };
    sideBySide("feed_walk", rounds, parlora, baseline);
}

// ---- installer check ----

void benchInstaller(const QString& folder, int rounds)
{
    RecordingSpeech* speech = nullptr;
    ClipboardStandIn* clipboard = nullptr;
    installStandIns(speech, clipboard);
    auto* messages = new RecordingMessageBox;
    auto* opener = new RecordingOpener;
    Platform::setMessageBox(std::unique_ptr<RecordingMessageBox>(messages));
    Platform::setOpener(std::unique_ptr<RecordingOpener>(opener));

    // The installer goes to a temporary folder of its own.
    const QString temporary = folder + QStringLiteral("/tmp");
    QDir().mkpath(temporary);
    Platform::setFolders(std::make_unique<BenchFolders>(temporary));

    constexpr qsizetype kSize = 256 * 1024 * 1024;
    QByteArray body(kSize, Qt::Uninitialized);
    Random random{0x2545F4914F6CDD1Dull};
    for (qsizetype i = 0; i + 8 <= kSize; i += 8) {
        const quint64 word = random.next();
        std::memcpy(body.data() + i, &word, 8);
    }
    const QString digest = QString::fromLatin1(QCryptographicHash::hash(body, QCryptographicHash::Md5).toHex());
    const QString bodyPath = folder + QStringLiteral("/body.bin");
    {
        QFile file(bodyPath);
        if (!file.open(QIODevice::WriteOnly) || file.write(body) != body.size())
            fail(QStringLiteral("cannot write %1").arg(bodyPath));
    }

    ::UpdateWindow()->Init(QStringLiteral("2.0"), QString(), QStringLiteral("http://127.0.0.1/install.exe"), qint32(kSize), digest);
    const QString installer = temporary + QStringLiteral("/install.exe");

    auto parlora = [&] {
        const auto start = Clock::now();
        ::UpdateWindow()->sock_PageReceived(nullptr, QString(), 200, InternetHeaders(), body);
        const double ms = msSince(start);
        if (!messages->shown.isEmpty() || opener->opened != QStringList{installer} || QFileInfo(installer).size() != kSize)
            fail(QStringLiteral("the installer was not checked, saved and opened: %1").arg(messages->shown.join(u' ')));
        opener->opened.clear();
        QFile::remove(installer);
        return ms;
    };
    auto baseline = [&] { return timeCommand({"md5sum", bodyPath.toStdString()}); };
    sideBySide("installer_check", rounds, parlora, baseline);
    QFile::remove(bodyPath);
}

} // namespace

int main(int argc, char** argv)
{
    Memory::keepLargeBlocksInHeap(); // as the application does
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Parlora"));
    const QStringList args = QCoreApplication::arguments().mid(1);
    const QString what = args.value(0);
    auto roundsAt = [&args](int index) { return args.size() > index ? args[index].toInt() : 7; };
    if (what == QStringLiteral("activation"))
        benchActivation(roundsAt(1), args.value(2));
    else if (what == QStringLiteral("single-word"))
        benchSingleWord(roundsAt(1));
    else if (what == QStringLiteral("feed") && args.size() >= 2)
        benchFeed(args[1], roundsAt(2));
    else if (what == QStringLiteral("installer") && args.size() >= 2)
        benchInstaller(args[1], roundsAt(2));
    else
        fail(QStringLiteral("usage: parlora_bench activation [rounds] [1KB|1MB|10MB] | single-word [rounds] | feed <folder> [rounds] | installer <folder> [rounds]"));
    return 0;
}
