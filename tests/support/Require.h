// A test that cannot run without something outside it (the public vectors,
// a program, root) says so: under CI the missing piece fails the test, since
// CI installs everything the tests need; elsewhere the test is reported as
// skipped with the reason.
#pragma once

#include <gtest/gtest.h>

#include "tests/support/Oracle.h"

#define VELBRIN_REQUIRE(condition, reason)                                                     \
    do {                                                                                       \
        if (!(condition)) {                                                                    \
            if (testsupport::underCi()) FAIL() << (reason) << " (CI=true: required, not skipped)"; \
            GTEST_SKIP() << (reason);                                                          \
        }                                                                                      \
    } while (0)
