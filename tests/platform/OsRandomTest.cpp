// The OS random source and its test seam.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/OsRandom.h"

namespace {

bool fixedSource(void *buf, size_t n, int *) {
    std::memset(buf, 0x5A, n);
    return true;
}

bool failingSource(void *, size_t, int *err) {
    if (err) *err = 11;
    return false;
}

}  // namespace

TEST(OsRandom, FillsLargeAndSmallRequests) {
    // Larger than one getrandom call hands out, so the loop over partial reads is used.
    const size_t sizes[] = {1, 7, 256, 4096, (1u << 24) + 3};
    for (size_t n : sizes) {
        std::vector<uint8_t> a(n, 0), b(n, 0);
        int err = -1;
        ASSERT_TRUE(plat::osRandom(a.data(), n, &err)) << n;
        EXPECT_EQ(err, 0);
        ASSERT_TRUE(plat::osRandom(b.data(), n)) << n;
        if (n >= 7) {
            EXPECT_NE(a, b) << n;
        }
        if (n > 1000) {
            // The tail is filled too (a short read would leave the zeros).
            size_t zeros = 0;
            for (size_t k = n - 512; k < n; k++) zeros += a[k] == 0;
            EXPECT_LT(zeros, 20u);
        }
    }
    EXPECT_TRUE(plat::osRandom(nullptr, 0));
    EXPECT_FALSE(plat::osRandom(nullptr, 4));
}

TEST(OsRandom, SeamReplacesAndRestoresTheSource) {
    uint8_t buf[8];
    plat::OsRandomSource old = plat::setOsRandomSource(fixedSource);
    EXPECT_EQ(old, nullptr);
    ASSERT_TRUE(plat::osRandom(buf, 8));
    for (uint8_t b : buf) EXPECT_EQ(b, 0x5A);
    plat::setOsRandomSource(failingSource);
    int err = 0;
    EXPECT_FALSE(plat::osRandom(buf, 8, &err));
    EXPECT_EQ(err, 11);
    EXPECT_EQ(plat::setOsRandomSource(nullptr), &failingSource);
    EXPECT_TRUE(plat::osRandom(buf, 8, &err));
}
