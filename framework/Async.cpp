/*
 * Work is moved off the user-interface thread in four ways, in order of the numbered sections.
 * Calls are queued to the event loop. A poll-based worker is woken through an eventfd counter. A
 * one-call job hands its end back through the queue, and a caller may wait for that end in a
 * nested loop. A child process is spawned, checked without blocking and reaped by a detached
 * thread.
 */
#include "Async.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>

#include <cerrno>
#include <csignal>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

// The environment handed to posix_spawnp, so the child inherits this program's variables.
extern char** environ;

namespace Async {

void postToUi(QObject* receiver, std::function<void()> call)
{
    // A null receiver drops the call. A queued call runs later on the receiver's thread, and Qt
    // discards it if the receiver is destroyed first.
    if (receiver)
        QMetaObject::invokeMethod(receiver, std::move(call), Qt::QueuedConnection);
}

void postToUi(std::function<void()> call) { postToUi(QCoreApplication::instance(), std::move(call)); }

// ---- 2 ----

Worker::Worker() : m_wake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

Worker::~Worker()
{
    stop();
    if (m_wake >= 0)
        ::close(m_wake);
}

bool Worker::start(std::function<void()> body)
{
    if (m_wake < 0 || m_thread.joinable())
        return false;
    m_thread = std::thread(std::move(body));
    return true;
}

void Worker::wake()
{
    // eventfd adds the written value to its counter, so several wakes before a drain add up to one
    // readable count.
    const uint64_t one = 1;
    (void)!::write(m_wake, &one, sizeof one);
}

void Worker::drain()
{
    // The read returns the counter and resets it to zero, so one drain takes every pending wake.
    // Being nonblocking, it returns at once when none is pending.
    uint64_t count;
    (void)!::read(m_wake, &count, sizeof count);
}

void Worker::stop()
{
    // The flag is set before the joinable check and before the wake, so a body that wakes, or
    // starts late, already sees it.
    m_stopping = true;
    if (!m_thread.joinable())
        return;
    wake();
    m_thread.join();
}

// ---- 3 ----

OffUiJob::~OffUiJob()
{
    if (m_thread.joinable())
        m_thread.join();
}

void OffUiJob::start(std::function<std::function<void()>()> call)
{
    // This blocks until the previous thread returns. That thread has already posted its end, or is
    // about to.
    if (m_thread.joinable())
        m_thread.join();
    m_busy = true;
    m_thread = std::thread([this, call = std::move(call)] {
        std::function<void()> end = call();
        // The end is queued to m_receiver, so it runs on the user-interface thread. busy() stays
        // true until then.
        postToUi(&m_receiver, [this, end = std::move(end)] {
            m_busy = false;
            // The copy is taken before end runs, so an end that itself waits cannot change which
            // loop this quits.
            const std::function<void()> quitWait = m_quitWait;
            if (end)
                end();
            if (quitWait)
                quitWait();
        });
    });
}

bool OffUiJob::wait(const std::function<void()>& stop)
{
    if (!m_busy)
        return true;
    QEventLoop loop;
    m_quitWait = [&loop] { loop.quit(); };
    loop.exec();
    m_quitWait = nullptr;
    // Still busy means the nested loop was ended by something other than quitWait, such as Quit.
    if (!m_busy)
        return true;
    // The loop was ended from outside (the application quits).
    stop();
    if (m_thread.joinable())
        m_thread.join();
    // This delivers the end already queued for m_receiver, so it runs before wait returns false.
    QCoreApplication::sendPostedEvents(&m_receiver);
    return false;
}

void OffUiJob::join()
{
    if (m_thread.joinable())
        m_thread.join();
    // This discards the queued end, so it never runs.
    QCoreApplication::removePostedEvents(&m_receiver);
    m_busy = false;
}

// ---- 4 ----

Child::Child(const QByteArrayList& argv, Signals handling, bool quiet)
{
    if (argv.isEmpty())
        return;
    std::vector<char*> args;
    for (const QByteArray& arg : argv)
        args.push_back(const_cast<char*>(arg.constData()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (quiet) {
        // In the child, file descriptors 1 and 2 are reopened on /dev/null.
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults, none;
    sigemptyset(&none);
    // The signal mask is set empty, so nothing is blocked. The signals in defaults are reset to
    // their default action.
    if (handling == Signals::EverySignal) {
        sigfillset(&defaults);
    } else {
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
    }
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    // On failure m_pid stays -1, and started() is false.
    if (posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), environ) == 0)
        m_pid = pid;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
}

Child::~Child()
{
    if (!started() || ended())
        return;
    // A detached thread blocks in waitpid until the child ends, retrying on EINTR, so the child
    // never stays a zombie.
    std::thread([pid = m_pid] {
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

std::optional<int> Child::ended()
{
    if (m_exit || !started())
        return m_exit;
    int status = 0;
    pid_t reaped;
    while ((reaped = waitpid(m_pid, &status, WNOHANG)) < 0 && errno == EINTR) {
    }
    if (reaped == 0)
        return std::nullopt;
    // waitpid returns -1 when the child is no longer this process's to reap, and that case counts
    // as 0. A child killed by a signal gives 128.
    m_exit = reaped == m_pid ? (WIFEXITED(status) ? WEXITSTATUS(status) : kEndedAbnormally) : 0;
    return m_exit;
}

} // namespace Async
