#pragma once
#include <QString>

// The two values the update checker keeps between runs, in the application's own preferences.
namespace UpdaterEngine {
void SavePrefValue(const QString& key, const QString& value);
QString LoadPrefValue(const QString& key); // empty when missing or not a string
QString LastUpdateVersion();
void setLastUpdateVersion(const QString& version);
bool SecondLaunchFlag();
void setSecondLaunchFlag(bool value);
QString MakeRegkeyname(const QString& url);
}
