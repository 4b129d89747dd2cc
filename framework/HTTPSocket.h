#pragma once
#include "Control.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <functional>
#include <memory>

class QUrl;

class QSslSocket;
class QTimer;

// Response headers, in the order the server sent them.
class InternetHeaders {
public:
    QList<QPair<QString, QString>> entries;
    QString Value(const QString& name) const; // first header of that name (case-insensitive), or empty
};

// Asynchronous HTTP client. Get returns at once; the outcome arrives later as events, each one waiting its
// turn behind the running handler:
//   PageReceived(url, status, headers, body) once the whole body is there, for every status the server answers;
//   ReceiveProgress(received, total, newBytes) while the body arrives (total 0 when none was announced);
//   Error(code) when the request fails without an answer (codes: see HTTPSocket.cpp).
// A request that was closed, or replaced by the next Get, raises nothing more, also when its event was
// already waiting. Redirects are followed unless they lead from https to http.
// HTTPProxyAddress/HTTPProxyPort route the request through that proxy (empty = direct; port 0 means 80);
// they apply to every host, loopback included.
// The HTTP exchange runs on the thread of the event loop, on a socket of its own: Close, a new Get and the
// socket's destruction close the connection at once.
// Every body has an upper size (MaximumBodySize): memory for a request stays within a small multiple of it.
// The head of a reply (status line and header fields, also a proxy's answer to CONNECT, and a chunked body's
// size lines and trailer) has bounds of its own, and the head must be complete within HeadTimeoutMs of the
// request's start; a reply past them fails (see HTTPSocket.cpp). Once the body flows there is no time-out:
// a stalled body waits for Close.
class HTTPSocket : public Control {
    Q_OBJECT
public:
    HTTPSocket();
    ~HTTPSocket() override;

    void Get(const QString& url);
    void Close(); // aborts a running request; nothing when idle
    bool busy() const override; // from Get until its last event has been handled, or Close

    QString HTTPProxyAddress;
    qint32 HTTPProxyPort = 0;
    // The largest body a request may bring. One that passes it stops the transfer at once and arrives through
    // PageReceived cut one byte past the limit, so its handler can tell it was cut.
    qint64 MaximumBodySize = kDefaultMaximumBodySize;
    static constexpr qint64 kDefaultMaximumBodySize = 16 * 1024 * 1024;
    // When set, the body goes to this writer as it arrives (on the event loop's thread, outside the event
    // queue), rather than being kept: PageReceived then brings an empty body, and ReceiveProgress no bytes.
    std::function<void(const QByteArray&)> BodyWriter;

    // The bounds of a reply's head.
    static constexpr qsizetype kLargestHead = 64 * 1024;  // the status line and all header fields, in bytes
    static constexpr int kMostHeaderFields = 100;
    static constexpr qsizetype kLongestChunkLine = 4096;  // a chunk's size line, extensions included
    static constexpr int kDefaultHeadTimeoutMs = 30000;   // from the request's start to the end of its head
    int HeadTimeoutMs = kDefaultHeadTimeoutMs;

    using PageReceivedHandler = std::function<void(Control*, QString, qint32, InternetHeaders, QByteArray)>;
    using ReceiveProgressHandler = std::function<void(Control*, qint32, qint32, QByteArray)>;
    using ErrorHandler = std::function<void(Control*, qint32)>;

protected:
    // A subclass handles its own events by overriding these; by default they raise the bound handlers.
    virtual void Event_PageReceived(const QString& url, qint32 status, const InternetHeaders& headers, const QByteArray& body);
    virtual void Event_ReceiveProgress(qint32 received, qint32 total, const QByteArray& newBytes);
    virtual void Event_Error(qint32 code);

    const Table& properties() const override;
    QHash<QString, std::type_index> events() const override;

private:
    struct Transfer;
    friend struct Transfer;
    void abortReply();
    void startTransfer(const QUrl& target);
    bool appendBody(const QByteArray& chunk, qint64 announced); // false once the body has passed MaximumBodySize
    void deliverPage(qint32 status, const InternetHeaders& headers);
    void fail(qint32 code);
    // Hands an event of the running request to the dispatcher; a final one ends the request once handled.
    void post(std::function<void(HTTPSocket*)> event, bool final);
    void failLater(qint32 code);

    std::unique_ptr<Transfer> m_transfer;
    quint64 m_request = 0; // counts requests, so an event of an earlier one is recognised and dropped
    bool m_running = false;
    QString m_url;
    QByteArray m_body;
    qint64 m_received = 0;
    bool m_progressWaiting = false; // a progress event is in the queue: later ones only update its counts
    qint32 m_progressReceived = 0, m_progressTotal = 0;
};
