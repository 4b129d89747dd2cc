/*
 * Loads the updater library at run time and keeps its three entry points in one process-wide
 * binding. The SUUpdaterMBS constructor and both check methods call through that binding, and each
 * turns a missing entry or a nonzero return into NSExceptionMBS.
 */
#include "UpdateFramework.h"
#include "Exceptions.h"
#include "Report.h"

#include <QFile>
#include <dlfcn.h>

namespace {
using Entry = int (*)();
struct Binding {
    Entry create = nullptr;
    Entry checkInBackground = nullptr;
    Entry check = nullptr;
};
// All null until a load succeeds, so every call throws "not loaded" until then.
Binding g_bound;

void call(Entry entry, const char* name)
{
    if (!entry)
        throw NSExceptionMBS(QStringLiteral("The update framework is not loaded"));
    if (const int code = entry(); code != 0)
        throw NSExceptionMBS(QStringLiteral("%1 failed with code %2").arg(QLatin1String(name)).arg(code));
}
} // namespace

bool SUUpdaterMBS::LoadFramework(const FolderItemPtr& folder)
{
    if (!folder)
        return false;
    const QString path = folder->NativePath() + u'/' + QLatin1String(kLibraryName);
    if (!QFile::exists(path))
        return false;
    // A path with a slash: dlopen takes this very file and searches no library path.
    void* handle = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        Report::say("update framework", path + QStringLiteral(" was not loaded: ") + QString::fromLocal8Bit(dlerror()));
        return false;
    }
    // Resolving into a local copy leaves g_bound untouched when a symbol is missing.
    Binding binding;
    binding.create = reinterpret_cast<Entry>(dlsym(handle, "parlora_updater_create"));
    binding.checkInBackground = reinterpret_cast<Entry>(dlsym(handle, "parlora_updater_check_in_background"));
    binding.check = reinterpret_cast<Entry>(dlsym(handle, "parlora_updater_check"));
    if (!binding.create || !binding.checkInBackground || !binding.check) {
        Report::say("update framework", path + QStringLiteral(" lacks one of its three functions"));
        dlclose(handle);
        return false;
    }
    // The handle is not kept, so the library stays loaded; a later successful load replaces this
    // binding.
    g_bound = binding;
    return true;
}

SUUpdaterMBS::SUUpdaterMBS() { call(g_bound.create, "parlora_updater_create"); }
void SUUpdaterMBS::checkForUpdatesInBackground() { call(g_bound.checkInBackground, "parlora_updater_check_in_background"); }
void SUUpdaterMBS::checkForUpdates() { call(g_bound.check, "parlora_updater_check"); }
