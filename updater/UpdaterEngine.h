#pragma once
#include <QString>

// The update engine: start-up and manual checks.
namespace UpdaterEngine {
void Init(const QString& url);
void CheckForUpdates();
// Releases the module's objects at quit, after the event loop has ended.
void ReleaseModuleProperties();
}
