#include "StoredState.h"
#include "Preferences.h"
#include "Strings.h"

namespace UpdaterEngine {

// No cache: every read goes to the preference store and every write is stored and synchronised at once.
// (The Windows build target keeps these values in the registry under regkeyname; that branch is not built here.)

void SavePrefValue(const QString& key, const QString& value)
{
    CFPreferencesMBS prefs;
    const CFStringRef k = NewCFStringMBS(key);
    const CFStringRef v = NewCFStringMBS(value);
    prefs.SetAppValue(k, v, prefs.kCFPreferencesCurrentApplication);
    // The result is not looked at here; the store reports a failed write on stderr itself.
    prefs.AppSynchronize(prefs.kCFPreferencesCurrentApplication);
}

QString LoadPrefValue(const QString& key)
{
    CFPreferencesMBS prefs;
    const CFStringRef k = NewCFStringMBS(key);
    const CFObjectRef o = prefs.CopyAppValue(k, prefs.kCFPreferencesCurrentApplication);
    if (const auto text = std::dynamic_pointer_cast<const CFStringMBS>(o))
        return text->Text();
    return {}; // missing, or a number, Boolean, list or dictionary another program stored
}

QString LastUpdateVersion() { return LoadPrefValue(QStringLiteral("LastUpdateVersion")); }

void setLastUpdateVersion(const QString& version) { SavePrefValue(QStringLiteral("LastUpdateVersion"), version); }

bool SecondLaunchFlag()
{
    return Strings::Equals(LoadPrefValue(QStringLiteral("SecondLaunchFlag")), QStringLiteral("true"));
}

void setSecondLaunchFlag(bool value)
{
    SavePrefValue(QStringLiteral("SecondLaunchFlag"), value ? QStringLiteral("true") : QStringLiteral("false"));
}

QString MakeRegkeyname(const QString& url)
{
    QString name = url;
    name.replace(QLatin1Char('/'), QLatin1Char('-'));
    name.remove(QLatin1Char(':'));
    return name;
}

} // namespace UpdaterEngine
