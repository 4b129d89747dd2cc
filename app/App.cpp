#include "App.h"
#include "Clipboard.h"
#include "ParloraWindow.h"
#include "Platform.h"
#include "Strings.h"

namespace Startup {
void (*OpenBody)() = nullptr;
}

namespace parlora {

App::App() = default;

void App::Event_Open()
{
    CatchAll([] {
        if (Startup::OpenBody)
            Startup::OpenBody();
    });
}

void App::Event_Activate()
{
    CatchAll([] {
        Clipboard clipboard;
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

parlora::App* App() { return static_cast<parlora::App*>(_GetAppObject()); }
