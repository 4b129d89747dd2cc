/*
 * Turns SIGTERM, SIGHUP and SIGINT into an orderly quit. The handler only writes the signal's
 * number as one byte to a non-blocking pipe. The watcher thread waits on that pipe and its own
 * wake descriptor, posts Quit to the event loop, then gives the program kGraceMs before ending it
 * by the signal. finish undoes the setup: it stops the watcher, puts back the earlier handlers and
 * closes the pipe.
 */
#include "QuitOnSignals.h"
#include "Application.h"
#include "Async.h"
#include "Report.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <iterator>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

constexpr int kQuitSignals[] = {SIGTERM, SIGHUP, SIGINT};
constexpr int kGraceMs = 5000; // how long a signalled program may take to end cleanly

int g_signalPipe[2] = {-1, -1};
volatile sig_atomic_t g_received = 0;
struct sigaction g_previous[std::size(kQuitSignals)];
// Only signals installed here are restored by finish; ignored ones are never touched.
bool g_handled[std::size(kQuitSignals)] = {};

extern "C" void onQuitSignal(int signal)
{
    const int savedErrno = errno;
    // The first signal's quit is still pending, so this one ends the process without waiting.
    if (g_received != 0)
        QuitOnSignals::endBy(signal); // asked twice: no more waiting
    g_received = signal;
    // The number travels as one byte: SIGTERM, 15, comes back as byte 15 and Quit(143).
    const unsigned char byte = static_cast<unsigned char>(signal);
    (void)!::write(g_signalPipe[1], &byte, 1);
    errno = savedErrno;
}

} // namespace

QuitOnSignals::QuitOnSignals()
{
    if (!m_watcher.ready() || ::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        Report::say("signals", std::string("left to their default handling: ") + std::strerror(errno));
        return;
    }
    struct sigaction action {};
    action.sa_handler = onQuitSignal;
    action.sa_flags = SA_RESTART;
    // The handler blocks all three signals while it runs, so two handlers never interleave.
    sigemptyset(&action.sa_mask);
    for (const int signal : kQuitSignals)
        sigaddset(&action.sa_mask, signal);
    for (size_t i = 0; i < std::size(kQuitSignals); ++i) {
        struct sigaction previous {};
        // Only queries the current action, so a signal ignored at start (nohup) keeps being
        // ignored.
        sigaction(kQuitSignals[i], nullptr, &previous);
        if (previous.sa_handler == SIG_IGN)
            continue;
        g_handled[i] = sigaction(kQuitSignals[i], &action, &g_previous[i]) == 0;
    }
    m_watcher.start([this] { watch(); });
}

QuitOnSignals::~QuitOnSignals() { finish(); }

void QuitOnSignals::watch()
{
    pollfd fds[2] = {{g_signalPipe[0], POLLIN, 0}, {m_watcher.wakeDescriptor(), POLLIN, 0}};
    while (::poll(fds, 2, -1) < 0 && errno == EINTR) {
    }
    // A wake means finish is stopping the watcher, not that a signal came.
    if (fds[1].revents)
        return;
    unsigned char byte = 0;
    (void)!::read(g_signalPipe[0], &byte, 1);
    const int signal = byte;
    Async::postToUi([signal] { Quit(128 + signal); });
    // The event loop may be held up (a call that does not return): the signal still ends the process.
    pollfd stop{m_watcher.wakeDescriptor(), POLLIN, 0};
    int ready;
    while ((ready = ::poll(&stop, 1, kGraceMs)) < 0 && errno == EINTR) {
    }
    // finish woke the watcher within the grace period, so the quit went ahead and nothing is
    // forced.
    if (ready > 0)
        return;
    Report::say("signals", "still busy " + std::to_string(kGraceMs / 1000) + " s after signal " + std::to_string(signal)
                               + "; ending now");
    endBy(signal);
}

int QuitOnSignals::finish()
{
    if (m_finished)
        return g_received;
    m_finished = true;
    // Stopped first because the watcher still polls the pipe's read end, which is closed below.
    m_watcher.stop();
    for (size_t i = 0; i < std::size(kQuitSignals); ++i)
        if (g_handled[i])
            sigaction(kQuitSignals[i], &g_previous[i], nullptr);
    for (int* fd : {&g_signalPipe[0], &g_signalPipe[1]})
        if (*fd >= 0) {
            ::close(*fd);
            *fd = -1;
        }
    return g_received;
}

void QuitOnSignals::endBy(int signal)
{
    // Async-signal-safe throughout: it also runs inside the handler.
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    sigemptyset(&standard.sa_mask);
    sigaction(signal, &standard, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    // The handler runs with these signals blocked; without unblocking, the kill below would stay
    // pending.
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    ::kill(::getpid(), signal);
    _exit(128 + signal); // not reached: the signal's action ends the process
}
