// Stand-in until the real client lands: every request fails at once with code -1.
#include "HTTPSocket.h"

QString InternetHeaders::Value(const QString& name) const
{
    for (const auto& entry : entries)
        if (entry.first.compare(name, Qt::CaseInsensitive) == 0)
            return entry.second;
    return {};
}

HTTPSocket::HTTPSocket() = default;
HTTPSocket::~HTTPSocket() = default;
void HTTPSocket::Get(const QString&) { Event_Error(-1); }
void HTTPSocket::Close() {}
bool HTTPSocket::busy() const { return false; }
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
    static const Table table;
    return table;
}
QHash<QString, std::type_index> HTTPSocket::events() const
{
    return {{QStringLiteral("PageReceived"), typeid(PageReceivedHandler)},
            {QStringLiteral("ReceiveProgress"), typeid(ReceiveProgressHandler)},
            {QStringLiteral("Error"), typeid(ErrorHandler)}};
}
