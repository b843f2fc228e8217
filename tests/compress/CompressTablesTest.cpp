// The process-wide tables (inflate's fixed codes, deflate's code tables)
// built once while several threads make their first streams, and a few
// rules of the matcher and the stored strategy that show in the output.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "compress/InflateState.h"
#include "compress/ZeeDeflateState.h"
#include "compress/ZeeStream.h"
#include "tests/compress/CompressTestUtil.h"

using namespace compresstest;

TEST(CompressTablesThreads, FirstStreamsOnSeveralThreads) {
    std::vector<std::thread> threads;
    std::vector<int> ok(8, 0);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&ok, t] {
            Bytes in(5000);
            for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<uint8_t>("abcabd"[(i * (t + 1)) % 6]);
            ZeeStream zs;
            if (!zs.initDeflate(t % 10, false)) return;
            std::vector<uint8_t> area(20000);
            zs.nextIn = in.data();
            zs.availIn = static_cast<uint32_t>(in.size());
            zs.nextOut = area.data();
            zs.availOut = static_cast<uint32_t>(area.size());
            bool finished = false;
            zs.deflate(true, finished);
            if (!finished) return;
            Bytes comp(area.data(), zs.nextOut);
            InflateState st;
            st.state = InflateState::BlockHeader;
            Bytes out;
            if (inflateAll(st, comp, out) == InflateState::Ok && out == in) ok[t] = 1;
        });
    }
    for (auto &th : threads) th.join();
    for (int t = 0; t < 8; ++t) EXPECT_EQ(1, ok[t]) << t;
}

TEST(DeflateRules, LoweredNiceLengthStaysWithTheStream) {
    ZeeStream zs;
    ASSERT_TRUE(zs.initDeflate(9, false));
    EXPECT_EQ(258u, zs.state->niceMatch);
    Bytes small(100, 'a');
    std::vector<uint8_t> area(2000);
    zs.nextIn = small.data();
    zs.availIn = 100;
    zs.nextOut = area.data();
    zs.availOut = static_cast<uint32_t>(area.size());
    ASSERT_EQ(ZeeStream::FlushOk, zs.fullFlush());
    uint32_t lowered = zs.state->niceMatch;
    EXPECT_LT(lowered, 100u);
    Bytes big(3000, 'b');
    zs.nextIn = big.data();
    zs.availIn = 3000;
    zs.nextOut = area.data();
    zs.availOut = static_cast<uint32_t>(area.size());
    ASSERT_EQ(ZeeStream::FlushOk, zs.fullFlush());
    EXPECT_EQ(lowered, zs.state->niceMatch);
    // The search parameters stay those of the creation level.
    EXPECT_EQ(4096u, zs.state->maxChainLength);
}

namespace {

// Walks the stored blocks of a level-0 stream; returns their lengths.
std::vector<uint32_t> storedBlockLengths(const Bytes &s, Bytes &payload) {
    std::vector<uint32_t> lens;
    size_t i = 0;
    for (;;) {
        if (i + 5 > s.size()) break;
        uint8_t hdr = s[i];
        uint32_t len = s[i + 1] | (s[i + 2] << 8);
        uint32_t nlen = s[i + 3] | (s[i + 4] << 8);
        EXPECT_EQ(0u, (hdr >> 1) & 3u);
        EXPECT_EQ(len ^ 0xFFFFu, nlen);
        lens.push_back(len);
        payload.insert(payload.end(), s.begin() + i + 5, s.begin() + i + 5 + len);
        i += 5 + len;
        if (hdr & 1) break;
    }
    EXPECT_EQ(s.size(), i);
    return lens;
}

Bytes deflateLevel0(const Bytes &in, uint32_t inPiece) {
    ZeeStream zs;
    EXPECT_TRUE(zs.initDeflate(0, false));
    Bytes out;
    std::vector<uint8_t> area(100000);
    size_t pos = 0;
    bool finished = false;
    while (pos < in.size()) {
        uint32_t n = static_cast<uint32_t>(std::min<size_t>(inPiece, in.size() - pos));
        zs.nextIn = in.data() + pos;
        zs.availIn = n;
        pos += n;
        while (zs.availIn) {
            zs.nextOut = area.data();
            zs.availOut = static_cast<uint32_t>(area.size());
            zs.deflate(false, finished);
            out.insert(out.end(), area.data(), zs.nextOut);
        }
    }
    zs.nextIn = nullptr;
    zs.availIn = 0;
    while (!finished) {
        zs.nextOut = area.data();
        zs.availOut = static_cast<uint32_t>(area.size());
        EXPECT_TRUE(zs.deflate(true, finished));
        out.insert(out.end(), area.data(), zs.nextOut);
    }
    return out;
}

}  // namespace

TEST(DeflateRules, StoredBlocksStayInsideTheirBounds) {
    Bytes in = testsupport::randomBytes(17, 400000);
    // Pieces of 32 KB: every block below 65274 bytes.
    {
        Bytes payload;
        auto lens = storedBlockLengths(deflateLevel0(in, 32768), payload);
        EXPECT_EQ(in, payload);
        for (uint32_t l : lens) EXPECT_LT(l, 65274u);
    }
    // One call with all the input: blocks still fit the pending buffer.
    {
        Bytes payload;
        auto lens = storedBlockLengths(deflateLevel0(in, 400000), payload);
        EXPECT_EQ(in, payload);
        for (uint32_t l : lens) EXPECT_LE(l, 65531u);
    }
}

TEST(InflateRules, FinalBlockEndingAtTheLastInputBitFinishesAtOnce) {
    // A raw empty final fixed block fills exactly 10 bits; 2 bytes of input.
    // Waiting for a further call would make whole-buffer inflation report a
    // complete stream as truncated.
    Bytes in = {0x03, 0x00};
    InflateState st;
    st.state = InflateState::BlockHeader;
    Bytes out;
    EXPECT_EQ(InflateState::Ok, inflateAll(st, in, out));
    EXPECT_TRUE(st.finished);
    // A stored final block ends on a byte boundary with no bits left at all.
    Bytes stored = {0x01, 0x01, 0x00, 0xFE, 0xFF, 'k'};
    InflateState s2;
    s2.state = InflateState::BlockHeader;
    EXPECT_EQ(InflateState::Ok, inflateAll(s2, stored, out));
    EXPECT_TRUE(s2.finished);
    // After the end, further input is left over and nothing more is written.
    uint32_t left = 0;
    Bytes more = {1, 2, 3};
    EXPECT_EQ(InflateState::Ok, s2.decode(more.data(), 3, &left, collect, &out));
    EXPECT_EQ(3u, left);
    EXPECT_EQ("k", testsupport::toString(out));
}
