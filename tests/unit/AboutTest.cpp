#include "MenuFixture.h"
#include "BuildSettings.h"
#include "ParloraWindow.h"
#include "Platform.h"
#include "StoredState.h"
#include "UpdaterEngine.h"
#include "WinAbout.h"

#include <QEnterEvent>
#include <QTest>
#include <QTimer>

namespace {

// Only looks the window up, and yields null once it has closed, so the tests can ask whether it is
// still open without ::WinAbout() reopening it.
parlora::WinAbout* openAbout() { return static_cast<parlora::WinAbout*>(Window::_GetImplicitWindow(QStringLiteral("WinAbout.WinAbout"))); }

} // namespace

class AboutWindow : public MenuFixture {};

TEST_F(AboutWindow, ShowsIconNameVersionCopyrightAndLinks)
{
    // A minor version of 10 shows as "v2.10" below, so the minor number is printed as a whole
    // number.
    app->MajorVersion = 2;
    app->MinorVersion = 10;
    parlora::WinAbout* about = ::WinAbout();
    EXPECT_EQ(about->Title(), QStringLiteral("About Parlora"));
    EXPECT_TRUE(about->Visible());
    EXPECT_EQ(about->Width(), 432);
    EXPECT_EQ(about->Height(), 173);
    EXPECT_FALSE(about->Resizeable());
    EXPECT_EQ(about->menuBar(), nullptr);
    ASSERT_TRUE(about->Canvas1()->Backdrop());
    EXPECT_EQ(about->Canvas1()->Backdrop()->Width(), 100);
    EXPECT_EQ(about->StatAppName()->Text(), QStringLiteral("Parlora"));
    EXPECT_EQ(about->DateModified()->Text(), QStringLiteral("Parlora v2.10"));
    EXPECT_EQ(about->StatAppCopyright()->Text(), QStringLiteral(PARLORA_COPYRIGHT));
    EXPECT_EQ(about->StaticText2()->Text(), QStringLiteral(PARLORA_CONTACT_EMAIL));
    EXPECT_EQ(about->StaticText3()->Text(), QStringLiteral(PARLORA_MAKER_HOST));
    EXPECT_EQ(about->StaticText2()->HelpTag(), QStringLiteral("Click to send email."));
    EXPECT_EQ(about->StaticText3()->HelpTag(), QStringLiteral("Click to access web site."));
    EXPECT_EQ(about->StaticText2()->TextColor(), Color::fromRgb(0x0000FF));
    EXPECT_DOUBLE_EQ(about->StatAppName()->TextSize(), 24.0);
    EXPECT_TRUE(about->StatAppName()->Bold());
    // A second call finds the same window.
    EXPECT_EQ(::WinAbout(), about);
}

TEST_F(AboutWindow, LinksOpenMailAndWebSiteAndShowThePointingFinger)
{
    parlora::WinAbout* about = ::WinAbout();
    const struct {
        Ref<StaticText> label;
        QString url;
    } links[] = {
        {about->StaticText2(), QStringLiteral("mailto:" PARLORA_CONTACT_EMAIL "?subject=Message%20from%20Fenbury")},
        {about->StaticText3(), QStringLiteral("http://" PARLORA_MAKER_HOST)},
    };
    for (const auto& link : links) {
        SCOPED_TRACE(link.url.toStdString());
        opener->shownUrls.clear();
        QWidget* widget = link.label->widget();
        EXPECT_NE(link.label->MouseCursor(), Qt::PointingHandCursor);
        // Local and window position (2, 2), with the matching global point, so the label's own
        // enter handling runs as if the mouse had come in.
        QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), widget->mapToGlobal(QPointF(2, 2)));
        QCoreApplication::sendEvent(widget, &enter);
        EXPECT_EQ(link.label->MouseCursor(), Qt::PointingHandCursor);
        QTest::mouseClick(widget, Qt::LeftButton, {}, QPoint(5, 5));
        EXPECT_EQ(opener->shownUrls, QStringList{link.url});
        EXPECT_EQ(openAbout(), about) << "a click on a link keeps the window open";
    }
    EXPECT_EQ(alert->beeps, 0);
}

TEST_F(AboutWindow, AClickOnTheBackgroundClosesIt)
{
    parlora::WinAbout* about = ::WinAbout();
    // A point inside the 432 by 173 window that none of the checked labels is expected to cover.
    QTest::mouseClick(about->contentWidget(), Qt::LeftButton, {}, QPoint(300, 165));
    EXPECT_EQ(openAbout(), nullptr);
    EXPECT_TRUE(opener->shownUrls.isEmpty());
}

// ---- The start-up splash ----

// A clock that moves only when the event loop is let through after someone has looked at it: each turn of a
// waiting loop then sees exactly one step.
class SteppingClock : public ClockStandIn {
public:
    // Marks a reading, so the next step() moves time; a timer turn with no reading in between
    // leaves the clock still.
    qint64 milliseconds() override
    {
        looked = true;
        return now;
    }
    void step(qint64 ms)
    {
        if (looked)
            now += ms;
        looked = false;
    }
    bool looked = false;
};

class Splash : public MenuFixture {
protected:
    void SetUp() override
    {
        MenuFixture::SetUp();
        stepping = use(std::make_unique<SteppingClock>());
        // Not the first launch, so the engine's start-up check asks for the feed's host: the lookup is where
        // a test makes the start slow or fail.
        UpdaterEngine::setSecondLaunchFlag(true);
    }
    SteppingClock* stepping = nullptr;

    // Runs the application's Open event as the event loop delivers it: as one program handler.
    void runOpenEvent()
    {
        Dispatch::post([] { ::App()->Event_Open(); });
    }
    // Unsigned subtraction keeps the count right across the 32-bit wrap: a mark of 0x7FFFFFFC and
    // a later reading of 0x80000060 give 0x64, that is 100.
    qint32 ticksSince(qint32 mark) const { return qint32(quint32(Ticks()) - quint32(mark)); }
};

TEST_F(Splash, StaysUpAHundredTicksAfterTheUpdateEngineHasStarted)
{
    const struct {
        const char* name;
        qint64 startMs;
        qint64 initMs;
    } cases[] = {
        {"quick start", 1000, 0},
        {"slow start", 1000, 10000},
        {"counter about to wrap", qint64(std::numeric_limits<qint32>::max() - 40) * 1000 / 60, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        stepping->now = c.startMs;
        QStringList initCalls;
        bool aboutShownDuringInit = false;
        qint32 initReturned = 0;
        int otherHandlerRuns = 0;
        bool otherHandlerSawSplash = true;
        resolver->asked.clear();
        // Runs inside the engine's lookup of the feed's host: records the module URL it starts
        // with, whether the splash is up, posts a second handler and, for the slow case, moves the
        // clock before noting the tick at which the lookup returns.
        resolver->whileResolving = [&](const QString&) {
            initCalls << UpdaterEngine::Module().URL;
            aboutShownDuringInit = openAbout() && openAbout()->Visible();
            // A click or a socket event that arrives meanwhile waits for the splash to end.
            Dispatch::post([&] {
                ++otherHandlerRuns;
                otherHandlerSawSplash = openAbout() != nullptr;
            });
            stepping->now += c.initMs;
            initReturned = Ticks();
        };
        // Time passes only while the wait lets the event loop through, in steps of 7 ticks, so no reading
        // falls exactly on the mark.
        int hookPasses = 0;
        QTimer time;
        QObject::connect(&time, &QTimer::timeout, [&] {
            ++hookPasses;
            // 7 * 1000 / 60 + 1 is 117 ms, just over 7 ticks, so the wait overshoots the 100-tick
            // mark by at most 7, the bound checked below.
            stepping->step(7 * 1000 / 60 + 1);
        });
        time.start(0);

        runOpenEvent();
        time.stop();

        EXPECT_EQ(initCalls, QStringList{QStringLiteral(PARLORA_FEED_SCHEME "://" PARLORA_MAKER_HOST "/Updates/Parlora/appcast.xml")});
        EXPECT_EQ(resolver->asked, QStringList{QStringLiteral(PARLORA_MAKER_HOST)});
        EXPECT_TRUE(aboutShownDuringInit);
        EXPECT_GE(hookPasses, 1);
        EXPECT_GE(ticksSince(initReturned), 100);
        EXPECT_LE(ticksSince(initReturned), 107) << "the wait ends at the first reading past the mark";
        EXPECT_EQ(openAbout(), nullptr);
        // The posted handler ran once and only after the splash had gone, so the wait lets the
        // timer through but holds back other program handlers.
        EXPECT_EQ(otherHandlerRuns, 1);
        EXPECT_FALSE(otherHandlerSawSplash);
        EXPECT_EQ(alert->beeps, 0);
    }
}

TEST_F(Splash, AFailingUpdateEngineBeepsOnceAndLeavesTheAboutWindowOpen)
{
    // The lookup fails on the first start-up step, standing for an unreachable network.
    resolver->whileResolving = [](const QString&) { throw RuntimeException(QStringLiteral("no network")); };
    runOpenEvent();
    EXPECT_EQ(alert->beeps, 1);
    ASSERT_NE(openAbout(), nullptr);
    EXPECT_TRUE(openAbout()->Visible());
}

TEST_F(AboutWindow, TheLastVisibleWindowGoingQuitsWhicheverWayItGoes)
{
    const struct {
        const char* how;
        bool mainStays;
        bool quits;
    } cases[] = {
        {"About clicked, main window open", true, false},
        {"About clicked after the main window closed", false, true},
        {"About hidden after the main window closed", false, true},
    };
    // A global switch; it is set back below so later tests do not quit when their windows close.
    Window::setQuitWhenLastGoes(true);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        registerFreshApp(); // nothing asked to quit yet
        ::Parlora();
        parlora::WinAbout* about = ::WinAbout();
        if (!c.mainStays)
            ::Parlora()->Close();
        EXPECT_FALSE(QuitRequested());
        // Hiding goes round the window's own mouse handler, so quitting must follow visibility,
        // not only the click path.
        if (QString(c.how).startsWith("About hidden"))
            about->setVisible(false);
        else
            about->Event_MouseDown(5, 5);
        EXPECT_EQ(QuitRequested(), c.quits);
        // Each case closes every window so the next one starts with none open.
        for (Window* w : Window::openWindows())
            w->Close();
    }
    Window::setQuitWhenLastGoes(false);
    QCoreApplication::processEvents(); // the request's own step ends nothing once no loop runs
}
