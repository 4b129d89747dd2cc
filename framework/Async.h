#pragma once
// The program's ways of waiting, one of each: every piece of code that runs off the user-interface thread, or
// waits on something slow without holding the windows, goes through one of these. They are a tool of the layer
// (the back ends in desktop/, the installer's writer), not a back end: nothing here touches the desktop.
//
//   1. postToUi:   a call handed to the user-interface thread, run by its event loop after what it does now.
//   2. Worker:     a long-lived thread that sleeps in poll() on its own descriptors and on a wake descriptor;
//                  stop() wakes it wherever it waits and joins it.
//   3. OffUiJob:   one call on a thread of its own whose end is handed to the user-interface thread through 1;
//                  the caller either goes on (the end comes later) or waits for it with the windows painting
//                  (the synchronous reads: paste). A writer that needs no end joins it instead.
//   4. Child:      a program started with no signal blocked and SIGPIPE (or every signal) at its default
//                  action, its exit code read without waiting, and reaped when it ends however long it runs:
//                  no zombie.
//
// The program's threads, and what each may touch:
//   - the user-interface thread: the event loop, every QObject and window, the program's own model and the
//     Platform registry. It alone runs program handlers; the other threads reach it only through 1.
//   - the speech worker (2, desktop/SpeechDispatcher.cpp): its socket to speech-dispatcher and its own state; it takes
//     requests from a queue under the back end's lock, as shared copies of the texts.
//   - libpulse's thread (desktop/PulseVolume.cpp, libpulse's threaded main loop: its own, not one of these shapes): the
//     sound server's context, under the loop's lock; what the window shows changes on the user-interface
//     thread only, through 1.
//   - a clipboard reader (3, desktop/OwnerClipboard.*; one read at a time): the back end's own connection to the
//     owner (the X11 reader's, the Wayland offer); its answer goes to the user-interface thread.
//   - the X11 focus watch (2, desktop/X11FocusWatch.cpp): its own X connection and the watch's state under its lock;
//     a return of the focus goes to the user-interface thread.
//   - the signal watch (2, desktop/QuitOnSignals.cpp): the signal pipe; it asks the user-interface thread to quit and
//     ends the process itself if that thread is still busy a grace period later.
//   - the installer writer (3, joined; FolderItem.cpp's StagedBinaryFile): the file's descriptor, the bytes it
//     writes (a shared copy) and its own result, read only once it is joined.
//   - a child's reaper (4): waits for that one child and touches nothing else.
//   Other threads of Qt and of the libraries (Qt's Wayland event reading, GIO's) are theirs: none of the
//   program's code runs on them.
#include <QObject>
#include <QString>
#include <QByteArrayList>

#include <atomic>
#include <functional>
#include <optional>
#include <thread>

#include <sys/types.h>

namespace Async {

// 1. Runs `call` on the user-interface thread (the thread of `receiver`) once its event loop comes to it;
// never once `receiver` is gone. Callable from any thread.
void postToUi(QObject* receiver, std::function<void()> call);
// The same, for the application object: dropped when there is none.
void postToUi(std::function<void()> call);

// 2. A long-lived thread with a wake descriptor. The thread's body polls wakeDescriptor() (POLLIN) along with
// its own descriptors; wake() makes it readable until drained. A body that drains checks stopping() before it
// waits again: the stop's wake may have been among those drained. One that never drains sees the stop in every
// later wait.
class Worker {
public:
    Worker();
    ~Worker(); // stop()
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    // Whether the wake descriptor could be made; start() fails without it.
    bool ready() const { return m_wake >= 0; }
    // Runs `body` on the thread; false when there is no wake descriptor. Once only.
    bool start(std::function<void()> body);
    bool running() const { return m_thread.joinable(); }

    int wakeDescriptor() const { return m_wake; }
    void wake();  // any thread
    void drain(); // the worker: takes the wakes seen so far
    bool stopping() const { return m_stopping; }
    // Wakes the worker and waits for its body to return. From the thread that started it.
    void stop();

private:
    int m_wake = -1;
    std::atomic<bool> m_stopping{false};
    std::thread m_thread;
};

// 3. One call at a time on a thread of its own. The call returns what is to be done with its result on the
// user-interface thread (or nothing); that is posted there (1), and the job is no longer busy once it has run.
class OffUiJob {
public:
    OffUiJob() = default;
    ~OffUiJob(); // joins: the owner makes the call return first
    OffUiJob(const OffUiJob&) = delete;
    OffUiJob& operator=(const OffUiJob&) = delete;

    // Started, and its end not yet run on the user-interface thread.
    bool busy() const { return m_busy; }
    // Starts `call` (the previous one's thread, which has returned, is joined first).
    void start(std::function<std::function<void()>()> call);
    // Waits for the end with the windows painting: a nested event loop, in which program handlers wait in the
    // dispatcher (the caller is one). True once the end has run. False when the loop was ended from outside
    // first (the application quits): `stop` then makes the call return, it is joined and its end runs at once.
    bool wait(const std::function<void()>& stop);
    // Waits for the call to return on this thread, painting nothing: for a call that never waits on another
    // program (a write to a file). Its end, if any, is dropped.
    void join();

private:
    QObject m_receiver; // where the end arrives
    std::thread m_thread;
    bool m_busy = false;
    std::function<void()> m_quitWait; // set while wait() runs
};

// 4. A child process. Started with no signal blocked; SIGPIPE (which this program ignores) or, for
// EverySignal, every signal at its default action. The object's end leaves a child still running to a reaper.
class Child {
public:
    enum class Signals {
        AsInherited, // a signal ignored when this program started (nohup) stays ignored for the child
        EverySignal, // a service whose start-up waits on signals of its own
    };
    static constexpr int kEndedAbnormally = 128; // the exit code of a child a signal ended

    // Starts argv[0], looked up in PATH, with this program's environment; `quiet`: stdout and stderr to /dev/null.
    Child(const QByteArrayList& argv, Signals handling, bool quiet = false);
    ~Child(); // a child still running is reaped once it ends, by a thread of its own
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool started() const { return m_pid > 0; }
    pid_t pid() const { return m_pid; }
    // The exit code once it has ended (kEndedAbnormally for a signal); nothing while it runs or when it never
    // started. A child reaped by someone else counts as ended with 0: its word is lost, but it ran.
    std::optional<int> ended();

private:
    pid_t m_pid = -1;
    std::optional<int> m_exit;
};

} // namespace Async
