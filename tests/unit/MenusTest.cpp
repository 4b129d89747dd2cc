/*
 * Tests that the menu bar model and each window's native menus match one expected table, that
 * shortcut texts turn into key sequences, and that menu commands reach the main window, the about
 * window and the focused text area. Each MenuCommands test starts from MenuFixture's fresh
 * application object over the recording volume, clipboard, opener and alert services. Commands are
 * chosen through a window's QAction with choose, by key clicks on an active window, or with
 * Menus::Choose and no window at all. Tests that close a window look it up again with
 * Window::_GetImplicitWindow under its class name to see whether a command built a new one.
 */
#include "MenuFixture.h"
#include "BuildSettings.h"
#include "Menu.h"
#include "ParloraWindow.h"
#include "WinAbout.h"

#include <QClipboard>
#include <QEventLoop>
#include <QGuiApplication>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QTimer>

namespace {

// One row per menu entry: its top menu, item name, expected meta-object class name, text ("&"
// marks the mnemonic, "-" a separator) and shortcut text. A top menu is a row of its own whose
// name equals its menu.
struct ExpectedItem {
    const char* menu;
    const char* name;
    const char* itemClass;
    const char* text;
    const char* shortcut;
};

// The menu bar as the user meets it, top to bottom.
const ExpectedItem kExpectedMenus[] = {
    {"FileMenu", "FileMenu", "MenuItem", "&File", ""},
    {"FileMenu", "FileVolumeUp", "MenuItem", "Volume Up", "Cmd+Shift+="},
    {"FileMenu", "FileVolumeDown", "MenuItem", "Volume Down", "Cmd+Shift+-"},
    {"FileMenu", "FileMuteVolume", "MenuItem", "Mute Volume", "Cmd+Shift+M"},
    {"FileMenu", "FileToggleWindow", "MenuItem", "Toggle Window", "Cmd+T"},
    {"FileMenu", "FileCloseWindow", "MenuItem", "Close Window", "Cmd+W"},
    {"FileMenu", "FileQuit", "QuitMenuItem", "&Quit", "Cmd+Q"},
    {"EditMenu", "EditMenu", "MenuItem", "&Edit", ""},
    {"EditMenu", "EditUndo", "MenuItem", "&Undo", "Cmd+Z"},
    {"EditMenu", "UntitledMenu1", "MenuItem", "-", ""},
    {"EditMenu", "EditCut", "MenuItem", "Cu&t", "Cmd+X"},
    {"EditMenu", "EditCopy", "MenuItem", "&Copy", "Cmd+C"},
    {"EditMenu", "EditPaste", "MenuItem", "&Paste", "Cmd+V"},
    {"EditMenu", "EditClear", "MenuItem", "&Delete", ""},
    {"EditMenu", "UntitledMenu0", "MenuItem", "-", ""},
    {"EditMenu", "EditSelectAll", "MenuItem", "Select &All", "Cmd+A"},
    {"HelpMenu", "HelpMenu", "MenuItem", "Help", ""},
    {"HelpMenu", "HelpAboutParlora", "AppleMenuItem", "About Parlora...", ""},
    {"HelpMenu", "HelpMinimize", "MenuItem", "Minimize...", "Cmd+M"},
    {"HelpMenu", "HelpVisitQMWWebSite", "MenuItem", "Visit QMW Web Site...", ""},
    {"HelpMenu", "HelpCheckforUpdates", "MenuItem", "Check for Updates...", ""},
};

// A main window on the screen with the keyboard focus, as the user works with it.
parlora::Parlora* activeMainWindow()
{
    // Shown and awaited as active so that key clicks reach this window; a failed wait is recorded
    // and the window is still returned.
    parlora::Parlora* window = ::Parlora();
    window->Show();
    EXPECT_TRUE(QTest::qWaitForWindowActive(window->nativeWindow()));
    return window;
}

} // namespace

// Only names the test suite; all setup and teardown come from MenuFixture.
class MenuCommands : public MenuFixture {};

TEST_F(MenuCommands, BarHoldsFileEditAndHelpWithTheirItemsInOrder)
{
    // The model...
    QStringList modelRows, nativeRows;
    const MenuBar& bar = *::MenuBar1();
    // i starts at -1 to stand for the top menu itself, so each menu adds its own row before its
    // items, in the table's order: FileMenu gives 7 rows, itself and its 6 items.
    for (int m = 0; m < bar.Count(); ++m) {
        const MenuItem* top = bar.Item(m);
        for (int i = -1; i < top->Count(); ++i) {
            const MenuItem* it = i < 0 ? top : top->Item(i);
            // Every entry, top menus included, must have AutoEnable set.
            EXPECT_TRUE(it->AutoEnable) << it->Name.toStdString();
            // Each row is joined with '|' into one string, so a mismatch shows the whole row in
            // the failure output.
            modelRows << QStringList{top->Name, it->Name, QString::fromLatin1(it->metaObject()->className()), it->Text,
                                     it->KeyboardShortcut}.join(u'|');
        }
    }
    QStringList expected;
    for (const ExpectedItem& e : kExpectedMenus)
        expected << QStringList{e.menu, e.name, e.itemClass, e.text, e.shortcut}.join(u'|');
    EXPECT_EQ(modelRows, expected);

    // ...and what a window shows of it: separators after "&Undo" and before "Select &All".
    parlora::Parlora* window = ::Parlora();
    // The native side compares texts only; a separator action becomes "-" to line up with the "-"
    // texts of the untitled rows.
    const QMenuBar* native = window->nativeWindow()->menuBar();
    ASSERT_NE(native, nullptr);
    for (QAction* menuAction : native->actions()) {
        nativeRows << menuAction->text();
        for (QAction* a : menuAction->menu()->actions())
            nativeRows << (a->isSeparator() ? QStringLiteral("-") : a->text());
    }
    QStringList shown;
    for (const ExpectedItem& e : kExpectedMenus)
        shown << QString::fromUtf8(e.text);
    EXPECT_EQ(nativeRows, shown);
}

// ShortcutKeySequences is a free function, so this test needs no fixture. Cmd maps to Ctrl and
// Option to Alt; a shifted punctuation key also yields the key a US layout gives it shifted, so
// "=" gives Key_Equal and Key_Plus. In "Cmd++" the second "+" is the key. Empty text gives an
// empty list.
TEST(ShortcutTexts, MapCmdToCtrlAndAddTheShiftedKeyOfAUsKeyboard)
{
    const struct {
        const char* text;
        QList<QKeySequence> keys;
    } cases[] = {
        {"", {}},
        {"Cmd+T", {QKeySequence(Qt::CTRL | Qt::Key_T)}},
        {"Cmd+Shift+M", {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_M)}},
        {"Cmd+Shift+=", {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Equal), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Plus)}},
        {"Cmd+Shift+-", {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Minus), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Underscore)}},
        {"Cmd++", {QKeySequence(Qt::CTRL | Qt::Key_Plus)}},
        {"Option+F4", {QKeySequence(Qt::ALT | Qt::Key_F4)}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ShortcutKeySequences(QString::fromLatin1(c.text)), c.keys) << c.text;
    // An unknown modifier, an unknown key name and a modifier with no key each throw
    // RuntimeException.
    for (const char* bad : {"Hyper+X", "Cmd+NoSuchKey", "Cmd+Shift"})
        EXPECT_THROW(ShortcutKeySequences(QString::fromLatin1(bad)), RuntimeException) << bad;
}

TEST_F(MenuCommands, ShortcutsReachTheirCommands)
{
    parlora::Parlora* window = activeMainWindow();
    // Starting at 50 lets the steps of 5 show in both directions.
    window->VolumeSlider()->setValue(50);
    QWidget* keys = window->nativeWindow();
    const struct {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        int volume;
        bool muted, expanded;
    } steps[] = {
        {Qt::Key_T, Qt::ControlModifier, 50, false, false},
        {Qt::Key_T, Qt::ControlModifier, 50, false, true},
        // Ctrl+Shift+= as the keyboard reports it ('+') and as the menu names it.
        {Qt::Key_Plus, Qt::ControlModifier | Qt::ShiftModifier, 55, false, true},
        {Qt::Key_Equal, Qt::ControlModifier | Qt::ShiftModifier, 60, false, true},
        {Qt::Key_Underscore, Qt::ControlModifier | Qt::ShiftModifier, 55, false, true},
        {Qt::Key_Minus, Qt::ControlModifier | Qt::ShiftModifier, 50, false, true},
        {Qt::Key_M, Qt::ControlModifier | Qt::ShiftModifier, 50, true, true},
    };
    // The window starts expanded, so the first Ctrl+T collapses it and the second expands it
    // again; then +, =, _ and - go 50, 55, 60, 55, 50, and Ctrl+Shift+M mutes both the checkbox
    // and the volume service.
    for (const auto& s : steps) {
        QTest::keyClick(keys, s.key, s.modifiers);
        // Set after the click and before the checks, so each failing check names the key sequence
        // of its step.
        SCOPED_TRACE(QKeySequence(QKeyCombination(s.modifiers, s.key)).toString().toStdString());
        EXPECT_EQ(window->VolumeSlider()->Value(), s.volume);
        EXPECT_EQ(window->Mute()->Value(), s.muted);
        EXPECT_EQ(volume->muted, s.muted);
        EXPECT_EQ(window->Toggle()->Value(), s.expanded);
        // 278 is the expanded height and 35 the collapsed one.
        EXPECT_EQ(window->Height(), s.expanded ? 278 : 35);
    }
    EXPECT_FALSE(QuitRequested());
    // Ctrl+W closes the only main window, and that sets the quit request.
    QTest::keyClick(keys, Qt::Key_W, Qt::ControlModifier);
    EXPECT_TRUE(QuitRequested());

    // With no application event loop running, the request ends nothing else: a later wait still waits.
    QCoreApplication::processEvents();
    QEventLoop wait;
    // exec returns 7 only if this timer's exit ran, so a quit reaching the nested loop first would
    // show up as a different return code.
    QTimer::singleShot(10, &wait, [&] { wait.exit(7); });
    EXPECT_EQ(wait.exec(), 7);
}

TEST_F(MenuCommands, VolumeCommandsStepByFiveWithinBounds)
{
    const struct {
        const char* command;
        int from, to;
    } cases[] = {
        {"FileVolumeDown", 0, 0},  {"FileVolumeDown", 3, 0},    {"FileVolumeDown", 50, 45},
        {"FileVolumeUp", 100, 100}, {"FileVolumeUp", 97, 100}, {"FileVolumeUp", 0, 5},
    };
    parlora::Parlora* window = ::Parlora();
    for (const auto& c : cases) {
        window->VolumeSlider()->setValue(c.from);
        choose(window, QString::fromLatin1(c.command));
        SCOPED_TRACE(std::string(c.command) + " from " + std::to_string(c.from));
        EXPECT_EQ(window->VolumeSlider()->Value(), c.to);
        EXPECT_EQ(window->Percent()->Text(), QString::number(c.to) + QStringLiteral("%"));
        // The volume service level is the slider value over 100, e.g. 45 gives 0.45.
        EXPECT_DOUBLE_EQ(volume->level, c.to / 100.0);
    }
}

TEST_F(MenuCommands, MuteAndToggleChosenTwiceComeBackToWhereTheyWere)
{
    parlora::Parlora* window = ::Parlora();
    choose(window, QStringLiteral("FileMuteVolume"));
    EXPECT_TRUE(window->Mute()->Value());
    EXPECT_TRUE(volume->muted);
    choose(window, QStringLiteral("FileMuteVolume"));
    EXPECT_FALSE(window->Mute()->Value());
    EXPECT_FALSE(volume->muted);

    // Collapsing keeps the width at 500, drops the height to 35 and hides the clipboard text area;
    // the second toggle brings back 278 and the area.
    choose(window, QStringLiteral("FileToggleWindow"));
    EXPECT_EQ(window->Height(), 35);
    EXPECT_EQ(window->Width(), 500);
    EXPECT_FALSE(window->ClipboardText()->Visible());
    choose(window, QStringLiteral("FileToggleWindow"));
    EXPECT_EQ(window->Height(), 278);
    EXPECT_TRUE(window->ClipboardText()->Visible());
}

TEST_F(MenuCommands, WindowCommandsBuildANewMainWindowWhenTheUserClosedIt)
{
    const struct {
        const char* command;
        std::function<bool(parlora::Parlora*)> acted;
    } cases[] = {
        {"FileVolumeUp", [](parlora::Parlora* w) { return w->VolumeSlider()->Value() == 45; }},
        {"FileVolumeDown", [](parlora::Parlora* w) { return w->VolumeSlider()->Value() == 35; }},
        {"FileMuteVolume", [](parlora::Parlora* w) { return w->Mute()->Value(); }},
        {"FileToggleWindow", [](parlora::Parlora* w) { return !w->Toggle()->Value() && w->Height() == 35; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        // With level 0.40 the rebuilt window's slider starts at 40, so Up gives 45 and Down 35; a
        // rebuilt window starts expanded, so Toggle collapses it.
        volume->level = 0.40; // what the new window's slider starts from
        QPointer<parlora::Parlora> old = ::Parlora();
        old->Close();
        ASSERT_EQ(Window::_GetImplicitWindow(QStringLiteral("Parlora.Parlora")), nullptr);
        // No window is passed, so the command has to build the main window before acting on it.
        Menus::Choose(item(QStringLiteral("FileMenu"), QString::fromLatin1(c.command)), nullptr);
        auto* rebuilt = static_cast<parlora::Parlora*>(Window::_GetImplicitWindow(QStringLiteral("Parlora.Parlora")));
        ASSERT_NE(rebuilt, nullptr);
        EXPECT_TRUE(rebuilt->Visible());
        EXPECT_TRUE(c.acted(rebuilt));
    }
}

TEST_F(MenuCommands, AboutCommandShowsTheOpenAboutWindowAgain)
{
    parlora::Parlora* window = ::Parlora();
    choose(window, QStringLiteral("HelpAboutParlora"));
    QPointer<Window> first = Window::_GetImplicitWindow(QStringLiteral("WinAbout.WinAbout"));
    ASSERT_TRUE(first);
    // Brings the main window to the front, so the second choice has to bring the existing about
    // window forward rather than open another.
    window->Show(); // the main window back in front
    choose(window, QStringLiteral("HelpAboutParlora"));
    EXPECT_EQ(Window::Frontmost(), first.data());
    int aboutWindows = 0;
    // Counts open about windows by class name; exactly one shows the command reused the first.
    for (Window* w : Window::openWindows())
        aboutWindows += w->isOpen() && w->className() == QLatin1String("WinAbout.WinAbout");
    EXPECT_EQ(aboutWindows, 1);

    // Once closed, the command builds a new one with its name and version line.
    first->Close();
    choose(window, QStringLiteral("HelpAboutParlora"));
    auto* again = static_cast<parlora::WinAbout*>(Window::_GetImplicitWindow(QStringLiteral("WinAbout.WinAbout")));
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->StatAppName()->Text(), QStringLiteral("Parlora"));
}

TEST_F(MenuCommands, MinimizeActsOnTheFrontWindowAlsoWithoutAMenuBarOfItsOwn)
{
    parlora::Parlora* main = activeMainWindow();
    parlora::WinAbout* about = ::WinAbout();
    ASSERT_TRUE(QTest::qWaitForWindowActive(about->nativeWindow()));
    // Ctrl+M goes to the about window, and only it is minimized, not the main window behind it.
    QTest::keyClick(about->nativeWindow(), Qt::Key_M, Qt::ControlModifier);
    EXPECT_TRUE(about->isMinimized());
    EXPECT_FALSE(main->isMinimized());
}

TEST_F(MenuCommands, MinimizeWithNoWindowRaisesNilObjectExceptionIntoTheUncaughtHandling)
{
    // The fresh application object has no window open, so the frontmost window is null.
    ASSERT_EQ(Window::Frontmost(), nullptr);
    testing::internal::CaptureStderr();
    // Choosing Minimize then raises NilObjectException, which reaches the uncaught handling and is
    // reported on stderr; the alert service records no beep.
    Menus::Choose(item(QStringLiteral("HelpMenu"), QStringLiteral("HelpMinimize")), nullptr);
    const std::string report = testing::internal::GetCapturedStderr();
    EXPECT_NE(report.find("NilObjectException"), std::string::npos) << report;
    EXPECT_EQ(alert->beeps, 0); // no catch-all: the menu commands have none
}

TEST_F(MenuCommands, VisitWebSiteOpensTheProductPage)
{
    choose(::Parlora(), QStringLiteral("HelpVisitQMWWebSite"));
    // The host macro joins the surrounding literals at compile time; the opener service records
    // each URL it is asked to show.
    EXPECT_EQ(opener->shownUrls, QStringList{QStringLiteral("http://" PARLORA_MAKER_HOST "/MoreSoftware/Parlora/Parlora.html")});
}

TEST_F(MenuCommands, EditCommandsGoToAControlsHandlerBeforeTheFocusedTextArea)
{
    // The text area holds the focus, while the slider handler is added only to check that a
    // control without focus still gets the command.
    parlora::Parlora* window = activeMainWindow();
    window->ClipboardText()->setText(QStringLiteral("hello world"));
    window->ClipboardText()->setFocus();
    QStringList calls;
    bool sliderTakesIt = false;
    // Not the focused control, but a control of the window all the same.
    window->VolumeSlider()->_AddMenuHandler(QStringLiteral("EditSelectAll"), [&] {
        calls << QStringLiteral("slider");
        return sliderTakesIt;
    });

    choose(window, QStringLiteral("EditSelectAll"));
    EXPECT_EQ(calls, QStringList{QStringLiteral("slider")});
    // The slider handler returned false, so the text area selected all of "hello world", 11
    // characters.
    EXPECT_EQ(window->ClipboardText()->SelLength(), 11) << "a False result leaves the command to the text area";

    // The selection is cleared so that a second Select All would show.
    window->ClipboardText()->setSelection(0, 0);
    sliderTakesIt = true;
    window->ClipboardText()->_AddMenuHandler(QStringLiteral("EditSelectAll"), [&] {
        calls << QStringLiteral("text");
        return false;
    });
    calls.clear();
    choose(window, QStringLiteral("EditSelectAll"));
    // Now the focused area's handler runs first and the slider's second; the slider returns true,
    // so the area does not select and the length stays 0.
    EXPECT_EQ(calls, (QStringList{QStringLiteral("text"), QStringLiteral("slider")})) << "the focused control first";
    EXPECT_EQ(window->ClipboardText()->SelLength(), 0) << "a True result ends the routing";
}

TEST_F(MenuCommands, EditCommandsWithoutHandlersActOnTheFocusedTextArea)
{
    parlora::Parlora* window = activeMainWindow();
    const auto area = window->ClipboardText();
    area->setFocus();
    clipboard->content = QStringLiteral("pasted");
    const struct {
        const char* command;
        bool readOnly;
        // Selection (6, 5) is "world". Cut and Copy put it on the system clipboard, Clear removes
        // it without copying, Paste replaces it with the recording clipboard's "pasted", and a
        // read-only area ignores Cut, Clear and Paste.
        const char* text; // after the command, starting from "hello world" with "world" selected
        const char* systemClipboard;
    } cases[] = {
        {"EditCopy", false, "hello world", "world"},
        {"EditCut", false, "hello ", "world"},
        {"EditClear", false, "hello ", ""},
        {"EditPaste", false, "hello pasted", ""},
        {"EditSelectAll", false, "hello world", ""},
        {"EditCut", true, "hello world", ""},
        {"EditClear", true, "hello world", ""},
        {"EditPaste", true, "hello world", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.command) + (c.readOnly ? " read-only" : ""));
        // Read-only is turned off before resetting the text and selection and set last, so every
        // case starts from the same state.
        area->edit()->setReadOnly(false);
        area->setText(QStringLiteral("hello world"));
        area->setSelection(6, 5);
        area->edit()->setReadOnly(c.readOnly);
        // Cleared so each check sees only what this command copied.
        QGuiApplication::clipboard()->clear();
        choose(window, QString::fromLatin1(c.command));
        EXPECT_EQ(area->Text(), QString::fromLatin1(c.text));
        EXPECT_EQ(QGuiApplication::clipboard()->text(), QString::fromLatin1(c.systemClipboard));
    }
    area->edit()->setReadOnly(false);

    // Undo takes back the last edit.
    area->setText(QStringLiteral("hello world"));
    // Selecting "hello " and clearing it leaves "world", the edit that Undo must take back.
    area->setSelection(0, 6);
    choose(window, QStringLiteral("EditClear"));
    ASSERT_EQ(area->Text(), QStringLiteral("world"));
    choose(window, QStringLiteral("EditUndo"));
    EXPECT_EQ(area->Text(), QStringLiteral("hello world"));
}

// Edit > Paste does not hold the program while the clipboard's owner takes its time: the text goes in when the
// answer comes, and a read never answered pastes nothing.
TEST_F(MenuCommands, EditPasteWaitsForTheOwnersAnswerWithoutHoldingTheProgram)
{
    parlora::Parlora* window = activeMainWindow();
    const auto area = window->ClipboardText();
    area->setFocus();
    area->setText(QStringLiteral("hello "));
    area->setSelection(6, 0);
    clipboard->content = QStringLiteral("late");
    // The recording clipboard holds later reads until answerHeldReads, standing for an owner slow
    // to answer.
    clipboard->holdLaterReads = true;

    choose(window, QStringLiteral("EditPaste"));
    EXPECT_EQ(area->Text(), QStringLiteral("hello "));
    choose(window, QStringLiteral("EditSelectAll"));
    // While the paste waits, Select All still selects the 6 characters of "hello ".
    EXPECT_EQ(area->SelLength(), 6) << "the commands go on meanwhile";
    // The caret goes back to the end before the answer, so the late text lands after "hello ".
    area->setSelection(6, 0);
    clipboard->answerHeldReads();
    // The answer is delivered through the event loop, so the paste completes only after events are
    // processed.
    QCoreApplication::processEvents();
    EXPECT_EQ(area->Text(), QStringLiteral("hello late"));

    choose(window, QStringLiteral("EditPaste")); // an owner that never answers
    QCoreApplication::processEvents();
    EXPECT_EQ(area->Text(), QStringLiteral("hello late"));
    // The second read is never answered: it stays as the one held read and the text is unchanged.
    EXPECT_EQ(clipboard->held.size(), 1);
}
