/*
 * Formats a struct tm by a strftime-like pattern and wraps the platform's clock and time zone
 * calls. formatTime sets up a bounded output and formatInto walks the pattern, calling itself for
 * composite specifiers such as %c or %T. The local time conversions first make sure that the zone
 * data has been loaded. SysTime builds on those conversions, and the functions here that need the
 * current time or zone offset go through SysTime in turn.
 */
#include "runtime/TimeUtil.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "core/DataBuffer.h"
#include "platform/Clock.h"
#include "runtime/SysTime.h"
#include "runtime/UnixTime.h"

const char *const kShortDayNames[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char *const kFullDayNames[7] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                      "Thursday", "Friday", "Saturday"};
const char *const kShortMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char *const kFullMonthNames[12] = {"January",   "February", "March",    "April",
                                         "May",       "June",     "July",     "August",
                                         "September", "October",  "November", "December"};

namespace {

// Only spares later calls the work: two first callers may both run plat::tzset.
std::atomic<bool> g_tzsetDone{false};

// Bounded output: once the buffer is full the rest is dropped.
struct Sink {
    // len never exceeds size; len == size means full, which formatTime takes as overflow.
    char *buf;
    size_t size;
    size_t len;
    void put(const char *s) {
        for (; *s; ++s) putc(*s);
    }
    void putc(char c) {
        if (len < size) buf[len++] = c;
    }
    void num(const char *fmt, long v) {
        // 32 bytes hold a 64-bit long with its sign, so the short formats used here are not cut
        // off.
        char tmp[32];
        std::snprintf(tmp, sizeof tmp, fmt, v);
        put(tmp);
    }
};

bool leapYear(long y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// ISO 8601 week-based year and week from the year, day of year and day of
// week: the week belongs to the year that holds its Thursday.
void isoWeek(const std::tm &tm, long &isoYear, int &week) {
    long year = tm.tm_year + 1900L;
    int mondayBased = (tm.tm_wday + 6) % 7;  // 0 = Monday
    // Day of the year, from 0, of this week's Thursday; it may fall outside the year. Friday 1
    // January 2021 gives 0 - 4 + 3 = -1, which becomes day 365 of 2020 and so week 53.
    long thursday = tm.tm_yday - mondayBased + 3;
    if (thursday < 0) {
        --year;
        thursday += leapYear(year) ? 366 : 365;
    } else if (thursday >= (leapYear(year) ? 366 : 365)) {
        // The Thursday lies in the next year. Monday 30 December 2024 has day 364, so its Thursday
        // is 367; less 366 that is day 1 of 2025, in week 1.
        thursday -= leapYear(year) ? 366 : 365;
        ++year;
    }
    isoYear = year;
    week = static_cast<int>(thursday / 7 + 1);
}

void formatInto(Sink &out, const char *fmt, const std::tm &tm) {
    for (const char *p = fmt; *p; ++p) {
        if (*p != '%') {
            out.putc(*p);
            continue;
        }
        ++p;
        if (*p == 0) {
            // A lone '%' at the end of the pattern is copied as it is.
            out.putc('%');
            return;
        }
        // The E and O modifiers are skipped, so %Ey gives the same as %y. A pattern that ends
        // after the modifier writes nothing for it.
        if (*p == 'E' || *p == 'O') {
            ++p;
            if (*p == 0) return;
        }
        long year = tm.tm_year + 1900L;
        // Hours 0 and 12 both show as 12, and 13 shows as 1.
        int hour12 = tm.tm_hour % 12 == 0 ? 12 : tm.tm_hour % 12;
        switch (*p) {
            case 'a':
                // Fields out of range print "?" instead of reading past the name table.
                out.put(tm.tm_wday >= 0 && tm.tm_wday <= 6 ? kShortDayNames[tm.tm_wday] : "?");
                break;
            case 'A':
                out.put(tm.tm_wday >= 0 && tm.tm_wday <= 6 ? kFullDayNames[tm.tm_wday] : "?");
                break;
            case 'b':
            case 'h':
                out.put(tm.tm_mon >= 0 && tm.tm_mon <= 11 ? kShortMonthNames[tm.tm_mon] : "?");
                break;
            case 'B':
                out.put(tm.tm_mon >= 0 && tm.tm_mon <= 11 ? kFullMonthNames[tm.tm_mon] : "?");
                break;
            case 'c':
                formatInto(out, "%a %b %e %H:%M:%S %Y", tm);
                break;
            case 'C':
                out.num("%02ld", year / 100);
                break;
            case 'd':
                out.num("%02ld", tm.tm_mday);
                break;
            case 'D':
                formatInto(out, "%m/%d/%y", tm);
                break;
            case 'e':
                out.num("%2ld", tm.tm_mday);
                break;
            case 'F':
                formatInto(out, "%Y-%m-%d", tm);
                break;
            case 'G':
            case 'g':
            case 'V': {
                // These three share one calculation because the ISO year can differ from the
                // calendar year around 1 January.
                long isoYear;
                int week;
                isoWeek(tm, isoYear, week);
                if (*p == 'G')
                    out.num("%04ld", isoYear);
                else if (*p == 'g')
                    out.num("%02ld", ((isoYear % 100) + 100) % 100);
                else
                    out.num("%02ld", week);
                break;
            }
            case 'H':
                out.num("%02ld", tm.tm_hour);
                break;
            case 'I':
                out.num("%02ld", hour12);
                break;
            case 'j':
                out.num("%03ld", tm.tm_yday + 1L);
                break;
            case 'k':
                out.num("%2ld", tm.tm_hour);
                break;
            case 'l':
                out.num("%2ld", hour12);
                break;
            case 'M':
                out.num("%02ld", tm.tm_min);
                break;
            case 'm':
                out.num("%02ld", tm.tm_mon + 1L);
                break;
            case 'n':
                out.putc('\n');
                break;
            case 'p':
                out.put(tm.tm_hour < 12 ? "am" : "pm");
                break;
            case 'R':
                formatInto(out, "%H:%M", tm);
                break;
            case 'r':
                formatInto(out, "%I:%M:%S %p", tm);
                break;
            case 'S':
                out.num("%02ld", tm.tm_sec);
                break;
            case 's': {
                // mktimeLocal may rewrite the fields it is given, so it gets a copy. The count is
                // cut to its low 32 bits.
                std::tm copy = tm;
                out.num("%lu", static_cast<long>(static_cast<uint32_t>(mktimeLocal(copy))));
                break;
            }
            case 'T':
                formatInto(out, "%H:%M:%S", tm);
                break;
            case 't':
                out.putc('\t');
                break;
            case 'U':
                // Weeks start on Sunday, and the days before the first Sunday are week 00. If 1
                // January is a Wednesday, (0 + 7 - 3) / 7 is 0, and the Sunday after it gives (4 +
                // 7 - 0) / 7 = 1.
                out.num("%02ld", (tm.tm_yday + 7L - tm.tm_wday) / 7);
                break;
            case 'u':
                // Numbers the days from Monday = 1 to Sunday = 7, where %w has Sunday = 0.
                out.num("%ld", tm.tm_wday == 0 ? 7L : tm.tm_wday);
                break;
            case 'v':
                formatInto(out, "%e-%b-%Y", tm);
                break;
            case 'W':
                // As %U, but with weeks starting on Monday: (tm_wday + 6) % 7 makes Monday 0.
                out.num("%02ld", (tm.tm_yday + 7L - (tm.tm_wday + 6) % 7) / 7);
                break;
            case 'w':
                out.num("%ld", tm.tm_wday);
                break;
            case 'X':
                formatInto(out, "%H:%M:%S", tm);
                break;
            case 'x':
                formatInto(out, "%m/%d/%y", tm);
                break;
            case 'Y':
                out.num("%04ld", year);
                break;
            case 'y':
                // Adding 100 before the second remainder keeps the two digits non-negative for
                // years below 0.
                out.num("%02ld", ((year % 100) + 100) % 100);
                break;
            case 'Z':
                out.putc('?');
                break;
            case 'z': {
                // The offset is the machine's at the moment of the call. Its sign is written first
                // and then removed, so that -12600 prints as -0330.
                long off = currentUtcOffsetSeconds();
                out.putc(off < 0 ? '-' : '+');
                if (off < 0) off = -off;
                out.num("%02ld", off / 3600);
                out.num("%02ld", off / 60 % 60);
                break;
            }
            case '+':
                formatInto(out, "%a, %d %b %Y %H:%M:%S %z", tm);
                break;
            default:
                // Handles "%%" too: the character after the '%' is written alone, as it is for an
                // unknown letter.
                out.putc(*p);
                break;
        }
    }
}

}  // namespace

void getCurrentFileTimeBytes(DataBuffer &out) {
    SysTime t;
    t.getCurrentGmt();
    UnixTime u;
    t.toUnixTime(u);
    out.clear();
    // Low half first, each half little-endian, which gives the 8 bytes of a little-endian 64-bit
    // FILETIME.
    out.appendUint32Le(u.fileTimeLow());
    out.appendUint32Le(u.fileTimeHigh());
}

int32_t currentUtcOffsetSeconds() {
    SysTime t;
    t.getCurrentLocal();
    return t.getUtcOffsetSeconds();
}

size_t formatTime(char *buf, size_t size, const char *format, const std::tm &tm) {
    if (!buf || size == 0) return 0;
    Sink out{buf, size, 0};
    formatInto(out, format ? format : "%c", tm);
    // A full buffer has no room for the NUL. "%H:%M" makes 5 characters, so size 5 returns 0 and
    // leaves the buffer unterminated, while size 6 returns 5. An empty result also returns 0, but
    // is terminated.
    if (out.len >= size) return 0;
    buf[out.len] = 0;
    return out.len;
}

void tzsetOnce() {
    if (g_tzsetDone.load(std::memory_order_acquire)) return;
    plat::tzset();
    g_tzsetDone.store(true, std::memory_order_release);
}

void localTimeCopy(int64_t seconds, std::tm &out) {
    tzsetOnce();
    std::tm tmp;
    // out is written only on success; on failure the caller keeps what it put there.
    if (plat::localtime64(seconds, &tmp)) out = tmp;
}

int64_t mktimeLocal(std::tm &tm) {
    tzsetOnce();
    // Passed by pointer so that the platform can fill in fields: SysTime::getIsDst reads tm_isdst
    // afterwards.
    return plat::mktime64(&tm);
}

int64_t getTime64(int64_t *out) {
    int64_t t = plat::time64();
    // out is optional; the time is returned in either case.
    if (out) *out = t;
    return t;
}
