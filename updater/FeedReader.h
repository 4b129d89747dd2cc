#pragma once
#include <QByteArray>
#include <QString>

class XmlNode;

// The feed reader: parses a reply of the update feed, walks rss, channel and item in document order and
// offers the first item newer than both the running version and the last version offered.
namespace UpdaterEngine {

// Module flags: false at start-up, never stored.
inline bool Manually = false;            // the latest search was started by the user
inline bool FoundUpdate = false;         // the latest walk offered an update
inline bool FoundCurrentVersion = false; // the latest walk met the running version

void GotXML(const QByteArray& body);
bool WalkXML(const XmlNode* node);
bool WalkRSS(const XmlNode* node);
bool WalkChannel(const XmlNode* node);
bool walkItem(const XmlNode* item);
const XmlNode* FindChild(const XmlNode* node, const QString& name); // nil when there is none
QString GetTextChild(const XmlNode* node);                          // NilObjectException for a nil node
QString FindDescriptionURL(const XmlNode* item);

QString kYouhavethecurrentversion();
QString kFailedToFindUpdate();
QString kLanguage();

} // namespace UpdaterEngine
