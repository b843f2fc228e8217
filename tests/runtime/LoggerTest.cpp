// The locked log, its debug file, and the method frame of API objects.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/StringBuffer.h"
#include "core/XString.h"
#include "platform/BuildInfo.h"
#include "platform/SystemInfo.h"
#include "runtime/ClsBase.h"
#include "runtime/Logger.h"
#include "runtime/SystemInfo.h"
#include "tests/support/Oracle.h"

namespace {

// Binary mode keeps line ends as written, so tests can compare exact bytes. A file that cannot be
// opened gives an empty string.
std::string readFile(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

std::string textOf(Logger &log) {
    StringBuffer sb;
    log.getLastErrorText(sb);
    return sb.getString();
}

// The smallest API object with a real method frame. enterContextBase comes first, because it opens
// the frame with the environment lines, and the success or failure line must be logged before
// leaveContext to land inside the frame.
class SampleApi : public ClsBase {
public:
    bool DoThing(bool succeed) {
        enterContextBase("DoThing");
        m_log.logData("detail", "value");
        logSuccessFailure(succeed);
        m_log.leaveContext();
        return succeed;
    }
};

}  // namespace

TEST(Logger, DebugFileGetsEveryLineWithIndent) {
    std::string dir = testsupport::makeTempDir("logger");
    std::string path = dir + "/debug.log";
    Logger log;
    XString p;
    p.setFromUtf8(path.c_str());
    log.put_DebugLogFilePath(p);
    log.enterContext("Method");
    log.logData(" my tag ", "v1");
    log.logError("boom");
    // The debug file indents by four blanks a level. The "(leaveContext)" line is written before
    // the level drops, so it lines up with the lines of the context it closes: eight blanks for
    // inner, four for Method.
    log.enterContext("inner");
    log.logInfo("info line");
    log.leaveContext();
    log.leaveContext();
    log.leaveContext();  // at level 0: stays 0
    EXPECT_EQ(log.indentLevel(), 0u);
    EXPECT_EQ(readFile(path),
              "Method:\n    my_tag: v1\n    boom\n    inner:\n        info line\n        (leaveContext)\n"
              "    (leaveContext)\n(leaveContext)\n");
    // After clearLog the next line starts at the left margin again.
    log.enterContext("A");
    log.enterContext("B");
    // Two contexts are still open here, so the indent level is 2 until clearLog resets it.
    log.clearLog();
    log.logInfo("fresh");
    std::string all = readFile(path);
    EXPECT_EQ(all.substr(all.size() - 6), "fresh\n");
    XString back;
    log.get_DebugLogFilePath(back);
    EXPECT_STREQ(back.getUtf8(), path.c_str());
    XString empty;
    // An empty path turns the debug file off. The file keeps its old content, which the last
    // comparison checks.
    log.put_DebugLogFilePath(empty);
    log.logInfo("not written");
    EXPECT_EQ(readFile(path), all);
}

TEST(Logger, TagCleaningNullValuesAndUnwritableDebugFile) {
    Logger log;
    XString p;
    // The folder does not exist, so the debug file cannot be opened. The logging calls below must
    // still succeed and fill the log in memory.
    p.setFromUtf8("/nonexistent-folder-xyz/debug.log");
    log.put_DebugLogFilePath(p);
    EXPECT_TRUE(log.logData(" my tag ", "v"));
    EXPECT_FALSE(log.logData("   ", "v"));
    EXPECT_FALSE(log.logData(nullptr, "v"));
    // A null value is recorded as (NULL), but a null error text returns true and adds no line, as
    // the expected text shows.
    EXPECT_TRUE(log.logData("t", nullptr));
    EXPECT_TRUE(log.logError(nullptr));
    EXPECT_EQ(textOf(log), "VelbrinLog:\r\n  my_tag: v\r\n  t: (NULL)\r\n--VelbrinLog\r\n");
    StringBuffer out;
    // Old content shows that getLastErrorText replaces what the buffer held and does not append to
    // it.
    out.append("old");
    log.getLastErrorText(out);
    EXPECT_EQ(std::string(out.getString()).find("old"), std::string::npos);
}

TEST(LoggerThreads, ConcurrentWritersKeepLinesWhole) {
    std::string dir = testsupport::makeTempDir("loggerthreads");
    std::string path = dir + "/debug.log";
    Logger log;
    XString p;
    p.setFromUtf8(path.c_str());
    log.put_DebugLogFilePath(p);
    const int kThreads = 4, kLines = 200;
    std::vector<std::thread> ts;
    // The thread number is captured by value, since the loop changes its own t while earlier
    // threads are already running.
    for (int t = 0; t < kThreads; ++t)
        ts.emplace_back([&log, t] {
            for (int i = 0; i < kLines; ++i) log.logData("thread", std::to_string(t).c_str());
        });
    // All writers must be done before the file is read, or the count could come up short.
    for (auto &t : ts) t.join();
    std::istringstream in(readFile(path));
    std::string line;
    int n = 0;
    while (std::getline(in, line)) {
        // With position 0, rfind tests just the start of the line. Two writes mixed together would
        // break this prefix or the total of 4 x 200 = 800 lines.
        EXPECT_EQ(line.rfind("thread: ", 0), 0u) << line;
        ++n;
    }
    EXPECT_EQ(n, kThreads * kLines);
}

TEST(ClsBase, MethodFrameHasTheEnvironmentBlock) {
    plat::setComputerNameForTest("HOST1", false);
    plat::setUserNameForTest("alice", false);
    // The names are cached, so the caches are dropped after the test names are set; otherwise a
    // name read by an earlier test could show up in the frame.
    resetSystemNameCachesForTest();
    SampleApi api;
    XString out;
    api.get_LastErrorText(out);
    EXPECT_STREQ(out.getUtf8(), "VelbrinLog:\r\n--VelbrinLog\r\n");

    api.DoThing(false);
    api.put_VerboseLogging(true);
    EXPECT_TRUE(api.get_VerboseLogging());
    // The setting on the API object must reach the flag in its log, which is what code logging
    // through that log reads.
    EXPECT_TRUE(api.getLog()->verbose);
    api.DoThing(true);
    api.get_LastErrorText(out);
    // Date and version are taken from the build, so the expected text follows them. The
    // architecture is a literal and holds for a 64-bit little-endian machine.
    std::string expected = std::string("VelbrinLog:\r\n  DoThing:\r\n    DllDate: ") + plat::buildDate() +
                           "\r\n    VelbrinVersion: " + plat::libraryVersion() +
                           "\r\n    Username: HOST1:alice\r\n    Architecture: Little Endian; 64-bit\r\n"
                           "    VerboseLogging: 1\r\n    detail: value\r\n    Success.\r\n  --DoThing\r\n"
                           "--VelbrinLog\r\n";
    EXPECT_EQ(out.getUtf8(), expected);  // nothing of the first call is left

    api.put_VerboseLogging(false);
    api.DoThing(false);
    api.get_LastErrorText(out);
    EXPECT_NE(std::string(out.getUtf8()).find("VerboseLogging: 0\r\n    detail: value\r\n    Failed.\r\n"),
              std::string::npos);
    XString version;
    api.get_Version(version);
    EXPECT_STREQ(version.getUtf8(), plat::libraryVersion());
    plat::setComputerNameForTest(nullptr, false);
    plat::setUserNameForTest(nullptr, false);
}

TEST(ClsBase, UnreadableComputerNameFallsBackToWin32) {
    // Null with true stands for a computer name that cannot be read. The user name is still found,
    // so just the part before the colon falls back.
    plat::setComputerNameForTest(nullptr, true);
    plat::setUserNameForTest("bob", false);
    resetSystemNameCachesForTest();
    SampleApi api;
    api.DoThing(true);
    XString out;
    api.get_LastErrorText(out);
    EXPECT_NE(std::string(out.getUtf8()).find("Username: Win32:bob\r\n"), std::string::npos);
    plat::setComputerNameForTest(nullptr, false);
    plat::setUserNameForTest(nullptr, false);
}

TEST(ClsBase, BindingCodeSelectsLanguageAndLineEnds) {
    SampleApi api;
    // bindingCode is a global shared with the other tests. The checks here are EXPECT, which does
    // not leave the test on failure, so the reset to 0 at the end is still reached.
    bindingCode = 0;
    api.enterContextBase("M");
    api.getLog()->logInfo("lone\nLF");
    api.getLog()->leaveContext();
    XString out;
    api.get_LastErrorText(out);
    EXPECT_EQ(std::string(out.getUtf8()).find("Language"), std::string::npos);
    EXPECT_NE(std::string(out.getUtf8()).find("lone\nLF\r\n"), std::string::npos);
    bindingCode = 3;
    api.enterContextBase("M");
    // The same text as before: with code 0 the lone LF came out unchanged, with code 3 it comes
    // out as CRLF.
    api.getLog()->logInfo("lone\nLF");
    api.getLog()->leaveContext();
    api.get_LastErrorText(out);
    EXPECT_NE(std::string(out.getUtf8()).find("    Language: ActiveX / x64\r\n"), std::string::npos);
    EXPECT_NE(std::string(out.getUtf8()).find("lone\r\nLF\r\n"), std::string::npos);
    bindingCode = 0;
}

TEST(ClsBase, SaveLastErrorWritesParseableXml) {
    std::string dir = testsupport::makeTempDir("savelasterror");
    SampleApi api;
    api.enterContextBase("Fetch");
    // One value with a CRLF, a "]]>" followed by a new section opening, a tab and a control byte,
    // so that several quoting rules have to work together.
    api.getLog()->logData("response", "* 1 FETCH (BODY[] {5}\r\n]]><![CDATA[x\tz\x01)");
    api.logSuccessFailure(false);
    api.getLog()->leaveContext();
    XString path;
    path.setFromUtf8((dir + "/err.xml").c_str());
    EXPECT_TRUE(api.SaveLastError(path));
    XString xml;
    api.get_LastErrorXml(xml);
    std::string saved;
    {
        // The inner block closes the file before xmllint opens it.
        std::ifstream f(dir + "/err.xml", std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        saved = ss.str();
    }
    // The saved file must match get_LastErrorXml byte for byte, with nothing added or converted on
    // the way to disk.
    EXPECT_EQ(saved, xml.getUtf8());
    EXPECT_NE(saved.find("<error>Failed.</error>"), std::string::npos);
    // Without xmllint just this check is left out; the path checks below still run.
    if (testsupport::haveProgram("xmllint")) {
        testsupport::OracleResult r = testsupport::runOracle("xmllint --noout '" + dir + "/err.xml' 2>&1");
        EXPECT_EQ(r.exitCode, 0) << testsupport::toString(r.out);
    }
    XString blanks;
    // A path of blanks is refused, and so is one whose folder does not exist; both are reported
    // through the return value.
    blanks.setFromUtf8("   ");
    EXPECT_FALSE(api.SaveLastError(blanks));
    XString bad;
    bad.setFromUtf8("/nonexistent-folder-xyz/err.xml");
    EXPECT_FALSE(api.SaveLastError(bad));
}

TEST(ClsBase, LogErrorInContextAndException) {
    SampleApi api;
    // Opens and closes its own context, so the message sits at four blanks under Check. The
    // exception logged later goes straight into the root, at two.
    api.logErrorInContext("Check", "bad input");
    XString out;
    api.get_LastErrorText(out);
    EXPECT_NE(std::string(out.getUtf8()).find("    bad input\r\n  --Check\r\n"), std::string::npos);
    XString ex;
    ex.setFromUtf8("oops");
    api.logException(ex);
    api.get_LastErrorText(out);
    EXPECT_NE(std::string(out.getUtf8()).find("  Exception: oops\r\n--VelbrinLog"), std::string::npos);
}
