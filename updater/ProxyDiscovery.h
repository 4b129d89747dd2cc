#pragma once
#include <QString>

class HTTPSocket;

// Gives a socket the desktop's HTTP proxy, read afresh for every request.
namespace UpdaterEngine {
void SetSocketProxy(HTTPSocket* socket);
}
