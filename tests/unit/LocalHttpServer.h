#pragma once
// A small HTTP/1.0 server on loopback for tests: canned answers by path, optionally sent in throttled
// pieces, left hanging or sent without end; it keeps every request's head.
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

class LocalHttpServer : public QObject {
public:
    struct Answer {
        QByteArray body;
        QByteArray contentType = "application/octet-stream";
        int pieces = 1;        // the body goes out in this many pieces...
        int pieceDelayMs = 0;  // ...this far apart
        int stallAfter = -1;   // stop sending after this many pieces and keep the connection open
        bool endless = false;  // send the body again and again until the client goes...
        qint64 announced = -1; // ...announcing this length (-1: none)
    };

    LocalHttpServer()
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                ++openConnections;
                QObject::connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
                    --openConnections;
                    socket->deleteLater();
                });
                QObject::connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readRequest(socket); });
            }
        });
    }

    quint16 port() const { return m_server.serverPort(); }
    QString url(const QString& path) const { return QStringLiteral("http://127.0.0.1:%1%2").arg(port()).arg(path); }
    void answer(const QString& path, Answer a) { m_answers.insert(path, std::move(a)); }

    QList<QByteArray> requestHeads;
    QStringList requestedPaths;
    int openConnections = 0;
    qint64 endlessBytesSent = 0; // body bytes written for endless answers

private:
    void readRequest(QTcpSocket* socket)
    {
        QByteArray& buffer = m_buffers[socket];
        buffer += socket->readAll();
        const qsizetype end = buffer.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        const QByteArray head = buffer.left(end);
        m_buffers.remove(socket);
        requestHeads.append(head);
        // A request through a proxy names the whole URL; the path is what follows the host.
        QString target = QString::fromLatin1(head.left(head.indexOf("\r\n")).split(' ').value(1));
        if (target.startsWith(QStringLiteral("http://")))
            target = target.mid(target.indexOf(u'/', 7));
        requestedPaths.append(target);
        const auto it = m_answers.constFind(target);
        if (it == m_answers.constEnd()) {
            socket->write("HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            socket->disconnectFromHost();
            return;
        }
        const Answer a = *it;
        if (a.endless)
            return sendEndlessly(socket, a);
        socket->write("HTTP/1.0 200 OK\r\nContent-Type: " + a.contentType + "\r\nContent-Length: "
                      + QByteArray::number(a.body.size()) + "\r\nConnection: close\r\n\r\n");
        sendPiece(QPointer<QTcpSocket>(socket), a, 0);
    }

    void sendPiece(QPointer<QTcpSocket> socket, Answer a, int index)
    {
        if (!socket)
            return;
        if (index == a.stallAfter)
            return;
        if (index >= a.pieces) {
            socket->disconnectFromHost();
            return;
        }
        const qsizetype size = (a.body.size() + a.pieces - 1) / a.pieces;
        socket->write(a.body.mid(index * size, size));
        socket->flush();
        QTimer::singleShot(index + 1 < a.pieces ? a.pieceDelayMs : 0, this,
                           [this, socket, a, index] { sendPiece(socket, a, index + 1); });
    }

    void sendEndlessly(QTcpSocket* socket, const Answer& a)
    {
        socket->write("HTTP/1.0 200 OK\r\nContent-Type: " + a.contentType
                      + (a.announced >= 0 ? "\r\nContent-Length: " + QByteArray::number(a.announced) : QByteArray())
                      + "\r\nConnection: close\r\n\r\n");
        // One body a millisecond at most, and only while the client keeps up: a client that never stops
        // reading meets a steady stream, not a flood.
        auto* timer = new QTimer(socket);
        QObject::connect(timer, &QTimer::timeout, socket, [this, socket, body = a.body] {
            if (socket->bytesToWrite() < 256 * 1024 && socket->state() == QAbstractSocket::ConnectedState)
                endlessBytesSent += socket->write(body);
        });
        timer->start(1);
    }

    QTcpServer m_server;
    QHash<QString, Answer> m_answers;
    QHash<QTcpSocket*, QByteArray> m_buffers;
};
