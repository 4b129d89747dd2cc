// Stand-in until the comparison lands.
#include "VersionCompare.h"
namespace UpdaterEngine {
bool VersionIsNewer(const QString& current, const QString& candidate) { return current != candidate && candidate > current; }
}
