#pragma once
#include <QString>

// The text for a key in the application's translation catalog, or the default when there is none.
QString _GetLocalizedString(const QString& key, const QString& defaultText);
