#pragma once
#include "FeedReader.h"
#include "HTTPSocket.h"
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

// Module properties: empty or nil at start-up, released at quit, never stored.
inline QString URL;
inline QString regkeyname;
inline QString domainName;
inline std::unique_ptr<SUUpdaterMBS> updater;          // nil while the own route is in use
inline std::unique_ptr<UpdateHTTPSocket> updatesocket; // the socket of the latest request

void Init(const QString& url);
void CheckForUpdates();
void SearchUpdate(bool manually);
void CheckUpdateMac();
bool HasInternetConnection();
QString findDomainName(const QString& url); // everything between the first "//" and the next "/"
QString kNoInternetConnection();

// Releases the module's objects at quit, after the event loop has ended.
void ReleaseModuleProperties();
}
