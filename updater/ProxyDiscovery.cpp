#include "ProxyDiscovery.h"
#include "Exceptions.h"
#include "HTTPSocket.h"
#include "NetworkPreferences.h"
#include "Strings.h"

using namespace Strings;

namespace UpdaterEngine {

namespace {
// The name the network preferences are opened under.
const QString kClientName = QStringLiteral("Parlora");

void ApplyWindowsHostAndPort(HTTPSocket* socket, const QString& hostAndPort)
{
    const QString host = NthField(hostAndPort, QStringLiteral(":"), 1);
    const qint32 port = DoubleToInt32(Val(NthField(hostAndPort, QStringLiteral(":"), 2)));
    if (host.length() > 0)
        socket->HTTPProxyAddress = host;
    if (port > 0)
        socket->HTTPProxyPort = port;
}
} // namespace

void SetSocketProxy(HTTPSocket* socket)
{
    // The desktop's network preferences stand where the system's network configuration does; the Windows
    // proxy setting does not exist here.
    SetSocketProxyMac(socket);
}

void SetSocketProxyMac(HTTPSocket* socket)
{
    try {
        SystemConfigurationMBS sc;
        SCPreferencesMBS prefs;
        if (!prefs.Create(kClientName))
            return;
        const QString currentSet = prefs.GetValue(sc.kSCPrefCurrentSet()).Str();
        const NetValue set = prefs.GetPathValue(currentSet);
        const NetValue network = set.Value(QStringLiteral("Network"));
        if (!network.isDictionary())
            return;
        const NetValue services = network.Value(QStringLiteral("Service"));
        if (!services.isDictionary())
            return;
        // The reading is in memory and quick: the loop lets no event in between the services.
        for (int i = 0; i < services.Count(); ++i)
            FindProxyInNetworkService(socket, services.ValueAt(i), sc, prefs);
    } catch (const RuntimeException&) {
        // Preferences that cannot be read end the reading; what was applied until then stays.
    }
}

void FindProxyInNetworkService(HTTPSocket* socket, const NetValue& entry, const SystemConfigurationMBS& sc,
                               const SCPreferencesMBS& prefs)
{
    if (!entry.isDictionary())
        return;
    const NetValue link = entry.Value(sc.kSCResvLink());
    if (!link.isString())
        return;
    const NetValue service = prefs.GetPathValue(link.Str());
    const NetValue proxies = service.Value(sc.kSCEntNetProxies()); // a link to nowhere ends the reading here
    if (!proxies.isDictionary())
        return;

    bool enabled = false;
    const NetValue enable = proxies.Value(sc.kSCPropNetProxiesHTTPEnable());
    if (enable.isBoolean())
        enabled = enable.Value();
    else if (enable.isNumber())
        enabled = enable.integerValue() != 0;
    if (!enabled)
        return;

    const NetValue portValue = proxies.Value(sc.kSCPropNetProxiesHTTPPort());
    const qint32 port = portValue.isNumber() ? portValue.integerValue() : 0;
    const NetValue hostValue = proxies.Value(sc.kSCPropNetProxiesHTTPProxy());
    const QString host = hostValue.isString() ? hostValue.Str() : QString();
    // Host and port apply each on its own, on top of what earlier services applied.
    if (host.length() > 0)
        socket->HTTPProxyAddress = host;
    if (port > 0)
        socket->HTTPProxyPort = port;
}

void SetSocketProxyWindows(HTTPSocket* socket, const QString& text)
{
    if (text.isEmpty())
        return;
    // One "host:port" applies whole. A lone "scheme=host:port" is a list of one entry, not a host name.
    if (CountFields(text, QStringLiteral(" ")) == 1 && InStr(text, QStringLiteral("=")) == 0) {
        ApplyWindowsHostAndPort(socket, text);
        return;
    }
    const int count = CountFields(text, QStringLiteral(" "));
    for (int i = 1; i <= count; ++i) {
        const QString entry = NthField(text, QStringLiteral(" "), i);
        const int equals = InStr(entry, QStringLiteral("="));
        if (equals == 0)
            continue;
        const QString scheme = Mid(entry, 1, equals - 1);
        if (Equals(scheme, QStringLiteral("http")))
            ApplyWindowsHostAndPort(socket, Mid(entry, equals + 1));
    }
}

} // namespace UpdaterEngine
