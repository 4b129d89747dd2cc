#pragma once
#include "Application.h"
#include "FolderItem.h"

namespace parlora {

// The application object: one instance from start-up to quit.
class App : public Application {
    Q_OBJECT
public:
    void Event_Open() override;
    void Event_Activate() override;

    // The menu commands, bound by item name at start-up. Each returns True once its steps have run.
    bool HelpAboutParlora_Action();
    bool HelpVisitQMWWebSite_Action();
    bool FileCloseWindow_Action();
    bool FileVolumeDown_Action();
    bool FileVolumeUp_Action();
    bool HelpMinimize_Action();
    bool FileMuteVolume_Action();
    bool FileToggleWindow_Action();
    bool HelpCheckforUpdates_Action();

    void DisplayError(const QString& text);
};

} // namespace parlora

// The registered application object.
inline parlora::App* App() { return static_cast<parlora::App*>(_GetAppObject()); }

// The text every catch-all reports.
inline const QString kUnknownExceptionError = QStringLiteral("An unknown exception error occurred");

// The catch-all: whatever the body throws is dropped and reported by one alert beep.
template <class Body>
void CatchAll(Body&& body)
{
    try {
        body();
    } catch (...) {
        App()->DisplayError(kUnknownExceptionError);
    }
}
