#include "HTTPSocket.h"

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QPointer>
#include <QScopeGuard>
#include <QTimer>
#include <QUrl>
#include <limits>

// Error codes, shown to the user as they come: Qt's QNetworkReply::NetworkError numbers.
//     1 connection refused (by the server, or by a plain-HTTP proxy)
//     2 the server closed the connection before the whole reply arrived
//     3 host not found                4 timed out                6 the TLS handshake failed
//    10 too many redirects           11 a redirect from https to http (refused)
//    99 another network failure
//   101-105 the proxy failed: refused, closed, not found, timed out, wanted credentials (none are sent);
//           Qt reports a plain-HTTP proxy that cannot be reached as 1
//   199 another proxy failure, also a proxy port outside 1-65535
//   301 a URL that cannot be requested: empty, malformed, or not http/https
//   399 the server's reply could not be read as HTTP
// Every reply the server gives with an HTTP status, error pages included, arrives through PageReceived.

namespace {

constexpr qint64 kLargestReservation = 64 * 1024 * 1024; // an announced length is trusted this far only
// What the network thread may hold for a reply while the event loop is busy elsewhere: beyond it the
// server waits, rather than the body piling up unseen past its limit.
constexpr qint64 kReadBuffer = 1024 * 1024;

qint32 clamp32(qint64 value) { return qint32(std::min<qint64>(value, std::numeric_limits<qint32>::max())); }

// A failure before or during the reply, as opposed to a status the server answered with.
bool isTransportFailure(QNetworkReply::NetworkError error)
{
    return (error > QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied)
        || error == QNetworkReply::ProtocolUnknownError || error == QNetworkReply::ProtocolFailure;
}

} // namespace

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

    const QUrl target(url, QUrl::StrictMode);
    const QString scheme = target.scheme().toLower();
    // Only web addresses: a feed must not be able to point the download at a local file.
    if (url.isEmpty() || !target.isValid() || target.host().isEmpty()
        || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        failLater(QNetworkReply::ProtocolUnknownError);
        return;
    }

    QNetworkProxy proxy(QNetworkProxy::NoProxy); // never the application-wide proxy, which skips loopback
    if (!HTTPProxyAddress.isEmpty()) {
        const qint32 port = HTTPProxyPort == 0 ? 80 : HTTPProxyPort;
        if (port < 1 || port > 65535) {
            failLater(QNetworkReply::UnknownProxyError);
            return;
        }
        proxy = QNetworkProxy(QNetworkProxy::HttpProxy, HTTPProxyAddress, quint16(port));
    }
    if (!m_manager)
        m_manager = new QNetworkAccessManager(this);
    m_manager->setProxy(proxy);

    QNetworkRequest request(target);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    // The body as the server stores it, so the progress counts match the announced length.
    request.setRawHeader("Accept-Encoding", "identity");
    request.setTransferTimeout(0);
    m_reply = m_manager->get(request);
    m_reply->setReadBufferSize(kReadBuffer);
    connect(m_reply, &QNetworkReply::readyRead, this, &HTTPSocket::replyReadyRead);
    connect(m_reply, &QNetworkReply::finished, this, &HTTPSocket::replyFinished);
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
    if (!m_reply)
        return;
    QNetworkReply* reply = std::exchange(m_reply, nullptr);
    reply->disconnect(this);
    reply->abort();
    reply->deleteLater();
}

bool HTTPSocket::appendBody(const QByteArray& arrived)
{
    // Kept up to one byte past the limit: enough for the handler to tell that the body was cut.
    const qint64 room = std::max<qint64>(0, MaximumBodySize) + 1 - m_received;
    const QByteArray chunk = arrived.size() > room ? arrived.left(room) : arrived;
    if (!chunk.isEmpty()) {
        const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
        const qint64 total = length.isValid() ? std::max<qint64>(0, length.toLongLong()) : 0;
        if (m_body.isEmpty() && total > 0)
            m_body.reserve(qsizetype(std::min({total, MaximumBodySize + 1, kLargestReservation})));
        m_body.append(chunk);
        m_received += chunk.size();
        const qint32 received = clamp32(m_received), announced = clamp32(total);
        post([received, announced, chunk](HTTPSocket* s) { s->Event_ReceiveProgress(received, announced, chunk); }, false);
    }
    return m_received <= MaximumBodySize;
}

void HTTPSocket::replyReadyRead()
{
    if (appendBody(m_reply->readAll()))
        return;
    // Past the limit: the transfer stops here, and what was kept arrives as the page.
    QNetworkReply* reply = std::exchange(m_reply, nullptr);
    reply->disconnect(this);
    reply->abort();
    reply->deleteLater();
    deliverPage(reply);
}

void HTTPSocket::replyFinished()
{
    const bool whole = appendBody(m_reply->readAll());
    QNetworkReply* reply = std::exchange(m_reply, nullptr);
    reply->deleteLater();
    if (!whole) {
        deliverPage(reply);
        return;
    }

    const auto error = reply->error();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (isTransportFailure(error) || !status.isValid()) {
        const qint32 code = error == QNetworkReply::NoError ? qint32(QNetworkReply::UnknownNetworkError) : qint32(error);
        m_body.clear();
        post([code](HTTPSocket* s) { s->Event_Error(code); }, true);
        return;
    }
    deliverPage(reply);
}

void HTTPSocket::deliverPage(QNetworkReply* reply)
{
    InternetHeaders headers;
    for (const auto& [name, value] : reply->rawHeaderPairs())
        headers.entries.append({QString::fromLatin1(name), QString::fromLatin1(value)});
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    post([url = m_url, status, headers, body = std::exchange(m_body, {})](HTTPSocket* s) {
        s->Event_PageReceived(url, status, headers, body);
    }, true);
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
