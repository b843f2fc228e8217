// CRC-32: published check values, running against one-shot, the census, and
// the shared table's first use from several threads.
#include <gtest/gtest.h>

#include <random>
#include <thread>
#include <vector>

#include "compress/ZipCRC.h"
#include "core/CpuFeatures.h"
#include "tests/compress/CompressTestUtil.h"

// Checks the CRC-32 code against results obtained independently of it: published constants,
// Python's zlib and a bit-at-a-time loop kept among these tests. The one-shot getCRC and the
// running sequence of beginStream, moreData and endStream must give the same value however the
// input is cut. Given a flag pointer, getCRC also counts the bytes and reports whether they look
// binary. The last test turns a shared processor setting on and off to reach both implementations,
// so it has to put that setting back however it ends.
TEST(ZipCrc, CheckValuesAndTable) {
    const uint8_t digits[] = "123456789";
    EXPECT_EQ(0xCBF43926u, ZipCRC::getCRC(digits, 9, nullptr));
    const uint8_t zero = 0;
    // Ties in with t[255] below. The register starts as 0xFFFFFFFF, so a zero byte selects entry
    // 255: 0x2D02EF8D ^ 0x00FFFFFF = 0x2DFD1072, whose complement is 0xD202EF8D.
    EXPECT_EQ(0xD202EF8Du, ZipCRC::getCRC(&zero, 1, nullptr));
    const uint32_t *t = ZipCRC::table();
    EXPECT_EQ(0u, t[0]);
    EXPECT_EQ(0x77073096u, t[1]);
    // Index 128 has one set bit, which needs seven plain shifts to reach the bottom. The eighth
    // shift drops it and leaves the bare polynomial.
    EXPECT_EQ(0xEDB88320u, t[128]);
    EXPECT_EQ(0x2D02EF8Du, t[255]);
    EXPECT_EQ(0x1u, ZipCRC::reflect(0x80, 8));
    // Only the low four bits, 1101, are reversed, giving 1011.
    EXPECT_EQ(0x0Bu, ZipCRC::reflect(0xFFD, 4));  // higher bits dropped
}

TEST(ZipCrc, EmptyInputLeavesTheFlag) {
    uint16_t flag = 77;
    const uint8_t b = 1;
    EXPECT_EQ(0u, ZipCRC::getCRC(&b, 0, &flag));
    EXPECT_EQ(77, flag);
}

TEST(ZipCrc, RunningEqualsOneShotOverAnySplit) {
    auto data = testsupport::randomBytes(5, 1000);
    uint32_t whole = ZipCRC::getCRC(data.data(), 1000, nullptr);
    // The python oracle agrees.
    auto r = testsupport::runPython("import sys,zlib;print(zlib.crc32(sys.stdin.buffer.read()))", data);
    EXPECT_EQ(std::to_string(whole) + "\n", testsupport::toString(r.out));
    ZipCRC c;
    c.beginStream();
    size_t pos = 0;
    // These pieces add up to 82 bytes, with cuts at 1, 16, 32, 49 and 82. The zero-length piece
    // must leave the register alone.
    for (size_t piece : {1, 15, 16, 17, 0, 33}) {
        c.moreData(data.data() + pos, static_cast<uint32_t>(piece));
        pos += piece;
    }
    uint32_t before = c.crc;
    // A null pointer with a nonzero length is ignored, so the remaining 918 bytes still follow on
    // correctly.
    c.moreData(nullptr, 10);
    EXPECT_EQ(before, c.crc);
    c.moreData(data.data() + pos, static_cast<uint32_t>(data.size() - pos));
    // The crc member holds the register before the final inversion; endStream returns it inverted.
    EXPECT_EQ(whole, ~c.crc);
    EXPECT_EQ(whole, c.endStream());
}

TEST(ZipCrc, BinaryCensus) {
    // With 100 text bytes, 25 zeros still count as text and 26 as binary, so the limit is a
    // quarter of the text count. 26 copies of 0x07 or 0x7F do not count as binary, while 0x80
    // does.
    struct {
        int text, zeros;
        uint8_t other;
        uint16_t want;
    } cases[] = {
        {100, 25, 0, 0}, {100, 26, 0, 1}, {100, 0, 0x07, 0}, {100, 0, 0x7F, 0}, {4, 0, 0x80, 1}, {0, 1, 0, 1},
    };
    for (auto &c : cases) {
        testsupport::Bytes b(c.text, 'a');
        b.insert(b.end(), c.zeros, 0);
        if (c.other) b.insert(b.end(), 26, c.other);
        // 9 is neither possible answer, so a flag that was not written fails the comparison.
        uint16_t flag = 9;
        ZipCRC::getCRC(b.data(), static_cast<uint32_t>(b.size()), &flag);
        EXPECT_EQ(c.want, flag) << c.text << " " << c.zeros << " " << int(c.other);
    }
}

TEST(ZipCrcThreads, FirstUseFromSeveralThreads) {
    std::vector<std::thread> threads;
    // Sized before the threads start, so each one writes its own element without a lock and the
    // vector never reallocates.
    std::vector<uint32_t> results(8);
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&results, i] {
            ZipCRC c;
            c.beginStream();
            c.moreData(reinterpret_cast<const uint8_t *>("123456789"), 9);
            results[i] = c.endStream();
        });
    }
    for (auto &t : threads) t.join();
    for (uint32_t r : results) EXPECT_EQ(0xCBF43926u, r);
}

namespace {

// The register updated one bit at a time: slow, but shares nothing with the
// library's tables or folding.
uint32_t bitwiseCrc(const uint8_t *p, size_t n) {
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        c ^= p[i];
        // The subtraction gives all ones when the low bit is set and zero otherwise, which applies
        // the polynomial without a branch.
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
}

// The cuts must be ascending and no larger than len, because each piece length is an unsigned
// difference. Equal cuts give empty pieces.
uint32_t runningCrc(const testsupport::Bytes &data, size_t offset, size_t len, const std::vector<size_t> &cuts) {
    ZipCRC c;
    c.beginStream();
    size_t from = 0;
    for (size_t to : cuts) {
        c.moreData(data.data() + offset + from, static_cast<uint32_t>(to - from));
        from = to;
    }
    c.moreData(data.data() + offset + from, static_cast<uint32_t>(len - from));
    return c.endStream();
}

}  // namespace

// The carry-less-multiply path (taken from 64 bytes on where the processor
// has it) and the sliced table path both against a bit-at-a-time CRC, over
// every length to 600 and some long ones, at every start alignment, in one
// piece and in random pieces.
TEST(ZipCrc, AcceleratedAndPortablePathsAgainstBitwiseCrc) {
    // A failing ASSERT returns from the test at once, so a destructor restores the setting for
    // later tests.
    struct Restore {
        ~Restore() { CpuFeatures::setAllowed(CpuFeatures::kPclmul, true); }
    } restore;
    if (!CpuFeatures::has(CpuFeatures::kPclmul)) std::printf("note: no carry-less multiply here\n");
    const testsupport::Bytes data = testsupport::randomBytes(23, 70000);
    std::vector<size_t> lengths;
    for (size_t n = 1; n <= 600; ++n) lengths.push_back(n);
    for (size_t n : {1023u, 4096u, 4111u, 65536u, 69000u}) lengths.push_back(n);
    std::mt19937 gen(7);
    for (size_t len : lengths) {
        // The offset is at most 15, so even 69000 bytes stay inside the 70000-byte buffer.
        const size_t offset = len % 16;
        const uint32_t want = bitwiseCrc(data.data() + offset, len);
        std::vector<size_t> cuts;
        for (int k = 0; k < 3; ++k) cuts.push_back(gen() % (len + 1));
        std::sort(cuts.begin(), cuts.end());
        for (bool accelerated : {true, false}) {
            CpuFeatures::setAllowed(CpuFeatures::kPclmul, accelerated);
            ASSERT_EQ(want, ZipCRC::getCRC(data.data() + offset, static_cast<uint32_t>(len), nullptr))
                << len << (accelerated ? " accelerated" : " portable");
            ASSERT_EQ(want, runningCrc(data, offset, len, cuts)) << len << " in pieces";
            uint16_t flag = 9;
            ASSERT_EQ(want, ZipCRC::getCRC(data.data() + offset, static_cast<uint32_t>(len), &flag));
            ASSERT_NE(9, flag);
        }
    }
}
