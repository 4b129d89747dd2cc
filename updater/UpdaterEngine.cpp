// Stand-in until the engine lands.
#include "UpdaterEngine.h"
namespace UpdaterEngine {
void Init(const QString&) {}
void CheckForUpdates() {}
void ReleaseModuleProperties() {}
}
