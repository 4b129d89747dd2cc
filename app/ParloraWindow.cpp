/*
 * Builds and runs the main window from a table of control rows. The same table drives both the
 * creation of each control and its property stream, and named accessors find the controls by name
 * afterwards. Creation adds a control, sets what its stream does not carry, then applies the
 * stream; event handlers are bound only once all controls exist. Play and Stop both go through
 * Speak with the flag set. The volume row mirrors the system's volume and mute in both directions:
 * the slider and check box push changes out, and a sound-change callback reads the system back
 * into them. The disclosure triangle switches between a full layout and a one-row strip.
 */
#include "ParloraWindow.h"
#include "App.h"
#include "MenuBar1.h"
#include "Pictures.h"
#include "Platform.h"
#include "Strings.h"

#include <cmath>
#include <functional>

namespace {

enum class Kind { TextArea, Thread, Canvas, Slider, CheckBox, DisclosureTriangle, StaticText };
// Short aliases for the edge flags that are ORed into a row's locks field.
constexpr int L = Edge::Left, T = Edge::Top, R = Edge::Right, B = Edge::Bottom;

// The controls in creation order, with everything their streams carry.
struct ControlRow {
    const char* name;
    Kind kind;
    int left, top, width, height;
    // The edges the control is locked to, as ORed Edge flags; zero for the thread.
    int locks;
    int tabIndex;
    // Only text areas read visible from the row, and canvases read it too; only text areas read
    // enabled. Every other kind writes fixed values.
    bool visible, enabled;
    const char* helpTag;
    // Supplies a canvas's picture at creation; it is nullptr for every non-canvas row.
    PicturePtr (*backdrop)();
};

// Shared by the big and little play canvases, just as the stop tag is shared by both stop
// canvases.
const char* const kPlayTag = "Click to start speaking all (or highlighted) text.";
const char* const kStopTag = "Click to stop speech.";

// tempClipArea sits at left 688, beyond the window's 500-point width, hidden and disabled; the
// application only pastes into it to compare clipboard contents. The little canvases start hidden,
// and the layout toggle shows them.
const ControlRow kControls[] = {
    {"ClipboardText", Kind::TextArea, 20, 14, 348, 225, L | T | R | B, 3, true, true,
     "Clipboard text is inserted here and spoken when application comes to foreground. Highlight any text and "
     "click Play button to speak.",
     nullptr},
    {"SpeakThread", Kind::Thread, 0, 0, 0, 0, 0, 0, false, false, "", nullptr},
    {"tempClipArea", Kind::TextArea, 688, 33, 233, 178, L | T, 5, false, false, "", nullptr},
    {"BigPlayCanvas", Kind::Canvas, 380, 139, 100, 100, T | R, 6, true, true, kPlayTag, Play100x100},
    {"BigStopCanvas", Kind::Canvas, 380, 14, 100, 100, T | R, 4, true, true, kStopTag, Stop100x100},
    {"VolumeSlider", Kind::Slider, 90, 251, 353, 16, L | R | B, 8, true, true, "Drag to set System volume.", nullptr},
    {"Mute", Kind::CheckBox, 20, 247, 58, 20, L | B, 7, true, true, "Mute the System volume.", nullptr},
    {"LittleStopCanvas", Kind::Canvas, 455, 5, 25, 25, T | R, 2, false, true, kStopTag, Stop25x25},
    {"LittlePlayCanvas", Kind::Canvas, 418, 5, 25, 25, T | R, 1, false, true, kPlayTag, Play25x25},
    {"Toggle", Kind::DisclosureTriangle, 0, 5, 18, 18, L | T, 0, true, true, "Reduce the window size.", nullptr},
    {"Percent", Kind::StaticText, 444, 247, 36, 20, R | B, 9, true, true, "", nullptr},
};

// A thread row carries only priority and stack size and returns early. Every other kind gets its
// placement, then TabStop unless it is static text, then its own properties in a fixed order. The
// fontStyle lambda writes the three style flags at the point after TextFont where each kind's
// stream expects them.
PropertyStream streamFor(const ControlRow& c)
{
    PropertyStream s;
    if (c.kind == Kind::Thread)
        return std::move(s.integer("Priority", 5).integer("StackSize", 0));
    s.placement(QString::fromLatin1(c.name), c.left, c.top, c.width, c.height, c.locks, c.tabIndex);
    if (c.kind != Kind::StaticText)
        s.boolean("TabStop", true);
    const QString helpTag = QString::fromUtf8(c.helpTag);
    auto fontStyle = [&s] { s.boolean("Bold", false).boolean("Italic", false).boolean("Underline", false); };
    switch (c.kind) {
    case Kind::TextArea:
        s.boolean("Border", true)
            .boolean("Multiline", true)
            .boolean("ScrollbarHorizontal", false)
            .boolean("ScrollbarVertical", true)
            .boolean("Styled", true)
            .boolean("UseFocusRing", true)
            .color("TextColor", 0x000000)
            .color("BackColor", 0xFFFFFF)
            .boolean("Enabled", c.enabled)
            .text("Format", {})
            .boolean("Visible", c.visible)
            .text("HelpTag", helpTag)
            .boolean("AutoDeactivate", true)
            .boolean("HideSelection", true)
            .text("TextFont", c.visible ? QStringLiteral("SmallSystem") : QStringLiteral("System"));
        fontStyle();
        s.text("Text", {})
            .text("Mask", {})
            .boolean("ReadOnly", false)
            .integer("LimitText", 0)
            .boolean("AcceptTabs", false)
            .integer("Alignment", 0)
            .text("DataSource", {})
            .text("DataField", {});
        break;
    case Kind::Canvas:
        s.boolean("Visible", c.visible)
            .text("HelpTag", helpTag)
            .boolean("AutoDeactivate", true)
            .boolean("Enabled", true)
            .boolean("UseFocusRing", true)
            .boolean("AcceptFocus", false)
            .boolean("AcceptTabs", false)
            .boolean("DoubleBuffer", false)
            .boolean("EraseBackground", true)
            .text("InitialParent", {});
        break;
    case Kind::Slider:
        // The 0 to 100 range matches the volume percent used by the value-changed handler and by
        // ShowSystemVolume.
        s.boolean("Enabled", true)
            .boolean("Visible", true)
            .text("HelpTag", helpTag)
            .boolean("AutoDeactivate", true)
            .integer("Minimum", 0)
            .integer("Value", 0)
            .integer("Maximum", 100)
            .integer("LineStep", 1)
            .integer("PageStep", 20)
            .boolean("LiveScroll", true)
            .integer("TickStyle", 2)
            .text("InitialParent", {});
        break;
    case Kind::CheckBox:
        s.text("Caption", QStringLiteral("Mute"))
            .boolean("Enabled", true)
            .boolean("Visible", true)
            .text("HelpTag", helpTag)
            .boolean("AutoDeactivate", true)
            .text("TextFont", QStringLiteral("System"));
        fontStyle();
        s.integer("State", 0)
            .boolean("Value", false)
            .text("DataSource", {})
            .text("DataField", {})
            .text("InitialParent", {});
        break;
    case Kind::DisclosureTriangle:
        s.text("InitialParent", {})
            .boolean("Visible", true)
            .text("HelpTag", helpTag)
            .boolean("AutoDeactivate", true)
            .boolean("Enabled", true)
            .boolean("Value", true)
            .integer("Facing", 0)
            .boolean("AcceptFocus", false);
        break;
    case Kind::StaticText:
        // The label reads 100% until the slider's first change rewrites it.
        s.text("Text", QStringLiteral("100%"))
            .integer("TextAlign", 2)
            .color("TextColor", 0x000000)
            .boolean("Multiline", false)
            .boolean("Enabled", true)
            .boolean("Visible", true)
            .boolean("Selectable", false)
            .boolean("Transparent", false)
            .text("HelpTag", {})
            .boolean("AutoDeactivate", true)
            .text("TextFont", QStringLiteral("System"));
        fontStyle();
        s.text("DataSource", {}).text("DataField", {}).text("InitialParent", {});
        break;
    case Kind::Thread:
        break;
    }
    return s;
}

Control* newControl(Kind kind)
{
    switch (kind) {
    case Kind::TextArea: return new TextArea;
    case Kind::Thread: return new Thread;
    case Kind::Canvas: return new Canvas;
    case Kind::Slider: return new Slider;
    case Kind::CheckBox: return new CheckBox;
    case Kind::DisclosureTriangle: return new DisclosureTriangle;
    case Kind::StaticText: return new StaticText;
    }
    // Reached only for a value outside the enumerators.
    return nullptr;
}

// The layout toggle's steps differ only in direction; one row per layout.
struct LayoutRow {
    // shift is added to Percent's left and to the slider's width. Collapsing from the initial full
    // layout takes the slider from 353 to 279 and Percent from 444 to 370, and expanding adds 74
    // back, so a round trip restores both.
    bool full;
    int height, minHeight, maxHeight, shift;
};
constexpr LayoutRow kFullLayout{true, 278, 278, 32000, +74};
// Minimum and maximum height are both 35, so the strip cannot be resized vertically.
constexpr LayoutRow kStripLayout{false, 35, 35, 35, -74};


} // namespace

namespace parlora {

// The same key is used by the accessor and by the sound-change callback to find this window.
Parlora::Parlora() : Window(QStringLiteral("Parlora.Parlora")) {}

QByteArray Parlora::WindowStream()
{
    return PropertyStream()
        .integer("Placement", 2)
        .integer("Width", 500)
        .integer("Height", 278)
        .integer("MinWidth", 300)
        .integer("MinHeight", 278)
        .integer("MaxWidth", 32000)
        .integer("MaxHeight", 32000)
        .integer("Frame", 0)
        .boolean("Composite", false)
        .boolean("HasBackColor", false)
        .color("BackColor", 0xFFFFFF)
        .text("Title", QStringLiteral("Parlora"))
        .boolean("Visible", true)
        .boolean("FullScreen", false)
        .boolean("MenuBarVisible", true)
        .boolean("CloseButton", true)
        .boolean("Resizeable", true)
        .boolean("LiveResize", true)
        .boolean("MaximizeButton", true)
        .boolean("MinimizeButton", true)
        .integer("MacProcID", 0)
        .bytes();
}

QByteArray Parlora::ControlStream(const QString& name) { return streamFor(RowNamed(kControls, name)).bytes(); }

void Parlora::Layout()
{
    // The bar is attached before the window's own properties are applied.
    setMenuBar(::MenuBar1());
    _SetProperties(WindowStream());
}

void Parlora::CreateControls() { _CreateControls0(); }

void Parlora::_CreateControls0()
{
    for (const ControlRow& row : kControls) {
        const QString name = QString::fromLatin1(row.name);
        _AddControl(name, newControl(row.kind));
        // The control is looked up again by name to confirm it was added; a missing one throws
        // NilObjectException and stops creation at that row.
        Control* c = RuntimeWindowControlByName(name);
        if (!c)
            throw NilObjectException(QStringLiteral("control %1 was not added").arg(name));
        // What the stream does not carry: the text unit, or a canvas's picture.
        if (row.kind == Kind::TextArea || row.kind == Kind::CheckBox || row.kind == Kind::StaticText)
            c->TextUnit = 0;
        // Only canvas rows have a backdrop function, so the cast to Canvas holds.
        if (row.backdrop)
            control<Canvas>(name)->setBackdrop(row.backdrop());
        // The stream goes on after TextUnit and the backdrop are set.
        RuntimeWindowControlByName(name)->_SetProperties(streamFor(row).bytes());
    }
    // Handlers are bound only now, so no initial value has run one.
    ClipboardText()->InstallEventHandler(QStringLiteral("GotFocus"), MethodHandler(this, &Parlora::ClipboardText_GotFocus));
    SpeakThread()->InstallEventHandler(QStringLiteral("Run"), MethodHandler(this, &Parlora::SpeakThread_Run));
    BigPlayCanvas()->InstallEventHandler(QStringLiteral("MouseDown"), MethodHandler(this, &Parlora::BigPlayCanvas_MouseDown));
    BigStopCanvas()->InstallEventHandler(QStringLiteral("MouseDown"), MethodHandler(this, &Parlora::BigStopCanvas_MouseDown));
    VolumeSlider()->InstallEventHandler(QStringLiteral("ValueChanged"), MethodHandler(this, &Parlora::VolumeSlider_ValueChanged));
    Mute()->InstallEventHandler(QStringLiteral("Action"), MethodHandler(this, &Parlora::Mute_Action));
    LittleStopCanvas()->InstallEventHandler(QStringLiteral("MouseDown"), MethodHandler(this, &Parlora::LittleStopCanvas_MouseDown));
    LittlePlayCanvas()->InstallEventHandler(QStringLiteral("MouseDown"), MethodHandler(this, &Parlora::LittlePlayCanvas_MouseDown));
    Toggle()->InstallEventHandler(QStringLiteral("Action"), MethodHandler(this, &Parlora::Toggle_Action));
}

// With no selection the whole text is spoken. Otherwise SelStart is passed plus one as Mid's
// start, so a selection at offset 0 of length 5 becomes Mid(text, 1, 5).
void Parlora::Play()
{
    const auto text = ClipboardText();
    if (text->SelLength() < 1)
        Speak(text->Text(), true);
    else
        Speak(Strings::Mid(text->Text(), text->SelStart() + 1, text->SelLength()), true);
}

// One blank with the interrupt flag is the program's stop.
void Parlora::Stop() { Speak(QStringLiteral(" "), true); }

void Parlora::ClipboardText_GotFocus(TextArea*) {}

// Takes the selection the same way Play does, splits it on ". " and speaks each piece in turn,
// running background work between pieces. For example, "Hi. Bye" gives two pieces, "Hi" then
// "Bye".
void Parlora::SpeakThread_Run(Thread*)
{
    CatchAll([this] {
        const auto text = ClipboardText();
        const QString selected = Strings::Mid(text->Text(), text->SelStart() + 1, text->SelLength());
        const QString separator = QStringLiteral(". ");
        const int count = Strings::CountFields(selected, separator);
        for (int i = 1; i <= count; ++i) {
            Speak(Strings::NthField(selected, separator, i), true);
            BackgroundTask();
        }
    });
}

// Any exception from Play is reported by the catch-all's beep and never reaches the caller; the
// handler always returns false.
bool Parlora::BigPlayCanvas_MouseDown(Canvas*, int, int)
{
    CatchAll([this] { Play(); });
    return false;
}

bool Parlora::BigStopCanvas_MouseDown(Canvas*, int, int)
{
    CatchAll([this] { Stop(); });
    return false;
}

bool Parlora::LittleStopCanvas_MouseDown(Canvas*, int, int)
{
    CatchAll([this] { Stop(); });
    return false;
}

bool Parlora::LittlePlayCanvas_MouseDown(Canvas*, int, int)
{
    CatchAll([this] { Play(); });
    return false;
}

// The slider's 0 to 100 value becomes the system's 0.0 to 1.0: a value of 45 sends 0.45 and sets
// the label to "45%".
void Parlora::VolumeSlider_ValueChanged(Slider* me)
{
    SetSoundVolumeMBS(double(me->Value()) / 100.0);
    Percent()->setText(Strings::Str(me->Value()) + QStringLiteral("%"));
}

// Reads the check box through its accessor rather than the parameter, and sends its current value
// as the mute state.
void Parlora::Mute_Action(CheckBox*) { SetSoundMuteMBS(Mute()->Value()); }

void Parlora::Toggle_Action(DisclosureTriangle* me)
{
    CatchAll([this, me] {
        // A triangle value of true chooses the full layout and false chooses the strip; the Big
        // and Little canvases are always shown opposite each other.
        const LayoutRow& layout = me->Value() ? kFullLayout : kStripLayout;
        ClipboardText()->setVisible(layout.full);
        BigStopCanvas()->setVisible(layout.full);
        BigPlayCanvas()->setVisible(layout.full);
        LittleStopCanvas()->setVisible(!layout.full);
        LittlePlayCanvas()->setVisible(!layout.full);
        // The height goes first, while the other layout's limits still hold; the limits then settle it.
        setHeight(layout.height);
        setMinHeight(layout.minHeight);
        setMaxHeight(layout.maxHeight);
        // Both adjustments use the same signed shift, so Percent moves right by exactly as much as
        // the slider grows.
        Percent()->setLeft(Percent()->Left() + layout.shift);
        VolumeSlider()->setWidth(VolumeSlider()->Width() + layout.shift);
    });
}

// Only the key's first character counts, and an empty key becomes 0, which matches no branch. Code
// 27 stops speech; 28 and 31 lower the volume by kVolumeStep; 29 and 30 raise it; m in either case
// flips mute. The result is clamped as in the menu commands, so raising from 97 gives min(100,
// 102) = 100. The handler always returns false.
bool Parlora::Event_KeyDown(const QString& key)
{
    CatchAll([this, &key] {
        const int k = key.isEmpty() ? 0 : key.at(0).unicode();
        if (k == 27) {
            Stop();
        } else if (k == 28 || k == 31) {
            const qint32 lowered = VolumeSlider()->Value() - kVolumeStep;
            VolumeSlider()->setValue(Strings::DoubleToInt32(std::max(kVolumeFloor, double(lowered))));
        } else if (k == 29 || k == 30) {
            const qint32 raised = VolumeSlider()->Value() + kVolumeStep;
            VolumeSlider()->setValue(Strings::DoubleToInt32(std::min(kVolumeCeiling, double(raised))));
        } else if (k == 'm' || k == 'M') {
            Mute()->setValue(!Mute()->Value());
        }
    });
    return false;
}

void Parlora::Event_Open()
{
    // The maximum is set to 100 again before the system volume is read, so the scaled value lands
    // inside the slider's range.
    VolumeSlider()->setFocus();
    VolumeSlider()->setMaximum(100);
    ShowSystemVolume();
    // The row follows what changes elsewhere: other programs, another default output, a new sound server.
    SetSoundChangeHandler([] {
        // The window is looked up by key on every change instead of being captured, so the
        // callback does nothing when the lookup returns null.
        if (Window* open = Window::_GetImplicitWindow(QStringLiteral("Parlora.Parlora")))
            static_cast<Parlora*>(open)->ShowSystemVolume();
    });
}

// The change handlers pass the shown state back to the system, which takes a value it already has as no change.
void Parlora::ShowSystemVolume()
{
    // Rounded, not truncated: the server keeps 45% as 0.44999..., which must read back as 45.
    VolumeSlider()->setValue(Strings::DoubleToInt32(std::round(GetSoundVolumeMBS() * 100.0)));
    Mute()->setValue(GetSoundMuteMBS());
}

void Parlora::Event_Close() {}

} // namespace parlora

parlora::Parlora* Parlora() { return Window::ImplicitInstance<parlora::Parlora>(QStringLiteral("Parlora.Parlora")); }
