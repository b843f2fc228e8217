/*
 * Reads the wall clock, or a replacement installed by a test, and converts between Unix
 * milliseconds, calendar fields and 100 ns FILETIME counts. Readings of "now" pass through
 * wallClockMs, so one override moves UTC time, local time and time64 together. Calendar
 * conversions go through a day number counted from 1970-01-01, and negative values round down so
 * that earlier instants land on the right day.
 */
#include "platform/Clock.h"

#include <time.h>
#ifndef _WIN32
#include <sys/time.h>
#endif

#include <atomic>

namespace plat {

namespace {
std::atomic<WallClockFn> g_clock{nullptr};
// In 100 ns units: 134774 days * 86400 s * 10,000,000.
const int64_t kEpochDiff100ns = 116444736000000000LL;  // 1601-01-01 .. 1970-01-01
}  // namespace

int64_t wallClockMs() {
    // Acquire pairs with the release store in setWallClockForTest. The pointer is loaded once, so
    // a reset between the test and the call cannot make it null.
    WallClockFn fn = g_clock.load(std::memory_order_acquire);
    if (fn) return fn();
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void setWallClockForTest(WallClockFn fn) {
    g_clock.store(fn, std::memory_order_release);
}

// Civil-from-days and days-from-civil over 400-year eras (the Gregorian cycle).
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
    // January and February count as the end of the previous year, which puts the leap day last.
    // 1970-01-01 becomes year 1969: era 4, yoe 369, doy 306, doe 135080, and 4 * 146097 + 135080 -
    // 719468 = 0.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void civilFromDays(int64_t z, int64_t *year, unsigned *month, unsigned *day) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Takes out the leap days before dividing by 365. For day 0, doe 135080 gives (135080 - 92 +
    // 3) / 365 = 369, then doy 306 and mp 10, so January 1.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t y = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    *year = y + (m <= 2);
    *month = m;
    *day = d;
}

unsigned weekdayFromDays(int64_t z) {
    // 1970-01-01 was a Thursday (4).
    int64_t w = (z + 4) % 7;
    // The remainder keeps the dividend's sign: day -5 gives -1, moved up to 6, a Saturday.
    return static_cast<unsigned>(w < 0 ? w + 7 : w);
}

bool isLeapYear(int64_t y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

unsigned daysInMonth(int64_t y, unsigned m) {
    static const unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (m < 1 || m > 12) return 0;
    return kDays[m - 1] + (m == 2 && isLeapYear(y) ? 1 : 0);
}

static void fieldsFromUnixMs(int64_t ms, SystemTimeFields *out) {
    // Rounds down where plain division would round toward zero: -1 ms gives secs -1, rem 999, days
    // -1 and sod 86399, which is 1969-12-31 23:59:59.999.
    int64_t secs = ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
    int64_t rem = ms - secs * 1000;
    int64_t days = secs >= 0 ? secs / 86400 : -((-secs + 86399) / 86400);
    int64_t sod = secs - days * 86400;
    int64_t y;
    unsigned m, d;
    civilFromDays(days, &y, &m, &d);
    out->year = static_cast<uint16_t>(y);
    out->month = static_cast<uint16_t>(m);
    out->day = static_cast<uint16_t>(d);
    out->dayOfWeek = static_cast<uint16_t>(weekdayFromDays(days));
    out->hour = static_cast<uint16_t>(sod / 3600);
    out->minute = static_cast<uint16_t>(sod / 60 % 60);
    out->second = static_cast<uint16_t>(sod % 60);
    out->milliseconds = static_cast<uint16_t>(rem);
}

void getSystemTime(SystemTimeFields *out) {
    fieldsFromUnixMs(wallClockMs(), out);
}

void getLocalTime(SystemTimeFields *out) {
    int64_t ms = wallClockMs();
    int64_t secs = ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
    std::tm tm{};
    if (!localtime64(secs, &tm)) {
        // When the local conversion fails, the fields hold UTC instead of staying unset.
        fieldsFromUnixMs(ms, out);
        return;
    }
    out->year = static_cast<uint16_t>(tm.tm_year + 1900);
    out->month = static_cast<uint16_t>(tm.tm_mon + 1);
    out->day = static_cast<uint16_t>(tm.tm_mday);
    out->dayOfWeek = static_cast<uint16_t>(tm.tm_wday);
    out->hour = static_cast<uint16_t>(tm.tm_hour);
    out->minute = static_cast<uint16_t>(tm.tm_min);
    out->second = static_cast<uint16_t>(tm.tm_sec);
    out->milliseconds = static_cast<uint16_t>(ms - secs * 1000);
}

bool systemTimeToFileTime(const SystemTimeFields &st, uint64_t *fileTime) {
    if (st.year < 1601 || st.year > 30827 || st.month < 1 || st.month > 12) return false;
    if (st.day < 1 || st.day > daysInMonth(st.year, st.month)) return false;
    if (st.hour > 23 || st.minute > 59 || st.second > 59 || st.milliseconds > 999) return false;
    int64_t days = daysFromCivil(st.year, st.month, st.day);
    int64_t ms = ((days * 86400 + st.hour * 3600 + st.minute * 60 + st.second) * 1000) + st.milliseconds;
    *fileTime = static_cast<uint64_t>(ms * 10000 + kEpochDiff100ns);
    return true;
}

bool fileTimeToSystemTime(uint64_t fileTime, SystemTimeFields *out) {
    if (fileTime >= 0x8000000000000000ULL) return false;
    // Division truncates toward zero: one tick before 1970 gives 0 with remainder -1, which the
    // next step turns into -1 ms.
    int64_t ms = (static_cast<int64_t>(fileTime) - kEpochDiff100ns) / 10000;
    if (static_cast<int64_t>(fileTime) < kEpochDiff100ns &&
        (static_cast<int64_t>(fileTime) - kEpochDiff100ns) % 10000)
        ms -= 1;  // floor toward 1601 for instants before 1970
    fieldsFromUnixMs(ms, out);
    return true;
}

#ifdef _WIN32
void tzset() {
    ::_tzset();
}

bool localtime64(int64_t seconds, std::tm *out) {
    __time64_t t = static_cast<__time64_t>(seconds);
    return ::_localtime64_s(out, &t) == 0;
}

int64_t mktime64(std::tm *tm) {
    return static_cast<int64_t>(::_mktime64(tm));
}
#else
// The leading :: reaches the C library; without it the function would call itself.
void tzset() {
    ::tzset();
}

bool localtime64(int64_t seconds, std::tm *out) {
    time_t t = static_cast<time_t>(seconds);
    return localtime_r(&t, out) != nullptr;
}

// Normalises the fields of tm in place. A result of -1 means failure, but is also the valid second
// before 1970.
int64_t mktime64(std::tm *tm) {
    return static_cast<int64_t>(::mktime(tm));
}
#endif

int64_t time64() {
    int64_t ms = wallClockMs();
    return ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
}

}  // namespace plat
