// The 64 KB (Deflate64) mode: a stream made once by an independent archiver
// with its plain text, and hand-built blocks with length code 285 carrying 16
// extra bits and distance codes 30 and 31.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <random>

#include "compress/InflateState.h"
#include "tests/compress/CompressTestUtil.h"

using namespace compresstest;

namespace {

Bytes readFixture(const std::string &name) {
    std::ifstream f(testsupport::sourcePath("tests/compress/data/" + name), std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

std::unique_ptr<InflateState> decoder64() {
    std::unique_ptr<InflateState> st(new InflateState);
    st->state = InflateState::BlockHeader;
    st->windowSize = 65536;
    return st;
}

}  // namespace

TEST(Deflate64, ArchiverFixtureDecodes) {
    Bytes raw = readFixture("deflate64-text.raw");
    Bytes plain = readFixture("deflate64-text.txt");
    ASSERT_GT(raw.size(), 1000u);
    ASSERT_GT(plain.size(), 100000u);
    {
        auto st = decoder64();
        Bytes out;
        ASSERT_EQ(InflateState::Ok, inflateAll(*st, raw, out));
        EXPECT_TRUE(st->finished);
        EXPECT_TRUE(out == plain);
    }
    // In pieces of every size.
    std::mt19937 gen(64);
    for (int round = 0; round < 20; ++round) {
        auto st = decoder64();
        Bytes out;
        size_t pos = 0;
        while (pos < raw.size()) {
            size_t n = std::min<size_t>(raw.size() - pos, 1 + gen() % (round < 10 ? 5 : 5000));
            uint32_t left;
            ASSERT_EQ(InflateState::Ok,
                      st->decode(raw.data() + pos, static_cast<uint32_t>(n), &left, collect, &out));
            pos += n;
        }
        EXPECT_TRUE(out == plain);
    }
    // The stream needs the 64 KB mode: read as plain DEFLATE it fails or differs.
    InflateState narrow;
    narrow.state = InflateState::BlockHeader;
    Bytes out;
    int r = inflateAll(narrow, raw, out);
    EXPECT_TRUE(r != InflateState::Ok || out != plain);
}

TEST(Deflate64, HandBuiltLongLengthsAndFarDistances) {
    // 70000 bytes of varied history, then matches with distance codes 30 and
    // 31 and length symbol 285 with its 16 extra bits.
    Bytes history = testsupport::randomBytes(31, 70000);
    BitWriter w;
    w.put(0, 1);  // not final: a stored block carries the history
    w.put(0, 2);
    w.align();
    Bytes expect;
    auto stored = [&](const Bytes &b, bool final) {
        for (size_t pos = 0; pos < b.size();) {
            size_t n = std::min<size_t>(65535, b.size() - pos);
            if (pos) {
                w.put(0, 1);
                w.put(0, 2);
                w.align();
            }
            w.put(static_cast<uint32_t>(n), 16);
            w.put(static_cast<uint32_t>(n ^ 0xFFFF), 16);
            for (size_t i = 0; i < n; ++i) w.put(b[pos + i], 8);
            pos += n;
        }
        (void) final;
    };
    stored(history, false);
    expect = history;
    auto copy = [&](uint32_t dist, uint32_t len) {
        for (uint32_t i = 0; i < len; ++i) expect.push_back(expect[expect.size() - dist]);
    };
    w.put(1, 1);  // final fixed block
    w.put(1, 2);
    struct Match {
        uint32_t lenExtra;  // symbol 285: length = 3 + 16 extra bits
        uint32_t distCode, distExtra;
    } matches[] = {
        {0, 30, 0},            // length 3, distance 32769
        {258 - 3, 31, 16383},  // length 258, distance 65536
        {65535, 31, 0},        // length 65538, distance 49153
        {1000, 30, 16383},     // distance 49152
        {20000, 0, 0},         // distance 1, long overlapping run
    };
    for (const Match &m : matches) {
        w.fixedLitLen(285);
        w.put(m.lenExtra, 16);
        w.fixedDist(m.distCode);
        uint32_t base = m.distCode == 30 ? 32769 : m.distCode == 31 ? 49153 : 1;
        int extraBits = m.distCode >= 30 ? 14 : 0;
        if (extraBits) w.put(m.distExtra, extraBits);
        copy(base + m.distExtra, 3 + m.lenExtra);
        w.fixedLitLen('!');
        expect.push_back('!');
    }
    w.fixedLitLen(256);
    for (size_t piece : {size_t(1) << 30, size_t(7), size_t(1)}) {
        auto st = decoder64();
        Bytes out;
        size_t pos = 0;
        while (pos < w.out.size()) {
            size_t n = std::min(piece, w.out.size() - pos);
            uint32_t left;
            ASSERT_EQ(InflateState::Ok,
                      st->decode(w.out.data() + pos, static_cast<uint32_t>(n), &left, collect, &out));
            pos += n;
        }
        EXPECT_TRUE(st->finished);
        ASSERT_EQ(expect.size(), out.size());
        EXPECT_TRUE(out == expect) << piece;
    }
    // Distances past what was produced fail in this mode too.
    BitWriter v;
    v.put(1, 1);
    v.put(1, 2);
    for (int i = 0; i < 100; ++i) v.fixedLitLen('a');
    v.fixedLitLen(285);
    v.put(0, 16);
    v.fixedDist(31);
    v.put(0, 14);
    v.fixedLitLen(256);
    auto st = decoder64();
    Bytes out;
    EXPECT_EQ(InflateState::ErrDistance, inflateAll(*st, v.out, out));
}
