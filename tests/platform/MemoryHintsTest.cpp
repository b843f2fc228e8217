// The huge-page hint must leave a block's bytes, and the heap around it, as
// they were: it only changes how pages are backed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/DataBuffer.h"
#include "platform/MemoryHints.h"

TEST(MemoryHints, AdvisedBlocksKeepTheirBytes) {
    // Sizes below, at and above one huge page, at odd offsets, and nothing at all.
    const size_t sizes[] = {0, 1, 4096, (2u << 20) - 1, 2u << 20, (9u << 20) + 123};
    for (size_t size : sizes) {
        SCOPED_TRACE(size);
        uint8_t *raw = static_cast<uint8_t *>(std::malloc(size + 64));
        ASSERT_NE(nullptr, raw);
        for (size_t i = 0; i < size + 64; ++i) raw[i] = static_cast<uint8_t>(i * 7 + 3);
        plat::adviseLargeBlock(raw + 17, size);
        bool same = true;
        for (size_t i = 0; i < size + 64; ++i) same = same && raw[i] == static_cast<uint8_t>(i * 7 + 3);
        EXPECT_TRUE(same);
        std::memset(raw, 0xA5, size + 64);
        EXPECT_EQ(0xA5, raw[size + 63]);
        std::free(raw);
    }
    plat::adviseLargeBlock(nullptr, 0);
}

TEST(MemoryHints, LargeBufferGrowthKeepsItsContent) {
    // Growing across the size at which blocks are advised, by appends and by
    // an explicit reservation, moves every byte along.
    DataBuffer b;
    std::string piece(1u << 20, 'x');
    for (int i = 0; i < 12; ++i) {
        piece[0] = static_cast<char>('a' + i);
        ASSERT_TRUE(
            b.append(reinterpret_cast<const uint8_t *>(piece.data()), static_cast<uint32_t>(piece.size())));
    }
    ASSERT_TRUE(b.ensureBuffer(40u << 20));
    ASSERT_EQ(12u << 20, b.getSize());
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ('a' + i, b.getData()[static_cast<size_t>(i) << 20]);
        EXPECT_EQ('x', b.getData()[(static_cast<size_t>(i) << 20) + 1]);
    }
}
