// The HTTP client against real servers on loopback: a scripted server in this process, and tinyproxy
// from the test-services runner.
#include "Application.h"
#include "DesktopServices.h"
#include "HTTPSocket.h"
#include "LocalHttpServer.h"
#include "NetworkPreferences.h"
#include "ProxyDiscovery.h"
#include "ScopedEnv.h"
#include "Services.h"

#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QPointer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>
#include <optional>

namespace {

// Milliseconds. Each waitForEnd and each wait on a server's first request or answer uses this
// bound, so a hang fails the test after 15 seconds instead of blocking the run.
constexpr int kWait = 15000; // generous: the machines are noisy

// Answers each request by its path:
//   /page      200, a short body, one extra header      /missing   404 with a body
//   /redirect  302 to /page                             /slow      5000 bytes with Content-Length, in 5 timed pieces
//   /loop      302 to itself
//   /chunked   chunked, no length, 3 timed pieces       /stall     reads the request and never answers
class ScriptedServer : public QObject {
public:
    // One request as the server parsed it. Tests read path to learn which requests reached the
    // server, and headers to tell a proxied request (Via) from a direct one.
    struct Request {
        QByteArray path;
        QHash<QByteArray, QByteArray> headers; // names in lower case
    };

    // Port 0 lets the system pick a free port, which url() reads back. EXPECT_TRUE is used because
    // gtest's ASSERT macros need a function returning void, which a constructor is not.
    ScriptedServer()
    {
        EXPECT_TRUE(m_server.listen(QHostAddress::LocalHost, 0));
        connect(&m_server, &QTcpServer::newConnection, this, &ScriptedServer::accept);
    }
    QString url(const char* path) const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(QLatin1String(path));
    }
    // Builds 5000 bytes cycling through 'a'..'z' (byte 27 is 'b'), so a lost, doubled or reordered
    // 1000-byte piece changes the joined result.
    static QByteArray slowBody()
    {
        QByteArray body;
        for (int i = 0; i < 5000; ++i)
            body.append(char('a' + i % 26));
        return body;
    }
    // 2100 bytes in three runs of 700. 700 is 0x2bc, the size written before each chunk in
    // respond.
    static QByteArray chunkedBody() { return QByteArray(700, 'x') + QByteArray(700, 'y') + QByteArray(700, 'z'); }

    // Filled in order of arrival, one entry per connection, because read answers only the first
    // request on each connection.
    QList<Request> requests;
    int answered = 0; // replies written in full

private:
    // The loop drains every pending connection, because one newConnection signal may stand for
    // several. Each socket deletes itself once its peer disconnects.
    void accept()
    {
        while (QTcpSocket* c = m_server.nextPendingConnection()) {
            connect(c, &QTcpSocket::readyRead, this, [this, c] { read(c); });
            connect(c, &QTcpSocket::disconnected, c, &QObject::deleteLater);
        }
    }
    void read(QTcpSocket* c)
    {
        // A request head may come in several reads. The bytes so far are kept in a dynamic
        // property on the socket itself, so every connection has its own buffer without a map.
        QByteArray buffer = c->property("buffer").toByteArray() + c->readAll();
        c->setProperty("buffer", buffer);
        // Nothing happens until the blank line that ends the head is in. After the first request
        // has been answered ("seen"), later bytes pile up in the buffer but get no answer.
        if (c->property("seen").toBool() || !buffer.contains("\r\n\r\n"))
            return;
        c->setProperty("seen", true);
        // Splitting on '\n' leaves '\r' at each line's end. The path is the request line's second
        // field, so "GET /page HTTP/1.1\r" gives "/page". Header names and values lose the '\r'
        // through trimmed().
        const QList<QByteArray> lines = buffer.left(buffer.indexOf("\r\n\r\n")).split('\n');
        Request request;
        request.path = lines.value(0).split(' ').value(1);
        if (request.path.startsWith("http://")) // the absolute form a proxy may pass on
            request.path = request.path.mid(request.path.indexOf('/', 7));
        for (const QByteArray& line : lines.mid(1)) {
            const qsizetype colon = line.indexOf(':');
            // Lines with no colon, or with a colon in the first column, are skipped.
            if (colon > 0)
                request.headers.insert(line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
        }
        requests.append(request);
        respond(c, request.path);
    }
    // Every reply carries Connection: close, and send closes the socket after the last piece, so
    // the client reads until the end. Paths not listed get a 500.
    void respond(QTcpSocket* c, const QByteArray& path)
    {
        if (path == "/page")
            return send(c, {"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nX-Scripted: page\r\n"
                            "Content-Length: 5\r\nConnection: close\r\n\r\nhello"}, 0);
        if (path == "/missing")
            return send(c, {"HTTP/1.1 404 Not Found\r\nContent-Length: 12\r\nConnection: close\r\n\r\nno such page"}, 0);
        if (path == "/redirect")
            return send(c, {"HTTP/1.1 302 Found\r\nLocation: /page\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"}, 0);
        if (path == "/loop")
            return send(c, {"HTTP/1.1 302 Found\r\nLocation: /loop\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"}, 0);
        // The head is sent first, then five 1000-byte slices 150 ms apart. The client therefore
        // sees the body in several reads against an announced total of 5000.
        if (path == "/slow") {
            QList<QByteArray> pieces = {"HTTP/1.1 200 OK\r\nContent-Length: 5000\r\nConnection: close\r\n\r\n"};
            for (int i = 0; i < 5; ++i)
                pieces.append(slowBody().mid(i * 1000, 1000));
            return send(c, pieces, 150);
        }
        if (path == "/chunked") {
            QList<QByteArray> pieces = {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"};
            for (int i = 0; i < 3; ++i)
                pieces.append("2bc\r\n" + chunkedBody().mid(i * 700, 700) + "\r\n");
            // The zero-size chunk with an empty trailer ends the body.
            pieces.append("0\r\n\r\n");
            return send(c, pieces, 150);
        }
        // The request is recorded but never answered, and the connection stays open, so the client
        // has something running that only Close ends.
        if (path == "/stall")
            return;
        send(c, {"HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"}, 0);
    }
    // Writes the pieces one by one, interval milliseconds apart, then closes.
    void send(QTcpSocket* c, QList<QByteArray> pieces, int interval)
    {
        // Each call writes one piece. The rest travel by value into the timer lambda, which calls
        // send again. answered counts up only after the last piece, when the socket is closed.
        c->write(pieces.takeFirst());
        if (pieces.isEmpty()) {
            c->disconnectFromHost();
            ++answered;
            return;
        }
        // The socket deletes itself on disconnect. If the client leaves between pieces, the guard
        // turns null and the chain stops. Because the timer's context is this server, a destroyed
        // server drops its pending pieces.
        QPointer<QTcpSocket> guard(c);
        QTimer::singleShot(interval, this, [this, guard, pieces, interval] {
            if (guard)
                send(guard, pieces, interval);
        });
    }

    QTcpServer m_server;
};

// What one socket raised, in order.
struct Events {
    // One ReceiveProgress report: bytes received so far, the total as the socket reported it, and
    // the bytes new in this report.
    struct Progress {
        qint32 received, total;
        QByteArray newBytes;
    };
    // Each handler appends its event's name to order, so tests check both what was raised and in
    // which sequence.
    explicit Events(HTTPSocket& socket)
    {
        socket.InstallEventHandler(QStringLiteral("PageReceived"),
                                   HTTPSocket::PageReceivedHandler([this](Control*, QString u, qint32 s, InternetHeaders h, QByteArray b) {
                                       order.append("page");
                                       url = u;
                                       status = s;
                                       headers = h;
                                       body = b;
                                   }));
        socket.InstallEventHandler(QStringLiteral("ReceiveProgress"),
                                   HTTPSocket::ReceiveProgressHandler([this](Control*, qint32 r, qint32 t, QByteArray n) {
                                       order.append("progress");
                                       progress.append({r, t, n});
                                   }));
        socket.InstallEventHandler(QStringLiteral("Error"), HTTPSocket::ErrorHandler([this](Control*, qint32 code) {
                                       order.append("error");
                                       errors.append(code);
                                   }));
    }
    // A request counts as over once either a page or an error has been raised.
    bool ended() const { return order.contains("page") || order.contains("error"); }
    // Returns false if neither comes within kWait. Tests ASSERT on it so they stop before checking
    // fields that were never filled.
    bool waitForEnd() { return QTest::qWaitFor([this] { return ended(); }, kWait); }

    QStringList order;
    QString url;
    // -1 lets a test tell "no page" apart from any real status.
    qint32 status = -1;
    InternetHeaders headers;
    QByteArray body;
    QList<Progress> progress;
    QList<qint32> errors;
};

// A port on loopback that nothing listens on.
quint16 closedPort()
{
    // The probe takes a free port and closes it when it goes out of scope on return. Connecting to
    // that port then finds no listener.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// All cases share one server, but each gets a fresh socket. For /redirect the reported URL is the
// one asked for, while the body is the /page it was sent on to.
TEST(HTTPSocket, WholePagesArriveWithStatusHeadersAndBody)
{
    struct Case {
        const char* path;
        qint32 status;
        QByteArray body;
    };
    const std::vector<Case> cases = {
        {"/page", 200, "hello"},
        {"/missing", 404, "no such page"},
        {"/redirect", 200, "hello"},
        {"/chunked", 200, ScriptedServer::chunkedBody()},
    };
    ScriptedServer server;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        HTTPSocket socket; // no window, as the engine's feed socket has none
        Events events(socket);
        // Counts becameIdle signals. Each request must end with exactly one.
        QSignalSpy idle(&socket, &Control::becameIdle);
        socket.Get(server.url(c.path));
        EXPECT_TRUE(socket.busy());
        // Get only starts the request. Handlers run later, from the event loop.
        EXPECT_TRUE(events.order.isEmpty()) << "Get returns before anything is raised";
        ASSERT_TRUE(events.waitForEnd());
        EXPECT_EQ(events.order.count("page"), 1);
        EXPECT_TRUE(events.errors.isEmpty());
        EXPECT_EQ(events.url, server.url(c.path));
        EXPECT_EQ(events.status, c.status);
        EXPECT_EQ(events.body, c.body);
        EXPECT_FALSE(socket.busy());
        EXPECT_EQ(idle.count(), 1);
    }
    // The server sent no Via header, so the first request came without a proxy in between.
    EXPECT_EQ(server.requests.first().headers.value("via"), QByteArray()) << "no proxy: the request goes direct";
}

TEST(HTTPSocket, ResponseHeadersKeepTheServersOrder)
{
    ScriptedServer server;
    HTTPSocket socket;
    Events events(socket);
    socket.Get(server.url("/page"));
    ASSERT_TRUE(events.waitForEnd());
    // The lookup uses the lower-case name, while entries (below) keep the server's spelling.
    EXPECT_EQ(events.headers.Value("x-scripted"), "page");
    // The server sends five fields. The first two positions show that arrival order is kept.
    ASSERT_GE(events.headers.entries.size(), 3);
    EXPECT_EQ(events.headers.entries[0].first, "Content-Type");
    EXPECT_EQ(events.headers.entries[1].first, "X-Scripted");
}

// total is the announced Content-Length: 5000 for /slow, and 0 for /chunked, which announces none.
TEST(HTTPSocket, ProgressReportsTheBodyAsItArrives)
{
    struct Case {
        const char* path;
        QByteArray body;
        qint32 total;
    };
    const std::vector<Case> cases = {
        {"/slow", ScriptedServer::slowBody(), 5000},
        {"/chunked", ScriptedServer::chunkedBody(), 0},
    };
    ScriptedServer server;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        HTTPSocket socket;
        Events events(socket);
        socket.Get(server.url(c.path));
        ASSERT_TRUE(events.waitForEnd());
        ASSERT_GE(events.progress.size(), 3) << "a body sent in timed pieces reports several times";
        QByteArray joined;
        qint32 last = 0;
        for (const auto& p : events.progress) {
            joined += p.newBytes;
            // received must equal the running sum of the newBytes reported so far, and must grow
            // with every report.
            EXPECT_EQ(p.received, joined.size());
            EXPECT_GT(p.received, last);
            EXPECT_EQ(p.total, c.total);
            last = p.received;
        }
        EXPECT_EQ(joined, c.body);
        EXPECT_EQ(events.body, c.body);
        // The page event is the last one, after all the progress reports.
        EXPECT_EQ(events.order.last(), "page") << "the page comes after its last progress report";
    }
}

TEST(HTTPSocket, RequestsWithoutAnAnswerRaiseError)
{
    struct Case {
        const char* behaviour;
        QString url;
        QString proxyHost;
        qint32 proxyPort;
        qint32 code;
    };
    ScriptedServer server;
    // A direct request to a port with no listener.
    const QString closed = QStringLiteral("http://127.0.0.1:%1/page").arg(closedPort());
    const std::vector<Case> cases = {
        {"refused connection", closed, "", 0, 1},
        {"refused proxy, also for a loopback server", server.url("/page"), "127.0.0.1", closedPort(), 1},
        {"too many redirects", server.url("/loop"), "", 0, 10},
        {"proxy port out of range", server.url("/page"), "127.0.0.1", 70000, 199},
        {"empty URL", "", "", 0, 301},
        {"malformed URL", "http://exa mple/", "", 0, 301},
        {"no host", "http:///page", "", 0, 301},
        {"local file", "file:///etc/hostname", "", 0, 301},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.behaviour);
        HTTPSocket socket;
        Events events(socket);
        QSignalSpy idle(&socket, &Control::becameIdle);
        socket.HTTPProxyAddress = c.proxyHost;
        socket.HTTPProxyPort = c.proxyPort;
        socket.Get(c.url);
        EXPECT_TRUE(events.order.isEmpty()) << "Get returns before the error is raised";
        ASSERT_TRUE(events.waitForEnd());
        EXPECT_EQ(events.order, QStringList{"error"});
        EXPECT_EQ(events.errors, QList<qint32>{c.code});
        EXPECT_FALSE(socket.busy());
        EXPECT_EQ(idle.count(), 1);
    }
    // Only the /loop case may reach the server. The refused-proxy case asks for /page, so any
    // /page entry would mean it went direct.
    for (const auto& request : server.requests)
        EXPECT_EQ(request.path, "/loop") << "a refused proxy never falls back to going direct";
}

TEST(HTTPSocket, ABodyPastItsLimitStopsTheTransferAndArrivesCutOneBytePastIt)
{
    // 64 KiB of bytes cycling through 23 letters. stream(size) repeats this block and cuts it to
    // size, so any delivered body can be compared with the start of what was sent.
    QByteArray piece(64 * 1024, Qt::Uninitialized);
    for (qsizetype i = 0; i < piece.size(); ++i)
        piece[i] = char('a' + i % 23);
    const auto stream = [&piece](qint64 size) {
        QByteArray bytes;
        while (bytes.size() < size)
            bytes += piece;
        return bytes.left(size);
    };
    struct Case {
        const char* behaviour;
        LocalHttpServer::Answer answer;
        std::optional<qint64> limit; // none: the socket's own
        qint64 expected;             // bytes delivered
    };
    // Example: a limit of 100000 delivers 100001 bytes, and a limit of 0 delivers 1. The case that
    // keeps the socket's own limit expects kDefaultMaximumBodySize + 1. A body of exactly 1000
    // with a limit of 1000 arrives whole.
    const qint64 byDefault = HTTPSocket::kDefaultMaximumBodySize;
    const std::vector<Case> cases = {
        {"endless body, no length announced", {piece, "text/plain", 1, 0, -1, true}, 100000, 100001},
        {"endless body announcing 200 MB", {piece, "text/plain", 1, 0, -1, true, 200'000'000}, 100000, 100001},
        {"limit 0: the first byte passes it", {piece, "text/plain", 1, 0, -1, true}, 0, 1},
        {"a socket's own limit", {piece, "text/plain", 1, 0, -1, true}, std::nullopt, byDefault + 1},
        {"a body at its limit arrives whole", {stream(1000), "text/plain"}, 1000, 1000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.behaviour);
        LocalHttpServer server;
        server.answer(QStringLiteral("/body"), c.answer);
        HTTPSocket socket;
        if (c.limit)
            socket.MaximumBodySize = *c.limit;
        Events events(socket);
        socket.Get(server.url(QStringLiteral("/body")));
        ASSERT_TRUE(events.waitForEnd());
        EXPECT_EQ(events.order.count("page"), 1);
        EXPECT_TRUE(events.errors.isEmpty());
        EXPECT_EQ(events.status, 200);
        EXPECT_EQ(events.body.size(), c.expected);
        // The bodies are compared inside EXPECT_TRUE, so a failure prints the message rather than
        // both byte arrays.
        EXPECT_TRUE(events.body == stream(c.expected)) << "the body is the start of what the server sent";
        // Reports may be absent. When they are present, the last one must match the cut length,
        // not what the server went on sending.
        if (!events.progress.isEmpty()) {
            EXPECT_EQ(events.progress.last().received, c.expected);
        }
        // The server's count of open connections falling to zero shows that the socket closed the
        // endless stream itself.
        EXPECT_TRUE(QTest::qWaitFor([&] { return server.openConnections == 0; }, 5000)) << "the transfer stopped";
    }
}

// Answers every connection, once its request (or CONNECT) is in, with a prefix and then a filler again and
// again, `interval` ms apart, until the client goes: a head that never ends.
class EndlessHeadServer : public QObject {
public:
    // interval is the gap in milliseconds between filler writes. It defaults to 1.
    EndlessHeadServer(QByteArray prefix, QByteArray filler, int interval = 1)
        : m_prefix(std::move(prefix)), m_filler(std::move(filler)), m_interval(interval)
    {
        EXPECT_TRUE(m_server.listen(QHostAddress::LocalHost, 0));
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* c = m_server.nextPendingConnection()) {
                // openConnections goes up on accept and down on disconnect. Tests wait for it to
                // reach 0 to see that the client closed.
                ++openConnections;
                connect(c, &QTcpSocket::disconnected, this, [this, c] {
                    --openConnections;
                    c->deleteLater();
                });
                connect(c, &QTcpSocket::readyRead, this, [this, c] {
                    c->readAll();
                    // The first data on a connection starts the prefix and the filler timer. Later
                    // data (such as the next request through a tunnel) gets answerToTheNextRequest
                    // written at most once.
                    if (c->property("answering").toBool()) {
                        if (!c->property("answeredAgain").toBool())
                            c->write(answerToTheNextRequest);
                        c->setProperty("answeredAgain", true);
                        return;
                    }
                    c->setProperty("answering", true);
                    c->write(m_prefix);
                    // The timer is a child of the connection's socket, so it stops when the socket
                    // is deleted.
                    auto* timer = new QTimer(c);
                    connect(timer, &QTimer::timeout, c, [this, c] {
                        // Filler is queued only while connected and while less than 256 KiB waits
                        // to be sent, so a client that stops reading does not make the buffer grow
                        // without bound. sent counts filler only.
                        if (c->state() == QAbstractSocket::ConnectedState && c->bytesToWrite() < 256 * 1024) {
                            c->write(m_filler);
                            sent += m_filler.size();
                        }
                    });
                    timer->start(m_interval);
                });
            }
        });
    }
    quint16 port() const { return m_server.serverPort(); }
    QString url(const char* scheme) const { return QStringLiteral("%1://127.0.0.1:%2/x").arg(QLatin1String(scheme)).arg(port()); }

    int openConnections = 0;
    qint64 sent = 0;
    QByteArray answerToTheNextRequest; // what the client sends next (through a tunnel: its TLS greeting) gets

private:
    QTcpServer m_server;
    QByteArray m_prefix, m_filler;
    int m_interval;
};

TEST(HTTPSocket, AHeadPastItsBoundsOrItsTimeFailsAndClosesTheConnection)
{
    // Every case sends a head that stays within the bounds only for a while: it grows by 16384
    // bytes, or by a 12000- to 14000-byte run of fields or interim answers, every millisecond. The
    // trickle cases add one byte every 100 ms, so about 20 bytes arrive in the 2000 ms head time,
    // and they fail on time rather than size.
    const QByteArray ok = "HTTP/1.1 200 OK\r\n";
    const QByteArray chunked = ok + "Transfer-Encoding: chunked\r\n\r\n";
    struct Case {
        const char* behaviour;
        QByteArray prefix, filler;
        int interval;
        bool throughProxy; // https through the server as a proxy: the head is its answer to CONNECT
        qint32 code;
    };
    const std::vector<Case> cases = {
        {"a header field that never ends", ok + "X-Long: ", QByteArray(16384, 'a'), 1, false, 399},
        {"a status line that never ends", "HTTP/1.1 200 ", QByteArray(16384, 'a'), 1, false, 399},
        {"header fields without end", ok, QByteArray("X-Field: b\r\n").repeated(1000), 1, false, 399},
        {"interim answers without end", "", QByteArray("HTTP/1.1 100 Continue\r\n\r\n").repeated(500), 1, false, 399},
        {"a chunk's extension that never ends", chunked + "5;name=", QByteArray(16384, 'a'), 1, false, 399},
        {"a trailer without end", chunked + "3\r\nabc\r\n0\r\n", QByteArray("X-Trailer: b\r\n").repeated(1000), 1, false, 399},
        {"a header that trickles in past the head's time", ok + "X-Slow: ", "a", 100, false, 4},
        {"a proxy's CONNECT answer that never ends", ok + "X-Long: ", QByteArray(16384, 'a'), 1, true, 199},
        {"a proxy's CONNECT answer that trickles in", ok + "X-Slow: ", "a", 100, true, 104},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.behaviour);
        EndlessHeadServer server(c.prefix, c.filler, c.interval);
        HTTPSocket socket;
        // The head time is set to 2000 ms, well under the 8000 ms the whole case may take.
        socket.HeadTimeoutMs = 2000;
        if (c.throughProxy) {
            socket.HTTPProxyAddress = QStringLiteral("127.0.0.1");
            socket.HTTPProxyPort = server.port();
        }
        Events events(socket);
        QElapsedTimer took;
        took.start();
        socket.Get(server.url(c.throughProxy ? "https" : "http"));
        ASSERT_TRUE(events.waitForEnd());
        EXPECT_LT(took.elapsed(), 8000);
        EXPECT_EQ(events.order.last(), "error");
        EXPECT_FALSE(events.order.contains("page"));
        EXPECT_EQ(events.errors, QList<qint32>{c.code});
        EXPECT_TRUE(QTest::qWaitFor([&] { return server.openConnections == 0; }, 2000)) << "the connection is closed";
        // 64 << 20 is 64 MiB. Far less than that is sent before the client closes.
        EXPECT_LT(server.sent, 64 << 20) << "the client stopped reading long before";
    }
}

TEST(HTTPSocket, HttpsNeedsAVerifiedHandshakeAndAProxyThatOpensTheTunnel)
{
    struct Case {
        const char* behaviour;
        QByteArray answer; // to the ClientHello, or to the CONNECT
        bool throughProxy;
        qint32 code;
    };
    // Each answer is written as soon as the first request arrives: in reply to the ClientHello
    // when going direct, and to the CONNECT through the proxy.
    const std::vector<Case> cases = {
        {"a server that speaks no TLS", "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n", false, 6},
        {"a tunnel to a server that speaks no TLS", "HTTP/1.1 200 Connection established\r\n\r\n", true, 6},
        {"a proxy that refuses the tunnel", "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n", true, 101},
        {"a proxy that wants credentials", "HTTP/1.1 407 Proxy Authentication Required\r\nContent-Length: 0\r\n\r\n", true, 105},
        {"a proxy whose answer is not HTTP", "SSH-2.0-OpenSSH\r\n\r\n", true, 199},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.behaviour);
        // The filler is empty, so the timer writes nothing. Only the answer and
        // answerToTheNextRequest are ever sent.
        EndlessHeadServer server(c.answer, {}, 1000);
        // Through an opened tunnel, the ClientHello is the next request, and it is answered with
        // plain HTTP instead of TLS.
        server.answerToTheNextRequest = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n";
        HTTPSocket socket;
        if (c.throughProxy) {
            socket.HTTPProxyAddress = QStringLiteral("127.0.0.1");
            socket.HTTPProxyPort = server.port();
        }
        Events events(socket);
        socket.Get(server.url("https"));
        ASSERT_TRUE(events.waitForEnd());
        EXPECT_EQ(events.order, QStringList{"error"});
        EXPECT_EQ(events.errors, QList<qint32>{c.code});
    }
}

TEST(HTTPSocket, ABodyInTinyChunksArrivesWholeInFewReports)
{
    // 20000 chunks of one byte each, every one with a ";n=v" extension, then a trailer. Each chunk
    // takes 10 bytes, and the whole reply goes out at once as the prefix.
    QByteArray reply = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    for (int i = 0; i < 20000; ++i)
        reply += "1;n=v\r\n" + QByteArray(1, char('a' + i % 26)) + "\r\n";
    reply += "0\r\nX-Trailer: t\r\n\r\n";
    EndlessHeadServer server(reply, {}, 1000);
    HTTPSocket socket;
    Events events(socket);
    socket.Get(server.url("http"));
    ASSERT_TRUE(events.waitForEnd());
    ASSERT_EQ(events.body.size(), 20000);
    // Checks every 997th byte. 997 shares no factor with 26, so the letter checked keeps changing.
    for (int i = 0; i < 20000; i += 997)
        EXPECT_EQ(events.body[i], char('a' + i % 26));
    EXPECT_LT(events.progress.size(), 200) << "one report for what one read brought, not one for each chunk";
}

TEST(HTTPSocket, CloseOrDestructionEndsAnEndlessHeadAtOnce)
{
    for (const bool destroy : {false, true}) {
        SCOPED_TRACE(destroy ? "destroyed" : "closed");
        // One byte every 20 ms keeps the head within its size and, for the test's 300 ms, within
        // its time. The connection is still busy when it is closed.
        EndlessHeadServer server("HTTP/1.1 200 OK\r\nX-Slow: ", "a", 20); // within the head's bounds for a while
        auto socket = std::make_unique<HTTPSocket>();
        Events events(*socket);
        socket->Get(server.url("http"));
        // Waits until the head has begun, then 300 ms more, so the socket is in the middle of
        // reading the head.
        ASSERT_TRUE(QTest::qWaitFor([&] { return server.sent > 0; }, kWait));
        QTest::qWait(300);
        QElapsedTimer took;
        took.start();
        if (destroy)
            socket.reset();
        else
            socket->Close();
        // Close or destruction has to return within 500 ms, and the server has to see the
        // disconnect within 1 s.
        EXPECT_LT(took.elapsed(), 500) << "no wait for a thread";
        EXPECT_TRUE(QTest::qWaitFor([&] { return server.openConnections == 0; }, 1000)) << "the connection is closed";
        EXPECT_TRUE(events.order.isEmpty());
    }
}

TEST(HTTPSocket, CloseStopsAStalledRequestForGood)
{
    ScriptedServer server;
    HTTPSocket socket;
    Events events(socket);
    QSignalSpy idle(&socket, &Control::becameIdle);
    // Close on an idle socket raises nothing and emits no becameIdle.
    socket.Close();
    EXPECT_EQ(idle.count(), 0) << "Close with nothing running does nothing";

    socket.Get(server.url("/stall"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !server.requests.isEmpty(); }, kWait));
    QTest::qWait(300);
    EXPECT_TRUE(socket.busy()) << "a stalled request stays running: there is no time-out";
    socket.Close();
    EXPECT_FALSE(socket.busy());
    EXPECT_EQ(idle.count(), 1);
    // Gives any late event 500 ms to appear before checking that none came.
    QTest::qWait(500);
    EXPECT_TRUE(events.order.isEmpty()) << events.order.join(',').toStdString();

    // The socket serves the next request as a fresh one.
    socket.Get(server.url("/page"));
    ASSERT_TRUE(events.waitForEnd());
    EXPECT_EQ(events.body, "hello");
    EXPECT_TRUE(events.errors.isEmpty());
}

TEST(HTTPSocket, GetReplacesTheRunningRequestSilently)
{
    ScriptedServer server;
    HTTPSocket socket;
    Events events(socket);
    socket.Get(server.url("/slow"));
    // Waits for the first /slow report, then clears what was recorded, so what follows belongs to
    // the replacing request.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !events.progress.isEmpty(); }, kWait));
    events.progress.clear();
    events.order.clear();
    socket.Get(server.url("/page"));
    ASSERT_TRUE(events.waitForEnd());
    QTest::qWait(800); // the rest of the slow body would have come by now
    EXPECT_EQ(events.body, "hello");
    EXPECT_TRUE(events.errors.isEmpty()) << "the replaced request raises no error";
    EXPECT_EQ(events.order.count("page"), 1);
    // Any report left must be from /page, whose body is 5 bytes. A report of more than 5 could
    // only come from /slow.
    for (const auto& p : events.progress)
        EXPECT_LE(p.received, 5) << "no progress of the replaced request";
}

TEST(HTTPSocket, DestroyingABusySocketRaisesNothing)
{
    ScriptedServer server;
    bool raised = false;
    {
        HTTPSocket socket;
        socket.InstallEventHandler(QStringLiteral("Error"), HTTPSocket::ErrorHandler([&](Control*, qint32) { raised = true; }));
        socket.Get(server.url("/slow"));
        // The socket is destroyed at the end of this scope while /slow is still sending. The 500
        // ms wait after it lets any late Error show.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !server.requests.isEmpty(); }, kWait));
    }
    QTest::qWait(500);
    EXPECT_FALSE(raised);
}

// Spins the event loop inside a handler until the reply has surely come in, as a modal message box would.
void spinUntilAnswered(const ScriptedServer& server)
{
    // Waits until the server has written the whole reply. It then keeps running the event loop 500
    // ms more, so the client has read the reply while the posted handler is still on the stack.
    EXPECT_TRUE(QTest::qWaitFor([&] { return server.answered > 0; }, kWait));
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 500)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

TEST(HTTPSocket, EventsWaitForTheRunningHandler)
{
    ScriptedServer server;
    HTTPSocket socket;
    Events events(socket);
    // The posted lambda starts the request and spins the loop. The page must be raised only after
    // it returns, so "handler returns" comes first in order.
    Dispatch::post([&] {
        socket.Get(server.url("/page"));
        spinUntilAnswered(server);
        events.order.append("handler returns");
    });
    ASSERT_TRUE(events.waitForEnd());
    EXPECT_EQ(events.order.first(), "handler returns");
    EXPECT_EQ(events.order.last(), "page");
}

TEST(HTTPSocket, CloseDropsEventsAlreadyWaiting)
{
    ScriptedServer server;
    HTTPSocket socket;
    Events events(socket);
    QSignalSpy idle(&socket, &Control::becameIdle);
    // The page arrives while the posted lambda spins. Close runs before the page event can be
    // delivered, and the event must then be dropped, with becameIdle emitted once.
    Dispatch::post([&] {
        socket.Get(server.url("/page"));
        spinUntilAnswered(server);
        socket.Close(); // the page is in, waiting behind this handler
    });
    QTest::qWait(500);
    EXPECT_TRUE(events.order.isEmpty()) << events.order.join(',').toStdString();
    EXPECT_FALSE(socket.busy());
    EXPECT_EQ(idle.count(), 1);
}

TEST(HTTPSocket, DesktopProxyCarriesTheRequest)
{
    // Needs PARLORA_TEST_PROXY as "host:port", the form checked below against the socket's proxy
    // fields.
    PARLORA_REQUIRE_DESKTOP_SERVICE("PARLORA_TEST_PROXY"); // tinyproxy
    const QByteArray proxy = qgetenv("PARLORA_TEST_PROXY");
    Platform::setProxySettings(nullptr); // the desktop's own settings, from the environment
    // Clears HTTP_PROXY, so only the lower-case http_proxy set in each block decides the proxy.
    ScopedEnv upper("HTTP_PROXY", std::nullopt);
    ScriptedServer server;
    {
        ScopedEnv lower("http_proxy", "http://" + proxy);
        HTTPSocket socket;
        // Fills the socket's proxy address and port from the desktop settings. The next line
        // checks them against the environment.
        UpdaterEngine::SetSocketProxy(&socket);
        EXPECT_EQ(QStringLiteral("%1:%2").arg(socket.HTTPProxyAddress).arg(socket.HTTPProxyPort), QString::fromUtf8(proxy));
        Events events(socket);
        socket.Get(server.url("/page"));
        ASSERT_TRUE(events.waitForEnd());
        EXPECT_EQ(events.status, 200);
        EXPECT_EQ(events.body, "hello");
        ASSERT_EQ(server.requests.size(), 1);
        // tinyproxy adds a Via header, unless told not to; its log names the request in any case.
        const QString logPath = qEnvironmentVariable("PARLORA_TEST_PROXY_LOG");
        const auto logged = [&] {
            QFile log(logPath);
            return !logPath.isEmpty() && log.open(QIODevice::ReadOnly) && log.readAll().contains(server.url("/page").toUtf8());
        };
        EXPECT_TRUE(server.requests[0].headers.value("via").contains("tinyproxy") || QTest::qWaitFor(logged, kWait))
            << "the request came through tinyproxy";
    }
    {
        // Without http_proxy the socket goes direct. server.requests now holds both blocks'
        // requests, so the second block's request is at index 1.
        ScopedEnv lower("http_proxy", std::nullopt);
        HTTPSocket socket;
        UpdaterEngine::SetSocketProxy(&socket);
        Events events(socket);
        socket.Get(server.url("/page"));
        ASSERT_TRUE(events.waitForEnd());
        ASSERT_EQ(server.requests.size(), 2);
        EXPECT_FALSE(server.requests[1].headers.contains("via")) << "without a proxy the request goes direct";
    }
}

} // namespace
