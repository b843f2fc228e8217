// Calendar conversions (FILETIME, Unix seconds, OLE dates) and the
// strftime-like formatter, checked against Python's datetime and glibc.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "core/DataBuffer.h"
#include "platform/Clock.h"
#include "runtime/SysTime.h"
#include "runtime/TimeUtil.h"
#include "runtime/UnixTime.h"
#include "tests/support/Oracle.h"

namespace {

bool sanitized() {
    return std::getenv("VELBRIN_SANITIZED") != nullptr;
}

void useZone(const char *tz) {
    testsupport::setEnv("TZ", tz);
    plat::tzset();
}

std::tm tmFromDays(int64_t days, int h, int m, int s) {
    int64_t y;
    unsigned mo, d;
    plat::civilFromDays(days, &y, &mo, &d);
    std::tm tm = std::tm();
    tm.tm_year = static_cast<int>(y - 1900);
    tm.tm_mon = static_cast<int>(mo - 1);
    tm.tm_mday = static_cast<int>(d);
    tm.tm_hour = h;
    tm.tm_min = m;
    tm.tm_sec = s;
    tm.tm_wday = static_cast<int>(plat::weekdayFromDays(days));
    tm.tm_yday = static_cast<int>(days - plat::daysFromCivil(y, 1, 1));
    tm.tm_isdst = -1;
    return tm;
}

std::string fmt(const char *f, const std::tm &tm, size_t size = 400) {
    std::vector<char> buf(size);
    size_t n = formatTime(buf.data(), size, f, tm);
    return n ? std::string(buf.data(), n) : std::string("<0>");
}

SysTime utc(int y, int mo, int d, int h, int mi, int s) {
    SysTime t;
    t.year = static_cast<uint16_t>(y);
    t.month = static_cast<uint16_t>(mo);
    t.day = static_cast<uint16_t>(d);
    t.hour = static_cast<uint16_t>(h);
    t.minute = static_cast<uint16_t>(mi);
    t.second = static_cast<uint16_t>(s);
    return t;
}

// Formats every day from 1950 to 2050 with the directives glibc shares with
// us and compares the lines with Python's time.strftime (glibc) in `tz`.
void compareWithGlibc(const char *tz) {
    useZone(tz);
    const char *format =
        "%a %A %b %h %B %c %C %d %D %e %F %G %g %H %I %j %k %l %M %m %R %S %T %U %u %V %W %w %X %x %Y %y %% "
        "%Ey %Od %t|%s";
    int64_t first = plat::daysFromCivil(1950, 1, 1), last = plat::daysFromCivil(2050, 12, 31);
    int step = sanitized() ? 7 : 1;
    std::string input, ours;
    for (int64_t d = first, i = 0; d <= last; d += step, ++i) {
        int h = static_cast<int>(i * 7 % 24), m = static_cast<int>(i * 13 % 60),
            s = static_cast<int>(i * 17 % 60);
        std::tm tm = tmFromDays(d, h, m, s);
        input += std::to_string(tm.tm_year + 1900) + " " + std::to_string(tm.tm_mon + 1) + " " +
                 std::to_string(tm.tm_mday) + " " + std::to_string(h) + " " + std::to_string(m) + " " +
                 std::to_string(s) + " " + std::to_string((tm.tm_wday + 6) % 7) + " " +
                 std::to_string(tm.tm_yday + 1) + "\n";
        std::string line = fmt(format, tm);
        // %s prints the low 32 bits unsigned; glibc prints the signed count.
        size_t bar = line.rfind('|');
        line =
            line.substr(0, bar + 1) + std::to_string(static_cast<int32_t>(std::stoul(line.substr(bar + 1))));
        ours += line + "\n";
    }
    std::string script = std::string("import sys, time\nfmt = ") + "'" + format +
                         "'\nfor l in sys.stdin:\n    v = [int(x) for x in l.split()]\n"
                         "    r = time.strftime(fmt, (v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], -1))\n"
                         "    a, b = r.rsplit('|', 1)\n"
                         "    b = int(b) & 0xffffffff\n"
                         "    b = b - (1 << 32) if b >= (1 << 31) else b\n"
                         "    print(a + '|' + str(b))\n";
    testsupport::OracleResult r = testsupport::runOracle(
        std::string("TZ=") + tz + " python3 -c \"$(cat <<'PYEOF'\n" + script + "PYEOF\n)\"",
        testsupport::toBytes(input));
    ASSERT_EQ(r.exitCode, 0);
    std::istringstream a(ours), b(testsupport::toString(r.out));
    std::string la, lb;
    int mismatches = 0, lines = 0;
    while (std::getline(a, la)) {
        ASSERT_TRUE(static_cast<bool>(std::getline(b, lb)));
        ++lines;
        if (la != lb && ++mismatches < 5) ADD_FAILURE() << "ours:  " << la << "\nglibc: " << lb;
    }
    EXPECT_EQ(mismatches, 0);
    EXPECT_GT(lines, 5000);
}

}  // namespace

TEST(Time, FileTimeAndUnixSeconds) {
    struct Case {
        int64_t seconds;
        uint64_t fileTime;
    } cases[] = {{0, 116444736000000000ULL},
                 {-11644473600LL, 0},
                 {1395397230, 130398708300000000ULL},
                 {4102444800LL, 157469184000000000ULL}};
    for (const Case &c : cases) {
        UnixTime u(c.seconds);
        uint64_t ft;
        u.toFileTime(ft);
        EXPECT_EQ(ft, c.fileTime);
        EXPECT_EQ(u.fileTimeLow(), static_cast<uint32_t>(c.fileTime));
        EXPECT_EQ(u.fileTimeHigh(), static_cast<uint32_t>(c.fileTime >> 32));
        UnixTime back;
        back.fromFileTimeParts(static_cast<uint32_t>(c.fileTime >> 32), static_cast<uint32_t>(c.fileTime));
        EXPECT_EQ(back.seconds, c.seconds);
    }
    UnixTime part;
    part.fromFileTime(116444736000000000ULL + 9999999);  // truncated to the second
    EXPECT_EQ(part.seconds, 0);
    EXPECT_EQ(UnixTime(0x100000005LL).getSeconds32(), 5);
}

TEST(Time, UtcFieldsAgainstPython) {
    std::string input, ours;
    for (uint64_t i = 0; i < 2000; ++i) {
        testsupport::Bytes r = testsupport::randomBytes(i + 1, 8);
        int y = 1601 + (r[0] | (r[1] << 8)) % 8399;
        int mo = 1 + r[2] % 12;
        int d = 1 + r[3] % plat::daysInMonth(y, static_cast<unsigned>(mo));
        int h = r[4] % 24, mi = r[5] % 60, s = r[6] % 60;
        input += std::to_string(y) + " " + std::to_string(mo) + " " + std::to_string(d) + " " +
                 std::to_string(h) + " " + std::to_string(mi) + " " + std::to_string(s) + "\n";
        SysTime t = utc(y, mo, d, h, mi, s);
        int64_t secs = t.toUnixTime64();
        SysTime back;
        back.fromUnixTime(UnixTime(secs));
        double ole = 0;
        ASSERT_TRUE(oleDateFromFields(t.year, t.month, t.day, t.hour, t.minute, t.second, ole));
        SysTime fromOle;
        ASSERT_TRUE(oleDateToFields(ole, fromOle));
        char line[200];
        std::snprintf(line, sizeof line, "%lld %d %.17g %d-%d-%d %d:%d:%d %d-%d-%d %d:%d:%d\n",
                      static_cast<long long>(secs), back.dayOfWeek, ole, back.year, back.month, back.day,
                      back.hour, back.minute, back.second, fromOle.year, fromOle.month, fromOle.day,
                      fromOle.hour, fromOle.minute, fromOle.second);
        ours += line;
    }
    const char *script =
        "import sys, datetime\n"
        "E = datetime.datetime(1970, 1, 1)\nO = datetime.date(1899, 12, 30)\n"
        "for l in sys.stdin:\n"
        "    y, mo, d, h, mi, s = map(int, l.split())\n"
        "    dt = datetime.datetime(y, mo, d, h, mi, s)\n"
        "    secs = (dt - E) // datetime.timedelta(seconds=1)\n"
        "    days = (dt.date() - O).days\n"
        "    t = (h * 3600 + mi * 60 + s) / 86400.0\n"
        "    ole = days + t if days >= 0 else days - t\n"
        "    f = '%d-%d-%d %d:%d:%d' % (y, mo, d, h, mi, s)\n"
        "    print('%d %d %s %s %s' % (secs, dt.isoweekday() % 7, repr(ole) if False else '%.17g' % ole, f, "
        "f))\n";
    testsupport::OracleResult r = testsupport::runPython(script, testsupport::toBytes(input));
    ASSERT_EQ(r.exitCode, 0);
    EXPECT_EQ(ours, testsupport::toString(r.out));
}

TEST(Time, OleDateEdgeCases) {
    SysTime t;
    oleDateToSysTime(0.0, t);
    EXPECT_EQ(t.year, 1899);
    EXPECT_EQ(t.month, 12);
    EXPECT_EQ(t.day, 30);
    EXPECT_EQ(t.dayOfWeek, 6);
    EXPECT_TRUE(t.isLocal);
    oleDateToSysTime(2.0, t);
    EXPECT_EQ(t.year, 1900);
    EXPECT_EQ(t.month, 1);
    EXPECT_EQ(t.day, 1);
    oleDateToSysTime(-1.5, t);
    EXPECT_EQ(t.day, 29);
    EXPECT_EQ(t.hour, 12);
    // A tenth of a second before 10:00:01 rounds to that whole second.
    oleDateToSysTime(100.0 + (36001 - 0.1) / 86400.0, t);
    EXPECT_EQ(t.hour, 10);
    EXPECT_EQ(t.minute, 0);
    EXPECT_EQ(t.second, 1);
    plat::setWallClockForTest([]() -> int64_t { return 1395397230000LL; });
    oleDateToSysTime(2958466.0, t);
    EXPECT_FALSE(t.isLocal);
    EXPECT_EQ(t.year, 2014);
    oleDateToSysTime(std::nan(""), t);
    EXPECT_EQ(t.year, 2014);
    plat::setWallClockForTest(nullptr);

    double d = 0;
    EXPECT_FALSE(oleDateFromFields(2014, 2, 29, 0, 0, 0, d));
    EXPECT_EQ(d, 2.0);
    EXPECT_TRUE(oleDateFromFields(2012, 2, 29, 10, 0, 0, d));
    EXPECT_NEAR(d, 40968.416666666664, 1e-9);
    double at0 = 0;
    EXPECT_TRUE(oleDateFromFields(2014, 3, 21, 25, 61, 61, d));
    EXPECT_TRUE(oleDateFromFields(2014, 3, 21, 0, 0, 0, at0));
    EXPECT_EQ(d, at0);
    EXPECT_FALSE(oleDateFromFields(10000, 1, 1, 0, 0, 0, d));
    EXPECT_FALSE(oleDateFromFields(2014, 13, 1, 0, 0, 0, d));
    EXPECT_FALSE(oleDateFromFields(2014, 1, 0, 0, 0, 0, d));
    EXPECT_TRUE(oleDateFromFields(100, 1, 1, 0, 0, 0, d));
    EXPECT_EQ(d, -657434.0);
    EXPECT_TRUE(oleDateFromFields(9999, 12, 31, 0, 0, 0, d));
    EXPECT_EQ(d, 2958465.0);
}

TEST(Time, LocalTimeAndOffsets) {
    useZone("Europe/Berlin");
    SysTime winter = utc(2014, 1, 15, 12, 0, 0);
    EXPECT_EQ(winter.getUtcOffsetSeconds(), 3600);
    SysTime summer = utc(2014, 7, 15, 12, 0, 0);
    EXPECT_EQ(summer.getUtcOffsetSeconds(), 7200);
    SysTime local = utc(2014, 1, 15, 12, 0, 0);
    local.isLocal = true;
    EXPECT_EQ(local.getUtcOffsetSeconds(), 3600);
    EXPECT_EQ(local.getIsDst(), 0);
    SysTime s2 = utc(2014, 7, 15, 12, 0, 0);
    s2.isLocal = true;
    EXPECT_EQ(s2.getIsDst(), 1);
    EXPECT_EQ(s2.toUnixTime64(), summer.toUnixTime64() - 7200);
    summer.toLocalTime();
    EXPECT_TRUE(summer.isLocal);
    EXPECT_EQ(summer.hour, 14);
    // Before 1970 and after 2106 the full 64-bit count keeps the instant.
    SysTime old = utc(1969, 12, 31, 23, 59, 59);
    old.toLocalTime();
    EXPECT_EQ(old.year, 1970);
    EXPECT_EQ(old.hour, 0);
    SysTime late = utc(2200, 6, 1, 0, 0, 0);
    late.toLocalTime();
    EXPECT_EQ(late.year, 2200);
    EXPECT_EQ(late.hour, 2);
    // addDays goes through the OLE date and yields local time.
    SysTime a = utc(2014, 3, 30, 0, 30, 0);
    a.isLocal = true;
    a.addDays(2);
    EXPECT_EQ(a.day, 1);
    EXPECT_EQ(a.month, 4);
    EXPECT_EQ(a.minute, 30);
    // Invalid UTC fields get a defined (normalised) count.
    EXPECT_EQ(utc(2014, 2, 31, 0, 0, 0).toUnixTime64(), utc(2014, 3, 3, 0, 0, 0).toUnixTime64());
    useZone("UTC");
    SysTime u = utc(2014, 3, 21, 10, 20, 30);
    EXPECT_EQ(u.getUtcOffsetSeconds(), 0);
    SysTime clear;
    EXPECT_EQ(clear.isDst, -1);
    EXPECT_FALSE(clear.isLocal);
}

TEST(Time, CurrentClockAndFileTimeStamp) {
    plat::setWallClockForTest([]() -> int64_t { return 1395397230123LL; });
    SysTime now;
    now.getCurrentGmt();
    EXPECT_EQ(now.year, 2014);
    EXPECT_EQ(now.milliseconds, 123);
    EXPECT_EQ(now.dayOfWeek, 5);
    DataBuffer stamp;
    stamp.append("junk", 4);
    getCurrentFileTimeBytes(stamp);
    ASSERT_EQ(stamp.getSize(), 8u);
    uint64_t ft = 0;
    for (int i = 7; i >= 0; --i) ft = ft << 8 | stamp.getData()[i];
    EXPECT_EQ(ft % 10000000, 0u);
    EXPECT_EQ(ft, 130398708300000000ULL);
    EXPECT_EQ(getTime64(nullptr), 1395397230);
    plat::setWallClockForTest(nullptr);
}

TEST(Time, FormatterEdgeCases) {
    useZone("UTC");
    std::tm tm = tmFromDays(plat::daysFromCivil(2014, 3, 21), 10, 20, 30);
    EXPECT_EQ(fmt("%a, %d %b %Y", tm, 10), "<0>");
    EXPECT_EQ(fmt("%a, %d %b %Y", tm, 17), "Fri, 21 Mar 2014");
    EXPECT_EQ(fmt("%a, %d %b %Y", tm, 16), "<0>");  // exactly full: no room for the NUL
    EXPECT_EQ(fmt("%Q%%", tm), "Q%");
    EXPECT_EQ(fmt("%Ey", tm), "14");
    EXPECT_EQ(fmt("abc%", tm), "abc%");
    EXPECT_EQ(fmt("%p %r", tm), "am 10:20:30 am");
    EXPECT_EQ(fmt("%Z %z", tm), "? +0000");
    EXPECT_EQ(fmt("%+", tm), "Fri, 21 Mar 2014 10:20:30 +0000");
    EXPECT_EQ(fmt("%v", tm), "21-Mar-2014");
    EXPECT_EQ(fmt("%n", tm), "\n");
    EXPECT_EQ(fmt("%s", tm), "1395397230");
    std::vector<char> buf(200);
    EXPECT_EQ(formatTime(buf.data(), 200, nullptr, tm), 24u);
    EXPECT_STREQ(buf.data(), "Fri Mar 21 10:20:30 2014");
    std::tm bad = tm;
    bad.tm_wday = 9;
    bad.tm_mon = 12;
    EXPECT_EQ(fmt("%a %A %b %B", bad), "? ? ? ?");
    std::tm w = tmFromDays(plat::daysFromCivil(2008, 12, 29), 0, 0, 0);
    EXPECT_EQ(fmt("%V %G", w), "01 2009");
    std::tm w2 = tmFromDays(plat::daysFromCivil(2010, 1, 1), 0, 0, 0);
    EXPECT_EQ(fmt("%V %G %g", w2), "53 2009 09");
    useZone("America/New_York");
    EXPECT_EQ(fmt("%z", tm).size(), 5u);
}

TEST(Time, FormatterMatchesGlibcInUtc) {
    compareWithGlibc("UTC");
}

TEST(Time, FormatterMatchesGlibcInBerlin) {
    compareWithGlibc("Europe/Berlin");
}
