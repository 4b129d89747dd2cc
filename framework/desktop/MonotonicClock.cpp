#include "Services.h"

#include <QElapsedTimer>

namespace Platform {
namespace {

class MonotonicClock : public ClockService {
public:
    MonotonicClock() { m_timer.start(); }
    qint64 milliseconds() override { return m_timer.elapsed(); }

private:
    QElapsedTimer m_timer;
};

} // namespace

ClockService* createMonotonicClockService() { return new MonotonicClock; }

} // namespace Platform
