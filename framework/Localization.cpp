// Stand-in until the catalog lookup lands: the default text.
#include "Localization.h"
QString _GetLocalizedString(const QString&, const QString& defaultText) { return defaultText; }
