/*
 * Turns mail-style and ISO 8601 date text into a SysTime, and writes the mail style back out. The
 * RFC 822 reader moves a position through a lowercased copy of the text, field by field, then
 * computes UTC seconds and converts those; text shaped like ISO is handed to the ISO reader, which
 * fills the fields directly. Both rely on a small scanf-like reader for numbers, and both
 * normalise odd clock values by arithmetic instead of refusing them. Many RFC 822 failures go
 * through refuse, which puts the current time into the result but still returns false, so callers
 * must check the return value.
 */
#include "runtime/DateParser.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/StringBuffer.h"
#include "platform/Clock.h"
#include "runtime/LogBase.h"
#include "runtime/SysTime.h"
#include "runtime/TimeUtil.h"
#include "runtime/UnixTime.h"

namespace {

// Lowercase because parseRfc822Date lowercases its text before comparing.
const char *const kDayRead[7] = {"sun", "mon", "tue", "wed", "thu", "fri", "sat"};
const char *const kMonthRead1[12] = {"jan", "feb", "mar", "apr", "may", "jun",
                                     "jul", "aug", "sep", "oct", "nov", "dec"};
// Tried only after the first table finds nothing. It accepts other spellings of the same months,
// for example "okt" for month 10 and "mai" for month 5.
const char *const kMonthRead2[12] = {"ian", "fev", "mar", "apr", "mai", "jun",
                                     "jul", "aug", "set", "okt", "nov", "dez"};

struct Zone {
    const char *name;
    const char *offset;
};
// The offsets are written as they would appear in a date, so a name found here is parsed by the
// same code as a numeric zone.
const Zone kZones[] = {{"ut", "0000"},   {"gmt", "0000"},  {"est", "-0500"}, {"edt", "-0400"},
                       {"cst", "-0600"}, {"cdt", "-0500"}, {"mst", "-0700"}, {"mdt", "-0600"},
                       {"pst", "-0800"}, {"pdt", "-0700"}, {"a", "-0100"},   {"z", "0000"},
                       {"m", "-1200"},   {"n", "0100"},    {"y", "1200"}};
// Here the second field is a short zone name, not an offset, so a match still needs a lookup in
// kZones: "eastern standard time" gives "est", which gives "-0500".
const Zone kLongZones[] = {{"eastern standard time", "est"},  {"central standard time", "cst"},
                           {"mountain standard time", "mst"}, {"pacific standard time", "pst"},
                           {"eastern daylight time", "edt"},  {"central daylight time", "cdt"},
                           {"mountain daylight time", "mdt"}, {"pacific daylight time", "pdt"}};

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}
bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// One "%d" (width 0) or "%0Nd" conversion as scanf does it: white space
// skipped, an optional sign, then digits; false when no digit follows or the
// value does not fit an int (where scanf's behaviour would be undefined).
bool scanInt(const char *&p, int width, int &value) {
    const char *s = p;
    while (isSpace(*s)) ++s;
    int used = 0;
    bool neg = false;
    // The sign counts towards the width, so a one-character field has no room for one.
    if ((*s == '-' || *s == '+') && (width == 0 || width > 1)) {
        neg = *s == '-';
        ++s;
        ++used;
    }
    if (!isDigit(*s)) return false;
    long long v = 0;
    while (isDigit(*s) && (width == 0 || used < width)) {
        v = v * 10 + (*s - '0');
        // Checked after every digit, so v cannot grow far enough to overflow.
        if (v > INT_MAX) return false;
        ++s;
        ++used;
    }
    value = neg ? -static_cast<int>(v) : static_cast<int>(v);
    // The caller's position moves only on success.
    p = s;
    return true;
}

// Mimics sscanf(p, fmt, ...) for formats made of %d / %0Nd conversions and
// literal characters; returns the number of conversions filled.
int scanFormat(const char *p, const char *fmt, int *out, int maxOut) {
    int n = 0;
    for (const char *f = fmt; *f && n < maxOut; ++f) {
        if (*f == '%') {
            int width = 0;
            ++f;
            if (*f == '0') ++f;
            while (isDigit(*f)) width = width * 10 + (*f++ - '0');
            if (*f != 'd') break;
            // The width lets digits that run together be split: "%02d%02d" reads "0530" as 5 and
            // 30.
            if (!scanInt(p, width, out[n])) break;
            ++n;
        } else if (isSpace(*f)) {
            while (isSpace(*p)) ++p;
        } else {
            // A mismatch ends the scan but keeps the numbers read so far: "14:05" against
            // "%d:%d:%d" returns 2.
            if (*p != *f) break;
            ++p;
        }
    }
    return n;
}

bool refuse(const char *msg, SysTime &out, LogBase &log) {
    log.logError(msg);
    log.logError("Returning current date/time");
    out.getCurrentLocal();
    return false;
}

std::string wordAt(const std::string &s, size_t &pos) {
    size_t b = pos;
    while (pos < s.size() && !isSpace(s[pos])) ++pos;
    return s.substr(b, pos - b);
}

void skipBlanks(const std::string &s, size_t &pos) {
    while (pos < s.size() && isBlank(s[pos])) ++pos;
}

// Moves a calendar date by whole days (Gregorian, independent of any zone).
void shiftDays(int &year, int &month, int &day, int64_t delta) {
    // Going through a day count handles month ends and leap years: 31 December plus 1 becomes 1
    // January of the next year.
    int64_t d = plat::daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) + delta;
    int64_t y;
    unsigned m, dd;
    plat::civilFromDays(d, &y, &m, &dd);
    year = static_cast<int>(y);
    month = static_cast<int>(m);
    day = static_cast<int>(dd);
}

// The earliest and latest instants a SysTime can carry (1601 to 9999).
const int64_t kMinSeconds = -11644473600LL;
const int64_t kMaxSeconds = 253402300799LL;

}  // namespace

bool DateParser::isLeapYear(int year) {
    return (year % 4 == 0) && (year % 100 != 0 || year % 400 == 0);
}

// Returns 0 for Sunday to 6 for Saturday, and also 0 for a month or year out of range. A normal
// year moves the weekday by one and each leap day by one more, hence the year and the leap days
// before it are summed. For 1 January 2024: L is 491, so v = 1 + 1 + 20 + 0 + 0 + 1 - 1 = 22, and
// 22 % 7 = 1, a Monday.
int DateParser::dayOfWeek(int year, int month, int day) {
    // Days before each month in a normal year; slot 0 is padding so that the month number is the
    // index.
    static const int kC[13] = {0, 0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    if (month < 1 || month > 12 || year < 1) return 0;
    int L = (year - 1) / 4 - (year - 1) / 100 + (year - 1) / 400 + 1;
    int v = L % 7 + year % 7 + 20 + kC[month] + ((month > 2 && isLeapYear(year)) ? 1 : 0) + day - 1;
    return ((v % 7) + 7) % 7;
}

bool DateParser::parseRfc822Date(const char *text, SysTime &out, LogBase &log) {
    if (!text) return refuse("parseRfc822Date: empty string", out, log);
    std::string whole = text;
    // A leading quote causes every quote in the text to be removed, not just the outer pair.
    if (!whole.empty() && whole[0] == '"') {
        std::string t;
        for (char c : whole)
            if (c != '"') t += c;
        whole.swap(t);
    }
    std::string s = whole.substr(0, 199);
    // The size test guards the index 10. This must run before the lowercasing below, which would
    // turn the 'T' into 't'.
    if (s.size() > 10 && s[4] == '-' && s[7] == '-' && s[10] == 'T') {
        StringBuffer sb;
        sb.append(whole.c_str());
        return parseIso8601Date(sb, out);
    }
    for (char &c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    size_t pos = 0;
    skipBlanks(s, pos);
    // Blank text returns false here without touching out, unlike the paths through refuse.
    if (pos >= s.size()) return false;

    // Optional day name: its whole word, blanks, one ',' and blanks go.
    for (const char *dn : kDayRead) {
        if (s.compare(pos, 3, dn) != 0) continue;
        while (pos < s.size() && !isBlank(s[pos])) ++pos;
        skipBlanks(s, pos);
        // A comma attached to the day name went with the word; this handles one that stands apart,
        // as in "sat , 06".
        if (pos < s.size() && s[pos] == ',') ++pos;
        skipBlanks(s, pos);
        if (pos >= s.size()) return false;
        break;
    }

    size_t b = pos;
    while (pos < s.size() && isDigit(s[pos])) ++pos;
    // The limit on the digits keeps the sum below from overflowing; the range check then rejects
    // 0, which is also what a missing day gives.
    if (pos - b > 3) return refuse("parseRfc822Date: day part contains non-numeric chars", out, log);
    int day = 0;
    for (size_t k = b; k < pos; ++k) day = day * 10 + (s[k] - '0');
    if (day < 1 || day > 31) return refuse("parseRfc822Date: day out of range (1-31)", out, log);
    while (pos < s.size() && (isBlank(s[pos]) || s[pos] == '-')) ++pos;

    b = pos;
    while (pos < s.size() && !isBlank(s[pos]) && s[pos] != '\n' && s[pos] != '-') ++pos;
    // The word ends at a blank, a newline or '-', so "06-nov-1994" works like "06 nov 1994". Up to
    // five characters are allowed but only three are compared, which lets "sept" match "sep".
    std::string monthText = s.substr(b, pos - b);
    if (monthText.size() > 5) return refuse("parseRfc822Date: month string is too long", out, log);
    while (pos < s.size() && (isBlank(s[pos]) || s[pos] == '-')) ++pos;

    b = pos;
    while (pos < s.size() && isDigit(s[pos])) ++pos;
    if (pos - b > 6) return refuse("parseRfc822Date: year string is too long", out, log);
    int year = 0;
    for (size_t k = b; k < pos; ++k) year = year * 10 + (s[k] - '0');
    skipBlanks(s, pos);

    int month = 0;
    for (int i = 0; i < 12 && !month; ++i)
        if (monthText.size() >= 3 && monthText.compare(0, 3, kMonthRead1[i]) == 0) month = i + 1;
    for (int i = 0; i < 12 && !month; ++i)
        if (monthText.size() >= 3 && monthText.compare(0, 3, kMonthRead2[i]) == 0) month = i + 1;
    if (!month) {
        log.logError("parseRfc822Date: invalid month abbreviation");
        log.logData("monthAbbrev", monthText.c_str());
        log.logError("Returning current date/time");
        out.getCurrentLocal();
        return false;
    }
    // Short years are expanded with the split at 50: 49 becomes 2049, 50 becomes 1950, and 120
    // becomes 2020.
    if (year < 1900) year += year < 50 ? 2000 : 1900;
    // A SysTime holds years up to 9999; a longer year is not wrapped into a
    // wrong date.
    if (year > 9999) return refuse("parseRfc822Date: year out of range", out, log);

    int hms[3] = {0, 0, 0};
    const char *tp = s.c_str() + pos;
    // Seconds are optional. The second attempt rereads from the same place, since the scan works
    // on its own pointer and pos has not moved.
    if (scanFormat(tp, "%d:%d:%d", hms, 3) != 3) {
        hms[2] = 0;
        if (scanFormat(tp, "%d:%d", hms, 2) != 2)
            return refuse("parseRfc822Date: HH:MM:SS not found", out, log);
    }
    int hour = hms[0], minute = hms[1], second = hms[2];

    // The zone: the word after the time (one '+' dropped), "GMT" when none.
    while (pos < s.size() && !isBlank(s[pos])) ++pos;
    skipBlanks(s, pos);
    if (pos < s.size() && s[pos] == '+') ++pos;
    std::string zone = wordAt(s, pos);
    if (zone.empty()) zone = "gmt";
    if (zone == "am" || zone == "pm") {
        // 3 pm becomes 15, while 12 pm stays 12 because noon is already right.
        if (zone == "pm" && hour < 12) hour += 12;
        // 12 am is the hour after midnight.
        if (zone == "am" && hour == 12) hour = 0;
        skipBlanks(s, pos);
        // The whole rest is saved before wordAt takes its first word, because the long zone names
        // consist of several words.
        std::string remaining = s.substr(pos);
        if (pos < s.size() && s[pos] == '+') ++pos;
        zone = wordAt(s, pos);
        if (zone.empty()) zone = "gmt";
        if (zone == "eastern" || zone == "central" || zone == "pacific" || zone == "mountain") {
            for (const Zone &z : kLongZones)
                if (remaining == z.name) zone = z.offset;
        }
    }
    std::string numeric = zone;
    if (zone[0] != '-' && !isDigit(zone[0])) {
        // A zone name found in neither table counts as UTC and is not refused.
        numeric = "0000";
        for (const Zone &z : kZones)
            if (zone == z.name) {
                numeric = z.offset;
                break;
            }
    }
    bool west = false;
    if (!numeric.empty() && numeric[0] == '-') {
        west = true;
        // The sign is removed so that the digits start the text, and is remembered in west.
        numeric.erase(0, 1);
    }
    int zv[2] = {0, 0};
    // Tried in the order "0530", "05:30", then a bare hour count such as "5". The minutes are
    // reset between attempts because a failed scan may have filled them.
    if (scanFormat(numeric.c_str(), "%02d%02d", zv, 2) != 2) {
        zv[1] = 0;
        if (scanFormat(numeric.c_str(), "%02d:%02d", zv, 2) != 2) {
            zv[1] = 0;
            if (scanFormat(numeric.c_str(), "%d", zv, 1) != 1)
                return refuse("parseRfc822Date: invalid timezone", out, log);
        }
    }

    // Seconds in 64 bits straight from the parsed numbers: fields that are no
    // valid clock time (hour 25, 31 February) are normalised, never wrapped.
    int64_t days = plat::daysFromCivil(year, static_cast<unsigned>(month), 1) + day - 1;
    int64_t secs =
        days * 86400 + static_cast<int64_t>(hour) * 3600 + static_cast<int64_t>(minute) * 60 + second;
    int64_t offset = (static_cast<int64_t>(zv[0]) * 60 + zv[1]) * 60;
    if (offset < 0) offset = 0;
    // Local time west of Greenwich is behind UTC, so the offset is added: 12:00:00 -0500 becomes
    // 17:00:00 UTC.
    secs += west ? offset : -offset;
    if (secs < kMinSeconds || secs > kMaxSeconds)
        return refuse("parseRfc822Date: date out of range", out, log);
    out.fromUnixTime(UnixTime(secs));
    return true;
}

bool DateParser::parseIso8601Date(const StringBuffer &textSb, SysTime &out) {
    std::string text = textSb.getString();
    out.dayOfWeek = 0;
    out.milliseconds = 0;
    size_t t = text.find('T');
    std::string datePart = text.substr(0, t);
    for (char &c : datePart)
        if (c == '-') c = ' ';
    int ymd[3] = {0, 0, 0};
    int n = scanFormat(datePart.c_str(), "%d %d %d", ymd, 3);
    // The compact form "20240506" reads as a single number at first and is then split by fixed
    // widths into 2024, 5 and 6.
    if (n == 1) n = scanFormat(datePart.c_str(), "%04d%02d%02d", ymd, 3);
    if (n < 3) return false;
    int year = ymd[0], month = ymd[1], day = ymd[2];
    // Out-of-range parts would index past the month tables or wrap the fields.
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > 31) return false;
    out.year = static_cast<uint16_t>(year);
    out.month = static_cast<uint16_t>(month);
    out.day = static_cast<uint16_t>(day);
    out.dayOfWeek = static_cast<uint16_t>(dayOfWeek(year, month, day));
    // Text without a time part returns false, although the date fields and the weekday are already
    // set in out.
    if (t == std::string::npos) return false;

    std::string timePart = text.substr(t + 1);
    // The clock ends at the zone's sign. A fraction such as "30.5" needs no handling, since the
    // scan stops at the dot.
    std::string clock = timePart.substr(0, timePart.find('-'));
    clock = clock.substr(0, clock.find('+'));
    if (!clock.empty() && clock.back() == 'Z') clock.pop_back();
    std::string zone;
    size_t zp = timePart.find('+');
    if (zp == std::string::npos) zp = timePart.find('-');
    if (zp != std::string::npos) zone = timePart.substr(zp);
    for (char &c : clock)
        if (c == ':') c = ' ';
    int hms[3] = {0, 0, 0};
    if (scanFormat(clock.c_str(), "%d %d %d", hms, 3) < 3) return false;
    for (int v : hms)
        if (v < 0 || v > 99) return false;
    int zoneMinutes = 0;
    if (!zone.empty()) {
        std::string z;
        for (char c : zone)
            if (c != ':' && c != '+') z += c;
        // The factor converts to UTC: an eastern zone is subtracted from the clock and a western
        // one added, so "+02:00" gives -120 minutes and "-02:00" gives 120.
        int factor = -1;
        if (!z.empty() && z[0] == '-') {
            z.erase(0, 1);
            factor = 1;
        }
        int zv[2] = {0, 0};
        if (scanFormat(z.c_str(), "%02d%02d", zv, 2) != 2) {
            zv[1] = 0;
            if (scanFormat(z.c_str(), "%d", zv, 1) != 1) return false;
            if (zv[0] < -99 || zv[0] > 99) return false;
        }
        zoneMinutes = factor * (zv[0] * 60 + zv[1]);
    }
    // The clock and the zone are reduced into one day, moving the calendar
    // date by whole days; clock fields beyond their range (hour 30) are
    // normalised the same way.
    int64_t total = static_cast<int64_t>(hms[0]) * 3600 + hms[1] * 60 + hms[2] + zoneMinutes * 60LL;
    // Division rounded down, so that the remainder is never negative. 01:00 with zone +05:00 gives
    // -14400 seconds, a shift of -1 and a remainder of 72000, which is 20:00 on the previous day.
    int64_t dayShift = total >= 0 ? total / 86400 : -((-total + 86399) / 86400);
    total -= dayShift * 86400;
    // Shifting (by 0 too) also turns a day beyond its month (31 February)
    // into a real date.
    shiftDays(year, month, day, dayShift);
    // Tested again because the shift can carry 31 December 9999 into year 10000, or 1 January of
    // year 1 back into year 0.
    if (year < 1 || year > 9999) return false;
    out.year = static_cast<uint16_t>(year);
    out.month = static_cast<uint16_t>(month);
    out.day = static_cast<uint16_t>(day);
    out.dayOfWeek = static_cast<uint16_t>(dayOfWeek(year, month, day));
    out.hour = static_cast<uint16_t>(total / 3600);
    out.minute = static_cast<uint16_t>(total / 60 % 60);
    out.second = static_cast<uint16_t>(total % 60);
    // The zone has been applied above, so the fields are in UTC.
    out.isLocal = false;
    out.isDst = -1;
    return true;
}

namespace {
void appendZone(StringBuffer &out, int32_t offsetMinutes, bool gmtForZero) {
    if (offsetMinutes == 0 && gmtForZero) {
        out.append("GMT");
        return;
    }
    // Splitting the absolute value keeps the sign out of both parts: -330 gives "-0530".
    int32_t a = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
    char buf[16];
    std::snprintf(buf, sizeof buf, "%c%02d%02d", offsetMinutes < 0 ? '-' : '+', a / 60, a % 60);
    out.append(buf);
}
}  // namespace

void DateParser::generateDateRfc822(SysTime &t, StringBuffer &out) {
    StringBuffer zone;
    if (t.isLocal) {
        t.getIsDst();
        appendZone(zone, t.getUtcOffsetSeconds() / 60, true);
    } else {
        zone.append("GMT");
    }
    char buf[96];
    // DOW and MONTH are placeholders, replaced below once their table indexes have been checked.
    std::snprintf(buf, sizeof buf, "DOW, %02d MONTH %d %02d:%02d:%02d ", t.day, t.year, t.hour, t.minute,
                  t.second);
    out.clear();
    out.append(buf);
    // Out-of-range values are corrected in the caller's t itself, not in a copy, so they cannot
    // index past the name tables.
    if (t.dayOfWeek > 6) t.dayOfWeek = 0;
    out.replaceFirstOccurrence("DOW", kShortDayNames[t.dayOfWeek]);
    if (t.month == 0 || t.month > 12) t.month = 1;
    out.replaceFirstOccurrence("MONTH", kShortMonthNames[t.month - 1]);
    out.appendSb(zone);
}

void DateParser::generateCurrentDateRfc822(StringBuffer &out) {
    SysTime now;
    now.getCurrentLocal();
    StringBuffer zone;
    // Zero is written as "+0000" here, whereas generateDateRfc822 writes "GMT".
    appendZone(zone, now.getUtcOffsetSeconds() / 60, false);
    std::tm tm = std::tm();
    localTimeCopy(getTime64(nullptr), tm);
    char buf[200];
    // A result of 0 means that no text was produced, so the buffer is made empty and only the zone
    // is output.
    if (formatTime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S ", tm) == 0) buf[0] = 0;
    out.clear();
    out.append(buf);
    out.appendSb(zone);
}
