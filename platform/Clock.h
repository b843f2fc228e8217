// Wall clock, calendar arithmetic and the C runtime's local-time functions.
// The wall clock has a seam so tests can fix "now".
#pragma once

#include <cstdint>
#include <ctime>

namespace plat {

// Field for field the layout of the Windows SYSTEMTIME record.
struct SystemTimeFields {
    uint16_t year;
    uint16_t month;      // 1..12
    uint16_t dayOfWeek;  // 0 = Sunday
    uint16_t day;
    uint16_t hour;
    uint16_t minute;
    uint16_t second;
    uint16_t milliseconds;
};

// Current time in milliseconds since 1970-01-01 UTC (the seam when one is set).
int64_t wallClockMs();
// Replaces the wall clock for tests; null restores the system clock.
using WallClockFn = int64_t (*)();
void setWallClockForTest(WallClockFn fn);

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
int64_t daysFromCivil(int64_t year, unsigned month, unsigned day);
void civilFromDays(int64_t days, int64_t *year, unsigned *month, unsigned *day);
// 0 = Sunday.
unsigned weekdayFromDays(int64_t days);
bool isLeapYear(int64_t year);
unsigned daysInMonth(int64_t year, unsigned month);

// GetSystemTime / GetLocalTime.
void getSystemTime(SystemTimeFields *out);
void getLocalTime(SystemTimeFields *out);
// SystemTimeToFileTime: false for fields that are no valid time (year 1601..30827,
// month 1..12, day within the month, hour < 24, minute and second < 60, ms < 1000).
bool systemTimeToFileTime(const SystemTimeFields &st, uint64_t *fileTime);
// FileTimeToSystemTime: false for counts at or above 2^63.
bool fileTimeToSystemTime(uint64_t fileTime, SystemTimeFields *out);

// The C runtime's time-zone and local-time functions (64-bit time).
void tzset();
bool localtime64(int64_t seconds, std::tm *out);
int64_t mktime64(std::tm *tm);
int64_t time64();

}  // namespace plat
