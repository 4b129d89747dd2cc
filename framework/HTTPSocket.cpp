#include "HTTPSocket.h"

#include <QDeadlineTimer>
#include <QNetworkProxy>
#include <QPointer>
#include <QScopeGuard>
#include <QSslSocket>
#include <QTimer>
#include <QUrl>
#include <limits>

// Error codes, shown to the user as they come (the numbering of Qt's QNetworkReply::NetworkError):
//     1 connection refused (by the server, or by a plain-HTTP proxy)
//     2 the server closed the connection before the whole reply arrived
//     3 host not found
//     4 timed out: the reply's head was not complete within HeadTimeoutMs of the request's start
//     6 the TLS handshake failed (a certificate that does not verify included)
//    10 too many redirects           11 a redirect from https to http (refused)
//    99 another network failure
//   101-105 the proxy failed on a CONNECT (https through the proxy): refused, closed, not found, timed out,
//           wanted credentials (none are sent; 105 also for a plain-HTTP proxy's 407)
//   199 another proxy failure, also a proxy port outside 1-65535 or a CONNECT answer that is not HTTP or
//       passes the head's bounds
//   301 a URL that cannot be requested: empty, malformed, or not http/https
//   399 the server's reply could not be read as HTTP, or its head passed its bounds (kLargestHead,
//       kMostHeaderFields, kLongestChunkLine)
// Every reply the server gives with an HTTP status, error pages included, arrives through PageReceived.

namespace {

enum Code : qint32 {
    ConnectionRefused = 1,
    RemoteClosed = 2,
    HostNotFound = 3,
    TimedOut = 4,
    TlsFailed = 6,
    TooManyRedirects = 10,
    InsecureRedirect = 11,
    OtherNetworkFailure = 99,
    ProxyRefused = 101,
    ProxyClosed = 102,
    ProxyNotFound = 103,
    ProxyTimedOut = 104,
    ProxyWantsCredentials = 105,
    OtherProxyFailure = 199,
    UnusableUrl = 301,
    NotHttp = 399,
};

constexpr qint64 kLargestReservation = 64 * 1024 * 1024; // an announced length is trusted this far only
// What the socket may hold unread while the event loop is busy elsewhere: beyond it the server waits.
constexpr qint64 kReadBuffer = 1024 * 1024;
constexpr int kMostRedirects = 50;

qint32 clamp32(qint64 value) { return qint32(std::min<qint64>(value, std::numeric_limits<qint32>::max())); }

bool isWebScheme(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

quint16 portOf(const QUrl& url) { return quint16(url.port(url.scheme().toLower() == QLatin1String("https") ? 443 : 80)); }

// "host:port", an IPv6 address in brackets.
QByteArray authority(const QUrl& url)
{
    QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
    if (host.contains(':'))
        host = '[' + host + ']';
    return host + ':' + QByteArray::number(portOf(url));
}

} // namespace

// One request on the wire: connection (through the proxy, with CONNECT for https), request, the reply's head
// within its bounds, and the body by its framing (length, chunks or the connection's end). Redirects start
// over on a new connection. Everything runs on the owner's thread; the owner ends it by destroying it, which
// closes the connection at once.
struct HTTPSocket::Transfer : QObject {
    enum class Phase { ProxyHead, Head, Body, ChunkLine, ChunkData, ChunkEnd, Trailer };

    Transfer(HTTPSocket* owner, QUrl target, QString proxyHost, quint16 proxyPort, int headTimeoutMs)
        : owner(owner), url(std::move(target)), proxyHost(std::move(proxyHost)), proxyPort(proxyPort)
    {
        setParent(owner);
        deadline.setRemainingTime(headTimeoutMs);
        headTimer.setSingleShot(true);
        QObject::connect(&headTimer, &QTimer::timeout, this, [this] { failed(tunnelling() ? ProxyTimedOut : TimedOut); });
    }
    ~Transfer() override { dropSocket(); }

    bool viaProxy() const { return !proxyHost.isEmpty(); }
    bool secure() const { return url.scheme().toLower() == QLatin1String("https"); }
    bool tunnelling() const { return phase == Phase::ProxyHead; }

    void start()
    {
        dropSocket();
        socket = new QSslSocket(this);
        // Never an application-wide proxy: the request goes where HTTPProxyAddress says, loopback included.
        socket->setProxy(QNetworkProxy::NoProxy);
        socket->setReadBufferSize(kReadBuffer);
        socket->setPeerVerifyName(url.host());
        QObject::connect(socket, &QSslSocket::connected, this, &Transfer::connected);
        QObject::connect(socket, &QSslSocket::encrypted, this, &Transfer::sendRequest);
        QObject::connect(socket, &QSslSocket::readyRead, this, &Transfer::readable);
        QObject::connect(socket, &QSslSocket::errorOccurred, this, &Transfer::socketError);
        headBytes = 0;
        pos = 0;
        headers = {};
        status = 0;
        statusSeen = false;
        buffer.clear();
        // One time bound for every head of the request, redirects included.
        headTimer.start(int(std::max<qint64>(0, deadline.remainingTime())));
        if (viaProxy()) {
            phase = secure() ? Phase::ProxyHead : Phase::Head;
            socket->connectToHost(proxyHost, proxyPort);
        } else if (secure()) {
            phase = Phase::Head;
            socket->connectToHostEncrypted(url.host(), portOf(url));
        } else {
            phase = Phase::Head;
            socket->connectToHost(url.host(), portOf(url));
        }
    }

    void dropSocket()
    {
        if (!socket)
            return;
        QSslSocket* s = std::exchange(socket, nullptr);
        s->disconnect(this);
        s->abort(); // closes the connection now, whatever is still on its way
        s->deleteLater();
    }

    void connected()
    {
        if (viaProxy() && secure()) {
            socket->write("CONNECT " + authority(url) + " HTTP/1.1\r\nHost: " + authority(url) + "\r\n\r\n");
            return;
        }
        if (!secure())
            sendRequest();
        // A direct https connection sends once encrypted.
    }

    void sendRequest()
    {
        QByteArray target;
        if (viaProxy() && !secure())
            target = url.toEncoded(QUrl::RemoveUserInfo | QUrl::RemoveFragment);
        else {
            target = url.path(QUrl::FullyEncoded).toLatin1();
            if (target.isEmpty())
                target = "/";
            if (url.hasQuery())
                target += '?' + url.query(QUrl::FullyEncoded).toLatin1();
        }
        QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
        if (host.contains(':'))
            host = '[' + host + ']';
        if (url.port() != -1)
            host += ':' + QByteArray::number(url.port());
        // The body as the server stores it, so the progress counts match the announced length.
        socket->write("GET " + target + " HTTP/1.1\r\nHost: " + host
                      + "\r\nAccept: */*\r\nAccept-Encoding: identity\r\nConnection: close\r\nUser-Agent: Parlora\r\n\r\n");
    }

    void socketError(QAbstractSocket::SocketError error)
    {
        if (error == QAbstractSocket::RemoteHostClosedError && phase == Phase::Body && contentLength < 0 && !chunked) {
            readable(); // whatever is still buffered belongs to the body
            if (socket)
                finishedBody();
            return;
        }
        switch (error) {
        case QAbstractSocket::ConnectionRefusedError:
            return failed(tunnelling() ? ProxyRefused : ConnectionRefused);
        case QAbstractSocket::RemoteHostClosedError:
            return failed(tunnelling() ? ProxyClosed : RemoteClosed);
        case QAbstractSocket::HostNotFoundError:
            return failed(viaProxy() ? ProxyNotFound : HostNotFound); // through a proxy, only its name is looked up
        case QAbstractSocket::SocketTimeoutError:
            return failed(tunnelling() ? ProxyTimedOut : TimedOut);
        case QAbstractSocket::SslHandshakeFailedError:
        case QAbstractSocket::SslInternalError:
        case QAbstractSocket::SslInvalidUserDataError:
            return failed(TlsFailed);
        default:
            return failed(tunnelling() ? OtherProxyFailure : OtherNetworkFailure);
        }
    }

    void failed(qint32 code)
    {
        dropSocket();
        headTimer.stop();
        owner->fail(code); // destroys this
    }

    // Reads what has come, a buffer's worth at most per call: the socket's read buffer is bounded, so the
    // server waits while this end is busy.
    void readable()
    {
        QPointer<Transfer> alive(this);
        while (alive && socket && socket->bytesAvailable() > 0) {
            buffer += socket->read(64 * 1024);
            if (!consume() || !alive)
                return;
        }
    }

    // Works through the buffer; false once the transfer has ended (failed or delivered). The body bytes found
    // in one pass go on in one piece, however small the chunks they came in.
    bool consume()
    {
        QByteArray arrived;
        const auto compact = qScopeGuard([this] {
            buffer.remove(0, pos);
            pos = 0;
        });
        // Hands on what arrived; false once that ended the transfer.
        const auto handOn = [&] { return arrived.isEmpty() || body(std::exchange(arrived, {})); };
        const auto endOfBody = [&] {
            if (handOn())
                finishedBody();
            return false;
        };
        while (socket) {
            const qsizetype available = buffer.size() - pos;
            switch (phase) {
            case Phase::ProxyHead:
            case Phase::Head:
            case Phase::Trailer: {
                const qsizetype newline = buffer.indexOf('\n', pos);
                const qsizetype room = kLargestHead - headBytes;
                if (newline < 0)
                    return available > room ? headTooLarge() : handOn();
                const qsizetype length = newline - pos + 1;
                if (length > room)
                    return headTooLarge();
                headBytes += length;
                QByteArray line = buffer.mid(pos, length - 1);
                pos = newline + 1;
                if (line.endsWith('\r'))
                    line.chop(1);
                if (phase == Phase::Trailer && line.isEmpty())
                    return endOfBody();
                if (!headLine(line))
                    return false;
                break;
            }
            case Phase::ChunkLine:
            case Phase::ChunkEnd: {
                const qsizetype newline = buffer.indexOf('\n', pos);
                if (newline < 0)
                    return available > kLongestChunkLine ? (failed(NotHttp), false) : handOn();
                if (newline - pos + 1 > kLongestChunkLine)
                    return failed(NotHttp), false;
                const QByteArray line = buffer.mid(pos, newline - pos).trimmed();
                pos = newline + 1;
                if (phase == Phase::ChunkEnd) {
                    if (!line.isEmpty())
                        return failed(NotHttp), false;
                    phase = Phase::ChunkLine;
                    break;
                }
                const qsizetype semicolon = line.indexOf(';');
                bool ok = false;
                const qint64 size = (semicolon < 0 ? line : line.left(semicolon)).trimmed().toLongLong(&ok, 16);
                if (!ok || size < 0)
                    return failed(NotHttp), false;
                if (size == 0) {
                    phase = Phase::Trailer;
                    headBytes = 0;
                    fieldCount = 0;
                } else {
                    chunkLeft = size;
                    phase = Phase::ChunkData;
                }
                break;
            }
            case Phase::ChunkData: {
                if (available == 0)
                    return handOn();
                const qsizetype take = qsizetype(std::min<qint64>(chunkLeft, available));
                arrived += QByteArrayView(buffer).sliced(pos, take);
                pos += take;
                chunkLeft -= take;
                if (chunkLeft == 0)
                    phase = Phase::ChunkEnd;
                break;
            }
            case Phase::Body: {
                if (available == 0)
                    return handOn();
                const qsizetype take = contentLength >= 0 ? qsizetype(std::min<qint64>(bodyLeft, available)) : available;
                arrived += QByteArrayView(buffer).sliced(pos, take);
                pos += take;
                if (contentLength >= 0) {
                    bodyLeft -= take;
                    if (bodyLeft == 0)
                        return endOfBody();
                }
                break;
            }
            }
        }
        return false;
    }

    bool headTooLarge()
    {
        failed(tunnelling() ? OtherProxyFailure : NotHttp);
        return false;
    }

    // One line of a head (the status line, a header field or the empty line that ends it); false once the
    // transfer has ended.
    bool headLine(const QByteArray& line)
    {
        if (phase == Phase::Trailer) {
            if (++fieldCount > kMostHeaderFields)
                return headTooLarge();
            return true;
        }
        if (!statusSeen) {
            // "HTTP/1.1 200 OK"
            const QList<QByteArray> parts = line.split(' ');
            bool ok = false;
            const int code = parts.value(1).toInt(&ok);
            if (!line.startsWith("HTTP/1.") || parts.size() < 2 || !ok || code < 100 || code > 999) {
                failed(tunnelling() ? OtherProxyFailure : NotHttp);
                return false;
            }
            status = code;
            statusSeen = true;
            fieldCount = 0;
            headers = {};
            return true;
        }
        if (!line.isEmpty() && (line.startsWith(' ') || line.startsWith('\t')) && !headers.entries.isEmpty()) {
            headers.entries.last().second += u' ' + QString::fromLatin1(line.trimmed()); // a folded line
            return true;
        }
        if (!line.isEmpty()) {
            if (++fieldCount > kMostHeaderFields)
                return headTooLarge();
            const qsizetype colon = line.indexOf(':');
            if (colon <= 0) {
                failed(tunnelling() ? OtherProxyFailure : NotHttp);
                return false;
            }
            headers.entries.append({QString::fromLatin1(line.left(colon).trimmed()), QString::fromLatin1(line.mid(colon + 1).trimmed())});
            return true;
        }
        // The head is complete.
        statusSeen = false;
        if (tunnelling())
            return tunnelAnswered();
        if (status >= 100 && status < 200 && status != 101)
            return true; // an interim answer: the real one follows, within the same bounds and time
        headTimer.stop();
        if (status == 101) {
            failed(NotHttp);
            return false;
        }
        if (viaProxy() && !secure() && status == 407) {
            failed(ProxyWantsCredentials);
            return false;
        }
        if ((status == 301 || status == 302 || status == 303 || status == 307 || status == 308)
            && !headers.Value(QStringLiteral("Location")).isEmpty())
            return redirect();

        const QString length = headers.Value(QStringLiteral("Content-Length"));
        chunked = headers.Value(QStringLiteral("Transfer-Encoding")).contains(QLatin1String("chunked"), Qt::CaseInsensitive);
        contentLength = -1;
        if (!chunked && !length.isEmpty()) {
            bool ok = false;
            contentLength = length.toLongLong(&ok);
            if (!ok || contentLength < 0) {
                failed(NotHttp);
                return false;
            }
        }
        if (status == 204 || status == 304)
            contentLength = 0, chunked = false;
        bodyLeft = contentLength;
        announced = contentLength > 0 ? contentLength : 0;
        phase = chunked ? Phase::ChunkLine : Phase::Body;
        if (contentLength == 0) {
            finishedBody();
            return false;
        }
        return true;
    }

    bool tunnelAnswered()
    {
        if (status == 407)
            return failed(ProxyWantsCredentials), false;
        if (status < 200 || status > 299)
            return failed(ProxyRefused), false;
        if (buffer.size() > pos)
            return failed(OtherProxyFailure), false; // nothing may come before the TLS handshake
        phase = Phase::Head;
        headBytes = 0;
        socket->startClientEncryption();
        return true;
    }

    bool redirect()
    {
        const QUrl next = url.resolved(QUrl(headers.Value(QStringLiteral("Location"))));
        if (++redirects > kMostRedirects)
            return failed(TooManyRedirects), false;
        if (!next.isValid() || !isWebScheme(next) || next.host().isEmpty())
            return failed(UnusableUrl), false;
        if (secure() && next.scheme().toLower() != QLatin1String("https"))
            return failed(InsecureRedirect), false;
        url = next;
        start();
        return false; // the old connection's bytes are done with
    }

    bool body(const QByteArray& piece)
    {
        QPointer<Transfer> alive(this);
        const bool within = owner->appendBody(piece, announced);
        if (!within && alive) {
            // Past the limit: the transfer stops here, and what was kept arrives as the page.
            dropSocket();
            owner->deliverPage(status, headers); // destroys this
            return false;
        }
        return alive;
    }

    void finishedBody()
    {
        dropSocket();
        owner->deliverPage(status, headers); // destroys this
    }

    HTTPSocket* owner;
    QUrl url;
    QString proxyHost;
    quint16 proxyPort;
    QDeadlineTimer deadline;
    QSslSocket* socket = nullptr;
    QTimer headTimer;
    Phase phase = Phase::Head;
    QByteArray buffer;
    qsizetype pos = 0; // what of the buffer has been worked through
    qsizetype headBytes = 0;
    int fieldCount = 0;
    bool statusSeen = false;
    qint32 status = 0;
    InternetHeaders headers;
    bool chunked = false;
    qint64 contentLength = -1, bodyLeft = -1, chunkLeft = 0, announced = 0;
    int redirects = 0;
};

QString InternetHeaders::Value(const QString& name) const
{
    for (const auto& entry : entries)
        if (entry.first.compare(name, Qt::CaseInsensitive) == 0)
            return entry.second;
    return {};
}

HTTPSocket::HTTPSocket() = default;

HTTPSocket::~HTTPSocket() { abortReply(); }

bool HTTPSocket::busy() const { return m_running; }

void HTTPSocket::Get(const QString& url)
{
    abortReply();
    ++m_request;
    m_running = true;
    m_url = url;
    m_body.clear();
    m_received = 0;
    m_progressWaiting = false;

    const QUrl target(url, QUrl::StrictMode);
    // Only web addresses: a feed must not be able to point the download at a local file.
    if (url.isEmpty() || !target.isValid() || target.host().isEmpty() || !isWebScheme(target)) {
        failLater(UnusableUrl);
        return;
    }
    if (!HTTPProxyAddress.isEmpty()) {
        const qint32 port = HTTPProxyPort == 0 ? 80 : HTTPProxyPort;
        if (port < 1 || port > 65535) {
            failLater(OtherProxyFailure);
            return;
        }
    }
    startTransfer(target);
}

void HTTPSocket::startTransfer(const QUrl& target)
{
    const quint16 port = quint16(HTTPProxyPort == 0 ? 80 : HTTPProxyPort);
    m_transfer = std::make_unique<Transfer>(this, target, HTTPProxyAddress, port, HeadTimeoutMs);
    m_transfer->start();
}

void HTTPSocket::Close()
{
    if (!m_running)
        return;
    abortReply();
    ++m_request; // whatever of it still waits in the dispatcher is dropped
    m_running = false;
    m_body.clear();
    emit becameIdle();
}

void HTTPSocket::abortReply()
{
    // Closes the connection now; its object goes once the handler that may be reading from it has returned.
    if (Transfer* transfer = m_transfer.release()) {
        transfer->dropSocket();
        transfer->headTimer.stop();
        transfer->deleteLater();
    }
}

bool HTTPSocket::appendBody(const QByteArray& arrived, qint64 total)
{
    // Kept up to one byte past the limit: enough for the handler to tell that the body was cut.
    const qint64 room = std::max<qint64>(0, MaximumBodySize) + 1 - m_received;
    const QByteArray chunk = arrived.size() > room ? arrived.left(room) : arrived;
    if (!chunk.isEmpty()) {
        m_received += chunk.size();
        const qint32 received = clamp32(m_received), announced = clamp32(total);
        if (BodyWriter) {
            BodyWriter(chunk);
            // Without bytes to hand on, a waiting report only needs the latest counts.
            m_progressReceived = received;
            m_progressTotal = announced;
            if (!m_progressWaiting) {
                m_progressWaiting = true;
                post([](HTTPSocket* s) {
                    s->m_progressWaiting = false;
                    s->Event_ReceiveProgress(s->m_progressReceived, s->m_progressTotal, QByteArray());
                }, false);
            }
        } else {
            if (m_body.isEmpty() && total > 0)
                m_body.reserve(qsizetype(std::min({total, MaximumBodySize + 1, kLargestReservation})));
            m_body.append(chunk);
            post([received, announced, chunk](HTTPSocket* s) { s->Event_ReceiveProgress(received, announced, chunk); }, false);
        }
    }
    return m_received <= MaximumBodySize;
}

void HTTPSocket::deliverPage(qint32 status, const InternetHeaders& headers)
{
    abortReply();
    post([url = m_url, status, headers, body = std::exchange(m_body, {})](HTTPSocket* s) {
        s->Event_PageReceived(url, status, headers, body);
    }, true);
}

void HTTPSocket::fail(qint32 code)
{
    abortReply();
    m_body.clear();
    post([code](HTTPSocket* s) { s->Event_Error(code); }, true);
}

void HTTPSocket::failLater(qint32 code)
{
    // After Get has returned, as a failure of the network would be.
    const quint64 request = m_request;
    QTimer::singleShot(0, this, [this, request, code] {
        if (m_request == request && m_running)
            post([code](HTTPSocket* s) { s->Event_Error(code); }, true);
    });
}

void HTTPSocket::post(std::function<void(HTTPSocket*)> event, bool final)
{
    const quint64 request = m_request;
    QPointer<HTTPSocket> self(this);
    Dispatch::post([self, request, event = std::move(event), final] {
        if (!self || self->m_request != request || !self->m_running)
            return; // closed or replaced since
        if (!final) {
            event(self);
            return;
        }
        self->m_running = false;
        // Idle once its last event is handled, unless that handler started the next request.
        const auto announce = qScopeGuard([self] {
            if (self && !self->m_running)
                emit self->becameIdle();
        });
        event(self);
    });
}

void HTTPSocket::Event_PageReceived(const QString& url, qint32 status, const InternetHeaders& headers, const QByteArray& body)
{
    raise<void>(QStringLiteral("PageReceived"), url, status, headers, body);
}

void HTTPSocket::Event_ReceiveProgress(qint32 received, qint32 total, const QByteArray& newBytes)
{
    raise<void>(QStringLiteral("ReceiveProgress"), received, total, newBytes);
}

void HTTPSocket::Event_Error(qint32 code) { raise<void>(QStringLiteral("Error"), code); }

const Control::Table& HTTPSocket::properties() const
{
    // A placed socket's initial values: all three belong to the raw connection, which Get does not use.
    static const Table table = [] {
        Table t = rectProperties();
        t.ignored(QStringLiteral("yield"), PropertyType::Boolean)  // Get never blocks, so there is nothing to yield
            .ignored(QStringLiteral("Address"), PropertyType::Text) // empty, and the URL names the host
            .ignored(QStringLiteral("Port"), PropertyType::Integer); // 0, and the URL names the port
        return t;
    }();
    return table;
}

QHash<QString, std::type_index> HTTPSocket::events() const
{
    return {{QStringLiteral("PageReceived"), typeid(PageReceivedHandler)},
            {QStringLiteral("ReceiveProgress"), typeid(ReceiveProgressHandler)},
            {QStringLiteral("Error"), typeid(ErrorHandler)}};
}
