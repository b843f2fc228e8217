// Serial numbers, the re-entrant lock and its guard, reference counts and the
// byte-array guard.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "core/ByteArrayOwner.h"
#include "core/CritSecExitor.h"
#include "core/RawText.h"
#include "core/RefCountedObject.h"
#include "core/StringBuffer.h"
#include "core/VelbrinCritSec.h"
#include "core/VelbrinInt.h"

namespace {

// Built during static initialisation, before any test runs: the first
// objects of the process.
const uint64_t kFirstSerial = VelbrinInt(0).getSerial();
// Objects in one source file are initialised in the order they are defined, so this one follows
// kFirstSerial. The temporaries are gone at once, but their numbers are not handed out again.
const uint64_t kSecondSerial = StringBuffer().getSerial();

// Counts deletions in an atomic outside the object, since the last release may come from any
// thread and the object cannot be examined afterwards.
struct Shared : RefCountedObject {
    explicit Shared(std::atomic<int> *deleted) : deleted(deleted) {}
    ~Shared() override { deleted->fetch_add(1); }
    std::atomic<int> *deleted;
};

}  // namespace

TEST(BaseObjects, SerialsStartAt100AndCountEveryClass) {
    EXPECT_EQ(kFirstSerial, 100u);
    EXPECT_EQ(kSecondSerial, 101u);
    VelbrinInt a(5);
    StringBuffer b;
    VelbrinInt *c = VelbrinInt::createNewObject(-3);
    ASSERT_NE(c, nullptr);
    // The numbers are consecutive across classes only while nothing else is constructed in
    // between. Adding another such object among these lines would break the checks.
    EXPECT_EQ(b.getSerial(), a.getSerial() + 1);
    EXPECT_EQ(c->getSerial(), b.getSerial() + 1);
    EXPECT_EQ(c->value, -3);
    // Peeking does not use up a number.
    EXPECT_EQ(VelbrinObject::peekNextSerial(), c->getSerial() + 1);
    delete c;
}

TEST(BaseObjects, RefCounting) {
    std::atomic<int> deleted{0};
    Shared *fresh = new Shared(&deleted);
    EXPECT_EQ(fresh->decRefCount(), 0);  // never raised: not deleted
    EXPECT_EQ(deleted.load(), 0);
    EXPECT_EQ(fresh->getRefCount(), 0);
    // The number passed in does not change the amount: two calls raise the count to 2, so two
    // releases are needed.
    fresh->incRefCount(1001);
    fresh->incRefCount(5190);
    EXPECT_EQ(fresh->decRefCount(), 1);
    EXPECT_EQ(deleted.load(), 0);
    // The count drops from 1 to 0 here, which deletes the object. From now on only the outside
    // tally may be read.
    EXPECT_EQ(fresh->decRefCount(), 0);
    EXPECT_EQ(deleted.load(), 1);
}

TEST(BaseObjects, NullGuardsDoNothing) {
    { CritSecExitor guard(static_cast<VelbrinCritSec *>(nullptr)); }
    { ByteArrayOwner owner; }
    ByteArrayOwner owner;
    // The guard frees whatever its member holds when it goes out of scope, so assigning the array
    // after construction is enough.
    owner.array = allocBytes(64);
    ASSERT_NE(owner.array, nullptr);  // freed by the owner (ASan checks it)
}

TEST(CritSecThreads, ReentrantAndFreeOnlyAfterAsManyLeaves) {
    VelbrinCritSec cs;
    cs.enterCriticalSection();
    cs.enterCriticalSection();  // same thread: no deadlock
    std::atomic<bool> acquired{false};
    std::thread other([&] {
        CritSecExitor guard(cs);
        acquired = true;
    });
    // The lock was entered twice, so one leave must not let the other thread in. The pause gives
    // that thread time to get through if it wrongly could.
    cs.leaveCriticalSection();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(acquired.load());  // still held once
    cs.leaveCriticalSection();
    other.join();
    EXPECT_TRUE(acquired.load());
}

TEST(CritSecThreads, DestructionWaitsForTheHolder) {
    VelbrinCritSec *cs = VelbrinCritSec::createNewObject();
    ASSERT_NE(cs, nullptr);
    std::atomic<bool> holding{false};
    std::atomic<bool> released{false};
    std::thread holder([&] {
        cs->enterCriticalSection();
        holding = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // Set before leaving the lock. If the delete below really waits for the holder, the flag
        // must already be true when it returns.
        released = true;
        cs->leaveCriticalSection();
    });
    while (!holding.load()) std::this_thread::yield();
    delete cs;
    EXPECT_TRUE(released.load());
    // The thread refers to this test's local variables, so it must finish before they go out of
    // scope.
    holder.join();
}

TEST(CritSecThreads, GuardSerialisesCounting) {
    VelbrinCritSec cs;
    long counter = 0;
    // The environment variable selects a shorter run, and the expected total is computed from the
    // same number.
    const int perThread = getenv("VELBRIN_SANITIZED") ? 2000 : 20000;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < perThread; ++i) {
                // Two guards on one lock test both constructors and re-entry in each pass. The
                // counter is a plain long, so overlapping increments could lose counts and miss
                // the total of four times perThread.
                CritSecExitor outer(cs);
                CritSecExitor inner(&cs);
                ++counter;
            }
        });
    }
    for (auto &th : threads) th.join();
    EXPECT_EQ(counter, 4L * perThread);
}

TEST(RefCountThreads, ExactlyOneReleaseDestroys) {
    const int rounds = getenv("VELBRIN_SANITIZED") ? 50 : 300;
    for (int round = 0; round < rounds; ++round) {
        std::atomic<int> deleted{0};
        Shared *obj = new Shared(&deleted);
        const int holders = 8;
        // All eight references are taken before any thread starts, so the count cannot reach zero
        // early.
        for (int i = 0; i < holders; ++i) obj->incRefCount(9190);
        std::atomic<int> zeros{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < holders; ++i) {
            threads.emplace_back([&] {
                // Only the release that takes the count from 1 to 0 may return 0. A thread must
                // not touch obj after its own release.
                if (obj->decRefCount() == 0) zeros.fetch_add(1);
            });
        }
        for (auto &th : threads) th.join();
        ASSERT_EQ(deleted.load(), 1);
        ASSERT_EQ(zeros.load(), 1);
    }
}

TEST(SerialThreads, ConcurrentConstructionLosesNoSerial) {
    const int perThread = getenv("VELBRIN_SANITIZED") ? 1000 : 10000;
    uint64_t start = VelbrinObject::peekNextSerial();
    std::vector<std::vector<uint64_t>> seen(4);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            // Each thread appends only to its own inner vector, so the number source is the only
            // thing contended.
            for (int i = 0; i < perThread; ++i) seen[t].push_back(VelbrinInt(i).getSerial());
        });
    }
    for (auto &th : threads) th.join();
    std::vector<uint64_t> all;
    for (auto &v : seen) all.insert(all.end(), v.begin(), v.end());
    std::sort(all.begin(), all.end());
    ASSERT_EQ(all.size(), 4u * perThread);
    // Once sorted, the numbers must run from start without a gap or a repeat: a duplicate or a
    // lost number shifts every later position. Nothing else may construct such objects meanwhile.
    for (size_t i = 0; i < all.size(); ++i) ASSERT_EQ(all[i], start + i);
}
