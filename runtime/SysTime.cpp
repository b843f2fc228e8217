/*
 * Keeps a calendar time as separate fields and converts it to and from Unix seconds, struct tm and
 * OLE day counts. The isLocal flag picks the route to seconds: local fields go through
 * mktimeLocal, UTC fields through FILETIME or plain arithmetic. isDst is a cache in which -1 means
 * not looked up yet, so the methods that refill the fields set it back to -1. Day arithmetic goes
 * through OLE dates, which are in local time here.
 */
#include "runtime/SysTime.h"

#include <cmath>

#include "runtime/DateParser.h"
#include "runtime/TimeUtil.h"
#include "runtime/UnixTime.h"

SysTime::SysTime() {
    clear();
}

void SysTime::clear() {
    year = month = dayOfWeek = day = hour = minute = second = milliseconds = 0;
    isLocal = false;
    isDst = -1;
}

void SysTime::copyFrom(const SysTime &o) {
    *this = o;
}

void SysTime::fromSystemTime(const plat::SystemTimeFields &st, bool local) {
    year = st.year;
    month = st.month;
    dayOfWeek = st.dayOfWeek;
    day = st.day;
    hour = st.hour;
    minute = st.minute;
    second = st.second;
    milliseconds = st.milliseconds;
    isLocal = local;
    isDst = -1;
}

void SysTime::toSystemTime(plat::SystemTimeFields &st) const {
    st.year = year;
    st.month = month;
    st.dayOfWeek = dayOfWeek;
    st.day = day;
    st.hour = hour;
    st.minute = minute;
    st.second = second;
    st.milliseconds = milliseconds;
}

void SysTime::getCurrentLocal() {
    plat::SystemTimeFields st;
    plat::getLocalTime(&st);
    fromSystemTime(st, true);
}

void SysTime::getCurrentGmt() {
    plat::SystemTimeFields st;
    plat::getSystemTime(&st);
    fromSystemTime(st, false);
}

namespace {
// UTC fields to seconds. Fields that form no valid time (31 February, hour 24)
// are normalised arithmetically, so every value has a defined count.
int64_t utcFieldsToSeconds(const SysTime &t) {
    plat::SystemTimeFields st;
    t.toSystemTime(st);
    uint64_t ft;
    if (plat::systemTimeToFileTime(st, &ft)) {
        UnixTime u;
        u.fromFileTime(ft);
        return u.seconds;
    }
    // Fallback for fields the platform rejects: count from the first of the month and add the day
    // as an offset. 31 February 2023 is 1 February plus 30 days, which is 3 March.
    int64_t y = t.year;
    int64_t m = t.month;
    if (m < 1 || m > 12) {
        int64_t m0 = m - 1;
        // Rounds down for negative values as well: month 0 gives m0 = -1, so the year drops by 1
        // and the month becomes 12; month 14 becomes February of the next year.
        y += m0 >= 0 ? m0 / 12 : -((11 - m0) / 12);
        m = ((m0 % 12) + 12) % 12 + 1;
    }
    int64_t days = plat::daysFromCivil(y, static_cast<unsigned>(m), 1) + static_cast<int64_t>(t.day) - 1;
    return days * 86400 + t.hour * 3600LL + t.minute * 60LL + t.second;
}
}  // namespace

void SysTime::toStructTm(std::tm &out) const {
    out = std::tm();
    out.tm_sec = second;
    out.tm_min = minute;
    out.tm_hour = hour;
    out.tm_mday = day;
    // struct tm counts months from 0 and years from 1900.
    out.tm_mon = month - 1;
    out.tm_year = year - 1900;
    out.tm_wday = dayOfWeek;
    out.tm_yday = 0;
    // A negative value leaves it to mktime to find out whether daylight saving applies.
    out.tm_isdst = -1;
}

int64_t SysTime::toUnixTime64() const {
    if (isLocal) {
        std::tm tm;
        toStructTm(tm);
        return mktimeLocal(tm);
    }
    return utcFieldsToSeconds(*this);
}

void SysTime::toUnixTime(UnixTime &out) const {
    out.seconds = toUnixTime64();
}

int32_t SysTime::toUnixTime32() const {
    // Keeps the low 32 bits, so counts from 2^31 on, reached in January 2038, come out negative.
    return static_cast<int32_t>(static_cast<uint32_t>(toUnixTime64()));
}

void SysTime::fromUnixTime(const UnixTime &t) {
    clear();
    // Outside the FILETIME range (1601 to 30827) the fields stay cleared.
    if (t.seconds < -11644473600LL || t.seconds > 910692730085LL) return;
    uint64_t ft;
    t.toFileTime(ft);
    plat::SystemTimeFields st;
    if (plat::fileTimeToSystemTime(ft, &st)) fromSystemTime(st, false);
    isLocal = false;
    isDst = -1;
}

void SysTime::toLocalTime() {
    if (isLocal) return;
    // The full 64-bit count is used, so instants before 1970 and after 2106
    // keep their local time too.
    std::tm tm = std::tm();
    // localTimeCopy writes tm only on success, which is why tm is zeroed first.
    localTimeCopy(toUnixTime64(), tm);
    year = static_cast<uint16_t>(tm.tm_year + 1900);
    month = static_cast<uint16_t>(tm.tm_mon + 1);
    dayOfWeek = static_cast<uint16_t>(tm.tm_wday);
    day = static_cast<uint16_t>(tm.tm_mday);
    hour = static_cast<uint16_t>(tm.tm_hour);
    minute = static_cast<uint16_t>(tm.tm_min);
    second = static_cast<uint16_t>(tm.tm_sec);
    // struct tm carries no fraction of a second, so the milliseconds are dropped.
    milliseconds = 0;
    isDst = -1;
    isLocal = true;
}

int32_t SysTime::getUtcOffsetSeconds() const {
    SysTime local;
    local.copyFrom(*this);
    if (!isLocal) local.toLocalTime();
    SysTime asUtc;
    asUtc.copyFrom(local);
    asUtc.isLocal = false;
    // The same local fields are counted twice, once read as UTC and once as local time. Two hours
    // east of UTC, 14:00 counts as 14:00 UTC and as 12:00 UTC, and the difference is 7200.
    int64_t utcCount = asUtc.toUnixTime64();
    int64_t localCount = local.toUnixTime64();
    // Unsigned subtraction wraps modulo 2^32, so the small difference is right even when the
    // counts themselves need more than 32 bits.
    return static_cast<int32_t>(static_cast<uint32_t>(utcCount) - static_cast<uint32_t>(localCount));
}

int32_t SysTime::getIsDst() {
    if (isDst == -1) {
        std::tm tm;
        toStructTm(tm);
        // Called for its side effect: mktime fills in tm_isdst. If that stays -1, the next call
        // looks it up again.
        mktimeLocal(tm);
        isDst = tm.tm_isdst;
    }
    return isDst;
}

double SysTime::toOleDate() {
    // Changes this object, not a copy: a UTC value is local from here on.
    if (!isLocal) toLocalTime();
    // 2.0 is 1 January 1900, the result when the fields form no valid date.
    double d = 2.0;
    oleDateFromFields(year, month, day, hour, minute, second, d);
    return d;
}

bool SysTime::addDays(int32_t n) {
    // n may be negative. The result is a local time, also when the object held UTC before.
    double d = toOleDate() + n;
    oleDateToSysTime(d, *this);
    milliseconds = 0;
    isDst = -1;
    return true;
}

bool SysTime::loadFromRfc822(const char *text, LogBase &log) {
    return DateParser::parseRfc822Date(text, *this, log);
}

bool oleDateFromFields(uint16_t year, uint16_t month, uint16_t day, uint16_t hour, uint16_t minute,
                       uint16_t second, double &out) {
    // Days before each month in a common year; neighbouring entries differ by the month's length.
    static const int kCum[13] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365};
    out = 2.0;
    if (year > 9999 || month < 1 || month > 12) return false;
    bool leap = (year % 4 == 0) && (year % 100 != 0 || year % 400 == 0);
    int monthDays = kCum[month] - kCum[month - 1] + (leap && month == 2 ? 1 : 0);
    // Time parts out of range count as 0, whereas a bad year, month or day makes the call fail.
    if (second > 59) second = 0;
    if (minute > 59) minute = 0;
    if (hour > 23) hour = 0;
    if (day == 0 || day > monthDays) return false;
    long dayNumber =
        static_cast<long>(year) * 365 + year / 4 - year / 100 + year / 400 + kCum[month - 1] + day;
    // The year / 4 terms above already count this year's leap day, which has not come yet in
    // January and February.
    if (leap && month <= 2) dayNumber -= 1;
    // 693959 is the same count for 30 December 1899, so that day becomes 0.
    dayNumber -= 693959;
    double time = (hour * 3600.0 + minute * 60.0 + second) / 86400.0;
    // Before day 0 the time of day moves away from zero: 29 December 1899 06:00 is -1.25, not
    // -0.75.
    out = dayNumber >= 0 ? dayNumber + time : dayNumber - time;
    return true;
}

bool oleDateToFields(double date, SysTime &out) {
    if (!(date <= 2958465.0 && date >= -657434.0)) return false;  // NaN fails too
    // Half a second, 1/172800 of a day, is added away from zero so that the truncation below
    // rounds to the nearest second.
    double v = date > 0 ? date + 1.0 / 172800.0 : date - 1.0 / 172800.0;
    double whole = std::trunc(v);
    int64_t dayRel = static_cast<int64_t>(whole);
    // The fraction is a time of day on both sides of zero, hence the absolute value: -1.25 gives
    // 0.25, or 21600 seconds.
    double frac = std::fabs(v) - std::trunc(std::fabs(v));
    int64_t secs = static_cast<int64_t>(frac * 86400.0);
    if (secs > 86399) secs = 86399;
    int64_t days = plat::daysFromCivil(1899, 12, 30) + dayRel;
    int64_t y;
    unsigned m, d;
    plat::civilFromDays(days, &y, &m, &d);
    out.year = static_cast<uint16_t>(y);
    out.month = static_cast<uint16_t>(m);
    out.day = static_cast<uint16_t>(d);
    out.dayOfWeek = static_cast<uint16_t>(plat::weekdayFromDays(days));
    out.hour = static_cast<uint16_t>(secs / 3600);
    out.minute = static_cast<uint16_t>(secs / 60 % 60);
    out.second = static_cast<uint16_t>(secs % 60);
    return true;
}

void oleDateToSysTime(double date, SysTime &out) {
    SysTime t;
    if (!oleDateToFields(date, t)) {
        // A date out of range yields the current time in UTC, with isLocal false; a valid date
        // yields local time.
        out.getCurrentGmt();
        return;
    }
    out.clear();
    out.year = t.year;
    out.month = t.month;
    out.day = t.day;
    out.dayOfWeek = t.dayOfWeek;
    out.hour = t.hour;
    out.minute = t.minute;
    out.second = t.second;
    out.milliseconds = 0;
    out.isLocal = true;
    out.isDst = -1;
}
