// Large blocks stay in the heap between activations, and what they leave behind goes back to the system once
// activations stop.
#include "Memory.h"
#include "Recorders.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTest>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#if defined(__SANITIZE_ADDRESS__)
#define PARLORA_OWN_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PARLORA_OWN_ALLOCATOR 1
#endif
#endif

namespace {

qint64 residentBytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return -1;
    return statm.readAll().split(' ').value(1).toLongLong() * 4096;
}

using MemoryRelease = ServicesFixture;

} // namespace

TEST_F(MemoryRelease, WaitsForTheLastCallAndRunsOnce)
{
    const auto delay = std::chrono::milliseconds(1000);
    Memory::releaseWhenIdle(delay);
    clock->advance(300);
    Memory::releaseWhenIdle(delay);
    clock->advance(999);
    EXPECT_EQ(heap->releases, 0) << "the second call did not start the wait again";
    clock->advance(1);
    EXPECT_EQ(heap->releases, 1);
    clock->advance(60000);
    EXPECT_EQ(heap->releases, 1);
}

// The same on the desktop's own clock, whose timers the event loop runs.
TEST_F(MemoryRelease, OnTheDesktopsClockTheEventLoopReleasesOnceAfterTheLastCall)
{
    use<Platform::ClockService>(nullptr);
    QElapsedTimer clock;
    clock.start();
    qint64 lastAt = -1;
    heap->onRelease = [&] { lastAt = clock.elapsed(); };
    const auto delay = std::chrono::milliseconds(400);
    Memory::releaseWhenIdle(delay);
    QTest::qWait(100);
    const qint64 secondCallAt = clock.elapsed();
    Memory::releaseWhenIdle(delay);

    EXPECT_TRUE(QTest::qWaitFor([&] { return heap->releases > 0; }, 10000));
    // Timers may fire a little early (5%), never a whole wait before the second call's.
    EXPECT_GE(lastAt - secondCallAt, 360) << "the second call did not start the wait again";
    QTest::qWait(500);
    EXPECT_EQ(heap->releases, 1);
}

#if !defined(PARLORA_OWN_ALLOCATOR)
TEST(Memory, ALargeFreedBlockStaysUntilReleased)
{
    Platform::setHeap(nullptr); // the C library's own release (this test has no fixture: nothing else installed)
    Memory::keepLargeBlocksInHeap();
    constexpr size_t kSize = 24 * 1024 * 1024;
    char* block = static_cast<char*>(std::malloc(kSize));
    ASSERT_NE(block, nullptr);
    std::memset(block, 1, kSize);
    asm volatile("" : : "r"(block) : "memory"); // the block must really be taken and written
    // Taken after the block and too large for any free space below it, so it keeps the block off the top of
    // the heap, where a free would hand it back at once.
    void* guard = std::malloc(4 * 1024 * 1024);
    asm volatile("" : : "r"(guard) : "memory");
    const qint64 inUse = residentBytes();
    std::free(block);
    EXPECT_GT(residentBytes(), inUse - qint64(kSize / 2)) << "the freed block went back to the system at once";

    Memory::releaseWhenIdle(std::chrono::milliseconds(0));
    EXPECT_TRUE(QTest::qWaitFor([&] { return residentBytes() < inUse - qint64(kSize / 2); }, 5000));
    std::free(guard);
}
#endif
