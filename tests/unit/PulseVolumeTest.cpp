// The system volume layer against a real PulseAudio server: what it sets, the server reports, and what the
// server holds, it reads. The server and its sink come from the test runner (PULSE_SERVER, PARLORA_TEST_SINK).
#include "Services.h"

#include <QDir>
#include <QElapsedTimer>
#include <QLockFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>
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

class PulseVolume : public testing::Test {
protected:
    void SetUp() override
    {
        sink = qEnvironmentVariable("PARLORA_TEST_SINK");
        if (sink.isEmpty())
            GTEST_SKIP() << "PARLORA_TEST_SINK is not set: run under the test-services runner for a PulseAudio server";
        // The sink is one for all: tests that change it run one at a time, also as separate processes.
        const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR", QDir::tempPath());
        sinkLock = std::make_unique<QLockFile>(runtime + QStringLiteral("/parlora-test-sink.lock"));
        ASSERT_TRUE(sinkLock->lock());
        ASSERT_EQ(pactl({QStringLiteral("get-default-sink")}).toStdString(), sink.toStdString())
            << "the test sink must be the default sink";
        savedVolume = pactl({QStringLiteral("get-sink-volume"), sink}).section(u'/', 1, 1).trimmed();
        savedMute = pactl({QStringLiteral("get-sink-mute"), sink}).endsWith(QStringLiteral("yes"));
        service.reset(Platform::createPulseVolumeService());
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
        const QList<int> percents = channelPercents(sink);
        ASSERT_FALSE(percents.isEmpty());
        for (const int p : percents)
            EXPECT_EQ(p, c.percent) << "every channel alike";
        EXPECT_NEAR(service->volume(), c.readBack, 1.0 / 65536);
    }
}

TEST_F(PulseVolume, VolumeSetOnTheServerIsReadByTheLayer)
{
    for (const int percent : {45, 100, 0, 30}) {
        pactl({QStringLiteral("set-sink-volume"), sink, QStringLiteral("%1%").arg(percent)});
        EXPECT_NEAR(service->volume(), percent / 100.0, 1.0 / 65536) << percent << "%";
    }
    // Channels apart: the loudest one counts, as the desktop's own volume control shows it.
    pactl({QStringLiteral("set-sink-volume"), sink, QStringLiteral("20%"), QStringLiteral("60%")});
    EXPECT_NEAR(service->volume(), 0.6, 1.0 / 65536);
}

TEST_F(PulseVolume, MuteSetThroughTheLayerIsWhatTheServerReportsAndReadsBack)
{
    for (const bool muted : {true, false, true, false}) {
        service->setMute(muted);
        EXPECT_EQ(pactl({QStringLiteral("get-sink-mute"), sink}).toStdString(), muted ? "Mute: yes" : "Mute: no");
        EXPECT_EQ(service->mute(), muted);
    }
    pactl({QStringLiteral("set-sink-mute"), sink, QStringLiteral("1")});
    EXPECT_TRUE(service->mute());
    EXPECT_NE(channelPercents(sink), QList<int>{}) << "muting leaves the volume";
}

// No sound server needed: the layer must carry on without one.
TEST(PulseVolumeWithoutServer, ReadsZeroUnmutedChangesNothingAndSaysSoOnce)
{
    QTemporaryDir nowhere;
    const QByteArray saved = qgetenv("PULSE_SERVER");
    const bool hadServer = qEnvironmentVariableIsSet("PULSE_SERVER");
    qputenv("PULSE_SERVER", "unix:" + nowhere.filePath(QStringLiteral("no-such-socket")).toLocal8Bit());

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
    }
    const qint64 elapsed = timer.elapsed();
    const std::string err = testing::internal::GetCapturedStderr();
    if (hadServer)
        qputenv("PULSE_SERVER", saved);
    else
        qunsetenv("PULSE_SERVER");

    EXPECT_LT(elapsed, 10000) << "no call may wait long for a server that is not there";
    const QStringList lines = QString::fromStdString(err).split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 1) << err;
    EXPECT_TRUE(lines.front().contains(QStringLiteral("no sound server"))) << err;
}

} // namespace
