#include "AppFixture.h"

namespace {
class Activation : public AppFixture {
protected:
    void activate(const QString& clipboardText)
    {
        clipboard->content = clipboardText;
        App()->Event_Activate();
    }
};
} // namespace

TEST_F(Activation, FirstActivationShowsTheClipboardSelectedAndSpeaksIt)
{
    activate("Hello there");
    EXPECT_EQ(Parlora()->ClipboardText()->Text(), "Hello there");
    EXPECT_EQ(Parlora()->ClipboardText()->SelStart(), 0);
    // 11 is the length of "Hello there", so the selection covers the whole text from its first
    // character.
    EXPECT_EQ(Parlora()->ClipboardText()->SelLength(), 11);
    // The whole list is compared, so a second spoken entry, or none, fails the test.
    EXPECT_EQ(speech->spoken, (QList<SpokenText>{{"Hello there", true}}));
}

TEST_F(Activation, UnchangedClipboardKeepsTheSelectionAndSpeaksNothing)
{
    activate("one two three");
    // A selection the user made (start 4, length 3, the word "two") must survive an activation
    // that finds the same text.
    Parlora()->ClipboardText()->setSelection(4, 3);
    // Cleared so that only what the second activation speaks is checked.
    speech->spoken.clear();
    activate("one two three");
    EXPECT_EQ(Parlora()->ClipboardText()->SelStart(), 4);
    EXPECT_EQ(Parlora()->ClipboardText()->SelLength(), 3);
    EXPECT_TRUE(speech->spoken.isEmpty());
}

TEST_F(Activation, ComparesTextsExactly)
{
    const struct {
        const char* shown;
        const char* clipboard;
        bool spoken;
    } cases[] = {
        {"text", "text", false},
        {"text", "Text", true},      // letter case counts
        {"text", "text ", true},     // so does a trailing blank
        {"edited by the user", "original", true},
        {"", "", false},
        {"text", "", true},          // an empty clipboard empties the window and speaks the empty text
    };
    for (const auto& c : cases) {
        // The shown text is set directly, as if the user had edited it, so the comparison is
        // against what the window shows and not against the last clipboard read; the "edited by
        // the user" case depends on this.
        Parlora()->ClipboardText()->setText(c.shown);
        speech->spoken.clear();
        activate(c.clipboard);
        // The streamed pair names the failing case, since the loop carries no trace of its own.
        EXPECT_EQ(Parlora()->ClipboardText()->Text(), c.clipboard) << c.shown << " / " << c.clipboard;
        const QList<SpokenText> expected =
            c.spoken ? QList<SpokenText>{{c.clipboard, true}} : QList<SpokenText>{};
        EXPECT_EQ(speech->spoken, expected) << c.shown << " / " << c.clipboard;
    }
}

TEST_F(Activation, ReadsTheClipboardOncePerActivation)
{
    activate("a large text");
    // A second read on one activation would raise this count above 1.
    EXPECT_EQ(clipboard->reads, 1);
}

TEST_F(Activation, ClosedMainWindowIsRebuiltAndSpeaksAgain)
{
    activate("spoken before");
    // After closing, the lookup finds no window, so the next activation has to build a new one
    // rather than show a hidden one.
    Parlora()->Close();
    ASSERT_EQ(openMainWindow(), nullptr);
    speech->spoken.clear();
    // The same text as before is spoken again, because the comparison is made with the rebuilt
    // window's text, which starts out different.
    activate("spoken before");
    ASSERT_NE(openMainWindow(), nullptr);
    EXPECT_EQ(Parlora()->ClipboardText()->Text(), "spoken before");
    EXPECT_EQ(speech->spoken, (QList<SpokenText>{{"spoken before", true}}));
}

TEST_F(Activation, AnExceptionBeepsOnceAndTheApplicationGoesOn)
{
    class FailingClipboard : public Platform::ClipboardService {
    public:
        // Throws on the very first step of the activation handler, before anything could be shown
        // or spoken.
        QString text() override { throw RuntimeException("clipboard gone"); }
    };
    use(std::make_unique<FailingClipboard>());
    App()->Event_Activate();
    EXPECT_EQ(alert->beeps, 1);
    EXPECT_TRUE(speech->spoken.isEmpty());

    use(std::make_unique<ClipboardStandIn>());
    activate("back again");
    // A working clipboard afterwards behaves normally, and the beep count stays at 1, so the
    // failure left nothing behind.
    EXPECT_EQ(speech->spoken, (QList<SpokenText>{{"back again", true}}));
    EXPECT_EQ(alert->beeps, 1);
}

TEST_F(Activation, DisplayErrorBeepsOnceAndIsBoundedWhenTheBeepFails)
{
    // An empty message still beeps once.
    App()->DisplayError(QString());
    EXPECT_EQ(alert->beeps, 1);
    // A failing beep is reported by one more report, three times at most: the report returns instead of
    // recursing forever (the first beep and three reports of its failure), and the next report starts afresh.
    alert->failing = true;
    // Two rounds: the second giving the same count as the first shows that the limit on repeated
    // reports starts over with each report and is not used up.
    int rounds[2] = {};
    for (int& beeps : rounds) {
        alert->beeps = 0;
        App()->DisplayError("anything");
        beeps = alert->beeps;
    }
    // 4 is the first beep plus the three reports of its failure.
    EXPECT_EQ(rounds[0], 4);
    EXPECT_EQ(rounds[1], 4);
    alert->failing = false;
    alert->beeps = 0;
    App()->DisplayError("anything");
    EXPECT_EQ(alert->beeps, 1);
}

TEST_F(Activation, ActivationsArrivingDuringAHandlerWaitTheirTurn)
{
    QStringList order;
    // The outer handler posts the activation from inside itself; by the checks just after this
    // call both have run, and the order list shows the inner one ran only after the outer
    // returned.
    Dispatch::post([&] {
        // Set inside the outer handler, before the queued activation reads it, so "queued" is what
        // gets spoken.
        clipboard->content = "queued";
        Dispatch::post([&] {
            App()->Event_Activate();
            order << "activation";
        });
        order << "running handler ends";
    });
    EXPECT_EQ(order, (QStringList{"running handler ends", "activation"}));
    EXPECT_EQ(speech->spoken, (QList<SpokenText>{{"queued", true}}));
}

TEST_F(Activation, AMainWindowWhoseBuildFailedIsBuiltAgainByTheNextActivationOrCommand)
{
    class FailingVolume : public VolumeRecorder {
    public:
        // Throwing from the volume read makes building the main window fail partway.
        double volume() override { throw RuntimeException("sound server gone"); }
    };
    // The main window is reached in two ways after a failed build: by an activation and by the
    // window-toggle command.
    for (const char* reach : {"activation", "FileToggleWindow"}) {
        SCOPED_TRACE(reach);
        use(std::make_unique<FailingVolume>());
        // Asking for the main window builds it, and here the build throws.
        EXPECT_ANY_THROW(Parlora());
        EXPECT_EQ(openMainWindow(), nullptr);
        // The failed build leaves neither a registered main window nor any open window behind.
        EXPECT_TRUE(Window::openWindows().isEmpty());

        use(std::make_unique<VolumeRecorder>());
        speech->spoken.clear();
        if (QString(reach) == "activation") {
            activate("after the failure");
            EXPECT_EQ(speech->spoken, (QList<SpokenText>{{"after the failure", true}}));
        } else {
            EXPECT_TRUE(App()->FileToggleWindow_Action());
            // The command reports success, and the window it builds has its toggle off.
            EXPECT_FALSE(Parlora()->Toggle()->Value());
        }
        ASSERT_NE(openMainWindow(), nullptr);
        // The rebuilt window has the full count of 11 controls, not the partial set of the failed
        // build.
        EXPECT_EQ(Parlora()->ControlCount(), 11);
        // Closed so that the next round again starts with no window.
        Parlora()->Close();
    }
}

TEST_F(Activation, AClipboardThatDidNotAnswerCountsAsUnchanged)
{
    activate("what the user has");
    Parlora()->ClipboardText()->setSelection(5, 4);
    speech->spoken.clear();
    clipboard->reads = 0;
    // A clipboard that gives no answer is still read once, but it counts as unchanged: text and
    // selection stay, nothing is spoken and there is no beep.
    clipboard->answering = false;
    App()->Event_Activate();
    EXPECT_EQ(clipboard->reads, 1);
    EXPECT_EQ(Parlora()->ClipboardText()->Text(), "what the user has");
    EXPECT_EQ(Parlora()->ClipboardText()->SelStart(), 5);
    EXPECT_TRUE(speech->spoken.isEmpty());
    EXPECT_EQ(alert->beeps, 0);
}

TEST_F(Activation, APasteFromAClipboardThatDidNotAnswerLeavesTheTextAndItsSelection)
{
    activate("what the user has");
    const auto area = Parlora()->ClipboardText();
    area->setSelection(5, 4);
    clipboard->answering = false;
    // Pasting from the silent clipboard changes neither the text nor the selection (start 5,
    // length 4).
    area->Paste();
    EXPECT_EQ(area->Text(), "what the user has");
    EXPECT_EQ(area->SelStart(), 5);
    EXPECT_EQ(area->SelLength(), 4);
}
