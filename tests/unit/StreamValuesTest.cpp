// What the windows' initial values change on the screen: colours, fonts, the selection, frames and names,
// read back from the widgets whatever the desktop's own theme says.
#include "AppFixture.h"
#include "PushButton.h"
#include "UpdateWindow.h"
#include "WinAbout.h"

#include <QAccessible>
#include <QApplication>
#include <QFontInfo>
#include <QImage>
#include <QLineEdit>
#include <QMainWindow>
#include <QTest>

namespace {

// Adds theme control to the application fixture and puts the palette back after each test, so a
// dark theme from one test does not leak into the next.
class StreamValues : public AppFixture {
protected:
    void TearDown() override
    {
        AppFixture::TearDown();
        // This runs after the base teardown, so the desktop palette is back before the next test
        // builds any window.
        QApplication::setPalette(desktopPalette);
    }

    // A dark desktop theme: light text on dark fields.
    static void useDarkTheme()
    {
        // Only four roles are set; the rest keep the values of a default QPalette.
        QPalette dark;
        dark.setColor(QPalette::Window, QColor(0x30, 0x30, 0x30));
        dark.setColor(QPalette::WindowText, QColor(0xEE, 0xEE, 0xEE));
        dark.setColor(QPalette::Base, QColor(0x20, 0x20, 0x20));
        dark.setColor(QPalette::Text, QColor(0xEE, 0xEE, 0xEE));
        QApplication::setPalette(dark);
    }

    // QFontInfo gives the pixel size the font actually resolves to, so fonts given in points and
    // in pixels can be compared.
    static int pixelSize(const QFont& font) { return QFontInfo(font).pixelSize(); }

    // This member is set when the fixture is built, before any test body can change the
    // application palette.
    const QPalette desktopPalette = QApplication::palette();
};

// Whether the area draws its selection: any pixel in the desktop's highlight colours, active or not.
bool showsSelection(QPlainTextEdit* edit)
{
    // The widget's own palette is used, so a palette set for its class is the one compared.
    const QPalette desktop = QApplication::palette(edit);
    const QList<QRgb> highlights{desktop.color(QPalette::Active, QPalette::Highlight).rgb(),
                                 desktop.color(QPalette::Inactive, QPalette::Highlight).rgb()};
    // Converting to RGB32 makes pixel() return opaque QRgb values that compare directly with
    // QColor::rgb().
    const QImage image = edit->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (highlights.contains(image.pixel(x, y)))
                return true;
    return false;
}

} // namespace

// Text and Base are forced to black on white in both the Active and Inactive groups, while the
// slider keeps the dark theme's #303030, so the override applies to the text areas only.
TEST_F(StreamValues, TextAreasAreBlackOnWhiteUnderADarkTheme)
{
    useDarkTheme();
    auto* window = Parlora();
    for (TextArea* area : {window->ClipboardText().data(), window->tempClipArea().data()}) {
        SCOPED_TRACE(area->Name().toStdString());
        const QPalette palette = area->widget()->palette();
        for (const auto group : {QPalette::Active, QPalette::Inactive}) {
            EXPECT_EQ(palette.color(group, QPalette::Text).name(), "#000000");
            EXPECT_EQ(palette.color(group, QPalette::Base).name(), "#ffffff");
        }
    }
    // The rest of the window keeps the desktop's theme.
    EXPECT_EQ(window->VolumeSlider()->widget()->palette().color(QPalette::Window).name(), "#303030");
}

TEST_F(StreamValues, HiddenSelectionShowsOnlyWhileTheAreaHasTheFocus)
{
    // With HideSelection true the selection is drawn only while the area has the focus; with it
    // false it is drawn either way.
    const struct {
        bool hideSelection;
        bool shownWithFocus, shownWithoutFocus;
    } rows[] = {
        {true, true, false},
        {false, true, true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.hideSelection ? "HideSelection True" : "HideSelection False");
        // A sibling line edit in the same window lets the focus leave the area while the window
        // stays active.
        QWidget host;
        auto* other = new QLineEdit(&host);
        TextArea area;
        area.widget()->setParent(&host);
        area.widget()->setGeometry(0, 30, 200, 100);
        // Colours are given explicitly so the test does not depend on the desktop's defaults.
        area._SetProperties(PropertyStream()
                                .color("TextColor", 0x000000)
                                .color("BackColor", 0xFFFFFF)
                                .boolean("HideSelection", r.hideSelection)
                                .text("Text", QStringLiteral("spoken text, all of it selected"))
                                .bytes());
        // The whole text is selected before showing, so the selection is there when the area first
        // paints.
        area.SelectAll();
        host.show();
        host.activateWindow();
        // The focus changes below only take effect in an active window, so the test waits for it.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&host));
        area.setFocus();
        EXPECT_EQ(showsSelection(area.edit()), r.shownWithFocus);
        other->setFocus();
        EXPECT_EQ(showsSelection(area.edit()), r.shownWithoutFocus);
    }
}

TEST_F(StreamValues, ClipboardTextOfTheOpenMainWindowShowsNoSelectionBesideTheFocusedSlider)
{
    auto* window = Parlora();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window->nativeWindow()));
    window->ClipboardText()->setText(QStringLiteral("the clipboard's text"));
    window->ClipboardText()->SelectAll();
    // The area has no focus beside the focused slider, so the main window's clipboard text must
    // hide its selection.
    ASSERT_FALSE(window->ClipboardText()->hasFocus());
    EXPECT_FALSE(showsSelection(window->ClipboardText()->edit()));
}

// "System" is the desktop's normal font, "SmallSystem" a smaller one, also where the desktop names no small font.
TEST_F(StreamValues, FontNamesMapToTheDesktopsNormalAndSmallFonts)
{
    auto* main = Parlora();
    auto* update = UpdateWindow();
    const struct {
        Window* window;
        const char* control;
        bool smaller;
    } rows[] = {
        {main, "ClipboardText", true},  {main, "tempClipArea", false},  {main, "Mute", false},
        {main, "Percent", false},       {update, "StaticText1", false}, {update, "InstallButton", false},
        {update, "CancelButton", false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.control);
        QWidget* w = r.window->RuntimeWindowControlByName(QString::fromLatin1(r.control))->widget();
        // QApplication::font(w) is the font the desktop gives that widget's class, the baseline
        // each control is measured against.
        const int normal = pixelSize(QApplication::font(w));
        if (r.smaller)
            EXPECT_LT(pixelSize(w->font()), normal);
        else
            EXPECT_EQ(pixelSize(w->font()), normal);
        // No control gets a style from its stream by default.
        EXPECT_FALSE(w->font().bold() || w->font().italic() || w->font().underline());
    }
}

// The entries every text-bearing control takes, each with a value that shows.
TEST_F(StreamValues, FontStyleAndFrameEntriesShowOnTheWidget)
{
    // Each row pairs a stream with a check that its value shows on the widget; the SmallSystem row
    // shows that naming that font keeps Bold.
    const struct {
        const char* what;
        QByteArray stream;
        bool (*shows)(QWidget*);
    } rows[] = {
        {"Bold", PropertyStream().boolean("Bold", true).bytes(), [](QWidget* w) { return w->font().bold(); }},
        {"Italic", PropertyStream().boolean("Italic", true).bytes(), [](QWidget* w) { return w->font().italic(); }},
        {"Underline", PropertyStream().boolean("Underline", true).bytes(), [](QWidget* w) { return w->font().underline(); }},
        {"a font family", PropertyStream().text("TextFont", QStringLiteral("Monospace")).bytes(),
         [](QWidget* w) { return w->font().families().value(0) == QLatin1String("Monospace"); }},
        {"SmallSystem keeps Bold", PropertyStream().boolean("Bold", true).text("TextFont", QStringLiteral("SmallSystem")).bytes(),
         [](QWidget* w) { return w->font().bold() && pixelSize(w->font()) < pixelSize(QApplication::font(w)); }},
    };
    for (const auto& r : rows) {
        TextArea area;
        CheckBox box;
        PushButton button;
        StaticText label;
        // Fresh controls are made for each row, so a value from an earlier row cannot carry over.
        for (Control* c : std::initializer_list<Control*>{&area, &box, &button, &label}) {
            SCOPED_TRACE(testing::Message() << r.what << " on " << c->metaObject()->className());
            c->_SetProperties(r.stream);
            EXPECT_TRUE(r.shows(c->widget()));
        }
    }
    TextArea framed, bare;
    // The Border entry alone decides whether the frame is drawn.
    framed._SetProperties(PropertyStream().boolean("Border", true).bytes());
    bare._SetProperties(PropertyStream().boolean("Border", false).bytes());
    EXPECT_NE(static_cast<QFrame*>(framed.widget())->frameShape(), QFrame::NoFrame);
    EXPECT_EQ(static_cast<QFrame*>(bare.widget())->frameShape(), QFrame::NoFrame);
}

TEST_F(StreamValues, WindowsShowTheCloseButtonTheirStreamAsks)
{
    // Each value gets a fresh window, so the flag read comes from that stream alone.
    for (const bool closeButton : {true, false}) {
        Window window(QStringLiteral("Test.Window"));
        window._SetProperties(PropertyStream().boolean("CloseButton", closeButton).bytes());
        EXPECT_EQ(window.nativeWindow()->windowFlags().testFlag(Qt::WindowCloseButtonHint), closeButton);
    }
    // The three application windows all ask for a close button.
    for (Window* w : std::initializer_list<Window*>{Parlora(), WinAbout(), UpdateWindow()})
        EXPECT_TRUE(w->nativeWindow()->windowFlags().testFlag(Qt::WindowCloseButtonHint)) << w->Title().toStdString();
}

// A screen reader names each control by its help tag, or by its caption where it has one; the help tag of a
// captioned control is read as its description.
TEST_F(StreamValues, MainWindowControlsAreNamedForScreenReaders)
{
    // Captioned controls such as Mute are named by their caption and described by their help tag;
    // Percent is named by its text and has no description.
    auto* window = Parlora();
    const QString play = QStringLiteral("Click to start speaking all (or highlighted) text.");
    const QString stop = QStringLiteral("Click to stop speech.");
    const struct {
        const char* control;
        QString name;
        QString description;
    } rows[] = {
        {"BigPlayCanvas", play, play},
        {"BigStopCanvas", stop, stop},
        {"LittlePlayCanvas", play, play},
        {"LittleStopCanvas", stop, stop},
        {"VolumeSlider", QStringLiteral("Drag to set System volume."), QStringLiteral("Drag to set System volume.")},
        {"Mute", QStringLiteral("Mute"), QStringLiteral("Mute the System volume.")},
        {"Toggle", QStringLiteral("Reduce the window size."), QStringLiteral("Reduce the window size.")},
        {"ClipboardText", window->ClipboardText()->HelpTag(), window->ClipboardText()->HelpTag()},
        {"Percent", window->Percent()->Text(), QString()},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.control);
        QAccessibleInterface* accessible =
            QAccessible::queryAccessibleInterface(window->RuntimeWindowControlByName(QString::fromLatin1(r.control))->widget());
        // queryAccessibleInterface can return null, so the test stops before dereferencing it.
        ASSERT_NE(accessible, nullptr);
        // Comparing std::string values makes gtest print both texts when they differ.
        EXPECT_EQ(accessible->text(QAccessible::Name).toStdString(), r.name.toStdString());
        EXPECT_EQ(accessible->text(QAccessible::Description).toStdString(), r.description.toStdString());
    }
}
