#pragma once
#include "Application.h"
#include "FolderItem.h"

namespace parlora {

// The application object: one instance from start-up to quit.
class App : public Application {
    Q_OBJECT
public:
    App();
    void Event_Open() override;
    void Event_Activate() override;
    void DisplayError(const QString& text);
    FolderItemPtr ExecutableFile() const { return FolderItem::ExecutableFile(); }
};

} // namespace parlora

// The registered application object.
parlora::App* App();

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

// Plug points filled in as the rest of the application lands.
namespace Startup {
// Runs the body of the application's Open event.
extern void (*OpenBody)();
}
