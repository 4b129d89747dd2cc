#pragma once
#include <QByteArray>
#include <QString>

class XmlNode;

// The feed reader: parses a reply of the update feed, walks rss, channel and item in document order and
// offers the first item newer than both the running version and the last version offered.
namespace UpdaterEngine {

// The walk's flags `Manually`, `FoundUpdate` and `FoundCurrentVersion` are part of the engine's state
// (EngineState in UpdaterEngine.h).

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
