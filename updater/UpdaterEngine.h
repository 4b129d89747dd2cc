#pragma once
#include "FeedReader.h"
#include "HTTPSocket.h"
#include "Platform.h"
#include "UpdateFramework.h"

#include <QString>
#include <memory>

// The feed socket: hands every reply body to the feed reader, whatever the HTTP status. A feed larger than
// kLargestFeed is not read: the transfer stops there and the reader gets no feed.
class UpdateHTTPSocket : public HTTPSocket {
    Q_OBJECT
public:
    UpdateHTTPSocket();
    static constexpr qint64 kLargestFeed = 16 * 1024 * 1024;

protected:
    void Event_PageReceived(const QString& url, qint32 status, const InternetHeaders& headers, const QByteArray& body) override;
};

// The update engine: decides at start-up whether checks go to the update framework beside the executable
// or to its own feed request, and starts the start-up and manual checks.
namespace UpdaterEngine {

// Everything the engine and its feed reader keep while the application runs, in one object. Nothing of it is
// stored between runs; ReleaseModuleProperties makes all of it fresh again.
struct EngineState {
    // Module properties: empty or nil at start-up, released at quit.
    QString URL;
    QString regkeyname;
    QString domainName;
    std::unique_ptr<SUUpdaterMBS> updater;          // nil while the own route is in use
    std::unique_ptr<UpdateHTTPSocket> updatesocket; // the socket of the latest request

    // Module flags of the feed walk: false at start-up.
    bool Manually = false;            // the latest search was started by the user
    bool FoundUpdate = false;         // the latest walk offered an update
    bool FoundCurrentVersion = false; // the latest walk met the running version

    // The walk's yield point: turns passed, and the tick count when it last handed over to the framework.
    unsigned yieldTurns = 0;
    quint32 lastYield = quint32(Ticks());
};

// The application's one engine state.
EngineState& Module();

void Init(const QString& url);
void CheckForUpdates();
void SearchUpdate(bool manually);
void CheckUpdateMac();
bool HasInternetConnection();
QString findDomainName(const QString& url); // everything between the first "//" and the next "/"
QString kNoInternetConnection();

// The one reset: releases the module's objects (at quit, after the event loop has ended) and clears the flags
// and the yield point, so the state is as at start-up.
void ReleaseModuleProperties();
}
