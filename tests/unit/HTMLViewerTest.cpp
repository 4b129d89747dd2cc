// The web viewer of the update window: it shows a page fetched by the HTTP client and nothing else.
#include "HTMLViewer.h"
#include "HTTPSocket.h"
#include "LocalHttpServer.h"

#include <QTest>
#include <gtest/gtest.h>

namespace {
const QByteArray kNotes = R"(<html><head><meta charset="utf-8"><title>Notes</title>
<script>document.write("script ran")</script></head>
<body><h1>What is new in 2.0</h1><p>Faster speech – and fewer bugs.</p>
<img src="/picture.png"><img src="http://127.0.0.1:9/elsewhere.png"></body></html>)";
}

TEST(HTMLViewer, NonWebAddressesLeaveItBlankWithoutARequest)
{
    LocalHttpServer server;
    HTMLViewer viewer;
    for (const QString& url : {QString(), QStringLiteral("file:///etc/passwd"), QStringLiteral("javascript:alert(1)"),
                               QStringLiteral("http://"), QStringLiteral("not a url")}) {
        viewer.LoadURL(url);
        EXPECT_EQ(viewer.URL(), url);
        EXPECT_FALSE(viewer.isLoading()) << url.toStdString();
        EXPECT_EQ(viewer.PlainText(), QString()) << url.toStdString();
    }
}

TEST(HTMLViewer, ShowsThePageWithoutScriptsOrPictures)
{
    LocalHttpServer server;
    server.answer("/notes.html", {kNotes, "text/html"});
    server.answer("/picture.png", {"not really a picture", "image/png"});
    HTMLViewer viewer;
    viewer.LoadURL(server.url("/notes.html"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !viewer.isLoading(); }, 5000));

    const QString shown = viewer.PlainText();
    EXPECT_TRUE(shown.contains(QStringLiteral("What is new in 2.0"))) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QStringLiteral("Faster speech – and fewer bugs."))) << "the page's charset is honoured";
    EXPECT_FALSE(shown.contains(QStringLiteral("script ran")));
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
    viewer.LoadURL(server.url("/notes.html"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !viewer.isLoading(); }, 5000));
    QTest::qWait(500); // the first server answer would have arrived by now
    EXPECT_TRUE(viewer.PlainText().contains(QStringLiteral("What is new in 2.0")));
    EXPECT_FALSE(viewer.PlainText().contains(QStringLiteral("old page")));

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
    HTMLViewer::SetRequestPreparer([&](HTTPSocket* socket) {
        prepared << socket->HTTPProxyAddress;
        socket->HTTPProxyAddress = QStringLiteral("127.0.0.1"); // a proxy that refuses: the page never shows
        socket->HTTPProxyPort = 1;
    });
    HTMLViewer viewer;
    viewer.LoadURL(server.url("/notes.html"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !viewer.isLoading(); }, 5000));
    HTMLViewer::SetRequestPreparer({});
    EXPECT_EQ(prepared.size(), 1);
    EXPECT_TRUE(server.requestedPaths.isEmpty());
    EXPECT_EQ(viewer.PlainText(), QString());
}
