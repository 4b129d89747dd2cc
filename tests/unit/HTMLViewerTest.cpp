// The web viewer of the update window: it shows a page fetched by the HTTP client and nothing else.
#include "HTMLViewer.h"
#include "HTTPSocket.h"
#include "LocalHttpServer.h"

#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace {
// The page holds a script that writes text, one picture on the test server and one elsewhere, and
// an en dash that shows only when the page's charset is used.
const QByteArray kNotes = R"(<html><head><meta charset="utf-8"><title>Notes</title>
<script>document.write("script ran")</script></head>
<body><h1>What is new in 2.0</h1><p>Faster speech – and fewer bugs.</p>
<img src="/picture.png"><img src="http://127.0.0.1:9/elsewhere.png"></body></html>)";
}

TEST(HTMLViewer, NonWebAddressesLeaveItBlankWithoutARequest)
{
    LocalHttpServer server;
    HTMLViewer viewer;
    // None of these is an http address with a host: an empty one, a file, a script, an http
    // address without a host and text that is no address at all.
    for (const QString& url : {QString(), QStringLiteral("file:///etc/passwd"), QStringLiteral("javascript:alert(1)"),
                               QStringLiteral("http://"), QStringLiteral("not a url")}) {
        viewer.LoadURL(url);
        // The address is kept as given even though nothing loads.
        EXPECT_EQ(viewer.URL(), url);
        EXPECT_FALSE(viewer.isLoading()) << url.toStdString();
        EXPECT_EQ(viewer.PlainText(), QString()) << url.toStdString();
    }
}

TEST(HTMLViewer, ShowsThePageWithoutScriptsOrPictures)
{
    LocalHttpServer server;
    server.answer("/notes.html", {kNotes, "text/html"});
    // A picture is answered too, so that a request for it would show up among the requested paths.
    server.answer("/picture.png", {"not really a picture", "image/png"});
    HTMLViewer viewer;
    viewer.LoadURL(server.url("/notes.html"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !viewer.isLoading(); }, 5000));

    const QString shown = viewer.PlainText();
    EXPECT_TRUE(shown.contains(QStringLiteral("What is new in 2.0"))) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QStringLiteral("Faster speech – and fewer bugs."))) << "the page's charset is honoured";
    EXPECT_FALSE(shown.contains(QStringLiteral("script ran")));
    // A further wait lets a late picture request reach the server before the paths are checked.
    QTest::qWait(100);
    EXPECT_EQ(server.requestedPaths, QStringList{"/notes.html"}) << "nothing but the page is fetched";
}

TEST(HTMLViewer, NewLoadReplacesOneStillRunningAndAFailedLoadLeavesItBlank)
{
    LocalHttpServer server;
    server.answer("/slow.html", {"<p>old page</p>", "text/html", 2, 300});
    server.answer("/notes.html", {kNotes, "text/html"});
    HTMLViewer viewer;
    viewer.LoadURL(server.url("/slow.html"));
    // The second load begins before the slow first answer can arrive.
    viewer.LoadURL(server.url("/notes.html"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !viewer.isLoading(); }, 5000));
    // Once the slow answer has had time to arrive, the old page must still not have replaced the
    // new one.
    QTest::qWait(500); // the first server answer would have arrived by now
    EXPECT_TRUE(viewer.PlainText().contains(QStringLiteral("What is new in 2.0")));
    EXPECT_FALSE(viewer.PlainText().contains(QStringLiteral("old page")));

    // Port 1 refuses the connection, and the old page must go at once, before the failure is
    // known.
    viewer.LoadURL(QStringLiteral("http://127.0.0.1:1/unreachable.html"));
    EXPECT_EQ(viewer.PlainText(), QString()) << "the old page goes at once";
    ASSERT_TRUE(QTest::qWaitFor([&] { return !viewer.isLoading(); }, 5000));
    EXPECT_EQ(viewer.PlainText(), QString());
}

TEST(HTMLViewer, EveryPageRequestIsPreparedFirst)
{
    LocalHttpServer server;
    server.answer("/notes.html", {kNotes, "text/html"});
    QStringList prepared;
    HTMLViewer viewer;
    // Called with the socket before each page request. Here it records the proxy address it finds,
    // then points the socket at a proxy that refuses, so the server receives nothing.
    viewer.RequestPreparer = [&](HTTPSocket* socket) {
        prepared << socket->HTTPProxyAddress;
        socket->HTTPProxyAddress = QStringLiteral("127.0.0.1"); // a proxy that refuses: the page never shows
        socket->HTTPProxyPort = 1;
    };
    viewer.LoadURL(server.url("/notes.html"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !viewer.isLoading(); }, 5000));
    EXPECT_EQ(prepared.size(), 1);
    EXPECT_TRUE(server.requestedPaths.isEmpty());
    EXPECT_EQ(viewer.PlainText(), QString());
}

namespace {

// Every opening of a file in one folder, as the kernel reports it.
class OpenWatch {
public:
    // Non-blocking, so reading the events stops when none are left instead of waiting for more.
    explicit OpenWatch(const QString& folder) : m_fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        // Reads as well as opens are watched, so any touch of a file's content counts.
        EXPECT_GE(inotify_add_watch(m_fd, QFile::encodeName(folder).constData(), IN_OPEN | IN_ACCESS), 0);
    }
    ~OpenWatch() { close(m_fd); }
    QStringList opened() const
    {
        QStringList names;
        alignas(inotify_event) char buffer[4096];
        ssize_t n;
        // Reads until the descriptor has no more events, which also empties it for the next call.
        while ((n = read(m_fd, buffer, sizeof buffer)) > 0)
            for (char* at = buffer; at < buffer + n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(at);
                // An event with no name concerns the watched folder itself.
                names << QString::fromUtf8(event->len ? event->name : "(the folder)");
                // The next event starts after the fixed header and the name that follows it.
                at += sizeof(inotify_event) + event->len;
            }
        return names;
    }

private:
    int m_fd;
};

// The viewer shows its page through this child widget, which lets a test emit a link click on it.
QTextBrowser* browserOf(HTMLViewer& viewer) { return viewer.widget()->findChild<QTextBrowser*>(); }

// Shows the viewer as the update window does, and lets it settle.
void showAndSettle(HTMLViewer& viewer)
{
    // 560 by 302 is the size the update window gives the viewer.
    viewer.widget()->resize(560, 302);
    viewer.widget()->show();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !viewer.isLoading(); }, 15000));
    QTest::qWait(300);
}

bool hasRedPixels(const QImage& image)
{
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // Counts strongly red pixels, not only exact red, with little green or blue in them.
            if (c.red() > 200 && c.green() < 60 && c.blue() < 60)
                return true;
        }
    return false;
}

} // namespace

TEST(HTMLViewer, NothingThePageNamesIsOpenedOrDrawn)
{
    QTemporaryDir local;
    ASSERT_TRUE(local.isValid());
    // A red picture and a red, large style: if either is used, red shows up in a grab of the
    // window.
    QImage red(40, 40, QImage::Format_RGB32);
    red.fill(Qt::red);
    ASSERT_TRUE(red.save(local.filePath(QStringLiteral("red.png"))));
    QFile css(local.filePath(QStringLiteral("style.css")));
    ASSERT_TRUE(css.open(QIODevice::WriteOnly));
    css.write("p { color: red; font-size: 40px }");
    css.close();
    QFile png(local.filePath(QStringLiteral("red.png")));
    ASSERT_TRUE(png.open(QIODevice::ReadOnly));
    // The picture embedded in the page as a data address needs no file, and still must not be
    // drawn.
    const QByteArray inlinePicture = "data:image/png;base64," + png.readAll().toBase64();
    // One form is a file address and the other a bare path to the same folder.
    const QByteArray file = "file://" + QFile::encodeName(local.path()), path = QFile::encodeName(local.path());

    const QList<QByteArray> pages = {
        "<img src=\"" + file + "/red.png\">",
        "<img src=\"" + path + "/red.png\">",
        "<img src=\"" + inlinePicture + "\">",
        "<img src=\"" + file + "/red.png\" width=\"40\" height=\"40\">",
        "<link rel=\"stylesheet\" href=\"" + file + "/style.css\">",
        "<style>@import url(" + file + "/style.css);</style>",
        "<body background=\"" + file + "/red.png\">",
        "<table><tr><td background=\"" + path + "/red.png\">cell</td></tr></table>",
        "<p style=\"background-image: url(" + file + "/red.png)\">styled</p>",
    };
    LocalHttpServer server;
    HTMLViewer viewer;
    // The watch begins after the files are written and read here, so those accesses are not
    // counted.
    const OpenWatch watch(local.path());
    for (const QByteArray& page : pages) {
        SCOPED_TRACE(page.left(120).toStdString());
        // The same reference goes into both the head and the body of the page.
        server.answer(QStringLiteral("/notes.html"), {"<html><head>" + page + "</head><body><p>Notes</p>" + page + "</body></html>", "text/html"});
        viewer.LoadURL(server.url(QStringLiteral("/notes.html")));
        showAndSettle(viewer);
        EXPECT_TRUE(viewer.PlainText().contains(QStringLiteral("Notes")));
        EXPECT_FALSE(hasRedPixels(viewer.widget()->grab().toImage())) << "nothing the page names is drawn";
        // Reading the watch empties it, so each page is checked only against its own events.
        EXPECT_EQ(watch.opened(), QStringList()) << "nothing on the disk is opened for the page";
    }

    // A link into the disk is not followed.
    const QString shown = viewer.PlainText();
    // Emits the signal a click on a link into the disk would give; the address, the text and the
    // watch must all stay as they were.
    emit browserOf(viewer)->anchorClicked(QUrl(QString::fromUtf8(file + "/style.css")));
    QTest::qWait(200);
    EXPECT_EQ(viewer.URL(), server.url(QStringLiteral("/notes.html")));
    EXPECT_EQ(viewer.PlainText(), shown);
    EXPECT_EQ(watch.opened(), QStringList());
}

TEST(HTMLViewer, ALargePageIsCutAndTheViewerKeepsAnswering)
{
    // Appends the part until the size is reached; the reserve allows for the last part running
    // past the size.
    const auto repeated = [](const QByteArray& part, qsizetype size) {
        QByteArray bytes;
        bytes.reserve(size + part.size());
        while (bytes.size() < size)
            bytes += part;
        return bytes;
    };
    struct Case {
        const char* name;
        QByteArray body, contentType;
        QString beginning; // what the viewer still shows first
        // Unless a case says otherwise, it expects the note that the page was cut.
        bool cut = true;
    };
    // The first three cases go past the viewer's size limit; the others stay within it and must be
    // shown whole.
    const std::vector<Case> cases = {
        {"8 MB of plain text", repeated("The quick brown fox jumps over the lazy dog and reads it aloud.\n", 8 << 20),
         "text/plain", "The quick brown fox jumps"},
        {"4 MB of HTML paragraphs", repeated("<p>The quick brown <b>fox</b> jumps over the lazy dog.</p>\n", 4 << 20),
         "text/html", "The quick brown fox jumps"},
        {"one word of 256 KB", "Start " + QByteArray(256 << 10, 'x'), "text/plain", "Start"},
        // Nesting deeper than the viewer keeps is flattened: the page is shown whole.
        {"elements nested 20,000 deep", "<p>Start</p>" + repeated("<div>", 100 << 10), "text/html", "Start", false},
        {"nested elements among stray end tags", "<p>Start</p>" + repeated("<div></b><div><style></style>", 250 << 10), "text/html", "Start", false},
        {"lists nested 10,000 deep", "<p>Start</p>" + repeated("<ul><li>item", 120 << 10), "text/html", "Start", false},
        {"a page just within the limits is shown whole",
         "<p>Start</p>" + repeated("<table><tr><td>a</td><td>b</td></tr></table><ul><li>one<ul><li>two</ul></ul><p>Some words</p>\n", 250 << 10)
             + "<p>The end</p>", "text/html", "The end", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LocalHttpServer server;
        server.answer(QStringLiteral("/notes"), {c.body, c.contentType});
        HTMLViewer viewer;
        // The longest time the event loop went without turning, while the page arrives and is laid out.
        QElapsedTimer sinceLastTurn;
        qint64 longestGap = 0;
        QTimer ticker;
        // The ticker fires every 20 ms; a long gap between two firings means the event loop was
        // held up, for example by layout.
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            longestGap = std::max(longestGap, sinceLastTurn.restart());
        });
        sinceLastTurn.start();
        ticker.start(20);
        viewer.LoadURL(server.url(QStringLiteral("/notes")));
        showAndSettle(viewer);
        QTest::qWait(700);
        // 3,000 ms is the longest the window may go without turning while the page arrives and is
        // shown.
        EXPECT_LT(longestGap, 3000) << "the window answers while the page is shown";
        const QString shown = viewer.PlainText();
        EXPECT_EQ(shown.contains(QStringLiteral("too long to show in full")), c.cut) << "the viewer says whether the page was cut";
        EXPECT_TRUE(shown.contains(c.beginning)) << "its beginning is shown";
        // Fewer than 1,048,576 characters are shown, even for the 8 MB page.
        EXPECT_LT(shown.size(), 1 << 20);
    }
}

namespace {
// The resident memory size in bytes, from the kB figure in the process status; 0 when the status
// cannot be read.
qint64 residentBytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    return 0;
}
} // namespace

// Pages shaped to be expensive to lay out, each within the size limit: the window keeps answering while one
// arrives, is shown and is resized, and memory stays modest. What a hostile page may cost is bounded by what
// the viewer lays out at all, not by the shapes listed here.
TEST(HTMLViewer, HostilePagesKeepTheWindowAnswering)
{
    const auto times = [](const QByteArray& part, int n) {
        QByteArray bytes;
        for (int i = 0; i < n; ++i)
            bytes += part;
        return bytes;
    };
    const auto u8 = [](const char16_t* text) { return QString::fromUtf16(text).toUtf8(); };
    // One word made of "a" and 1,990 combining acute accents, then a space.
    const QByteArray combining = "a" + times(u8(u"\u0301"), 1990) + " ";
    struct Case {
        const char* name;
        QByteArray body;
        const char* contentType = "text/html";
    };
    const std::vector<Case> cases = {
        {"a cell spanning 100,000,000 columns, 10 rows", "<table border=1><tr><td colspan=\"100000000\">x</td></tr>" + times("<tr><td>y</td></tr>", 10) + "</table>"},
        {"a cell spanning 100,000,000 columns, 40 rows", "<table border=1><tr><td colspan=\"100000000\">x</td></tr>" + times("<tr><td>y</td></tr>", 40) + "</table>"},
        {"a cell spanning 100 columns, 2,000 rows", "<table border=1><tr><td colspan=100>x</td></tr>" + times("<tr><td>y</td></tr>", 2000) + "</table>"},
        {"a cell spanning 100,000,000 rows", "<table><tr><td rowspan=100000000>x</td></tr>" + times("<tr><td>y</td></tr>", 100) + "</table>"},
        {"20,000 cells in one row", "<table border=1><tr>" + times("<td>y</td>", 20000) + "</tr></table>"},
        {"huge cell padding", times("<table cellpadding=100000000 border=1><tr><td>x</td><td>y</td></tr></table>", 2000)},
        {"tables nested 60 deep, 100 times", times(times("<table border=1><tr><td>", 60) + "x" + times("</td></tr></table>", 60), 100)},
        {"lists nested 60 deep, 200 times", times(times("<ul><li>", 60) + "x" + times("</li></ul>", 60), 200)},
        {"one list of 25,000 items", "<ol>" + times("<li>x", 25000) + "</ol>"},
        {"letters joined by no-break spaces (256 KB)", times(u8(u"a\u00a0"), 87000)},
        {"no-break spaces as entities", times("a&nbsp;", 37000)},
        {"60 words of 1,990 combining accents", times(combining, 60)},
        {"combining accents as entities", times("a" + times("&#769;", 1990) + " ", 20)},
        {"bidi embeddings (250 KB)", times(u8(u"\u202ea\u202c\u202db\u202c"), 18000)},
        {"Hebrew joined by no-break spaces", times(u8(u"\u05e9\u05dc\u00a0"), 40000)},
        {"huge fonts", times("<span style=\"font-size:100000px\">Wx</span><font size=100>Wx</font>", 2000)},
        {"huge margins and indents", times("<p style=\"margin-left:100000000px;text-indent:-100000000px\">x</p>", 3000)},
        {"huge widths", times("<table width=100000000><tr><td width=100000000>x</td></tr></table>", 2000)},
        {"huge letter spacing", times("<p style=\"letter-spacing:100000px;word-spacing:100000px\">ab cd</p>", 3000)},
        {"60,000 paragraphs", times("<p>x", 60000)},
        {"alternating Hebrew and Latin words", times(u8(u"abc \u05e9\u05dc\u05d5\u05dd "), 19000)},
        {"16 combining accents on each letter", times("a" + times(u8(u"\u0301"), 16) + " ", 7500)},
        {"plain text: no-break spaces and combining accents", times(u8(u"a\u00a0"), 20000) + times(combining, 40), "text/plain"},
    };
    // An instrumented build (the sanitizer step of tests/run.sh) runs several times slower and keeps freed
    // memory in quarantine; it checks memory errors here, and the bounds stretch for it.
    qint64 instrumented = 1;
#if defined(__SANITIZE_ADDRESS__)
    instrumented = 6;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    instrumented = 6;
#endif
#endif
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every page fits within the viewer's size limit, so what is measured is the cost of
        // laying it out, not of cutting it.
        ASSERT_LE(c.body.size(), HTMLViewer::kLargestPage);
        LocalHttpServer server;
        server.answer(QStringLiteral("/notes"), {c.body, c.contentType});
        HTMLViewer viewer;
        const qint64 before = residentBytes();
        qint64 peak = before, longestGap = 0;
        QElapsedTimer sinceLastTurn;
        QTimer ticker;
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            longestGap = std::max(longestGap, sinceLastTurn.restart());
            // Resident memory is sampled on every 10 ms tick, so the peak reached during layout is
            // caught and not just the end state.
            peak = std::max(peak, residentBytes());
        });
        sinceLastTurn.start();
        ticker.start(10);
        viewer.LoadURL(server.url(QStringLiteral("/notes")));
        showAndSettle(viewer);
        // Two resizes force the page to be laid out again, at a large size and then a small one.
        viewer.widget()->resize(900, 700);
        QTest::qWait(300);
        viewer.widget()->resize(300, 200);
        QTest::qWait(300);
        // Prints each case's worst stall and memory growth, so the costs can be seen even when a
        // test passes.
        std::printf("    %-50s longest stall %5lld ms, memory +%lld MB\n", c.name, static_cast<long long>(longestGap),
                    static_cast<long long>((peak - before) >> 20));
        EXPECT_LT(longestGap, 1000 * instrumented) << "the window answers while the page is shown and resized";
        // 100 << 20 is 100 MB, multiplied by 6 in an instrumented build.
        EXPECT_LT(peak - before, (qint64(100) << 20) * instrumented) << "memory stays modest";
        EXPECT_FALSE(viewer.PlainText().isEmpty());
    }
}
