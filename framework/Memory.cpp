#include "Memory.h"
#include "Services.h"

#include <QCoreApplication>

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
    if (!QCoreApplication::instance())
        return;
    // One timer for the whole application: each call starts its wait again.
    static const char timer = 0;
    Platform::clock().startTimer(&timer, delay, [] { Platform::heap().release(); });
}

} // namespace Memory

