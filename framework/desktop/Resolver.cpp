#include "Services.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

namespace Platform {
namespace {

// Host names as the C library resolves them (hosts file, DNS, as the system is set up).
class GetAddrInfoResolver : public ResolverService {
public:
    QString resolve(const QString& hostName) override
    {
        QString host = hostName;
        // A "user@" before the host and a ":port" after it are not part of the name.
        if (const qsizetype at = host.lastIndexOf(u'@'); at >= 0)
            host = host.mid(at + 1);
        if (host.startsWith(u'[')) {
            const qsizetype close = host.indexOf(u']');
            host = close > 0 ? host.mid(1, close - 1) : host.mid(1);
        } else if (host.count(u':') == 1) {
            host = host.left(host.indexOf(u':'));
        }
        if (host.isEmpty())
            return {};
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* result = nullptr;
        if (getaddrinfo(host.toUtf8().constData(), nullptr, &hints, &result) != 0 || !result)
            return {};
        char text[INET6_ADDRSTRLEN] = {};
        const void* address = nullptr;
        if (result->ai_family == AF_INET)
            address = &reinterpret_cast<sockaddr_in*>(result->ai_addr)->sin_addr;
        else if (result->ai_family == AF_INET6)
            address = &reinterpret_cast<sockaddr_in6*>(result->ai_addr)->sin6_addr;
        QString out;
        if (address && inet_ntop(result->ai_family, address, text, sizeof text))
            out = QString::fromLatin1(text);
        freeaddrinfo(result);
        return out;
    }
};

} // namespace

ResolverService* createGetAddrInfoResolverService() { return new GetAddrInfoResolver; }

} // namespace Platform
