// The main window's behaviour: Play and Stop, the volume row, the keys, the layout toggle and Open,
// driven the way a user drives them (clicks, key presses, slider moves) against the service recorders.
#include "AppFixture.h"

#include <QApplication>
#include <QCheckBox>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPointer>
#include <QSlider>
#include <QTest>
#include <QToolButton>
#include <memory>

namespace {

class ThrowingSpeech : public SpeechRecorder {
public:
    // Throws once when armed. The flag is cleared before the throw, so the call after the failure
    // records normally.
    void speak(const QString& text, bool interrupt) override
    {
        if (throwsNext) {
            throwsNext = false;
            throw std::runtime_error("speech failed");
        }
        SpeechRecorder::speak(text, interrupt);
    }
    bool throwsNext = false;
};

class ThrowingVolume : public VolumeRecorder {
public:
    // Throws NilObjectException with the message that the slider test looks for on stderr.
    void setVolume(double fraction) override
    {
        if (throwsNext) {
            throwsNext = false;
            throw NilObjectException(QStringLiteral("volume failed"));
        }
        VolumeRecorder::setVolume(fraction);
    }
    bool throwsNext = false;
};

struct Geometry {
    int left, top, width, height;
    // Geometry is compared field by field, and the operator<< below lets gtest print both sides of
    // a mismatch.
    bool operator==(const Geometry&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Geometry& g)
{
    return out << "(" << g.left << ", " << g.top << ", " << g.width << ", " << g.height << ")";
}

using Said = std::vector<std::pair<std::string, bool>>; // text spoken, interrupt flag

class MainWindowTest : public AppFixture {
protected:
    void SetUp() override
    {
        AppFixture::SetUp();
        // Each unique_ptr is moved into use, and the raw pointer kept here is used only to arm the
        // next failure.
        throwingSpeech = use(std::make_unique<ThrowingSpeech>());
        throwingVolume = use(std::make_unique<ThrowingVolume>());
    }

    // Builds the window as start-up does; its Open reads the recorders' volume and mute.
    parlora::Parlora* open()
    {
        // The leading :: selects the global builder function, not the parlora::Parlora type.
        // window is a QPointer, so it turns null if the window object is destroyed.
        window = ::Parlora();
        return window;
    }

    // Forgets what Open wrote, so a test sees only what its own action did.
    void forgetRecords()
    {
        speech->spoken.clear();
        volume->volumeSets.clear();
        volume->muteSets.clear();
    }

    Said said() const
    {
        // Converts the records to std types so that gtest can print the spoken texts on a
        // mismatch.
        Said out;
        for (const SpokenText& s : speech->spoken)
            out.emplace_back(s.text.toStdString(), s.interrupt);
        return out;
    }
    std::string label() const { return window->Percent()->Text().toStdString(); }

    // qobject_cast gives nullptr if the control's widget is not a QSlider.
    QSlider* slider() const { return qobject_cast<QSlider*>(window->VolumeSlider()->widget()); }
    QPlainTextEdit* textArea() const { return window->ClipboardText()->edit(); }
    QWidget* widgetOf(const QString& name) const { return window->RuntimeWindowControlByName(name)->widget(); }

    Geometry geometryOf(const QString& name) const
    {
        Control* c = window->RuntimeWindowControlByName(name);
        return {c->Left(), c->Top(), c->Width(), c->Height()};
    }
    bool visible(const QString& name) const { return window->RuntimeWindowControlByName(name)->Visible(); }

    // The triangle is clicked at its centre, QTest's default. The canvases are clicked at (5, 5),
    // which lies inside even the 25-pixel ones.
    void clickTriangle() { QTest::mouseClick(widgetOf(QStringLiteral("Toggle")), Qt::LeftButton); }
    void click(const QString& canvas) { QTest::mouseClick(widgetOf(canvas), Qt::LeftButton, {}, QPoint(5, 5)); }

    // A resize made by the user, through the native window as the window manager reports it.
    void userResize(int width, int height)
    {
        QMainWindow* native = window->nativeWindow();
        // Chrome is the part of the native window outside the content, so the content ends at
        // exactly the requested size. For example, a native height of 300 over content of 278
        // gives chrome 22, and userResize(640, 400) makes the native window 422 tall.
        const int chrome = native->height() - window->contentWidget()->height();
        native->resize(width, height + chrome);
        // The resize is handled as an event, so it is processed before the test reads any
        // geometry.
        QCoreApplication::processEvents();
    }

    ThrowingSpeech* throwingSpeech = nullptr;
    ThrowingVolume* throwingVolume = nullptr;
    QPointer<parlora::Parlora> window;
};

TEST_F(MainWindowTest, PlaySpeaksTheSelectionOrElseTheWholeTextInBothSizes)
{
    struct Case {
        const char* text;
        int selStart, selLength;
        const char* spoken;
    } const cases[] = {
        {"Hello world", 0, 0, "Hello world"},  // nothing selected: the whole text
        {"Hello world", 6, 0, "Hello world"},  // an insertion point is no selection
        {"Hello world", 4, 3, "o w"},          // the fifth to seventh characters
        {"Hello world", 0, 11, "Hello world"}, // everything selected
        {"", 0, 0, ""},                        // an empty text is still handed over, with the interrupt
    };
    open();
    // The full layout is tested first; one click on the triangle then collapses to the strip,
    // where only the little play canvas is shown.
    for (const bool strip : {false, true}) {
        if (strip)
            clickTriangle();
        const QString button = strip ? QStringLiteral("LittlePlayCanvas") : QStringLiteral("BigPlayCanvas");
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message()
                         << button.toStdString() << " on '" << c.text << "' at " << c.selStart << "+" << c.selLength);
            window->ClipboardText()->setText(QString::fromUtf8(c.text));
            // In "Hello world", a start of 4 and a length of 3 cover "o w".
            window->ClipboardText()->setSelection(c.selStart, c.selLength);
            // Setting the text and selection may itself produce records, so they are cleared just
            // before the click.
            forgetRecords();
            click(button);
            EXPECT_EQ(said(), (Said{{c.spoken, true}}));
        }
    }
}

TEST_F(MainWindowTest, StopAndEscapeSpeakOneBlankWithTheInterruptEvenWhenSilent)
{
    open();
    // The four stops run in order, and the last one leaves the window collapsed. Each is expected
    // to speak exactly one blank with the interrupt.
    const std::function<void()> stops[] = {
        [&] { click(QStringLiteral("BigStopCanvas")); },
        [&] { QTest::keyClick(slider(), Qt::Key_Escape); },
        [&] { QTest::keyClick(textArea(), Qt::Key_Escape); }, // the text area leaves Escape to the window
        [&] {
            clickTriangle();
            click(QStringLiteral("LittleStopCanvas"));
        },
    };
    for (size_t i = 0; i < std::size(stops); ++i) {
        SCOPED_TRACE(testing::Message() << "stop #" << i);
        forgetRecords();
        stops[i]();
        EXPECT_EQ(said(), (Said{{" ", true}}));
    }
}

TEST_F(MainWindowTest, KeysOnTheFocusedSliderStepTheVolumeByFiveWithinZeroAndHundredOrToggleMute)
{
    struct Case {
        Qt::Key key;
        const char* text;
        int from;
        int to;        // the slider afterwards
        bool assigned; // the slider's value was assigned (the volume written) although it may not have moved
        bool toggles;  // Mute inverted
    } const cases[] = {
        {Qt::Key_Up, "", 50, 55, true, false},
        {Qt::Key_Right, "", 50, 55, true, false},
        {Qt::Key_Down, "", 50, 45, true, false},
        {Qt::Key_Left, "", 50, 45, true, false},
        {Qt::Key_Left, "", 3, 0, true, false},
        {Qt::Key_Down, "", 3, 0, true, false},
        {Qt::Key_Down, "", 0, 0, true, false},
        {Qt::Key_Right, "", 97, 100, true, false},
        {Qt::Key_Up, "", 97, 100, true, false},
        {Qt::Key_Up, "", 100, 100, true, false},
        {Qt::Key_M, "m", 40, 40, false, true},
        {Qt::Key_M, "M", 40, 40, false, true},
        {Qt::Key_Return, "\r", 40, 40, false, false},
        {Qt::Key_Tab, "\t", 40, 40, false, false},
        {Qt::Key_X, "x", 40, 40, false, false},
        {Qt::Key_N, "N", 40, 40, false, false},
        {Qt::Key_5, "5", 40, 40, false, false},
        {Qt::Key_PageUp, "", 40, 40, false, false}, // the slider's own page step must not act either
    };
    open();
    for (const Case& c : cases) {
        const std::unique_ptr<char[]> keyName(QTest::toString(c.key)); // QTest hands over a new[] copy
        SCOPED_TRACE(testing::Message() << "key " << keyName.get() << " '" << c.text << "' from " << c.from);
        window->VolumeSlider()->setValue(c.from);
        window->VolumeSlider()->setFocus();
        const bool mutedBefore = window->Mute()->Value();
        forgetRecords();
        const QString text = QString::fromUtf8(c.text);
        // A capital letter is sent with Shift, as real typing would send it.
        const bool capital = !text.isEmpty() && text.at(0).isUpper();
        QTest::sendKeyEvent(QTest::Click, slider(), c.key, text, capital ? Qt::ShiftModifier : Qt::NoModifier);

        EXPECT_EQ(window->VolumeSlider()->Value(), c.to);
        EXPECT_EQ(slider()->value(), c.to) << "the slider shows its value, and did not also move by itself";
        EXPECT_EQ(label(), std::to_string(c.to) + "%");
        // The volume goes out as a fraction: 55 becomes 0.55 and 100 becomes 1.0.
        EXPECT_EQ(volume->volumeSets, c.assigned ? QList<double>{c.to / 100.0} : QList<double>{});
        EXPECT_EQ(window->Mute()->Value(), c.toggles ? !mutedBefore : mutedBefore);
        EXPECT_EQ(volume->muteSets, c.toggles ? QList<bool>{!mutedBefore} : QList<bool>{});
        EXPECT_TRUE(speech->spoken.isEmpty());
    }
}

TEST_F(MainWindowTest, KeyHandlerReturnsFalseForEveryKeyItActsOnOrNot)
{
    open();
    window->VolumeSlider()->setValue(50);
    // Escape, further control codes, m, M, other printable characters, Return and Tab all return
    // false, whether the handler acts on them or not.
    for (const int code : {27, 28, 29, 30, 31, int('m'), int('M'), int('a'), int('7'), 13, 9})
        EXPECT_FALSE(window->Event_KeyDown(QString(QChar(code)))) << "code " << code;
}

TEST_F(MainWindowTest, TypingIntoTheTextAreaStaysThereAndNeverReachesTheWindowKeys)
{
    open();
    window->VolumeSlider()->setValue(50);
    window->ClipboardText()->setText(QStringLiteral("abc"));
    textArea()->setFocus();
    forgetRecords();
    // After setText the cursor is at the start, so typing "mM" gives "mMabc". The arrows that
    // follow only move the cursor.
    QTest::keyClicks(textArea(), QStringLiteral("mM"));
    for (const Qt::Key key : {Qt::Key_Up, Qt::Key_Down, Qt::Key_Left, Qt::Key_Right})
        QTest::keyClick(textArea(), key);

    EXPECT_EQ(window->ClipboardText()->Text().toStdString(), "mMabc");
    EXPECT_EQ(window->VolumeSlider()->Value(), 50);
    EXPECT_FALSE(window->Mute()->Value());
    EXPECT_TRUE(volume->volumeSets.isEmpty());
    EXPECT_TRUE(volume->muteSets.isEmpty());
}

TEST_F(MainWindowTest, SliderValuesShowInTheLabelAndGoToTheSystemAsFractions)
{
    struct Case {
        int value;
        const char* label;
        double fraction;
    } const cases[] = {{0, "0%", 0.0}, {7, "7%", 0.07}, {100, "100%", 1.0}, {45, "45%", 0.45}};
    open();
    for (const bool byUser : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << (byUser ? "dragged to " : "set to ") << c.value);
            // The slider is first moved away from the target, so the assignment under test is a
            // real change and runs the handler.
            window->VolumeSlider()->setValue(c.value == 50 ? 51 : 50);
            forgetRecords();
            if (byUser)
                slider()->setValue(c.value); // as a drag of the knob moves it
            else
                window->VolumeSlider()->setValue(c.value);
            EXPECT_EQ(label(), c.label);
            ASSERT_EQ(volume->volumeSets.size(), 1);
            EXPECT_DOUBLE_EQ(volume->volumeSets.front(), c.fraction);
            EXPECT_TRUE(volume->muteSets.isEmpty());
        }
    }
}

TEST_F(MainWindowTest, MuteSetsOnlyTheSystemMuteAndLeavesTheVolumeRowAlone)
{
    open();
    window->VolumeSlider()->setValue(30);
    forgetRecords();
    auto* box = qobject_cast<QCheckBox*>(window->Mute()->widget());
    for (const bool expected : {true, false}) {
        // The click lands at x 5, halfway down the box, which hits the check box. Two clicks give
        // true, then false.
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(5, box->height() / 2));
        EXPECT_EQ(window->Mute()->Value(), expected);
    }
    EXPECT_EQ(volume->muteSets, (QList<bool>{true, false}));
    EXPECT_EQ(window->VolumeSlider()->Value(), 30);
    EXPECT_EQ(label(), "30%");
    EXPECT_TRUE(volume->volumeSets.isEmpty());
}

TEST_F(MainWindowTest, OpenBringsSliderLabelAndCheckBoxToTheSystemStateAndWritesItBack)
{
    struct Case {
        double level;
        bool muted;
        int slider;
        double writtenBack;
    } const cases[] = {
        {0.45, false, 45, 0.45},
        {0.449997, false, 45, 0.45}, // how the sound server keeps 45%: rounded, not cut to 44
        {0.0, true, 0, 0.0},         // 0 is the slider's initial value, and the label still gives way
        {1.0, false, 100, 1.0},
        {1.5, false, 100, 1.0}, // a boosted system volume stops at the slider's top
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "system volume " << c.level << (c.muted ? ", muted" : ""));
        volume->level = c.level;
        volume->muted = c.muted;
        // Only the earlier window's records are cleared, because the open below is itself expected
        // to write.
        volume->volumeSets.clear();
        volume->muteSets.clear();
        open();
        EXPECT_EQ(window->VolumeSlider()->Value(), c.slider);
        EXPECT_EQ(slider()->value(), c.slider);
        EXPECT_EQ(label(), std::to_string(c.slider) + "%");
        ASSERT_EQ(volume->volumeSets.size(), 1);
        EXPECT_DOUBLE_EQ(volume->volumeSets.front(), c.writtenBack);
        EXPECT_EQ(window->Mute()->Value(), c.muted);
        EXPECT_EQ(volume->muteSets, QList<bool>{c.muted});
        EXPECT_EQ(window->VolumeSlider()->Maximum(), 100);
        // Closing ends each case, so the next open builds a new window from the new system state.
        window->Close();
    }
}

TEST_F(MainWindowTest, AChangeElsewhereShowsInTheRowAndTheKeysStepFromIt)
{
    struct Case {
        double level;
        bool muted;
        int slider;
    } const cases[] = {
        {0.8, true, 80}, {0.449997, false, 45}, {1.5, true, 100}, {0.0, false, 0},
    };
    open();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "system volume " << c.level << (c.muted ? ", muted" : ""));
        forgetRecords();
        volume->changeElsewhere(c.level, c.muted);
        EXPECT_EQ(window->VolumeSlider()->Value(), c.slider);
        EXPECT_EQ(slider()->value(), c.slider);
        EXPECT_EQ(label(), std::to_string(c.slider) + "%");
        EXPECT_EQ(window->Mute()->Value(), c.muted);
        // Only what the row shows goes back, which the system takes as no change.
        EXPECT_EQ(volume->volumeSets, QList<double>{c.slider / 100.0});
        EXPECT_EQ(volume->muteSets, QList<bool>{c.muted});
    }
    volume->changeElsewhere(0.8, true);
    forgetRecords();
    // Up steps from the 80 taken from the change, giving 0.85. M toggles the mute taken from the
    // change, so true becomes false.
    QTest::keyClick(slider(), Qt::Key_Up);
    QTest::keyClick(slider(), Qt::Key_M);
    EXPECT_EQ(volume->volumeSets, QList<double>{0.85});
    EXPECT_EQ(volume->muteSets, QList<bool>{false});

    // A closed window is not built again for a change it would only show.
    window->Close();
    forgetRecords();
    volume->changeElsewhere(0.3, false);
    // No implicit window exists after the change, and nothing is written.
    EXPECT_EQ(Window::_GetImplicitWindow(QStringLiteral("Parlora.Parlora")), nullptr);
    EXPECT_TRUE(volume->volumeSets.isEmpty());
}

TEST_F(MainWindowTest, OpenGivesTheSliderTheKeyboardFocus)
{
    open();
    // The focus widget is reported only once the window is active; without that the focus check
    // would mean nothing.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window->nativeWindow()));
    EXPECT_EQ(QApplication::focusWidget(), slider());
}

// What the user sees of each layout in a window of the initial 500-pixel width.
struct LayoutView {
    int height, minHeight, maxHeight;
    Geometry percent, volumeSlider, mute, clipboardText;
    bool full; // the text area and big buttons shown, the little ones hidden
};

// The strip has a fixed height of 35 (minimum and maximum alike), ClipboardText is squeezed to
// height 0 and the volume row moves up to y 4 to 8. kFull repeats the build values.
const LayoutView kStrip{35, 35, 35, {370, 4, 36, 20}, {90, 8, 279, 16}, {20, 4, 58, 20}, {20, 14, 348, 0}, false};
const LayoutView kFull{278, 278, 32000, {444, 247, 36, 20}, {90, 251, 353, 16}, {20, 247, 58, 20}, {20, 14, 348, 225},
                       true};

TEST_F(MainWindowTest, TheTriangleSwitchesBetweenTheFullLayoutAndTheStripAndBackExactly)
{
    open();
    // The window opens full, so four clicks go strip, full, strip, full, checking that each return
    // restores every value exactly.
    for (const LayoutView* expected : {&kStrip, &kFull, &kStrip, &kFull}) {
        SCOPED_TRACE(expected->full ? "expanded" : "collapsed");
        clickTriangle();
        EXPECT_EQ(window->Toggle()->Value(), expected->full);
        EXPECT_EQ(window->Width(), 500);
        EXPECT_EQ(window->Height(), expected->height);
        EXPECT_EQ(window->MinHeight(), expected->minHeight);
        EXPECT_EQ(window->MaxHeight(), expected->maxHeight);
        EXPECT_EQ(window->contentWidget()->size(), QSize(500, expected->height));
        EXPECT_EQ(geometryOf(QStringLiteral("Percent")), expected->percent);
        EXPECT_EQ(geometryOf(QStringLiteral("VolumeSlider")), expected->volumeSlider);
        EXPECT_EQ(geometryOf(QStringLiteral("Mute")), expected->mute);
        EXPECT_EQ(geometryOf(QStringLiteral("ClipboardText")), expected->clipboardText);
        // The native widget's geometry is checked as well, so the widget has really moved and not
        // only the control's stored values.
        const QRect shown = widgetOf(QStringLiteral("VolumeSlider"))->geometry();
        EXPECT_EQ((Geometry{shown.x(), shown.y(), shown.width(), shown.height()}), expected->volumeSlider);
        // Locked to the top: where they were.
        EXPECT_EQ(geometryOf(QStringLiteral("Toggle")), (Geometry{0, 5, 18, 18}));
        EXPECT_EQ(geometryOf(QStringLiteral("LittlePlayCanvas")), (Geometry{418, 5, 25, 25}));
        EXPECT_EQ(geometryOf(QStringLiteral("LittleStopCanvas")), (Geometry{455, 5, 25, 25}));
        EXPECT_EQ(geometryOf(QStringLiteral("BigStopCanvas")), (Geometry{380, 14, 100, 100}));
        EXPECT_EQ(geometryOf(QStringLiteral("BigPlayCanvas")), (Geometry{380, 139, 100, 100}));
        EXPECT_EQ(geometryOf(QStringLiteral("tempClipArea")), (Geometry{688, 33, 233, 178}));
        for (const char* name : {"ClipboardText", "BigStopCanvas", "BigPlayCanvas"})
            EXPECT_EQ(visible(QString::fromLatin1(name)), expected->full) << name;
        for (const char* name : {"LittleStopCanvas", "LittlePlayCanvas"})
            EXPECT_EQ(visible(QString::fromLatin1(name)), !expected->full) << name;
        for (const char* name : {"Toggle", "VolumeSlider", "Mute", "Percent"})
            EXPECT_TRUE(widgetOf(QString::fromLatin1(name))->isVisible()) << name;
        EXPECT_EQ(window->Toggle()->HelpTag().toStdString(), "Reduce the window size.");
    }
}

TEST_F(MainWindowTest, UserResizeMovesControlsByTheirLocksAndExpandingStillGives278)
{
    open();
    // The content grows by 140 in width and 122 in height. ClipboardText: 348+140=488,
    // 225+122=347. The canvases: 380+140=520. VolumeSlider: top 251+122=373, width 353+140=493.
    // Percent: 444+140=584, 247+122=369.
    userResize(640, 400); // 140 wider, 122 taller
    ASSERT_EQ(window->Width(), 640);
    ASSERT_EQ(window->Height(), 400);
    EXPECT_EQ(geometryOf(QStringLiteral("ClipboardText")), (Geometry{20, 14, 488, 347}));
    EXPECT_EQ(geometryOf(QStringLiteral("BigStopCanvas")), (Geometry{520, 14, 100, 100}));
    EXPECT_EQ(geometryOf(QStringLiteral("BigPlayCanvas")), (Geometry{520, 139, 100, 100}));
    EXPECT_EQ(geometryOf(QStringLiteral("VolumeSlider")), (Geometry{90, 373, 493, 16}));
    EXPECT_EQ(geometryOf(QStringLiteral("Mute")), (Geometry{20, 369, 58, 20}));
    EXPECT_EQ(geometryOf(QStringLiteral("Percent")), (Geometry{584, 369, 36, 20}));
    EXPECT_EQ(geometryOf(QStringLiteral("Toggle")), (Geometry{0, 5, 18, 18}));
    EXPECT_EQ(geometryOf(QStringLiteral("tempClipArea")), (Geometry{688, 33, 233, 178}));

    clickTriangle();
    EXPECT_EQ(window->Height(), 35);
    // The strip keeps the 640 width. Percent at 370+140=510, the slider at 279+140=419 and the
    // little play canvas at 418+140=558.
    EXPECT_EQ(geometryOf(QStringLiteral("Percent")), (Geometry{510, 4, 36, 20}));
    EXPECT_EQ(geometryOf(QStringLiteral("VolumeSlider")), (Geometry{90, 8, 419, 16}));
    EXPECT_EQ(geometryOf(QStringLiteral("LittlePlayCanvas")), (Geometry{558, 5, 25, 25}));
    EXPECT_EQ(widgetOf(QStringLiteral("ClipboardText"))->height(), 0) << "never a negative size";

    // In the strip the user can change the width, not the height.
    userResize(700, 300);
    EXPECT_EQ(window->Width(), 700);
    EXPECT_EQ(window->Height(), 35);
    EXPECT_EQ(window->contentWidget()->height(), 35);
    // At width 700 the strip puts Percent at 370+200=570.
    EXPECT_EQ(geometryOf(QStringLiteral("Percent")), (Geometry{570, 4, 36, 20}));
    // The window manager is told so too: the whole window, not only its content, keeps the strip's height.
    QMainWindow* native = window->nativeWindow();
    EXPECT_EQ(native->maximumHeight(), native->minimumHeight());
    EXPECT_EQ(native->height(), native->maximumHeight());

    clickTriangle();
    // Expanding always restores height 278 and keeps the width of 700. ClipboardText is
    // 348+200=548 wide, Percent sits at 444+200=644, the slider is 353+200=553 wide and
    // BigPlayCanvas is at 380+200=580.
    EXPECT_EQ(window->Height(), 278);
    EXPECT_EQ(window->contentWidget()->size(), QSize(700, 278));
    EXPECT_EQ(geometryOf(QStringLiteral("ClipboardText")), (Geometry{20, 14, 548, 225}));
    EXPECT_EQ(geometryOf(QStringLiteral("Percent")), (Geometry{644, 247, 36, 20}));
    EXPECT_EQ(geometryOf(QStringLiteral("VolumeSlider")), (Geometry{90, 251, 553, 16}));
    EXPECT_EQ(geometryOf(QStringLiteral("BigPlayCanvas")), (Geometry{580, 139, 100, 100}));
}

TEST_F(MainWindowTest, SpeakThreadBodySpeaksTheSelectionSentenceBySentence)
{
    struct Case {
        const char* text;
        int selStart, selLength;
        QStringList spoken;
    } const cases[] = {
        {"One. Two. Three", 0, 15, {"One", "Two", "Three"}},
        {"Skip. One. Two.", 6, 9, {"One", "Two."}},
        {"No fall-back to the whole text. Here", 0, 0, {}},
    };
    open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        window->ClipboardText()->setText(QString::fromUtf8(c.text));
        window->ClipboardText()->setSelection(c.selStart, c.selLength);
        forgetRecords();
        window->SpeakThread()->Run();
        Said expected;
        for (const QString& s : c.spoken)
            expected.emplace_back(s.toStdString(), true);
        EXPECT_EQ(said(), expected);
    }
    EXPECT_EQ(alert->beeps, 0);
}

TEST_F(MainWindowTest, AFailureInAGuardedHandlerBeepsOnceAndTheWindowGoesOn)
{
    const std::function<void()> actions[] = {
        [this] { click(QStringLiteral("BigPlayCanvas")); },
        [this] { click(QStringLiteral("BigStopCanvas")); },
        [this] { QTest::keyClick(slider(), Qt::Key_Escape); },
        [this] { window->SpeakThread()->Run(); },
    };
    open();
    window->ClipboardText()->setText(QStringLiteral("Hello. World"));
    window->ClipboardText()->SelectAll();
    // For each action the next speak throws once. Stderr must stay empty, exactly one beep must
    // sound, and a following Stop click must still speak.
    for (size_t i = 0; i < std::size(actions); ++i) {
        SCOPED_TRACE(testing::Message() << "action #" << i);
        alert->beeps = 0;
        throwingSpeech->throwsNext = true;
        testing::internal::CaptureStderr();
        actions[i]();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(alert->beeps, 1);
        forgetRecords();
        click(QStringLiteral("BigStopCanvas"));
        EXPECT_EQ(speech->spoken.size(), 1) << "the next action works";
    }
}

TEST_F(MainWindowTest, AFailureInTheSliderHandlerIsReportedAsUncaughtWithoutABeep)
{
    open();
    window->VolumeSlider()->setValue(20);
    throwingVolume->throwsNext = true;
    testing::internal::CaptureStderr();
    // The slider handler writes the volume before it updates the label, so the failure leaves the
    // label at 20%. The failure is reported on stderr as uncaught, with no beep.
    slider()->setValue(60); // the user drags the knob
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("uncaught exception: NilObjectException: volume failed"), std::string::npos) << err;
    EXPECT_EQ(alert->beeps, 0);
    EXPECT_EQ(label(), "20%") << "the handler stopped at the failing step";

    // After the failure the handler runs normally again: the label shows 70% and 0.7 is written.
    slider()->setValue(70);
    EXPECT_EQ(label(), "70%");
    EXPECT_EQ(volume->volumeSets.back(), 0.7);
}

} // namespace
