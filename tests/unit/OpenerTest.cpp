// The desktop's opener as the program starts it: a real process (a stand-in xdg-open first in PATH).
#include "Recorders.h"
#include "ScopedEnv.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <csignal>
#include <sys/types.h>

namespace {

class PaintCounter : public QWidget {
public:
    int paints = 0;

protected:
    void paintEvent(QPaintEvent*) override { ++paints; }
};

// True while the process runs (a zombie has ended).
bool Running(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.readAll();
    const qsizetype close = line.lastIndexOf(')');
    return close > 0 && line.mid(close + 2, 1) != "Z";
}

class OpenerTest : public ServicesFixture {
protected:
    void SetUp() override
    {
        ServicesFixture::SetUp();
        ASSERT_TRUE(bin.isValid());
        path.emplace("PATH", QFile::encodeName(bin.path())); // the machine's own xdg-open stays out
        use<Platform::OpenerService>(nullptr); // the real back end
    }

    // An xdg-open that notes its process id, then runs `body`.
    void installOpener(const QByteArray& body)
    {
        QFile script(bin.filePath(QStringLiteral("xdg-open")));
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\necho $$ > '" + QFile::encodeName(bin.filePath(QStringLiteral("pid"))) + "'\n" + body + "\n");
        script.close();
        script.setPermissions(script.permissions() | QFileDevice::ExeOwner);
    }
    qint64 openerPid() const
    {
        QFile file(bin.filePath(QStringLiteral("pid")));
        return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toLongLong() : 0;
    }

    QTemporaryDir bin;
    std::optional<ScopedEnv> path;
};

TEST_F(OpenerTest, TheOpenersWordIsTheResultAndAWaitingOneIsLeftRunning)
{
    struct Case {
        const char* name;
        const char* body; // nullptr: no xdg-open at all
        int result;
        bool leftRunning;
    };
    const Case cases[] = {
        {"opener that starts the handler", "exit 0", 0, false},
        {"opener that finds no handler", "exit 4", 4, false},
        {"no opener installed", nullptr, 127, false},
        // The generic xdg-open of a minimal desktop runs the handler in the foreground.
        {"handler in the foreground", "exec /bin/sleep 15", 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(bin.filePath(QStringLiteral("xdg-open")));
        QFile::remove(bin.filePath(QStringLiteral("pid")));
        if (c.body)
            installOpener(c.body);

        PaintCounter window;
        window.resize(100, 100);
        window.show();
        QTimer repaint;
        QObject::connect(&repaint, &QTimer::timeout, &window, [&window] { window.update(); });
        repaint.start(50);
        const int paintsBefore = window.paints;
        // Time stands still until the window has painted a few times during the wait, then the whole wait
        // passes at once: an opener still at work by then is past it.
        clock->whileWaiting = [&] {
            if (c.leftRunning && window.paints - paintsBefore > 5 && openerPid() > 0)
                clock->now += 10000;
        };

        EXPECT_EQ(Platform::opener().open(QStringLiteral("/tmp/install.exe")), c.result);

        clock->whileWaiting = nullptr;
        const qint64 pid = openerPid();
        if (c.leftRunning) {
            ASSERT_GT(pid, 0);
            EXPECT_TRUE(Running(pid)) << "an opener still at work is never killed, and the window kept painting";
            ::kill(pid_t(pid), SIGTERM);
        }
    }
}

} // namespace
