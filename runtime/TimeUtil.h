// Clock and C-runtime time helpers: the FILETIME stamp, the current UTC offset,
// the strftime-like formatter and the local-time conversions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

class DataBuffer;

// English day (Sunday first) and month names, short and full.
extern const char *const kShortDayNames[7];
extern const char *const kFullDayNames[7];
extern const char *const kShortMonthNames[12];
extern const char *const kFullMonthNames[12];

// out = the current UTC time as FILETIME, low half then high half, little-endian.
void getCurrentFileTimeBytes(DataBuffer &out);
int32_t currentUtcOffsetSeconds();
// Length written, or 0 when the output does not fit (no terminator then).
size_t formatTime(char *buf, size_t size, const char *format, const std::tm &tm);
void tzsetOnce();
void localTimeCopy(int64_t seconds, std::tm &out);
int64_t mktimeLocal(std::tm &tm);
int64_t getTime64(int64_t *out);
