#include "Services.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <unordered_map>

namespace Platform {
namespace {

class MonotonicClock : public ClockService {
public:
    MonotonicClock() { m_elapsed.start(); }
    ~MonotonicClock() override
    {
        for (auto& [key, timer] : m_timers)
            delete timer.data();
    }
    qint64 milliseconds() override { return m_elapsed.elapsed(); }
    void startTimer(const void* key, std::chrono::milliseconds delay, std::function<void()> due) override
    {
        QPointer<QTimer>& timer = m_timers[key];
        if (!timer) {
            // Owned by the application as well, so a timer still waiting at the end goes with the event loop.
            timer = new QTimer(QCoreApplication::instance());
            timer->setSingleShot(true);
        }
        timer->disconnect();
        QObject::connect(timer, &QTimer::timeout, std::move(due));
        timer->start(delay);
    }

private:
    QElapsedTimer m_elapsed;
    std::unordered_map<const void*, QPointer<QTimer>> m_timers;
};

} // namespace

ClockService* createMonotonicClockService() { return new MonotonicClock; }

} // namespace Platform
