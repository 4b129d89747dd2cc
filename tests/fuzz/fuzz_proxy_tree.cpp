// The proxy walk over arbitrary network preferences: a tree of dictionaries, strings, Booleans and numbers
// built from the input, put in place of the desktop's settings and walked for a socket.
// Beyond the sanitizers' checks: no exception leaves the walk; the socket's proxy is only ever set, never
// cleared; an address it gets is a non-empty proxy host of the tree, a port a positive proxy port of it.
//
// Input grammar (seeds: make_proxy_tree_seeds.py):
//   byte 0      bit 0: the socket starts with a proxy of its own
//   value    := kind byte (kind % 6): 0 nil | 1 dictionary: count byte (count % 8), then count x (text value)
//               | 2 text | 3 Boolean: one byte (bit 0) | 4 whole number: 4 bytes big-endian
//               | 5 number: 8 bytes, a double as the machine holds it (NaN and infinities included)
//   text     := byte b: b < 128 picks a word of kWords (b % count); else (b & 127) bytes of UTF-8 follow
// Running out of input ends every open value with nil.
#include "Exceptions.h"
#include "HTTPSocket.h"
#include "NetworkPreferences.h"
#include "ProxyDiscovery.h"
#include "Services.h"

#include <QCoreApplication>
#include <QSet>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "fuzz_proxy_tree: %s\n", what);
    std::abort();
}

// The keys and paths of the layout NetworkPreferences.h describes, and a few near misses.
const char* const kWords[] = {"CurrentSet", "Sets", "0", "1", "Network", "Service", "__LINK__",
                              "NetworkServices", "Proxies", "HTTPEnable", "HTTPProxy", "HTTPPort",
                              "/Sets/0", "/NetworkServices/0", "/NetworkServices/1", "/", "", "//Sets//0/",
                              "proxy.example", "127.0.0.1", "gnome", "environment", "/Sets", "/Sets/0/Network"};
constexpr int kMaxDepth = 10;

class Reader {
public:
    Reader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    bool empty() const { return m_at >= m_size; }
    uint8_t byte() { return empty() ? 0 : m_data[m_at++]; }
    QString text()
    {
        const uint8_t b = byte();
        if (b < 128)
            return QString::fromUtf8(kWords[b % std::size(kWords)]);
        const size_t length = std::min<size_t>(b & 127, m_size - m_at);
        const QString t = QString::fromUtf8(reinterpret_cast<const char*>(m_data + m_at), qsizetype(length));
        m_at += length;
        return t;
    }
    NetValue value(int depth)
    {
        if (empty())
            return {};
        switch (byte() % 6) {
        case 1: {
            NetValue dictionary = NetValue::Dictionary();
            const int count = byte() % 8;
            for (int i = 0; i < count && !empty(); ++i) {
                const QString key = text();
                dictionary.setValue(key, depth < kMaxDepth ? value(depth + 1) : NetValue());
            }
            return dictionary;
        }
        case 2:
            return text();
        case 3:
            return bool(byte() & 1);
        case 4: {
            uint32_t n = 0;
            for (int i = 0; i < 4; ++i)
                n = (n << 8) | byte();
            return int(int32_t(n));
        }
        case 5: {
            uint8_t raw[8];
            for (auto& b : raw)
                b = byte();
            double d;
            std::memcpy(&d, raw, sizeof d);
            return d;
        }
        default:
            return {};
        }
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_at = 0;
};

// Every value stored anywhere in the tree under the key, as proxy hosts and ports are read.
void collect(const NetValue& v, QSet<QString>& hosts, QSet<qint32>& ports)
{
    if (!v.isDictionary())
        return;
    const NetValue host = v.Value(QStringLiteral("HTTPProxy")), port = v.Value(QStringLiteral("HTTPPort"));
    if (host.isString())
        hosts.insert(host.Str());
    if (port.isNumber())
        ports.insert(port.integerValue());
    for (int i = 0; i < v.Count(); ++i)
        collect(v.ValueAt(i), hosts, ports);
}

// The desktop's proxy settings: the tree of the input at hand.
class InputSettings : public Platform::ProxySettingsService {
public:
    NetValue read() override { return tree; }
    NetTree tree;
};
InputSettings* g_settings = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    // Kept for the whole run and never destroyed: Qt's caches stay reachable from it, so the leak check at
    // exit does not report them.
    new QCoreApplication(*argc, *argv);
    g_settings = new InputSettings;
    Platform::setProxySettings(std::unique_ptr<InputSettings>(g_settings));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const bool preset = data[0] & 1;
    Reader reader(data + 1, size - 1);
    const NetTree tree = reader.value(0);
    g_settings->tree = tree;

    HTTPSocket socket;
    if (preset) {
        socket.HTTPProxyAddress = QStringLiteral("preset.invalid");
        socket.HTTPProxyPort = 3128;
    }
    try {
        UpdaterEngine::SetSocketProxy(&socket);
    } catch (...) {
        fail("an exception left the proxy walk");
    }

    QSet<QString> hosts;
    QSet<qint32> ports;
    collect(tree, hosts, ports);
    if (preset && (socket.HTTPProxyAddress.isEmpty() || socket.HTTPProxyPort <= 0))
        fail("the walk cleared the socket's proxy");
    if (!(preset && socket.HTTPProxyAddress == u"preset.invalid")
        && !socket.HTTPProxyAddress.isEmpty() && !hosts.contains(socket.HTTPProxyAddress))
        fail("the socket got an address that is no proxy host of the tree");
    if (!(preset && socket.HTTPProxyPort == 3128) && socket.HTTPProxyPort != 0
        && (socket.HTTPProxyPort < 0 || !ports.contains(socket.HTTPProxyPort)))
        fail("the socket got a port that is no proxy port of the tree");
    return 0;
}
