/*
 * Checks that the build date has no doubled space and pointers are 64-bit.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "platform/BuildInfo.h"

TEST(BuildInfo, DateHasNoPaddedDay) {
    const char *d = plat::buildDate();
    ASSERT_GE(std::strlen(d), 10u);
    EXPECT_EQ(std::strstr(d, "  "), nullptr);
    EXPECT_EQ(plat::pointerBits(), 64);
}
