#pragma once
// Helpers for tests of the update window: the application's exit request, and whether the real HTTP
// client is in this build.
#include "HTTPSocket.h"
#include "LocalHttpServer.h"

#include <QCoreApplication>
#include <QTest>
#include <QTimer>

// Runs the event loop until the application is asked to exit (Quit) or the time is up, and returns the
// exit code asked for, or -1 for none. Quit's exit, once it has run, keeps every later event loop from
// starting until the application's own loop has run; running that loop here clears it again.
inline int RunUntilExit(int timeoutMs)
{
    QTimer timeUp;
    timeUp.setSingleShot(true);
    QObject::connect(&timeUp, &QTimer::timeout, [] { QCoreApplication::exit(-1); });
    timeUp.start(timeoutMs);
    return QCoreApplication::exec();
}

// True when the HTTP client really talks to servers (its stand-in fails every request at once).
inline bool HttpClientIsReal()
{
    static const bool real = [] {
        LocalHttpServer server;
        server.answer(QStringLiteral("/probe"), {"ok", "text/plain"});
        HTTPSocket socket;
        bool page = false, failed = false;
        socket.InstallEventHandler(QStringLiteral("PageReceived"),
                                   HTTPSocket::PageReceivedHandler([&](Control*, QString, qint32, InternetHeaders, QByteArray) { page = true; }));
        socket.InstallEventHandler(QStringLiteral("Error"), HTTPSocket::ErrorHandler([&](Control*, qint32) { failed = true; }));
        socket.Get(server.url(QStringLiteral("/probe")));
        (void)QTest::qWaitFor([&] { return page || failed; }, 5000);
        return page;
    }();
    return real;
}

#define SKIP_WITHOUT_REAL_HTTP_CLIENT()                                                   \
    if (!HttpClientIsReal())                                                              \
    GTEST_SKIP() << "the HTTP client in this build is the stand-in that fails every request"
