// The Windows-style proxy text ("host:port", or blank-separated "scheme=host:port" entries) from
// arbitrary bytes, applied to a socket. Byte 0 bit 0: the socket starts with a proxy of its own; the rest
// is the text, as UTF-8.
// Beyond the sanitizers' checks: the proxy is only ever set, never cleared; an address it gets is a
// non-empty piece of the text without blanks or colons, a port is above 0.
#include "HTTPSocket.h"
#include "ProxyDiscovery.h"

#include <QCoreApplication>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {
[[noreturn]] void fail(const char* what, const QString& text)
{
    std::fprintf(stderr, "fuzz_proxy_text: %s\n  text = \"%s\"\n", what, text.toUtf8().constData());
    std::abort();
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    // Kept for the whole run and never destroyed: Qt's caches stay reachable from it, so the leak check at
    // exit does not report them.
    new QCoreApplication(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const bool preset = data[0] & 1;
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    HTTPSocket socket;
    if (preset) {
        socket.HTTPProxyAddress = QStringLiteral("preset.invalid");
        socket.HTTPProxyPort = 3128;
    }
    UpdaterEngine::SetSocketProxyWindows(&socket, text);

    const QString& host = socket.HTTPProxyAddress;
    if (preset && (host.isEmpty() || socket.HTTPProxyPort <= 0))
        fail("the text cleared the socket's proxy", text);
    if (!(preset && host == u"preset.invalid") && !host.isEmpty()
        && (!text.contains(host) || host.contains(u' ') || host.contains(u':')))
        fail("the socket got an address that is not a host of the text", text);
    if (socket.HTTPProxyPort < 0)
        fail("the socket got a negative port", text);
    return 0;
}
