// Tables built on first use by several threads at once: one table is published
// per slot, every thread converts correctly through it (run under ThreadSanitizer).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "charset/CodePageStore.h"
#include "charset/Japanese.h"
#include "tests/charset/CharsetTestUtil.h"

using namespace charsettest;
using testsupport::toHex;

namespace {

// Starts n threads that wait for one another, then run fn(index).
template <typename Fn>
void race(int n, Fn fn) {
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < n; ++i) {
        threads.emplace_back([&, i] {
            ready.fetch_add(1);
            while (ready.load() < n) std::this_thread::yield();
            fn(i);
        });
    }
    for (auto &t : threads) t.join();
}

}  // namespace

TEST(CodePageThreads, FirstUseRaceBuildsOneTablePerSlot) {
    // Pages that no other test of this suite touches, one of each kind.
    const Bytes greek = hexBytes("c1c2c3");  // 1253: capital alpha, beta, gamma
    const Bytes kor = hexBytes("b0a1");      // 949: the first Hangul syllable
    const Bytes utf16 = hexBytes("9103920393030000");
    std::vector<std::string> results(16);
    std::vector<const void *> tables(16);
    race(16, [&](int i) {
        switch (i % 4) {
            case 0:
                results[i] = toHex(convert(1253, 1200, greek));
                tables[i] = toUnicodeLookup(1253);
                break;
            case 1:
                results[i] = toHex(convert(1200, 1253, utf16));
                tables[i] = fromUnicodeTable(1253);
                break;
            case 2:
                results[i] = toHex(convert(949, 1200, kor));
                tables[i] = toUnicodeHash(949);
                break;
            default:
                results[i] = toHex(convert(50221, 932, hexBytes("1b244279211b2842")));
                tables[i] = getJisExtensionTable();
                break;
        }
    });
    for (int i = 0; i < 16; ++i) {
        const char *want[] = {"910392039303", "c1c2c300", "00ac", "fa5c"};
        EXPECT_EQ(results[i], want[i % 4]) << i;
        EXPECT_NE(tables[i], nullptr);
        EXPECT_EQ(tables[i], tables[i % 4]) << i;
    }
}
