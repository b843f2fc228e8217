// Random bytes: exact lengths, no zero bytes where none are wanted, range bounds, the failure path
// through the OS source seam, and many threads drawing at once.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "core/DataBuffer.h"
#include "digest/RandomBytes.h"
#include "platform/OsRandom.h"
#include "runtime/LogBase.h"

namespace {

bool sanitized() {
    return std::getenv("VELBRIN_SANITIZED") != nullptr;
}

// A log that keeps the error lines, to see that a failure says why.
class ErrorLog : public LogBase {
public:
    bool logError(const char *text) override {
        errors += text;
        errors += "\n";
        return true;
    }
    std::string errors;
};

// Replacement sources installed for one test at a time.
bool failingSource(void *, size_t, int *err) {
    if (err) *err = 5;
    return false;
}
bool zeroSource(void *buf, size_t n, int *) {
    std::memset(buf, 0, n);
    return true;
}
// Every other byte zero, the rest 0xAB (alternating across calls too).
std::atomic<unsigned> g_halfZeroCounter{0};
bool halfZeroSource(void *buf, size_t n, int *) {
    uint8_t *p = static_cast<uint8_t *>(buf);
    for (size_t k = 0; k < n; k++) p[k] = (g_halfZeroCounter++ % 2) ? 0xAB : 0;
    return true;
}
// Always the largest word, which a range whose size is not a power of two must reject.
bool maxSource(void *buf, size_t n, int *) {
    std::memset(buf, 0xFF, n);
    return true;
}

// Works for the first call, fails from then on.
std::atomic<int> g_calls{0};
bool failsAfterOneCall(void *buf, size_t n, int *err) {
    if (g_calls++ == 0) return zeroSource(buf, n, err);
    return failingSource(buf, n, err);
}

class SourceGuard {
public:
    explicit SourceGuard(plat::OsRandomSource s) : m_old(plat::setOsRandomSource(s)) {}
    ~SourceGuard() { plat::setOsRandomSource(m_old); }

private:
    plat::OsRandomSource m_old;
};

}  // namespace

TEST(RandomBytes, AppendsExactlyTheCountAsked) {
    for (int32_t n : {0, 1, 3, 4, 5, 8, 4095, 4096, 4097, 10000}) {
        SCOPED_TRACE(n);
        DataBuffer out;
        out.append("head", 4);
        EXPECT_TRUE(r250AppendRandomBytes(n, out));
        ASSERT_EQ(out.getSize(), uint32_t(4 + n));
        EXPECT_EQ(std::memcmp(out.getData(), "head", 4), 0);
        DataBuffer nz;
        EXPECT_TRUE(r250AppendRandomNonZeroBytes(n, nz));
        EXPECT_EQ(nz.getSize(), uint32_t(n));
    }
}

TEST(RandomBytes, BytesLookRandom) {
    // Two draws of 32 bytes differ, and a large draw uses every byte value with no gross bias.
    DataBuffer a, b;
    ASSERT_TRUE(r250AppendRandomBytes(32, a));
    ASSERT_TRUE(r250AppendRandomBytes(32, b));
    EXPECT_FALSE(a.equals(b));
    DataBuffer big;
    ASSERT_TRUE(r250AppendRandomBytes(256 * 1000, big));
    std::vector<int> counts(256);
    for (uint32_t k = 0; k < big.getSize(); k++) counts[big.getData()[k]]++;
    for (int v = 0; v < 256; v++) EXPECT_GT(counts[v], 700) << v;  // expected 1000 each
}

TEST(RandomBytes, NonZeroBytesHaveNoZero) {
    DataBuffer out;
    const int32_t n = sanitized() ? 100000 : 1000000;
    ASSERT_TRUE(r250AppendRandomNonZeroBytes(n, out));
    ASSERT_EQ(out.getSize(), uint32_t(n));
    std::vector<int> counts(256);
    for (uint32_t k = 0; k < out.getSize(); k++) counts[out.getData()[k]]++;
    EXPECT_EQ(counts[0], 0);
    for (int v = 1; v < 256; v++) EXPECT_GT(counts[v], 0) << v;
    // Zeros handed out by the source are dropped, the other bytes kept.
    SourceGuard g(halfZeroSource);
    DataBuffer half;
    ASSERT_TRUE(r250AppendRandomNonZeroBytes(9, half));
    EXPECT_EQ(half.getSize(), 9u);
    for (uint32_t k = 0; k < half.getSize(); k++) EXPECT_EQ(half.getData()[k], 0xAB);
}

TEST(RandomBytes, RangeBounds) {
    EXPECT_EQ(r250RandomInRange(7, 7), 7u);
    EXPECT_EQ(r250RandomInRange(9, 3), 9u);  // lo above hi: lo
    std::set<uint32_t> seen;
    for (int k = 0; k < 2000; k++) {
        uint32_t v = r250RandomInRange(1, 6);
        ASSERT_GE(v, 1u);
        ASSERT_LE(v, 6u);
        seen.insert(v);
    }
    EXPECT_EQ(seen.size(), 6u);
    // The ends of the 32-bit range, and a range wider than 2^24 whose top values must be reachable.
    for (int k = 0; k < 200; k++) {
        uint32_t v = r250RandomInRange(0xFFFFFFF0u, 0xFFFFFFFFu);
        EXPECT_GE(v, 0xFFFFFFF0u);
        r250RandomInRange(0, 0xFFFFFFFFu);
    }
    bool high = false;
    for (int k = 0; k < 200 && !high; k++) high = r250RandomInRange(0, 99999999) >= 16777216;
    EXPECT_TRUE(high);
    {
        // A source that only gives rejected words: the draw gives up and reports lo.
        SourceGuard g(maxSource);
        ErrorLog log;
        EXPECT_EQ(r250RandomInRange(10, 12, &log), 10u);
        EXPECT_NE(log.errors, "");
        // A range whose size divides 2^32 takes every word.
        EXPECT_EQ(r250RandomInRange(0, 255), 255u);
    }
}

TEST(RandomBytes, FailingSourceFailsTheCall) {
    SourceGuard g(failingSource);
    ErrorLog log;
    DataBuffer out;
    out.append("keep", 4);
    EXPECT_FALSE(r250AppendRandomBytes(16, out, &log));
    EXPECT_EQ(out.getSize(), 4u);
    EXPECT_NE(log.errors.find("random"), std::string::npos);
    EXPECT_FALSE(r250AppendRandomNonZeroBytes(16, out));
    EXPECT_EQ(out.getSize(), 4u);
    uint8_t buf[8];
    EXPECT_FALSE(cryptGenRandomBytes(8, buf));
    EXPECT_EQ(r250Next32(), 0u);
    EXPECT_EQ(r250RandomInRange(3, 9), 3u);
    // Asking for nothing needs no source.
    EXPECT_TRUE(r250AppendRandomBytes(0, out));
    EXPECT_TRUE(cryptGenRandomBytes(0, nullptr));
}

// A source that fails part way through a large request: nothing of the request stays in out.
TEST(RandomBytes, FailureAfterSomeChunksAppendsNothing) {
    SourceGuard g(failsAfterOneCall);
    g_calls = 0;
    DataBuffer out;
    out.append("abc", 3);
    EXPECT_FALSE(r250AppendRandomBytes(10000, out));
    EXPECT_GE(g_calls.load(), 2);
    ASSERT_EQ(out.getSize(), 3u);
    EXPECT_EQ(std::memcmp(out.getData(), "abc", 3), 0);
}

TEST(RandomBytes, ZeroOnlySourceFailsNonZeroBytes) {
    SourceGuard g(zeroSource);
    ErrorLog log;
    DataBuffer out;
    EXPECT_FALSE(r250AppendRandomNonZeroBytes(4, out, &log));
    EXPECT_EQ(out.getSize(), 0u);
    EXPECT_NE(log.errors, "");
}

TEST(RandomBytes, BadCounts) {
    DataBuffer out;
    ErrorLog log;
    EXPECT_FALSE(r250AppendRandomBytes(-1, out, &log));
    EXPECT_FALSE(r250AppendRandomNonZeroBytes(-5, out));
    EXPECT_EQ(out.getSize(), 0u);
    uint8_t b[4];
    EXPECT_FALSE(cryptGenRandomBytes(-1, b));
    EXPECT_FALSE(cryptGenRandomBytes(4, nullptr));
    EXPECT_TRUE(cryptGenRandomBytes(4, b));
    EXPECT_NE(log.errors, "");
}

TEST(RandomBytes, SeedingDoesNotRepeatOutput) {
    DataBuffer a, b;
    r250Seed(1234);
    ASSERT_TRUE(r250AppendRandomBytes(32, a));
    r250Seed(1234);
    ASSERT_TRUE(r250AppendRandomBytes(32, b));
    EXPECT_FALSE(a.equals(b));
    r250Reseed();
    EXPECT_NE(r250Next32() | r250Next32(), 0u);
}

// Many threads draw at once; every request gets its own bytes (no two 16-byte draws are equal).
TEST(RandomThreads, ConcurrentDraws) {
    const int threads = 8;
    const int perThread = sanitized() ? 2000 : 20000;
    std::vector<std::vector<std::string>> results(threads);
    std::atomic<int> failures{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; t++)
        pool.emplace_back([&, t] {
            for (int k = 0; k < perThread; k++) {
                DataBuffer out;
                bool ok = (k % 2) ? r250AppendRandomNonZeroBytes(16, out) : r250AppendRandomBytes(16, out);
                if (!ok || out.getSize() != 16) failures++;
                results[t].emplace_back(reinterpret_cast<const char *>(out.getData()), out.getSize());
                uint32_t v = r250RandomInRange(10, 20);
                if (v < 10 || v > 20) failures++;
            }
        });
    for (std::thread &th : pool) th.join();
    EXPECT_EQ(failures.load(), 0);
    std::set<std::string> all;
    for (auto &r : results) all.insert(r.begin(), r.end());
    EXPECT_EQ(all.size(), size_t(threads) * perThread);
}
