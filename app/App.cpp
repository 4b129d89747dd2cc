#include "App.h"
#include "BuildSettings.h"
#include "Clipboard.h"
#include "ParloraWindow.h"
#include "Platform.h"
#include "Strings.h"
#include "UpdaterEngine.h"
#include "WinAbout.h"
#include "Window.h"

#include <algorithm>

namespace {

// The splash stays up this long after the update engine has started.
constexpr qint32 kSplashTicks = 100;

QString UpdateFeedURL() { return QStringLiteral(PARLORA_FEED_SCHEME "://" PARLORA_MAKER_HOST "/Updates/Parlora/appcast.xml"); }
QString ProductWebPageURL() { return QStringLiteral("http://" PARLORA_MAKER_HOST "/MoreSoftware/Parlora/Parlora.html"); }

} // namespace

namespace parlora {

void App::Event_Open()
{
    CatchAll([this] {
        ::WinAbout()->Show();
        UpdaterEngine::Init(UpdateFeedURL());
        // Counted from the engine's return, so a slow start lengthens the splash. The difference wraps
        // with the counter, so a start just before the wrap still waits the whole time.
        const qint32 start = Ticks();
        do {
            BackgroundTask();
        } while (qint32(quint32(Ticks()) - quint32(start)) < kSplashTicks);
        ::WinAbout()->Close();
    });
}

void App::Event_Activate()
{
    CatchAll([] {
        Clipboard clipboard;
        // An owner that did not answer leaves everything as it was; the next activation asks again.
        if (!clipboard.Answered()) {
            clipboard.Close();
            return;
        }
        // Only the text shown in the window remembers what the clipboard held last time.
        ::Parlora()->tempClipArea()->setText(QString());
        ::Parlora()->tempClipArea()->Paste();
        if (!Strings::Equals(::Parlora()->ClipboardText()->Text(), ::Parlora()->tempClipArea()->Text())) {
            ::Parlora()->ClipboardText()->setText(QString());
            ::Parlora()->ClipboardText()->Paste();
            ::Parlora()->ClipboardText()->SelectAll();
            const auto clipboardText = ::Parlora()->ClipboardText();
            const QString selected = Strings::Mid(clipboardText->Text(), clipboardText->SelStart() + 1, clipboardText->SelLength());
            Speak(selected, true);
        }
        clipboard.Close();
    });
}

bool App::HelpAboutParlora_Action()
{
    ::WinAbout()->Show();
    return true;
}

bool App::HelpVisitQMWWebSite_Action()
{
    ShowURL(ProductWebPageURL());
    return true;
}

// Ends the whole application, whichever window is in front.
bool App::FileCloseWindow_Action()
{
    Quit(0);
    return true;
}

bool App::FileVolumeDown_Action()
{
    const auto slider = ::Parlora()->VolumeSlider();
    const qint32 lowered = slider->Value() - kVolumeStep;
    slider->setValue(Strings::DoubleToInt32(std::max(kVolumeFloor, double(lowered))));
    return true;
}

bool App::FileVolumeUp_Action()
{
    const auto slider = ::Parlora()->VolumeSlider();
    const qint32 raised = slider->Value() + kVolumeStep;
    slider->setValue(Strings::DoubleToInt32(std::min(kVolumeCeiling, double(raised))));
    return true;
}

bool App::HelpMinimize_Action()
{
    // With no window open the front window is nil, and using it raises NilObjectException.
    const Ref<Window> front(Window::Frontmost());
    if (front->Visible())
        front->Minimize();
    return true;
}

bool App::FileMuteVolume_Action()
{
    const auto mute = ::Parlora()->Mute();
    mute->setValue(!mute->Value());
    return true;
}

bool App::FileToggleWindow_Action()
{
    const auto toggle = ::Parlora()->Toggle();
    toggle->setValue(!toggle->Value());
    return true;
}

bool App::HelpCheckforUpdates_Action()
{
    UpdaterEngine::CheckForUpdates();
    return true;
}

void App::DisplayError(const QString& text)
{
    (void)text; // only the beep tells; the text is neither shown nor kept
    // If the beep itself keeps failing, the report stops after a few rounds instead of recursing forever.
    static int depth = 0;
    try {
        Beep();
    } catch (...) {
        if (depth < 3) {
            ++depth;
            DisplayError(kUnknownExceptionError);
            --depth;
        }
    }
}

} // namespace parlora
