// The session log: markers, the line break rule, the size bound, and whole
// transcripts of scripted sessions compared with golden files.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "core/DataBuffer.h"
#include "core/StringBuffer.h"
#include "core/XString.h"
#include "imap/Imap.h"
#include "imap/ImapResultSet.h"
#include "tests/imap/ImapTestLog.h"
#include "tests/imap/ScriptedServer.h"
#include "tests/support/Oracle.h"

namespace {

// Copies by length, not up to a zero byte, so the size test below counts every byte of the log.
// Each call takes a fresh snapshot, and later entries don't change a string already returned.
std::string sessionLog(const Imap &imap) {
    StringBuffer sb;
    imap.getSessionLog(sb);
    return std::string(sb.getString(), sb.getSize());
}

// Binary mode keeps each CR LF as stored on every platform. A file that can't be opened yields an
// empty string, so a missing golden file shows up as a failed comparison.
std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Compares with a golden file; VELBRIN_UPDATE_GOLDEN=1 rewrites it instead.
void expectGolden(const std::string &name, const std::string &text) {
    std::string path = testsupport::sourcePath("tests/imap/data/" + name);
    // Only the presence of the variable counts, so even the value 0 rewrites the file. Such a run
    // compares nothing.
    if (std::getenv("VELBRIN_UPDATE_GOLDEN")) {
        std::ofstream(path, std::ios::binary) << text;
        return;
    }
    EXPECT_EQ(readFile(path), text) << name;
}

}  // namespace

TEST(ImapSessionLog, MarkersAndLineBreaks) {
    // Keeping is off in a new object, so these two entries must leave no trace even after it is
    // turned on.
    Imap imap;
    imap.sessionLogInfo("not kept");
    imap.sessionLogError("not kept either");
    EXPECT_EQ("", sessionLog(imap));

    imap.setKeepSessionLog(true);
    imap.sessionLogInfo("note one");
    imap.sessionLogInfo("note two");
    imap.sessionLogRequest("aaab NOOP\r\n");
    imap.sessionLogResponseHeader();
    imap.sessionLogAppend("aaab OK\r\n");
    imap.sessionLogRequest("aaac NOOP\r\n");
    imap.sessionLogError("broken");
    // A marker starts on a new line, and a break is added only where the text before it lacks one:
    // "note one" gets one, "aaab NOOP\r\n" does not. An empty log also gets a leading break.
    // sessionLogAppend writes no marker, so its text falls under the response header.
    EXPECT_EQ(
        "\r\n----INFO----\r\nnote one\r\n----INFO----\r\nnote two\r\n----IMAP REQUEST----\r\naaab NOOP\r\n"
        "----IMAP RESPONSE----\r\naaab OK\r\n----IMAP REQUEST----\r\naaac NOOP\r\n----ERROR----\r\nbroken",
        sessionLog(imap));
    imap.setKeepSessionLog(false);
    imap.sessionLogInfo("stopped");
    EXPECT_EQ(std::string::npos, sessionLog(imap).find("stopped"));
    imap.clearSessionLog();
    EXPECT_EQ("", sessionLog(imap));
}

TEST(ImapSessionLog, SizeBound) {
    Imap imap;
    imap.setKeepSessionLog(true);
    std::string chunk(1000000, 'a');
    // 24 * 1000000 + 999999 + 1 = 25000000 bytes, exactly the bound. The different letters show
    // later which end was cut.
    for (int i = 0; i < 24; ++i) imap.sessionLogAppend(chunk.c_str());
    imap.sessionLogAppend(std::string(999999, 'b').c_str());
    imap.sessionLogAppend("c");
    EXPECT_EQ(25000000u, sessionLog(imap).size());  // at the bound: left alone
    // Byte 25000001 crosses the bound and the log shrinks to its newest 20000000 bytes: 5000001 of
    // the leading "a" go, 18999999 stay, followed by 999999 "b", then "c" and "d".
    imap.sessionLogAppend("d");
    std::string text = sessionLog(imap);
    ASSERT_EQ(20000000u, text.size());
    EXPECT_EQ("bcd", text.substr(text.size() - 3));
    EXPECT_EQ('a', text[0]);
}

TEST(ImapSessionLog, GoldenTranscriptOfASession) {
    const std::string hdr = "Subject: hi\r\n\r\n";
    ScriptedServer srv;
    // Each readLine takes one client command and the next send answers it. Tags count up from
    // aaab, so one extra command from the client would put every later answer out of step.
    srv.send("* OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] ready\r\n")
        .readLine()
        .send("aaab OK [CAPABILITY IMAP4rev1] Logged in\r\n")
        .readLine()
        .send(
            "* FLAGS (\\Answered \\Flagged \\Deleted \\Seen \\Draft)\r\n* 2 EXISTS\r\n* 0 RECENT\r\n"
            "* OK [UIDVALIDITY 1700000000] UIDs valid\r\naaac OK [READ-ONLY] Examine completed\r\n")
        .readLine()
        .send("* 1 FETCH (UID 4 BODY[HEADER] {" + std::to_string(hdr.size()) + "}\r\n" + hdr + ")\r\n")
        .send("aaad OK Fetch completed\r\n")
        .readLine()
        .send("* BYE Logging out\r\naaae OK Logout completed\r\n")
        .untilClientCloses();
    int port = srv.start();
    ASSERT_NE(0, port);
    Imap imap;
    imap.setKeepSessionLog(true);
    TestLog log;
    StringBuffer greeting;
    ASSERT_TRUE(imap.connectToImapServer("127.0.0.1", static_cast<uint32_t>(port), greeting, nullptr, nullptr,
                                         nullptr, log, nullptr));
    XString u, p;
    u.setFromUtf8("alice");
    // The literal holds six characters, pa\"ss, with the quote already escaped. Escaping it again
    // in login would break the wire check below.
    p.setFromUtf8("pa\\\"ss");
    ImapResultSet r1, r2, r3;
    ASSERT_TRUE(imap.login(u, p, r1, log, nullptr));
    bool complete = false;
    ASSERT_TRUE(imap.selectOrExamine("INBOX", true, r2, complete, log, nullptr));
    // The count comes from the "* 2 EXISTS" line.
    EXPECT_EQ(2u, imap.getNumMessages());
    ASSERT_TRUE(imap.fetchMultipleSummaries("1", true, "(UID BODY.PEEK[HEADER])", r3, log, nullptr));
    StringBuffer bye;
    ASSERT_TRUE(imap.logout(bye, log, nullptr));
    // The script ends by waiting for the client to close, so the disconnect comes before finish.
    imap.disconnect(nullptr);
    std::string wire = srv.finish();
    // The password reaches the server exactly as the caller escaped it.
    EXPECT_NE(std::string::npos, wire.find("aaab LOGIN \"alice\" \"pa\\\"ss\"\r\n"));

    std::string text = sessionLog(imap);
    // The port changes from run to run.
    std::string portText = "127.0.0.1:" + std::to_string(port);
    size_t at = text.find(portText);
    // Stops here if the address is absent, because replace throws on npos. Only the first
    // occurrence is replaced.
    ASSERT_NE(std::string::npos, at);
    text.replace(at, portText.size(), "127.0.0.1:PORT");
    expectGolden("session_examine_fetch.txt", text);
}

TEST(ImapSessionLog, GoldenTranscriptOfAuthenticateAndAppend) {
    ScriptedServer srv;
    srv.send("* OK ready\r\n")
        .readLine()
        .send("+ \r\n")
        .readLine()
        .send("aaab OK Logged in\r\n")
        .readLine()
        .send("+ OK\r\n")
        .readLine()
        .readLine()
        .send("aaac OK [APPENDUID 1 5] Append completed.\r\n")
        .readLine()
        .send("aaad NO [TRYCREATE] Mailbox doesn't exist\r\n")
        .untilClientCloses();
    int port = srv.start();
    ASSERT_NE(0, port);
    Imap imap;
    imap.setKeepSessionLog(true);
    TestLog log;
    StringBuffer greeting;
    ASSERT_TRUE(imap.connectToImapServer("127.0.0.1", static_cast<uint32_t>(port), greeting, nullptr, nullptr,
                                         nullptr, log, nullptr));
    XString z, u, p;
    u.setFromUtf8("alice");
    p.setFromUtf8("secret1");
    ImapResultSet r1, r2, r3;
    ASSERT_TRUE(imap.authenticatePlain(z, u, p, r1, log, nullptr));
    EXPECT_TRUE(r1.isOK(log));
    EXPECT_TRUE(imap.appendMime("INBOX", "Subject: a\r\n\r\nb", nullptr, false, false, false, false, false,
                                r2, log, nullptr));
    EXPECT_FALSE(imap.appendMime("Gone", "Subject: a\r\n\r\nb", nullptr, true, false, false, false, false, r3,
                                 log, nullptr));
    imap.disconnect(nullptr);
    srv.finish();
    std::string text = sessionLog(imap);
    std::string portText = "127.0.0.1:" + std::to_string(port);
    size_t at = text.find(portText);
    ASSERT_NE(std::string::npos, at);
    text.replace(at, portText.size(), "127.0.0.1:PORT");
    // Checked apart from the golden file, so it also holds on a run that rewrites that file.
    EXPECT_EQ(std::string::npos, text.find("secret1"));
    expectGolden("session_plain_append.txt", text);
}
