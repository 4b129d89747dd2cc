// The ways the program waits: children it starts and reaps, workers it wakes and stops, calls off the
// user-interface thread it waits for with the windows painting.
#include "Async.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <csignal>
#include <gtest/gtest.h>
#include <poll.h>
#include <thread>

using namespace std::chrono_literals;

namespace {

// The state letter of a process in /proc ('Z' for a zombie), or 0 when there is no such process.
char ProcessState(pid_t pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray line = stat.readAll();
    const qsizetype close = line.lastIndexOf(')');
    return close > 0 && line.size() > close + 2 ? line[close + 2] : 0;
}

std::optional<int> EndOf(Async::Child& child)
{
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 5000) {
        if (const std::optional<int> code = child.ended())
            return code;
        std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
}

Async::Child Shell(const QByteArray& script, Async::Child::Signals handling = Async::Child::Signals::AsInherited)
{
    return Async::Child({"sh", "-c", script}, handling);
}

TEST(AsyncChild, TellsHowTheChildEndedAndWhetherItStarted)
{
    struct Case {
        const char* name;
        QByteArrayList argv;
        bool started;
        int code;
    };
    const Case cases[] = {
        {"exit code", {"sh", "-c", "exit 3"}, true, 3},
        {"ended by a signal", {"sh", "-c", "kill -TERM $$"}, true, Async::Child::kEndedAbnormally},
        {"no such program", {"parlora-no-such-program"}, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Async::Child child(c.argv, Async::Child::Signals::AsInherited);
        EXPECT_EQ(child.started(), c.started);
        if (!c.started) {
            EXPECT_FALSE(child.ended()) << "a child that never started has no exit code";
            continue;
        }
        EXPECT_EQ(EndOf(child), c.code);
        EXPECT_EQ(child.ended(), c.code) << "asked again, the same word";
        EXPECT_EQ(ProcessState(child.pid()), 0) << "reaped";
    }
}

TEST(AsyncChild, OneStillRunningWhenLeftIsReapedOnceItEnds)
{
    pid_t pid = 0;
    {
        Async::Child child = Shell("exec sleep 30");
        ASSERT_TRUE(child.started());
        EXPECT_FALSE(child.ended());
        pid = child.pid();
    }
    EXPECT_NE(ProcessState(pid), 0) << "left running, not killed";
    ::kill(pid, SIGTERM);
    QElapsedTimer waited;
    waited.start();
    while (ProcessState(pid) != 0 && waited.elapsed() < 5000)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(ProcessState(pid), 0) << "no zombie left behind";
}

// A child gets no signal blocked, and SIGPIPE (which this program ignores) at its default; what was ignored
// when the program started stays ignored, except for a child that asks for every signal at its default.
TEST(AsyncChild, StartsWithTheSignalsItNeeds)
{
    QTemporaryDir folder;
    const QByteArray status = QFile::encodeName(folder.filePath(QStringLiteral("status")));
    const auto before = std::signal(SIGPIPE, SIG_IGN);
    const auto hangUp = std::signal(SIGHUP, SIG_IGN);
    sigset_t blocked, previous;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &blocked, &previous);

    struct Case {
        const char* name;
        Async::Child::Signals handling;
        bool hangUpIgnored;
    };
    for (const Case& c : {Case{"as inherited", Async::Child::Signals::AsInherited, true},
                          Case{"every signal", Async::Child::Signals::EverySignal, false}}) {
        SCOPED_TRACE(c.name);
        QFile::remove(QFile::decodeName(status));
        Async::Child child = Shell("exec grep -E '^Sig(Ign|Blk)' /proc/self/status > '" + status + "'", c.handling);
        ASSERT_EQ(EndOf(child), 0);
        QFile file(QFile::decodeName(status));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        quint64 ignored = 0, blockedMask = ~0ull;
        for (const QByteArray& line : file.readAll().split('\n')) {
            if (line.startsWith("SigIgn:"))
                ignored = line.mid(7).trimmed().toULongLong(nullptr, 16);
            if (line.startsWith("SigBlk:"))
                blockedMask = line.mid(7).trimmed().toULongLong(nullptr, 16);
        }
        EXPECT_EQ(blockedMask, 0u) << "nothing blocked";
        EXPECT_FALSE(ignored & (1ull << (SIGPIPE - 1))) << "SIGPIPE at its default";
        EXPECT_EQ(bool(ignored & (1ull << (SIGHUP - 1))), c.hangUpIgnored);
    }

    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    std::signal(SIGHUP, hangUp);
    std::signal(SIGPIPE, before);
}

} // namespace

namespace {

// A worker is woken by a request, and ended by a stop wherever it is: waiting, or busy when the stop comes.
TEST(AsyncWorker, AWakeReachesTheBodyAndAStopEndsItWhereverItIs)
{
    for (const bool busyAtStop : {false, true}) {
        SCOPED_TRACE(busyAtStop ? "busy when the stop comes" : "waiting when the stop comes");
        Async::Worker worker;
        ASSERT_TRUE(worker.ready());
        std::atomic<int> wakes = 0;
        std::atomic<bool> busy = false;
        ASSERT_TRUE(worker.start([&] {
            for (;;) {
                pollfd wait{worker.wakeDescriptor(), POLLIN, 0};
                ::poll(&wait, 1, -1);
                worker.drain();
                if (worker.stopping())
                    return;
                ++wakes;
                if (busyAtStop) {
                    busy = true;
                    std::this_thread::sleep_for(200ms);
                }
            }
        }));
        worker.wake();
        QElapsedTimer waited;
        waited.start();
        while (wakes == 0 && waited.elapsed() < 5000)
            std::this_thread::sleep_for(5ms);
        EXPECT_EQ(wakes, 1);
        if (busyAtStop)
            EXPECT_TRUE(busy);
        waited.restart();
        worker.stop();
        EXPECT_FALSE(worker.running());
        EXPECT_LT(waited.elapsed(), 2000) << "the stop does not wait for a wake that never comes";
    }
}

} // namespace

namespace {

// A call off the user-interface thread: its end runs on that thread, and a caller that waits for it keeps the
// event loop (painting, timers) going meanwhile.
TEST(AsyncOffUiJob, TheEndRunsOnTheEventLoopWhichGoesOnWhileACallerWaits)
{
    Async::OffUiJob job;
    QThread* ended = nullptr;
    QThread* ranOn = nullptr;
    job.start([&]() -> std::function<void()> {
        ranOn = QThread::currentThread();
        std::this_thread::sleep_for(300ms);
        return [&] { ended = QThread::currentThread(); };
    });
    EXPECT_TRUE(job.busy());
    int ticks = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&ticks] { ++ticks; });
    tick.start(20);
    EXPECT_TRUE(job.wait([] {}));
    EXPECT_FALSE(job.busy());
    EXPECT_EQ(ended, QThread::currentThread());
    EXPECT_NE(ranOn, QThread::currentThread());
    EXPECT_GT(ticks, 3) << "the event loop runs while the caller waits";

    // A caller that goes on: the end comes later, from the event loop.
    ended = nullptr;
    job.start([&]() -> std::function<void()> { return [&] { ended = QThread::currentThread(); }; });
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(ended, nullptr) << "never on the worker, never before the event loop comes to it";
    QElapsedTimer waited;
    waited.start();
    while (job.busy() && waited.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(ended, QThread::currentThread());
}

} // namespace
