#pragma once
#include "FolderItem.h"

// The update framework an installation may place beside the executable, in place of the engine's own checks.
// It is a shared library, <folder of the executable>/Sparkle.framework/libsparkle.so, loaded at run time and
// bound by three C functions, each returning 0 on success and anything else on failure:
//   int parlora_updater_create(void);               create the updater, once, before the checks below
//   int parlora_updater_check_in_background(void);  start a silent check; returns at once
//   int parlora_updater_check(void);                a check the user asked for, with the framework's own windows
// A failure arrives as NSExceptionMBS. The library is never unloaded.
class SUUpdaterMBS {
public:
    static constexpr const char* kLibraryName = "libsparkle.so";

    // True when the library inside folder (the "Sparkle.framework" folder) loaded and has all three functions.
    // A library that does not load is reported once on stderr and leaves any earlier binding in place.
    static bool LoadFramework(const FolderItemPtr& folder);

    SUUpdaterMBS(); // NSExceptionMBS when no framework is loaded or its create function fails
    void checkForUpdatesInBackground();
    void checkForUpdates();
};
