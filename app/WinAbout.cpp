/*
 * Builds the About window from a six-row table. Each row gives a canvas or a label its place, text
 * and styling, plus a bind function that installs its handlers once its properties are applied.
 * Opening the window sets the title and the app name. The labels' Open handlers write the version
 * line, and the canvas's Open handler sets the icon. The contact and host labels open a mail or
 * web link when clicked and show a pointing-finger cursor on hover, and a click on the window's
 * background closes it.
 */
#include "WinAbout.h"
#include "App.h"
#include "BuildSettings.h"
#include "Pictures.h"
#include "Platform.h"
#include "Strings.h"

namespace {

using parlora::WinAbout;

enum class Kind { Canvas, StaticText };

// The six controls in creation order. All lie at fixed positions, locked to the top-left corner.
struct ControlRow {
    const char* name;
    Kind kind;
    int left, top, width, height;
    int tabIndex;
    // Labels only.
    double textSize;
    // bold and multiline, like textColor and autoDeactivate below, are written only into label
    // streams; canvas rows leave them false or zero.
    bool bold, multiline;
    quint32 textColor;
    bool autoDeactivate;
    const char* helpTag;
    // The label's starting text; the app-name and date rows are rewritten when the window opens.
    const char* text;
    // Binds the control's handlers once its values are applied.
    void (*bind)(WinAbout& window, Control& control);
};

template <class C>
C& as(Control& c) { return static_cast<C&>(c); }

// The canvas row's text fields are zeros and empty strings, because its stream writes none of
// them.
const ControlRow kControls[] = {
    {"Canvas1", Kind::Canvas, 20, 36, 100, 100, 0, 0, false, false, 0, true, "", "",
     [](WinAbout& w, Control& c) {
         // Open on the canvas loads the icon.
         c.InstallEventHandler(QStringLiteral("Open"), MethodHandler(&w, &WinAbout::Canvas1_Open));
     }},
    // Layout placeholders: the version is the running App's, so opening the window writes the real texts over them.
    {"StatAppName", Kind::StaticText, 132, 12, 280, 33, 1, 24.0, true, false, 0x000000, false, "", "Marlowick",
     [](WinAbout& w, Control& c) {
         c.InstallEventHandler(QStringLiteral("Open"), MethodHandler(&w, &WinAbout::StatAppName_Open));
     }},
    {"DateModified", Kind::StaticText, 132, 59, 280, 12, 3, 10.0, false, false, 0x000000, false, "", "10 January 2006",
     [](WinAbout& w, Control& c) {
         c.InstallEventHandler(QStringLiteral("Open"), MethodHandler(&w, &WinAbout::DateModified_Open));
     }},
    {"StatAppCopyright", Kind::StaticText, 132, 83, 280, 12, 4, 10.0, false, true, 0x000000, false, "", PARLORA_COPYRIGHT,
     [](WinAbout& w, Control& c) {
         c.InstallEventHandler(QStringLiteral("Open"), MethodHandler(&w, &WinAbout::StatAppCopyright_Open));
     }},
    {"StaticText2", Kind::StaticText, 132, 107, 280, 20, 5, 12.0, false, true, 0x0000FF, true, "Click to send email.",
     PARLORA_CONTACT_EMAIL,
     [](WinAbout& w, Control& c) {
         // A click opens the mail link, and entering the label switches the cursor.
         c.InstallEventHandler(QStringLiteral("MouseDown"), MethodHandler(&w, &WinAbout::StaticText2_MouseDown));
         c.InstallEventHandler(QStringLiteral("MouseEnter"), MethodHandler(&w, &WinAbout::StaticText2_MouseEnter));
     }},
    {"StaticText3", Kind::StaticText, 132, 133, 280, 20, 6, 12.0, false, true, 0x0000FF, true,
     "Click to access web site.", PARLORA_MAKER_HOST,
     [](WinAbout& w, Control& c) {
         c.InstallEventHandler(QStringLiteral("MouseDown"), MethodHandler(&w, &WinAbout::StaticText3_MouseDown));
         c.InstallEventHandler(QStringLiteral("MouseEnter"), MethodHandler(&w, &WinAbout::StaticText3_MouseEnter));
     }},
};

// A canvas row returns after its fixed properties. A label row takes its text, color, multiline,
// help tag, AutoDeactivate and bold from the row, with TextAlign always 1. Every control is locked
// to the top-left edges, whatever the row holds.
PropertyStream streamFor(const ControlRow& c)
{
    PropertyStream s;
    s.placement(QString::fromLatin1(c.name), c.left, c.top, c.width, c.height, Edge::Left | Edge::Top, c.tabIndex);
    if (c.kind == Kind::Canvas) {
        s.boolean("TabStop", true)
            .boolean("Visible", true)
            .text("HelpTag", {})
            .boolean("AutoDeactivate", true)
            .boolean("Enabled", true)
            .boolean("UseFocusRing", true)
            .boolean("AcceptFocus", false)
            .boolean("AcceptTabs", false)
            .boolean("DoubleBuffer", false)
            .boolean("EraseBackground", true)
            .text("InitialParent", {});
        return s;
    }
    s.text("Text", QString::fromUtf8(c.text))
        .integer("TextAlign", 1)
        .color("TextColor", c.textColor)
        .boolean("Multiline", c.multiline)
        .boolean("Enabled", true)
        .boolean("Visible", true)
        .boolean("Selectable", false)
        .boolean("Transparent", false)
        .text("HelpTag", QString::fromUtf8(c.helpTag))
        .boolean("AutoDeactivate", c.autoDeactivate)
        .text("TextFont", QStringLiteral("System"))
        .boolean("Bold", c.bold)
        .boolean("Italic", false)
        .boolean("Underline", false)
        .text("DataSource", {})
        .text("DataField", {})
        .text("InitialParent", {});
    return s;
}

} // namespace

namespace parlora {

// The same key is used by the accessor at the end of this file.
WinAbout::WinAbout() : Window(QStringLiteral("WinAbout.WinAbout")) {}

QByteArray WinAbout::WindowStream()
{
    return PropertyStream()
        .integer("Placement", 2)
        .integer("Width", 432)
        .integer("Height", 173)
        .integer("MinWidth", 64)
        .integer("MinHeight", 64)
        .integer("MaxWidth", 32000)
        .integer("MaxHeight", 32000)
        .integer("Frame", 1)
        .boolean("Composite", false)
        .boolean("HasBackColor", false)
        .color("BackColor", 0xFFFFFF)
        .text("Title", QStringLiteral("About Parlora"))
        .boolean("Visible", true)
        .boolean("FullScreen", false)
        .boolean("MenuBarVisible", true)
        .boolean("CloseButton", true)
        .boolean("Resizeable", false)
        .boolean("LiveResize", false)
        .boolean("MaximizeButton", false)
        .boolean("MinimizeButton", true)
        .integer("MacProcID", 0)
        .bytes();
}

QByteArray WinAbout::ControlStream(const QString& name) { return streamFor(RowNamed(kControls, name)).bytes(); }

QString WinAbout::MailLink()
{
    // The address comes from a build setting, and the subject's spaces are URL-encoded as %20.
    return QStringLiteral("mailto:" PARLORA_CONTACT_EMAIL "?subject=Message%20from%20Fenbury");
}

QString WinAbout::WebLink() { return QStringLiteral("http://" PARLORA_MAKER_HOST); }

// No menu bar of its own: the application's menu commands reach it by their keys.
void WinAbout::Layout() { _SetProperties(WindowStream()); }

void WinAbout::CreateControls() { _CreateControls0(); }

void WinAbout::_CreateControls0()
{
    for (const ControlRow& row : kControls) {
        const QString name = QString::fromLatin1(row.name);
        // Every non-canvas row gets a StaticText.
        if (row.kind == Kind::Canvas)
            _AddControl(name, new Canvas);
        else
            _AddControl(name, new StaticText);
        Control* c = RuntimeWindowControlByName(name);
        // A control that cannot be found after being added throws NilObjectException, so no later
        // row is created.
        if (!c)
            throw NilObjectException(QStringLiteral("control %1 was not added").arg(name));
        // Text size and TextUnit are not in the stream, so they are set on the label before the
        // stream is applied.
        if (row.kind == Kind::StaticText) {
            control<StaticText>(name)->setTextSize(row.textSize);
            c->TextUnit = 0;
        }
        // The stream's values are in place before row.bind installs handlers, so setting them
        // triggers none.
        c->_SetProperties(streamFor(row).bytes());
        // Bound only now, so no initial value runs a handler.
        row.bind(*this, *c);
    }
}

void WinAbout::Canvas1_Open(Canvas*)
{
    // A missing icon leaves the canvas empty.
    CatchAll([this] { Canvas1()->setBackdrop(Parlora100x100()); });
}

// Does nothing inside the catch-all; Event_Open writes the name instead.
void WinAbout::StatAppName_Open(StaticText*)
{
    CatchAll([] {});
}

// Builds the line from the application name plus the registered App's version numbers, which
// start-up sets. Version 2.1 gives "<name> v2.1".
void WinAbout::DateModified_Open(StaticText*)
{
    CatchAll([this] {
        const QString line = ApplicationNameMBS() + QStringLiteral(" v") + Strings::Str(::App()->MajorVersion)
                           + QStringLiteral(".") + Strings::Str(::App()->MinorVersion);
        DateModified()->setText(line);
    });
}

void WinAbout::StatAppCopyright_Open(StaticText*) {}

bool WinAbout::StaticText2_MouseDown(StaticText*, int, int)
{
    // Opens the mailto link that MailLink builds from the contact address; a failure beeps.
    CatchAll([] { ShowURL(MailLink()); });
    return false;
}

void WinAbout::StaticText2_MouseEnter(StaticText* me)
{
    CatchAll([me] { me->setMouseCursor(Cursors::FingerPointer); });
}

bool WinAbout::StaticText3_MouseDown(StaticText*, int, int)
{
    // Opens the host's web address; a failure beeps.
    CatchAll([] { ShowURL(WebLink()); });
    return false;
}

void WinAbout::StaticText3_MouseEnter(StaticText* me)
{
    CatchAll([me] { me->setMouseCursor(Cursors::FingerPointer); });
}

// A click on the window's background closes it.
bool WinAbout::Event_MouseDown(int, int)
{
    // Closing runs inside the catch-all, so a failure beeps instead of propagating.
    CatchAll([this] { Close(); });
    return false;
}

void WinAbout::Event_Open()
{
    // Runs on each opening, overwriting the app-name placeholder and setting the title again.
    setTitle(QStringLiteral("About Parlora"));
    StatAppName()->setText(QStringLiteral("Parlora"));
}

} // namespace parlora

// Same lookup as the main window's accessor, under this window's key.
parlora::WinAbout* WinAbout() { return Window::ImplicitInstance<parlora::WinAbout>(QStringLiteral("WinAbout.WinAbout")); }
