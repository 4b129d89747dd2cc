#pragma once
#include "Control.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

class QNetworkAccessManager;
class QNetworkReply;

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
// they apply to every host, loopback included. There is no time-out: a stalled request waits for Close.
// Every body has an upper size (MaximumBodySize): memory for a request stays within a small multiple of it.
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
    void abortReply();
    void replyReadyRead();
    void replyFinished();
    bool appendBody(const QByteArray& chunk); // false once the body has passed MaximumBodySize
    void deliverPage(QNetworkReply* reply);
    // Hands an event of the running request to the dispatcher; a final one ends the request once handled.
    void post(std::function<void(HTTPSocket*)> event, bool final);
    void failLater(qint32 code);

    QNetworkAccessManager* m_manager = nullptr;
    QNetworkReply* m_reply = nullptr;
    quint64 m_request = 0; // counts requests, so an event of an earlier one is recognised and dropped
    bool m_running = false;
    QString m_url;
    QByteArray m_body;
    qint64 m_received = 0;
};
