// The platform's base facilities: re-entrant lock, tick count and its test
// seam, code-page settings, last-error state and texts, CRT-style rand.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

#include "platform/CodePages.h"
#include "platform/CrtRand.h"
#include "platform/LastError.h"
#include "platform/Lock.h"
#include "platform/Tick.h"

// Checks the platform calls through state that outlives a single call, so the clock, code-page and
// last-error tests put back what they change before they end. Helper threads are used where the
// answer depends on the calling thread: who holds the lock, which error code is seen and where the
// random sequence starts.
TEST(LockThreads, RecursiveLockIsHeldUntilLastLeave) {
    plat::RecursiveLock lock;
    lock.enter();
    EXPECT_TRUE(lock.tryEnter());  // the holder may take it again
    std::atomic<int> otherGot{-1};
    // The attempt needs a thread of its own, because the holder would be let in again; the join
    // makes otherGot final before it is read.
    auto probe = [&] {
        std::thread t([&] {
            bool got = lock.tryEnter();
            if (got) lock.leave();
            otherGot = got ? 1 : 0;
        });
        t.join();
    };
    probe();
    EXPECT_EQ(otherGot.load(), 0);
    // enter and tryEnter took the lock twice, so this first leave still keeps other threads out.
    lock.leave();
    probe();
    EXPECT_EQ(otherGot.load(), 0);
    lock.leave();
    probe();
    EXPECT_EQ(otherGot.load(), 1);
}

TEST(Tick, FakeClockOffsetAndWrap) {
    plat::setFakeTick(0xFFFFFF00u);
    EXPECT_EQ(plat::tickCount(), 0xFFFFFF00u);
    // 0xFFFFFF00 + 0x200 is 0x100000100, whose low 32 bits are 0x100.
    plat::advanceFakeTick(0x200);
    EXPECT_EQ(plat::tickCount(), 0x100u);  // wrapped modulo 2^32
    plat::sleepMs(250);                    // a fake clock advances instead of sleeping
    EXPECT_EQ(plat::tickCount(), 0x100u + 250);
    plat::clearFakeTick();

    uint32_t a = plat::tickCount();
    plat::setTickOffset(1000000);
    uint32_t b = plat::tickCount();
    plat::setTickOffset(0);
    // Unsigned subtraction gives the right distance even if the count wraps between the two
    // readings.
    EXPECT_GE(b - a, 1000000u);
    EXPECT_LT(b - a, 1000000u + 5000);

    uint32_t before = plat::tickCount();
    plat::sleepMs(20);
    EXPECT_GE(plat::tickCount() - before, 19u);
}

TEST(CodePages, DefaultsAndSetters) {
    EXPECT_EQ(plat::ansiCodePage(), 65001u);
    EXPECT_EQ(plat::oemCodePage(), 437u);
    plat::setAnsiCodePage(1252);
    plat::setOemCodePage(850);
    EXPECT_EQ(plat::ansiCodePage(), 1252u);
    EXPECT_EQ(plat::oemCodePage(), 850u);
    plat::setAnsiCodePage(65001);
    plat::setOemCodePage(437);
}

TEST(LastError, PerThreadStateAndTexts) {
    plat::setLastError(87);
    // The preset 99 shows that the 0 checked below was really stored by the thread.
    std::atomic<uint32_t> inThread{99};
    std::thread t([&] { inThread = plat::lastError(); });
    t.join();
    EXPECT_EQ(inThread.load(), 0u);  // each thread has its own
    EXPECT_EQ(plat::lastError(), 87u);
    plat::setLastError(0);

    char buf[256];
    ASSERT_TRUE(plat::systemErrorText(5, buf, sizeof buf));
    EXPECT_STREQ(buf, "Access is denied.\r\n");
    ASSERT_TRUE(plat::systemErrorText(10061, buf, sizeof buf));
    EXPECT_NE(std::strstr(buf, "actively refused"), nullptr);
    std::memset(buf, 'z', sizeof buf);
    EXPECT_FALSE(plat::systemErrorText(0x12345678u, buf, sizeof buf));
    EXPECT_EQ(buf[0], 'z');  // nothing written
    char small[8];
    ASSERT_TRUE(plat::systemErrorText(2, small, sizeof small));
    // Eight bytes hold seven characters and the terminator; a cut text still counts as success.
    EXPECT_STREQ(small, "The sys");
    EXPECT_FALSE(plat::systemErrorText(2, nullptr, 10));
    EXPECT_FALSE(plat::systemErrorText(2, buf, 0));

    struct Map {
        int err;
        uint32_t code;
    };
    const Map maps[] = {{0, 0},     {ENOENT, 2},   {ENOTDIR, 3}, {EACCES, 5},
                        {EROFS, 5}, {EEXIST, 183}, {ENOSPC, 112}};
    for (const Map &m : maps) EXPECT_EQ(plat::win32FromErrno(m.err), m.code) << m.err;
}

TEST(CrtRand, MatchesTheRuntimeSequence) {
    // The Windows runtime's generator seeded with 1 starts 41, 18467, 6334.
    std::thread t([] {
        // A fresh thread that never called crtSrand must start as if seeded with 1, whatever other
        // threads have drawn.
        EXPECT_EQ(plat::crtRand(), 41);
        EXPECT_EQ(plat::crtRand(), 18467);
        EXPECT_EQ(plat::crtRand(), 6334);
    });
    t.join();
    plat::crtSrand(12345);
    int first = plat::crtRand();
    // Seeding again with the same value must restart the sequence, not continue it.
    plat::crtSrand(12345);
    EXPECT_EQ(plat::crtRand(), first);
    for (int i = 0; i < 10000; ++i) {
        int v = plat::crtRand();
        ASSERT_GE(v, 0);
        ASSERT_LE(v, 32767);
    }
}
