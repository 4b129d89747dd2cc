#include "Memory.h"
#include "Services.h"

#include <QCoreApplication>
#include <QTimer>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace Memory {

void keepLargeBlocksInHeap()
{
#if defined(__GLIBC__)
    // The most the C library's own adaptive thresholds would ever reach.
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
#endif
}

void releaseWhenIdle(std::chrono::milliseconds delay)
{
    auto* app = QCoreApplication::instance();
    if (!app)
        return;
    // One timer for the whole application, owned by it so it goes when the application does.
    static QTimer* timer = nullptr;
    if (!timer) {
        timer = new QTimer(app);
        timer->setSingleShot(true);
        QObject::connect(timer, &QTimer::timeout, [] { Platform::heap().release(); });
        QObject::connect(timer, &QObject::destroyed, [] { timer = nullptr; });
    }
    timer->start(delay);
}

} // namespace Memory

