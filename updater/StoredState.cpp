// Stand-in until the preference store lands: values live in memory for the run.
#include "StoredState.h"
#include <QHash>
namespace UpdaterEngine {
namespace {
QHash<QString, QString> g_values;
}
void SavePrefValue(const QString& key, const QString& value) { g_values.insert(key, value); }
QString LoadPrefValue(const QString& key) { return g_values.value(key); }
QString LastUpdateVersion() { return LoadPrefValue(QStringLiteral("LastUpdateVersion")); }
void setLastUpdateVersion(const QString& version) { SavePrefValue(QStringLiteral("LastUpdateVersion"), version); }
bool SecondLaunchFlag() { return LoadPrefValue(QStringLiteral("SecondLaunchFlag")) == QStringLiteral("true"); }
void setSecondLaunchFlag(bool value) { SavePrefValue(QStringLiteral("SecondLaunchFlag"), value ? "true" : "false"); }
QString MakeRegkeyname(const QString& url) { return QString(url).replace(u'/', u'-').remove(u':'); }
}
