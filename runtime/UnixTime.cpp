#include "runtime/UnixTime.h"

namespace {
const int64_t kEpochDiffSeconds = 11644473600LL;
const int64_t kEpochDiff100ns = 116444736000000000LL;
}  // namespace

void UnixTime::fromFileTime(uint64_t fileTime) {
    // Truncated toward zero, as the integer division of the count gives it.
    seconds = (static_cast<int64_t>(fileTime) - kEpochDiff100ns) / 10000000;
}

void UnixTime::fromFileTimeParts(uint32_t high, uint32_t low) {
    fromFileTime((static_cast<uint64_t>(high) << 32) | low);
}

void UnixTime::toFileTime(uint64_t &fileTime) const {
    fileTime = static_cast<uint64_t>((seconds + kEpochDiffSeconds) * 10000000);
}

uint32_t UnixTime::fileTimeLow() const {
    uint64_t ft;
    toFileTime(ft);
    return static_cast<uint32_t>(ft);
}

uint32_t UnixTime::fileTimeHigh() const {
    uint64_t ft;
    toFileTime(ft);
    return static_cast<uint32_t>(ft >> 32);
}
