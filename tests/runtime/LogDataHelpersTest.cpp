// The LogBase helpers that log three-form text, dates, encoded data and
// elapsed times.
#include <gtest/gtest.h>

#include "core/XString.h"
#include "platform/Tick.h"
#include "runtime/SysTime.h"
#include "tests/runtime/EncodingLogTestUtil.h"

using enclogtest::RecordingLog;

TEST(LogDataHelpers, TextDataAndDates) {
    RecordingLog log;
    XString x;
    x.setFromUtf32(U"caf\u00E9 \u20AC");  // valid only in its wide form
    EXPECT_TRUE(log.logDataX("x", x));
    EXPECT_EQ("caf\xC3\xA9 \xE2\x82\xAC", log.valueOf("x"));

    EXPECT_TRUE(log.logDataBase64("b64", "Hello", 5));
    EXPECT_EQ("SGVsbG8=", log.valueOf("b64"));
    std::string longData(100, 'z');
    log.logDataBase64("b64long", longData.data(), 100);
    EXPECT_EQ(std::string::npos, log.valueOf("b64long").find('\n'));  // one line

    log.logDataQpEncoded("qp", "a=b \r\n.c");
    EXPECT_EQ("a=3Db=20\r\n=2Ec", log.valueOf("qp"));
    log.logDataQpEncoded("qpnull", nullptr);
    EXPECT_EQ("", log.valueOf("qpnull"));

    log.logDataQpBracketed("br", " x\xE9 ", 4);
    EXPECT_EQ("[ x=E9=20]", log.valueOf("br"));
    std::string wide(3000, 'w');
    log.logDataQpBracketed("brlong", wide.data(), 3000);
    std::string v = log.valueOf("brlong");
    EXPECT_EQ(2047u, v.find("=\r\n") - 1);  // lines of up to 2,048 characters
    EXPECT_EQ('[', v.front());
    EXPECT_EQ(']', v.back());

    SysTime t;
    t.year = 2024;
    t.month = 2;
    t.day = 29;
    t.hour = 13;
    t.minute = 5;
    t.second = 9;
    t.dayOfWeek = 4;
    t.isLocal = false;
    log.logDataDate("date", t);
    EXPECT_EQ(0u, log.valueOf("date").find("Thu, 29 Feb 2024 13:05:09 ")) << log.valueOf("date");
    // The writer repairs a day of week out of range; the caller's value stays.
    t.dayOfWeek = 9;
    log.logDataDate("date2", t);
    EXPECT_EQ(9, t.dayOfWeek);
}

TEST(LogDataHelpers, ElapsedMs) {
    plat::setFakeTick(10000);
    RecordingLog log;
    log.logDataElapsedMs("later", 10001);  // start after now: the counter wrapped
    EXPECT_EQ("<none>", log.valueOf("later"));
    log.logDataElapsedMs("op", 9750);
    EXPECT_EQ("Elapsed time: 250 millisec", log.valueOf("op"));
    log.logDataElapsedMs("zero", 10000);
    EXPECT_EQ("Elapsed time: 0 millisec", log.valueOf("zero"));
    plat::setFakeTick(900000000u + 5);
    log.logDataElapsedMs("far", 5);  // absurdly far back
    EXPECT_EQ("<none>", log.valueOf("far"));
    log.logDataElapsedMs("near", 6);
    EXPECT_EQ("Elapsed time: 899999999 millisec", log.valueOf("near"));
    plat::clearFakeTick();
}
