#pragma once
#include "Async.h"

// SIGTERM, SIGHUP and SIGINT end the program as Quit does: the event loop ends and what lives until quit is
// released (speech stops), then the process ends by that signal, as whoever sent it expects. A signal that
// was ignored when the program started (nohup) stays ignored. A second signal, or a program still busy a few
// seconds after the first, ends it by the signal at once. One instance, made once the QApplication exists.
class QuitOnSignals {
public:
    QuitOnSignals();
    ~QuitOnSignals();
    QuitOnSignals(const QuitOnSignals&) = delete;
    QuitOnSignals& operator=(const QuitOnSignals&) = delete;

    // Stops listening and gives the signals their earlier handling back; the signal that ended the run, or 0.
    int finish();
    // Ends the process by the signal's default action.
    [[noreturn]] static void endBy(int signal);

private:
    void watch();
    bool m_finished = false;
    Async::Worker m_watcher; // woken only to stop
};
