// The log interface's helper operations, the discarding log and the context
// guard, observed through a log that records every call.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/StringBuffer.h"
#include "platform/LastError.h"
#include "runtime/LogBase.h"
#include "runtime/LogContextExitor.h"
#include "runtime/LogNull.h"

namespace {

struct RecordingLog : LogBase {
    std::vector<std::string> calls;
    bool logError(const char *text) override {
        calls.push_back(std::string("error:") + text);
        return true;
    }
    bool logInfo(const char *text) override {
        calls.push_back(std::string("info:") + text);
        return true;
    }
    bool enterContext(const char *name) override {
        calls.push_back(std::string("enter:") + name);
        return true;
    }
    bool leaveContext() override {
        calls.push_back("leave");
        return true;
    }
    bool logData(const char *tag, const char *value) override {
        calls.push_back(std::string(tag) + "=" + value);
        return false;  // helpers return what logData returned
    }
};

using V = std::vector<std::string>;

}  // namespace

TEST(LogInterface, ValueHelpers) {
    RecordingLog log;
    StringBuffer sb("  padded \r\n");
    EXPECT_FALSE(log.logDataSb("sb", sb));
    log.logDataSbTrimmed("trimmed", sb);
    EXPECT_EQ(sb.getSize(), 11u);  // the argument is not changed
    log.logDataStrTrimmed("str", "\t word  ");
    EXPECT_FALSE(log.logDataStrTrimmed(nullptr, "x"));
    log.logDataInt("int", -1);
    log.logDataUint32("uint", 0xFFFFFFFFu);
    log.logDataInt64("i64", INT64_MIN);
    log.logDataHex32("hex0", 0);
    log.logDataHex32("hexff", 255);
    EXPECT_EQ(log.calls, (V{"sb=  padded \r\n", "trimmed=padded", "str=word", "int=-1", "uint=4294967295",
                            "i64=-9223372036854775808", "hex0=0x0", "hexff=0xff"}));
}

TEST(LogInterface, ByteHelpers) {
    RecordingLog log;
    const uint8_t three[] = {0x01, 0xAB, 0xFF};
    log.logDataBytesAsString("b", three, 3);
    log.logDataBytesAsString("e", three, 0);
    uint8_t sixteen[16] = {0};
    log.logDataBytesAsString("t", sixteen, 16);  // the line's LF is trimmed
    log.logDataBinary("raw", three, 2);
    log.logDataBinary("none", nullptr, 4);
    log.logDataBinary("zero", three, 0);
    EXPECT_EQ(log.calls, (V{"b=01AB FF", "e=(empty)", "t=0000 0000 0000 0000 0000 0000 0000 0000",
                            "raw=01AB ", "error:No binary data to log", "error:No binary data to log"}));
}

TEST(LogInterface, ErrorHelpers) {
    RecordingLog log;
    log.logMemoryAllocFailed(1003, 4096);
    log.logWindowsError(0);
    log.logWindowsError(2);
    plat::setLastError(5);
    log.logLastWindowsError();
    plat::setLastError(0);
    EXPECT_EQ(log.calls, (V{"error:Memory allocation failed.", "failurePoint=1003", "numBytes=4096",
                            "WindowsError=The system cannot find the file specified.",
                            "WindowsError=Access is denied.", "WindowsErrorCode=0x5"}));
}

TEST(LogInterface, ContextGuard) {
    RecordingLog log;
    {
        LogContextExitor outer(log, "outer");
        LogContextExitor skipped(&log, "skipped", false);
        LogContextExitor inner(&log, "inner", true);
        LogContextExitor none(static_cast<LogBase *>(nullptr), "none");
        LogContextExitor noneEnabled(static_cast<LogBase *>(nullptr), "none", true);
    }
    EXPECT_EQ(log.calls, (V{"enter:outer", "enter:inner", "leave", "leave"}));
}

TEST(LogInterface, NullLogRecordsNothing) {
    LogNull log;
    LogBase &base = log;
    StringBuffer out("unchanged");
    base.getLastErrorText(out);
    base.getLastErrorXml(out);
    base.getLastErrorHtml(out);
    EXPECT_STREQ(out.getString(), "unchanged");
    EXPECT_TRUE(base.logError("e"));
    EXPECT_TRUE(base.logInfo("i"));
    EXPECT_TRUE(base.logData("t", "v"));
    EXPECT_TRUE(base.enterContext("c"));
    EXPECT_TRUE(base.leaveContext());
    EXPECT_TRUE(base.clearLog());
    EXPECT_TRUE(base.saveLastError("/nonexistent/dir/file.xml"));
    EXPECT_TRUE(base.logDataInt("n", 5));
    EXPECT_FALSE(base.verbose);
}
