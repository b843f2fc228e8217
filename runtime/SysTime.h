// The calendar time passed between subsystems: the eight SYSTEMTIME fields,
// whether they hold local time of the machine's zone or UTC, and a cached
// daylight-saving flag.
#pragma once

#include <cstdint>
#include <ctime>

#include "platform/Clock.h"

class UnixTime;
class LogBase;

class SysTime {
public:
    SysTime();
    void clear();
    void copyFrom(const SysTime &other);

    void fromSystemTime(const plat::SystemTimeFields &st, bool local);
    void toSystemTime(plat::SystemTimeFields &st) const;
    void getCurrentLocal();
    void getCurrentGmt();

    void toUnixTime(UnixTime &out) const;
    int64_t toUnixTime64() const;
    int32_t toUnixTime32() const;
    void fromUnixTime(const UnixTime &t);
    // A UTC value becomes the same instant in local time; local values stay.
    void toLocalTime();
    // Offset of the machine's zone from UTC at this instant, seconds east.
    int32_t getUtcOffsetSeconds() const;
    int32_t getIsDst();
    void toStructTm(std::tm &out) const;
    double toOleDate();
    bool addDays(int32_t n);
    // Reads an RFC 822 date into UTC fields (DateParser::parseRfc822Date).
    bool loadFromRfc822(const char *text, LogBase &log);

    uint16_t year;
    uint16_t month;
    uint16_t dayOfWeek;
    uint16_t day;
    uint16_t hour;
    uint16_t minute;
    uint16_t second;
    uint16_t milliseconds;
    bool isLocal;
    int32_t isDst;
};

// OLE automation dates: days since 1899-12-30, valid from -657434.0 to 2958465.0.
void oleDateToSysTime(double date, SysTime &out);
bool oleDateFromFields(uint16_t year, uint16_t month, uint16_t day, uint16_t hour, uint16_t minute,
                       uint16_t second, double &out);
// Sets year, month, day, hour, minute, second and day of week of out.
bool oleDateToFields(double date, SysTime &out);
