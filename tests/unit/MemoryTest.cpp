// Large blocks stay in the heap between activations, and what they leave behind goes back to the system once
// activations stop.
#include "Memory.h"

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

struct CountingRelease {
    CountingRelease() { Memory::setReleaseForTesting([this] { ++count; }); }
    ~CountingRelease() { Memory::setReleaseForTesting({}); }
    int count = 0;
};

} // namespace

TEST(Memory, ReleaseWaitsForTheLastCallAndRunsOnce)
{
    CountingRelease release;
    for (int i = 0; i < 4; ++i) {
        Memory::releaseWhenIdle(std::chrono::milliseconds(150));
        QTest::qWait(50);
    }
    EXPECT_EQ(release.count, 0) << "each call starts the wait again";
    EXPECT_TRUE(QTest::qWaitFor([&] { return release.count > 0; }, 5000));
    QTest::qWait(300);
    EXPECT_EQ(release.count, 1);
}

#if !defined(PARLORA_OWN_ALLOCATOR)
TEST(Memory, ALargeFreedBlockStaysUntilReleased)
{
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
