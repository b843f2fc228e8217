// Numbers, exponentiations and Diffie-Hellman objects on several threads at once: they share no
// state (the random source locks itself), so results match the single-threaded ones.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "pubkey/VelbrinDh.h"
#include "tests/pubkey/MpTestUtil.h"

TEST(MpThreads, ParallelExponentiationsAndExchanges) {
    std::mt19937_64 rng(41);
    mp_int p = mptest::randomNumber(rng, 40, false);
    p.digits[0] |= 1;
    mp_int g = mptest::randomNumber(rng, 39, false), x = mptest::randomNumber(rng, 40, false), want;
    mp_int::exptmod(&g, &x, &p, &want);
    const std::string expected = mptest::toHex(want);
    std::vector<int> ok(4, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            bool good = true;
            for (int i = 0; i < 5; ++i) {
                mp_int y;
                mp_int::exptmod(&g, &x, &p, &y);
                good = good && mptest::toHex(y) == expected;
                VelbrinDh a, b;
                good = good && a.createE(160) && b.createE(160) && a.computeK(b.e) && b.computeK(a.e) &&
                       bnCompare(a.K, b.K) == 0;
            }
            ok[t] = good ? 1 : 0;
        });
    }
    for (auto &th : threads) th.join();
    for (int t = 0; t < 4; ++t) EXPECT_EQ(ok[t], 1) << t;
}
