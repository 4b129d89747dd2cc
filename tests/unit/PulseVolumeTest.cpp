// The system volume layer against a real PulseAudio server: what it sets, the server reports, and what the
// server holds, it reads. The server and its sink come from the test runner (PULSE_SERVER, PARLORA_TEST_SINK).
// The layer never waits on the server, so the tests wait, with the event loop running, for what follows.
#include "DesktopServices.h"
#include "ScopedEnv.h"
#include "Services.h"

#include <QDir>
#include <QElapsedTimer>
#include <QLocalServer>
#include <QLockFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <cmath>
#include <functional>
#include <memory>

namespace {

// pactl's answer, run with the environment the tests inherited.
QString pactl(const QStringList& args)
{
    QProcess process;
    process.start(QStringLiteral("pactl"), args);
    if (!process.waitForFinished(10000) || process.exitCode() != 0)
        return QStringLiteral("pactl %1 failed: %2")
            .arg(args.join(u' '), QString::fromLocal8Bit(process.readAllStandardError()));
    return QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
}

// Every channel's percentage as pactl prints them ("front-left: 29491 /  45% / ...").
QList<int> channelPercents(const QString& sink)
{
    QList<int> percents;
    const QString out = pactl({QStringLiteral("get-sink-volume"), sink});
    static const QRegularExpression percent(QStringLiteral("/\\s*(\\d+)%"));
    for (auto it = percent.globalMatch(out.section(u'\n', 0, 0)); it.hasNext();)
        percents.append(it.next().captured(1).toInt());
    return percents;
}

// Waits, running the event loop, until the condition holds; False when it never did.
bool eventually(const std::function<bool()>& condition) { return QTest::qWaitFor(condition, 5000); }

class PulseVolume : public testing::Test {
protected:
    void SetUp() override
    {
        PARLORA_REQUIRE_DESKTOP_SERVICE("PARLORA_TEST_SINK"); // a PulseAudio server with a null sink
        sink = qEnvironmentVariable("PARLORA_TEST_SINK");
        // The sink is one for all: tests that change it run one at a time, also as separate processes.
        const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR", QDir::tempPath());
        sinkLock = std::make_unique<QLockFile>(runtime + QStringLiteral("/parlora-test-sink.lock"));
        ASSERT_TRUE(sinkLock->lock());
        ASSERT_EQ(pactl({QStringLiteral("get-default-sink")}).toStdString(), sink.toStdString())
            << "the test sink must be the default sink";
        savedVolume = pactl({QStringLiteral("get-sink-volume"), sink}).section(u'/', 1, 1).trimmed();
        savedMute = pactl({QStringLiteral("get-sink-mute"), sink}).endsWith(QStringLiteral("yes"));
        startService();
    }
    // A new layer, once it shows what the server holds.
    void startService()
    {
        service.reset(Platform::createPulseVolumeService());
        service->setChangeHandler([this] { ++changes; });
        const double level = channelPercents(sink).value(0, -1) / 100.0;
        ASSERT_TRUE(eventually([&] { return std::abs(service->volume() - level) < 0.01; })) << service->volume();
    }
    void TearDown() override
    {
        service.reset();
        if (!sink.isEmpty() && !savedVolume.isEmpty()) {
            pactl({QStringLiteral("set-sink-volume"), sink, savedVolume});
            pactl({QStringLiteral("set-sink-mute"), sink, savedMute ? QStringLiteral("1") : QStringLiteral("0")});
        }
    }

    QString sink, savedVolume;
    bool savedMute = false;
    int changes = 0;
    std::unique_ptr<QLockFile> sinkLock;
    std::unique_ptr<Platform::VolumeService> service;
};

TEST_F(PulseVolume, VolumeSetThroughTheLayerIsWhatTheServerReportsAndReadsBack)
{
    struct Case {
        double set;
        int percent;
        double readBack;
    } const cases[] = {
        {0.45, 45, 0.45}, {0.07, 7, 0.07}, {0.0, 0, 0.0}, {1.0, 100, 1.0}, {0.5, 50, 0.5},
        {1.5, 100, 1.0},  // above the slider's top: the top
        {-0.2, 0, 0.0},   // below 0: silence
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "set " << c.set);
        service->setVolume(c.set);
        EXPECT_NEAR(service->volume(), c.readBack, 1.0 / 65536) << "what was set reads back at once";
        EXPECT_TRUE(eventually([&] { return channelPercents(sink) == QList<int>{c.percent, c.percent}; }))
            << channelPercents(sink).size() << " channels, the first at " << channelPercents(sink).value(0);
        EXPECT_NEAR(service->volume(), c.readBack, 1.0 / 65536);
    }
}

TEST_F(PulseVolume, VolumeSetOnTheServerIsReadByTheLayer)
{
    for (const int percent : {45, 100, 0, 30, 150}) {
        const int before = changes;
        pactl({QStringLiteral("set-sink-volume"), sink, QStringLiteral("%1%").arg(percent)});
        EXPECT_TRUE(eventually([&] { return std::abs(service->volume() - percent / 100.0) <= 1.0 / 65536; }))
            << percent << "%: read " << service->volume();
        EXPECT_GT(changes, before) << "the change handler ran";
    }
    // Channels apart: the loudest one counts, as the desktop's own volume control shows it.
    pactl({QStringLiteral("set-sink-volume"), sink, QStringLiteral("20%"), QStringLiteral("60%")});
    EXPECT_TRUE(eventually([&] { return std::abs(service->volume() - 0.6) <= 1.0 / 65536; })) << service->volume();
}

TEST_F(PulseVolume, MuteSetThroughTheLayerIsWhatTheServerReportsAndReadsBack)
{
    for (const bool muted : {true, false, true, false}) {
        service->setMute(muted);
        EXPECT_EQ(service->mute(), muted);
        const QString expected = muted ? QStringLiteral("Mute: yes") : QStringLiteral("Mute: no");
        EXPECT_TRUE(eventually([&] { return pactl({QStringLiteral("get-sink-mute"), sink}) == expected; }));
    }
    pactl({QStringLiteral("set-sink-mute"), sink, QStringLiteral("1")});
    EXPECT_TRUE(eventually([&] { return service->mute(); }));
    EXPECT_NE(channelPercents(sink), QList<int>{}) << "muting leaves the volume";
}

// What the window shows it writes back at once; that must leave the server as it is.
TEST_F(PulseVolume, AWriteOfWhatTheLayerShowsChangesNothingAndANewVolumeKeepsTheChannelsBalance)
{
    struct Case {
        QStringList server; // each channel's volume, set elsewhere
        double shown;       // what the window shows and writes back
        double chosen;      // a new volume from the user
        QList<int> after;   // the channels then: the loudest at the new level, the rest in proportion
    } const cases[] = {
        {{QStringLiteral("150%"), QStringLiteral("150%")}, 1.0, 0.95, {95, 95}}, // boosted: shown at the top
        {{QStringLiteral("20%"), QStringLiteral("60%")}, 0.6, 0.9, {30, 90}},
        {{QStringLiteral("44.99%"), QStringLiteral("30%")}, 0.45, 0.15, {15, 10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.server.join(u' ').toStdString());
        pactl(QStringList{QStringLiteral("set-sink-volume"), sink} + c.server);
        const QList<int> before = channelPercents(sink);
        ASSERT_TRUE(eventually([&] { return std::lround(std::min(service->volume(), 1.0) * 100) == std::lround(c.shown * 100); }));
        service->setVolume(c.shown);
        service->setMute(service->mute());
        QTest::qWait(300);
        EXPECT_EQ(channelPercents(sink), before) << "the shown volume was written back";
        service->setVolume(c.chosen);
        EXPECT_TRUE(eventually([&] { return channelPercents(sink) == c.after; })) << channelPercents(sink).value(0)
                                                                                  << "% " << channelPercents(sink).value(1) << "%";
    }
}

// A window that opens before the layer has read the sink (or after a failed reading) shows 0, unmuted, and
// writes that back.
TEST_F(PulseVolume, NothingIsWrittenBeforeTheSinkHasBeenRead)
{
    pactl({QStringLiteral("set-sink-volume"), sink, QStringLiteral("45%")});
    pactl({QStringLiteral("set-sink-mute"), sink, QStringLiteral("1")});
    service.reset(Platform::createPulseVolumeService());
    service->setVolume(0.0);
    service->setMute(false);
    EXPECT_TRUE(eventually([&] { return service->mute(); }));
    EXPECT_NEAR(service->volume(), 0.45, 0.01);
    EXPECT_EQ(channelPercents(sink), (QList<int>{45, 45}));
    EXPECT_EQ(pactl({QStringLiteral("get-sink-mute"), sink}).toStdString(), "Mute: yes");
}

// No sound server needed: the layer must carry on without one.
TEST(PulseVolumeWithoutServer, ReadsZeroUnmutedChangesNothingAndSaysSoOnce)
{
    QTemporaryDir nowhere;
    const ScopedEnv server("PULSE_SERVER", "unix:" + nowhere.filePath(QStringLiteral("no-such-socket")).toLocal8Bit());

    testing::internal::CaptureStderr();
    QElapsedTimer timer;
    timer.start();
    {
        std::unique_ptr<Platform::VolumeService> service(Platform::createPulseVolumeService());
        for (int round = 0; round < 3; ++round) {
            EXPECT_EQ(service->volume(), 0.0);
            EXPECT_FALSE(service->mute());
            service->setVolume(0.5);
            service->setMute(true);
        }
        QTest::qWait(1500); // the first attempt fails, and the next ones stay quiet
    }
    const qint64 elapsed = timer.elapsed();
    const std::string err = testing::internal::GetCapturedStderr();

    EXPECT_LT(elapsed, 10000) << "no call may wait long for a server that is not there";
    const QStringList lines = QString::fromStdString(err).split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 1) << err;
    EXPECT_TRUE(lines.front().contains(QStringLiteral("no sound server"))) << err;
}

// A server that takes the connection and then says nothing, as a stopped or stalled one does.
TEST(PulseVolumeWithoutServer, ASilentServerHoldsUpNoCall)
{
    QTemporaryDir folder;
    QLocalServer silent;
    ASSERT_TRUE(silent.listen(folder.filePath(QStringLiteral("native"))));
    const ScopedEnv server("PULSE_SERVER", "unix:" + silent.fullServerName().toLocal8Bit());
    QElapsedTimer timer;
    timer.start();
    {
        std::unique_ptr<Platform::VolumeService> service(Platform::createPulseVolumeService());
        for (int press = 0; press < 10; ++press) {
            EXPECT_EQ(service->volume(), 0.0);
            EXPECT_FALSE(service->mute());
            service->setVolume(press / 10.0);
            service->setMute(press % 2 == 0);
        }
    }
    EXPECT_LT(timer.elapsed(), 500) << "ms for start-up, ten reads and writes of each kind, and closing";
}

} // namespace
