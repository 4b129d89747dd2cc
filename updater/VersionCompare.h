#pragma once
#include <QString>

namespace UpdaterEngine {
// True when candidate counts as newer than current: digit runs compared as numbers from the left,
// a full tie going to the text with more numbers.
bool VersionIsNewer(const QString& current, const QString& candidate);
}
