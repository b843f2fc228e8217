// CRC-32: published check values, running against one-shot, the census, and
// the shared table's first use from several threads.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "compress/ZipCRC.h"
#include "tests/compress/CompressTestUtil.h"

TEST(ZipCrc, CheckValuesAndTable) {
    const uint8_t digits[] = "123456789";
    EXPECT_EQ(0xCBF43926u, ZipCRC::getCRC(digits, 9, nullptr));
    const uint8_t zero = 0;
    EXPECT_EQ(0xD202EF8Du, ZipCRC::getCRC(&zero, 1, nullptr));
    const uint32_t *t = ZipCRC::table();
    EXPECT_EQ(0u, t[0]);
    EXPECT_EQ(0x77073096u, t[1]);
    EXPECT_EQ(0xEDB88320u, t[128]);
    EXPECT_EQ(0x2D02EF8Du, t[255]);
    EXPECT_EQ(0x1u, ZipCRC::reflect(0x80, 8));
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
    for (size_t piece : {1, 15, 16, 17, 0, 33}) {
        c.moreData(data.data() + pos, static_cast<uint32_t>(piece));
        pos += piece;
    }
    uint32_t before = c.crc;
    c.moreData(nullptr, 10);
    EXPECT_EQ(before, c.crc);
    c.moreData(data.data() + pos, static_cast<uint32_t>(data.size() - pos));
    EXPECT_EQ(whole, ~c.crc);
    EXPECT_EQ(whole, c.endStream());
}

TEST(ZipCrc, BinaryCensus) {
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
        uint16_t flag = 9;
        ZipCRC::getCRC(b.data(), static_cast<uint32_t>(b.size()), &flag);
        EXPECT_EQ(c.want, flag) << c.text << " " << c.zeros << " " << int(c.other);
    }
}

TEST(ZipCrcThreads, FirstUseFromSeveralThreads) {
    std::vector<std::thread> threads;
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
