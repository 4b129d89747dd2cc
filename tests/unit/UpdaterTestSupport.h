#pragma once
// The application's exit request, as tests of the update window see it.
#include <QCoreApplication>
#include <QTimer>

// Runs the event loop until the application is asked to exit (Quit) or the time is up, and returns the
// exit code asked for, or -1 for none. Quit's exit, once it has run, keeps every later event loop from
// starting until the application's own loop has run; running that loop here clears it again.
inline int RunUntilExit(int timeoutMs)
{
    QTimer timeUp;
    timeUp.setSingleShot(true);
    QObject::connect(&timeUp, &QTimer::timeout, [] { QCoreApplication::exit(-1); });
    timeUp.start(timeoutMs);
    return QCoreApplication::exec();
}
