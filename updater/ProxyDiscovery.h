#pragma once
#include <QString>

class HTTPSocket;
class NetValue;
class SystemConfigurationMBS;
class SCPreferencesMBS;

// Gives a socket the desktop's HTTP proxy, read afresh for every request.
namespace UpdaterEngine {
void SetSocketProxy(HTTPSocket* socket);
// Walks the network preferences' current set and applies every enabled HTTP proxy, in list order.
void SetSocketProxyMac(HTTPSocket* socket);
// One service entry of the current set: applies its HTTP proxy when it is enabled.
void FindProxyInNetworkService(HTTPSocket* socket, const NetValue& entry, const SystemConfigurationMBS& sc,
                               const SCPreferencesMBS& prefs);
// A Windows-style proxy text: "host:port", or blank-separated "scheme=host:port" entries.
void SetSocketProxyWindows(HTTPSocket* socket, const QString& text);
}
