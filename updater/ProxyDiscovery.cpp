// Stand-in until proxy discovery lands: requests go direct.
#include "ProxyDiscovery.h"
namespace UpdaterEngine {
void SetSocketProxy(HTTPSocket*) {}
}
