// Seconds since 1970-01-01 00:00:00 UTC, with the FILETIME conversions
// (100-nanosecond intervals since 1601-01-01).
#pragma once

#include <cstdint>

class UnixTime {
public:
    UnixTime() : seconds(0) {}
    explicit UnixTime(int64_t s) : seconds(s) {}

    void fromFileTime(uint64_t fileTime);
    void fromFileTimeParts(uint32_t high, uint32_t low);
    void toFileTime(uint64_t &fileTime) const;
    uint32_t fileTimeLow() const;
    uint32_t fileTimeHigh() const;
    int32_t getSeconds32() const { return static_cast<int32_t>(static_cast<uint32_t>(seconds)); }

    int64_t seconds;
};
