#include "Services.h"
#include "Application.h"

#include <QFile>
#include <QProcess>
#include <cerrno>
#include <csignal>
#include <thread>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace Platform {
namespace {

// Links and files go to the desktop's own opener, xdg-open.
class XdgOpener : public OpenerService {
public:
    int open(const QString& target) override
    {
        const QByteArray program = QByteArrayLiteral("xdg-open");
        const QByteArray path = QFile::encodeName(target);
        char* argv[] = {const_cast<char*>(program.constData()), const_cast<char*>(path.constData()), nullptr};
        // The opener and what it starts get the signals as a fresh process has them (this one ignores SIGPIPE).
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t defaults, none;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        sigemptyset(&none);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
        pid_t pid = 0;
        const int spawned = posix_spawnp(&pid, program.constData(), nullptr, &attributes, argv, environ);
        posix_spawnattr_destroy(&attributes);
        if (spawned != 0)
            return kNotStarted;
        // xdg-open returns once the handler is started. The window goes on painting meanwhile; an opener still
        // at work after the wait (some run the handler in the foreground) counts as started and is left running.
        const qint64 started = Platform::clock().milliseconds();
        while (Platform::clock().milliseconds() - started < kWaitMs) {
            int status = 0;
            const pid_t ended = waitpid(pid, &status, WNOHANG);
            if (ended == pid)
                return WIFEXITED(status) ? WEXITSTATUS(status) : kEndedAbnormally;
            if (ended < 0 && errno != EINTR)
                return 0; // reaped elsewhere: its word is lost, but it was started
            BackgroundTask();
        }
        // Reaped whenever it ends, so it leaves no zombie behind.
        std::thread([pid] {
            while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        }).detach();
        return 0;
    }
    void show(const QString& url) override { QProcess::startDetached(QStringLiteral("xdg-open"), {url}); }

private:
    static constexpr int kNotStarted = 127; // the shell's code for a command it cannot run
    static constexpr int kEndedAbnormally = 128;
    static constexpr qint64 kWaitMs = 10000;
};

} // namespace

OpenerService* createXdgOpenerService() { return new XdgOpener; }

} // namespace Platform
