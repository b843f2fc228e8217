// RFC 822 and ISO 8601 date reading and RFC 822 writing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/StringBuffer.h"
#include "platform/Clock.h"
#include "runtime/DateParser.h"
#include "runtime/LogNull.h"
#include "runtime/Logger.h"
#include "runtime/SysTime.h"
#include "tests/support/Oracle.h"

namespace {

// Prints the fields as they stand, with no zone conversion, so a comparison also shows whether t
// holds UTC or local time.
std::string iso(const SysTime &t) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute,
                  t.second);
    return buf;
}

std::string logText(Logger &log) {
    StringBuffer sb;
    log.getLastErrorText(sb);
    return sb.getString();
}

int64_t fixedNow() {
    // The value is in milliseconds.
    return 1395397230000LL;
}  // 2014-03-21 10:20:30 UTC

// Changing TZ has no sure effect until tzset reads it again. The zone applies to the whole process
// and stays in force after the test that set it.
void useZone(const char *tz) {
    testsupport::setEnv("TZ", tz);
    plat::tzset();
}

}  // namespace

// Each text is compared with its instant in UTC. An offset is subtracted: 11:05 -0400 becomes
// 15:05, and 11:05:30 PM EST is 23:05:30 plus five hours, so 04:05:30 on the next day.
TEST(DateParser, AcceptedFormsTable) {
    useZone("UTC");
    // Zone forms differ in effect. "Eastern Standard Time" shifts by five hours after AM but not
    // without it, and CEST causes no shift. "-5" means five hours, and the letters M and Y move
    // the time twelve hours forward and back.
    struct Case {
        // Short years are widened: 49 becomes 2049, 50 becomes 1950 and 100 becomes 2000.
        const char *text;
        // Fields beyond their range carry over into the next unit. 31 Feb 2014 is three days past
        // the 28th and becomes 3 March, and 25:00 becomes 01:00 on the next day.
        const char *utc;
    } cases[] = {
        {"Tue, 3 Jun 2008 11:05:30 GMT", "2008-06-03 11:05:30"},
        {"3 Jun 08 11:05 -0400", "2008-06-03 15:05:00"},
        {"03-Jun-2008 11:05:30 +0200", "2008-06-03 09:05:30"},
        {"Tue, 3 Jun 2008 11:05:30 PM EST", "2008-06-04 04:05:30"},
        {"Tue, 3 Jun 2008 11:05:30 AM Eastern Standard Time", "2008-06-03 16:05:30"},
        {"Tue, 3 Jun 2008 11:05:30 Eastern Standard Time", "2008-06-03 11:05:30"},
        {"Tue, 3 Jun 2008 11:05:30 +0000 (UTC)", "2008-06-03 11:05:30"},
        {"1 ian 2014 00:00:00 +0100", "2013-12-31 23:00:00"},
        {"5 Mai 2014 10:00 CEST", "2014-05-05 10:00:00"},
        {"\"Tue, 3 Jun 2008 11:05:30 GMT\"", "2008-06-03 11:05:30"},
        {"Tuesday, 3 June 2008 11:05:30 gmt", "2008-06-03 11:05:30"},
        {"3 Sept 2008 11:05:30 +05:30", "2008-09-03 05:35:30"},
        {"3 Jun 2008 11:05:30 -5", "2008-06-03 16:05:30"},
        {"3 Jun 2008 11:05:30 +530", "2008-06-01 06:05:30"},  // read as 53 hours
        {"3 Jun 2008 11:05:30 -0930", "2008-06-03 20:35:30"},
        {"3 Jun 2008 11:05:30", "2008-06-03 11:05:30"},
        {"3 Jun 49 11:05:30 Z", "2049-06-03 11:05:30"},
        {"3 Jun 50 11:05:30 PDT", "1950-06-03 18:05:30"},
        {"3 Jun 100 11:05:30", "2000-06-03 11:05:30"},
        {"3 Jun 2008 12:30:00 AM", "2008-06-03 00:30:00"},  // 12 am is just after midnight
        {"3 Jun 2008 12:30:00 PM", "2008-06-03 12:30:00"},
        {"3 Jun 2008 11:05:30 M", "2008-06-03 23:05:30"},
        {"3 Jun 2008 11:05:30 Y", "2008-06-02 23:05:30"},
        {"31 Feb 2014 10:00:00 GMT", "2014-03-03 10:00:00"},  // normalised
        {"3 Jun 2008 25:00:00 GMT", "2008-06-04 01:00:00"},
        {"2014-03-21T23:30:00-02:00", "2014-03-22 01:30:00"},
        {"2014-03-21T10:20:30Z", "2014-03-21 10:20:30"},
        {"2014-03-21T10:20:30.250-05:00", "2014-03-21 15:20:30"},
        {"2014-03-21T10:20:30+02:00", "2014-03-21 08:20:30"},
        {"2012-02-28T23:00:00-02:00", "2012-02-29 01:00:00"},
        {"2014-12-31T23:00:00-02:00", "2015-01-01 01:00:00"},
        {"2014-03-21T30:00:00Z", "2014-03-22 06:00:00"},
        {"2014-02-31T10:00:00Z", "2014-03-03 10:00:00"},
    };
    for (const Case &c : cases) {
        Logger log;
        SysTime t;
        EXPECT_TRUE(DateParser::parseRfc822Date(c.text, t, log)) << c.text << "\n" << logText(log);
        EXPECT_EQ(iso(t), c.utc) << c.text;
        // A parsed date is delivered in UTC whatever zone the text named, so the local flag must
        // be off.
        EXPECT_FALSE(t.isLocal);
    }
}

TEST(DateParser, DayOfWeekIsComputedFromTheDate) {
    Logger log;
    SysTime t;
    // The text says Monday, but the date is a Friday. The computed day wins, counted from Sunday
    // as 0.
    ASSERT_TRUE(DateParser::parseRfc822Date("Mon, 21 Mar 2014 10:00:00 GMT", t, log));
    EXPECT_EQ(t.dayOfWeek, 5);
    EXPECT_EQ(DateParser::dayOfWeek(2014, 3, 21), 5);
    EXPECT_EQ(DateParser::dayOfWeek(1899, 12, 30), 6);
    EXPECT_EQ(DateParser::dayOfWeek(2000, 2, 29), 2);
    // An impossible month gives 0, which is also the value for Sunday.
    EXPECT_EQ(DateParser::dayOfWeek(2014, 13, 1), 0);
    // Day 28 exists in every month, so no combination is invalid. The day count from the platform
    // layer serves as a second, separate calculation.
    for (int y = 1; y <= 9999; y += 37)
        for (int m = 1; m <= 12; ++m)
            ASSERT_EQ(DateParser::dayOfWeek(y, m, 28),
                      static_cast<int>(plat::weekdayFromDays(plat::daysFromCivil(y, m, 28))))
                << y << "-" << m;
    // 2000 is divisible by 400 and is a leap year. 1900 is divisible by 100 but not by 400 and is
    // not.
    EXPECT_TRUE(DateParser::isLeapYear(2000));
    EXPECT_FALSE(DateParser::isLeapYear(1900));
}

TEST(DateParser, RefusedFormsTable) {
    useZone("UTC");
    // A refusal with a message fills in the current time, so the clock is fixed to make that
    // result predictable.
    plat::setWallClockForTest(fixedNow);
    struct Case {
        // Order and blanks matter: with no blank after "Tue," or with the month first, the day is
        // what gets refused. Text that misses the ISO form, such as 2014-03-21 without a time, is
        // judged by the RFC 822 rules. In the year 9999 the hours 2147483647 still fit an int but
        // carry the date out of range.
        const char *text;
        const char *message;
    } cases[] = {
        {"21 September 2014 10:00:00 GMT", "parseRfc822Date: month string is too long"},
        {"32 Jan 2014 10:00:00 GMT", "parseRfc822Date: day out of range (1-31)"},
        {"Tue, 3 Jun 2008 GMT", "parseRfc822Date: HH:MM:SS not found"},
        {"Tue,3 Jun 2008 10:00:00 GMT", "parseRfc822Date: day out of range (1-31)"},
        {"Jun 3 2008 10:00:00", "parseRfc822Date: day out of range (1-31)"},
        {"2014-03-21", "parseRfc822Date: day part contains non-numeric chars"},
        {"2014-3-21T10:20:30Z", "parseRfc822Date: day part contains non-numeric chars"},
        {"3 Jux 2008 10:00:00", "parseRfc822Date: invalid month abbreviation\r\n  monthAbbrev: jux"},
        {"3 Jun 1234567 10:00:00", "parseRfc822Date: year string is too long"},
        {"3 Jun 2008 10:00:00 -xyz", "parseRfc822Date: invalid timezone"},
        // Digit runs that overflow an int are refused, never read past.
        {"3 Jun 2008 99999999999:00:00 GMT", "parseRfc822Date: HH:MM:SS not found"},
        {"3 Jun 2008 10:99999999999999 GMT", "parseRfc822Date: HH:MM:SS not found"},
        {"3 Jun 99999 10:00:00", "parseRfc822Date: year out of range"},
        {"3 Jun 9999 2147483647:00:00", "parseRfc822Date: date out of range"},
        {nullptr, "parseRfc822Date: empty string"},
    };
    for (const Case &c : cases) {
        Logger log;
        SysTime t;
        EXPECT_FALSE(DateParser::parseRfc822Date(c.text, t, log)) << (c.text ? c.text : "(null)");
        std::string lt = logText(log);
        // The reason and the note about the fallback must follow each other directly in the log.
        EXPECT_NE(lt.find(std::string(c.message) + "\r\n  Returning current date/time"), std::string::npos)
            << (c.text ? c.text : "(null)") << "\n"
            << lt;
        // The fallback is local time, unlike a parsed date. With the zone set to UTC its fields
        // equal those of the fixed clock.
        EXPECT_TRUE(t.isLocal);
        EXPECT_EQ(iso(t), "2014-03-21 10:20:30");
    }
    // Removes the fixed clock, which would otherwise stay in force for later tests.
    plat::setWallClockForTest(nullptr);
}

TEST(DateParser, QuietRefusals) {
    // Blank text, or a weekday with nothing after it, returns false without a log entry and
    // without the current-time fallback.
    const char *texts[] = {"", "   ", "Tue, ", "Tue", " \t"};
    for (const char *text : texts) {
        Logger log;
        SysTime t;
        // A marker value: finding it unchanged shows that t was not written.
        t.year = 1234;
        EXPECT_FALSE(DateParser::parseRfc822Date(text, t, log)) << text;
        EXPECT_EQ(t.year, 1234) << text;
        // These two frame lines are what a log without entries looks like.
        EXPECT_EQ(logText(log), "VelbrinLog:\r\n--VelbrinLog\r\n") << text;
    }
    // Text in ISO form with a bad field is refused just as quietly. The first entry lacks its
    // seconds, the others have a month, day, offset or hour that cannot be used.
    const char *isoRefused[] = {"2014-03-21T10:20Z", "2014-99-21T10:20:30Z", "2014-03-99T10:20:30Z",
                                "2014-03-21T10:20:30+xx", "2014-03-21T99999999999:20:30Z"};
    for (const char *text : isoRefused) {
        Logger log;
        SysTime t;
        EXPECT_FALSE(DateParser::parseRfc822Date(text, t, log)) << text;
        EXPECT_EQ(logText(log), "VelbrinLog:\r\n--VelbrinLog\r\n") << text;
    }
}

TEST(DateParser, SameInstantAsPythonEmailUtils) {
    std::string input;
    const char *zones[] = {"+0000", "-0500", "+0530", "-0930", "+1400", "-1200", "GMT", "EST", "PDT", "UT"};
    const char *days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    const char *months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::vector<std::string> texts;
    for (uint64_t i = 0; i < 3000; ++i) {
        testsupport::Bytes r = testsupport::randomBytes(1000 + i, 10);
        // The years run from 1951 to 2098. When r[8] is even only the last two digits are written:
        // 2055 becomes "55", which Python reads as 2055 and this reader as 1955, hence the skips
        // below.
        int y = 1951 + r[0] % 148;
        int mo = r[1] % 12;
        // The day always exists in its month, so this test does not depend on how impossible dates
        // carry over.
        int d = 1 + r[2] % plat::daysInMonth(y, static_cast<unsigned>(mo + 1));
        char text[100];
        std::snprintf(text, sizeof text, "%s%d %s %d %02d:%02d:%02d %s", (r[7] & 1) ? "" : "Wed, ", d,
                      months[mo], (r[8] & 1) ? y : y % 100 + (y % 100 < 50 ? 0 : 0), r[3] % 24, r[4] % 60,
                      r[5] % 60, zones[r[6] % 10]);
        // Two-digit years: Python reads 00-68 as 20xx and 69-99 as 19xx; keep to
        // the years both windows agree on.
        if (!(r[8] & 1) && y % 100 >= 50 && y % 100 < 69) continue;
        if (!(r[8] & 1) && (y < 1950 || (y % 100 < 50 && y >= 2050) || (y % 100 >= 69 && y >= 2000)))
            continue;
        texts.push_back(text);
        input += std::string(text) + "\n";
        (void)days;
    }
    // Prints one Unix time in seconds per input line, with the zone offset applied.
    const char *script =
        "import sys, email.utils, calendar\n"
        "for l in sys.stdin:\n"
        "    t = email.utils.parsedate_tz(l.strip())\n"
        "    print(email.utils.mktime_tz(t))\n";
    // All dates go through a single Python run, as starting one per date would be slow. The
    // answers come back in the order of the input.
    testsupport::OracleResult r = testsupport::runPython(script, testsupport::toBytes(input));
    ASSERT_EQ(r.exitCode, 0);
    std::string out = testsupport::toString(r.out);
    size_t pos = 0, mismatches = 0;
    // Walks the output in step with the texts, one line each. A missing line stops the test before
    // the two can drift apart.
    for (const std::string &text : texts) {
        size_t nl = out.find('\n', pos);
        ASSERT_NE(nl, std::string::npos);
        long long expected = std::stoll(out.substr(pos, nl - pos));
        pos = nl + 1;
        Logger log;
        SysTime t;
        ASSERT_TRUE(DateParser::parseRfc822Date(text.c_str(), t, log)) << text;
        // The first four mismatches are shown in detail, and later ones are only counted.
        if (t.toUnixTime64() != expected && ++mismatches < 5)
            ADD_FAILURE() << text << ": ours " << t.toUnixTime64() << " python " << expected;
    }
    EXPECT_EQ(mismatches, 0u);
    // Guards against the skips above leaving too few dates for the comparison to mean much.
    EXPECT_GT(texts.size(), 1000u);
}

TEST(DateParser, WritingDates) {
    useZone("UTC");
    SysTime t;
    t.year = 2014;
    t.month = 3;
    t.day = 21;
    t.hour = 10;
    t.minute = 20;
    t.second = 30;
    t.dayOfWeek = 5;
    StringBuffer out;
    // The old text must be gone afterwards: the writer replaces the buffer and does not append.
    out.append("old");
    DateParser::generateDateRfc822(t, out);
    EXPECT_STREQ(out.getString(), "Fri, 21 Mar 2014 10:20:30 GMT");
    // Out-of-range fields are corrected in t itself: weekday 9 becomes 0 and month 13 becomes 1.
    // The weekday is written from its field and not worked out from the date, so 21 Jan 2014
    // appears as Sun although it was a Tuesday.
    t.dayOfWeek = 9;
    t.month = 13;
    DateParser::generateDateRfc822(t, out);
    EXPECT_STREQ(out.getString(), "Sun, 21 Jan 2014 10:20:30 GMT");
    EXPECT_EQ(t.dayOfWeek, 0);
    EXPECT_EQ(t.month, 1);
    SysTime y2k;
    y2k.year = 2000;
    y2k.month = 1;
    y2k.day = 1;
    y2k.dayOfWeek = 6;
    DateParser::generateDateRfc822(y2k, out);
    EXPECT_STREQ(out.getString(), "Sat, 01 Jan 2000 00:00:00 GMT");

    // The clock fields stay at 10:20:30 and only the offset follows the zone. On this day Berlin
    // is still on winter time, +0100, while New York is already on summer time, -0400. A zero
    // offset is written as GMT.
    struct Zone {
        const char *tz;
        const char *expected;
    } zones[] = {{"Europe/Berlin", "Fri, 21 Mar 2014 10:20:30 +0100"},
                 {"America/New_York", "Fri, 21 Mar 2014 10:20:30 -0400"},
                 {"Asia/Kolkata", "Fri, 21 Mar 2014 10:20:30 +0530"},
                 {"America/St_Johns", "Fri, 21 Mar 2014 10:20:30 -0230"},
                 {"UTC", "Fri, 21 Mar 2014 10:20:30 GMT"}};
    for (const Zone &z : zones) {
        useZone(z.tz);
        SysTime local;
        local.copyFrom(t);
        // t still carries the corrected month 1 and weekday 0 from above, so both are set back.
        local.month = 3;
        local.dayOfWeek = 5;
        local.isLocal = true;
        DateParser::generateDateRfc822(local, out);
        EXPECT_STREQ(out.getString(), z.expected) << z.tz;
        // Writing a local date must also settle whether summer time applies, not leave the flag at
        // -1.
        EXPECT_NE(local.isDst, -1);
    }
    useZone("Europe/Berlin");
    plat::setWallClockForTest(fixedNow);
    // The current date is converted to local time first: 10:20:30 UTC is 11:20:30 in Berlin.
    DateParser::generateCurrentDateRfc822(out);
    EXPECT_STREQ(out.getString(), "Fri, 21 Mar 2014 11:20:30 +0100");
    useZone("UTC");
    DateParser::generateCurrentDateRfc822(out);
    // Here UTC appears as +0000, whereas generateDateRfc822 writes GMT for it.
    EXPECT_STREQ(out.getString(), "Fri, 21 Mar 2014 10:20:30 +0000");
    plat::setWallClockForTest(nullptr);
}

TEST(DateParser, LoadFromRfc822OnSysTime) {
    Logger log;
    SysTime t;
    EXPECT_TRUE(t.loadFromRfc822("Tue, 3 Jun 2008 11:05:30 GMT", log));
    EXPECT_EQ(iso(t), "2008-06-03 11:05:30");
    StringBuffer sb;
    // The date may also come without dashes when the ISO reader is called directly.
    sb.append("20140321T10:20:30Z");
    EXPECT_TRUE(DateParser::parseIso8601Date(sb, t));
    EXPECT_EQ(iso(t), "2014-03-21 10:20:30");
}

TEST(DateParser, RandomTextNeverBreaksTheReader) {
    // Date-like fragments glued at random, plus raw bytes: every read ends in
    // true with fields in range, or false; nothing reads out of bounds.
    const char *parts[] = {
        "Tue",   ",",      " ",    "3",           "31",       "0",          "999",         "Jun",  "Sept",
        "ian",   "-",      "2008", "99",          "1234567",  "11:05",      ":",           "30",   "+",
        "-0400", "+05:30", "PM",   "am",          "Eastern",  "Standard",   "Time",        "GMT",  "T",
        "Z",     "\"",     "\t",   "2014-03-21T", "10:20:30", "2147483648", "-2147483649", "\xff", "\n"};
    const size_t numParts = sizeof parts / sizeof parts[0];
    int rounds = std::getenv("VELBRIN_SANITIZED") ? 5000 : 30000;
    for (int i = 0; i < rounds; ++i) {
        testsupport::Bytes r = testsupport::randomBytes(static_cast<uint64_t>(i) + 77, 12);
        std::string text;
        // Joins 1 to 11 fragments. r[0] sets the number and r[1] to r[11] choose them, which is
        // why exactly 12 bytes are drawn.
        for (int k = 0; k < 1 + r[0] % 11; ++k) text += parts[r[k + 1] % numParts];
        LogNull log;
        SysTime t;
        if (DateParser::parseRfc822Date(text.c_str(), t, log)) {
            ASSERT_GE(t.month, 1) << text;
            ASSERT_LE(t.month, 12) << text;
            ASSERT_LE(t.dayOfWeek, 6) << text;
            ASSERT_LE(t.hour, 23) << text;
            ASSERT_LE(t.minute, 59) << text;
            ASSERT_LE(t.second, 59) << text;
            ASSERT_GE(t.day, 1) << text;
            // Even an accepted 31 Jun must come out as a day that exists in its month.
            ASSERT_LE(t.day, plat::daysInMonth(t.year, t.month)) << text;
        }
    }
    // One run of 5000 digits with no blanks must be refused as well, whatever limits apply to the
    // single parts.
    std::string longText(5000, '9');
    LogNull log;
    SysTime t;
    EXPECT_FALSE(DateParser::parseRfc822Date(longText.c_str(), t, log));
}
