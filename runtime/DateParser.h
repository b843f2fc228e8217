// Reads the date texts that reach the component (RFC 822 / RFC 2822 with the
// deviations real mail carries, and one ISO 8601 form) into UTC, and writes
// dates as RFC 822 text.
#pragma once

#include <cstdint>

class SysTime;
class StringBuffer;
class LogBase;

class DateParser {
public:
    DateParser() {}
    virtual ~DateParser() {}

    // True when out holds the parsed instant in UTC. A refused date logs why,
    // sets out to the current local time and gives false; an empty or blank
    // text gives false with out untouched.
    static bool parseRfc822Date(const char *text, SysTime &out, LogBase &log);
    static bool parseIso8601Date(const StringBuffer &text, SysTime &out);
    // Replaces out by the RFC 822 text of t (t's day of week and month are
    // repaired in place when out of range; a local t gets its DST flag).
    static void generateDateRfc822(SysTime &t, StringBuffer &out);
    static void generateCurrentDateRfc822(StringBuffer &out);
    // 0 = Sunday; 0 for a month outside 1..12.
    static int dayOfWeek(int year, int month, int day);
    static bool isLeapYear(int year);
};
