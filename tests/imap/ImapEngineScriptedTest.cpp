// The engine against a scripted server: tags, greetings, STARTTLS refusals,
// literal-aware collection and the hostile answers (endless lines, absurd
// literal counts, a close half way through a literal), logins judged by the
// tagged line, APPEND and SEARCH literals that wait for the continuation.
#include <gtest/gtest.h>

#include <string>

#include "core/ExtIntArray.h"
#include "core/StringBuffer.h"
#include "core/XString.h"
#include "imap/Imap.h"
#include "imap/ImapMsgSummary.h"
#include "imap/ImapResultSet.h"
#include "runtime/ProgressEvent.h"
#include "runtime/ProgressMonitor.h"
#include "tests/imap/ImapTestLog.h"
#include "tests/imap/ScriptedServer.h"

namespace {

// An untagged OK is what a client expects right after the TCP connect. No command has gone out
// yet, so the first line the engine sends after it carries the tag aaab.
const char kGreeting[] = "* OK scripted server ready\r\n";

// Runs the server's script and connects the engine to it over loopback. The script has to be
// complete before this call, because start() is called here. A server that can't start (port 0)
// also gives false, so a test that expects a refused connect checks the log text as well.
bool connect(Imap &imap, ScriptedServer &srv, TestLog &log) {
    int port = srv.start();
    if (!port) return false;
    StringBuffer greeting;
    return imap.connectToImapServer("127.0.0.1", static_cast<uint32_t>(port), greeting, nullptr, nullptr,
                                    nullptr, log, nullptr);
}

std::string entry(const ImapResultSet &rs, int i) {
    const StringBuffer *sb = rs.getArray().sbAt(i);
    return sb ? std::string(sb->getString(), sb->getSize()) : std::string("<none>");
}

}  // namespace

TEST(ImapTags, OdometerSequence) {
    Imap imap;
    StringBuffer t;
    // The first tag handed out is aaab, not aaaa. The scripts below rely on this: they answer the
    // first command with aaab, the second with aaac, and so on, on a fresh engine.
    imap.nextTag(t);
    EXPECT_STREQ("aaab", t.getString());
    imap.nextTag(t);
    EXPECT_STREQ("aaac", t.getString());
    // The last letter steps first, and a z wraps to a and carries to its left. In abzz both z wrap
    // and b becomes c, giving acaa. A carry out of the first letter is lost, so zzzz starts again
    // at aaaa and the tag keeps four letters.
    struct Case {
        const char *from, *next;
    } cases[] = {{"aaaz", "aaba"}, {"azzz", "baaa"}, {"zzzz", "aaaa"}, {"abzz", "acaa"}};
    for (const Case &c : cases) {
        imap.setTagForTest(c.from);
        imap.nextTag(t);
        EXPECT_STREQ(c.next, t.getString()) << c.from;
    }
}

TEST(ImapEngineProperties, SimpleSettings) {
    Imap imap;
    TestLog log;
    // One setting feeds both getters in different units: 59 seconds read back as 59, and as 59000
    // milliseconds for the idle timeout.
    imap.setReadTimeout(59);
    EXPECT_EQ(59000u, imap.getIdleTimeoutMs());
    EXPECT_EQ(59u, imap.getReadTimeout());
    // The blanks, the scheme and the trailing slash are all taken off, leaving the bare address.
    imap.setClientIpAddress("  http://127.0.0.1/ ");
    StringBuffer ip;
    imap.getClientIpAddress(ip);
    EXPECT_STREQ("127.0.0.1", ip.getString());
    imap.setSoSndBuf(0, log);
    EXPECT_EQ(0u, imap.getSoSndBuf());
    imap.setPeekMode(true);
    EXPECT_TRUE(imap.getPeekMode());

    ExtPtrArray lines;
    // createNewSBFromStr allocates each buffer and nothing else here deletes them, so the array
    // has to own them.
    lines.setOwnsObjects(true);
    for (const char *l : {"* 12 EXISTS\r\n", "* 13 EXISTS\r\n", "* 99 EXISTS and more\r\n", "* OK x\r\n"})
        lines.appendPtr(StringBuffer::createNewSBFromStr(l));
    // The last matching line wins: 12 is replaced by 13. The line with 99 doesn't count because
    // text follows the word EXISTS, and "* OK x" has no number at all.
    imap.parseExists(lines, log);
    EXPECT_EQ(13u, imap.getNumMessages());
}

TEST(ImapEngineScripted, GreetingsAndLogout) {
    {
        ScriptedServer srv;
        // A BYE in place of the OK still completes the connect, since a greeting line did arrive.
        // The answer to LOGOUT holds two lines, and the text handed back is the untagged BYE, not
        // the tagged line after it.
        srv.send("* BYE going away\r\n").readLine().send("* BYE bye\r\naaab OK\r\n").untilClientCloses();
        Imap imap;
        TestLog log;
        EXPECT_TRUE(connect(imap, srv, log)) << log.text();
        StringBuffer line;
        EXPECT_TRUE(imap.logout(line, log, nullptr));
        EXPECT_STREQ("* BYE bye\r\n", line.getString());
        // The script's last step waits for the client to close, so the disconnect comes before
        // finish(), which returns the bytes the client sent.
        imap.disconnect(nullptr);
        EXPECT_EQ("aaab LOGOUT\r\n", srv.finish());
    }
    {
        ScriptedServer srv;
        // The server closes without sending a line, so there is no greeting to read and the
        // connect itself has to fail.
        srv.close();
        Imap imap;
        TestLog log;
        EXPECT_FALSE(connect(imap, srv, log));
        EXPECT_TRUE(log.has("Failed to get greeting.")) << log.text();
    }
}

TEST(ImapEngineScripted, StartTlsRefusedAndInjected) {
    {
        ScriptedServer srv;
        srv.send(kGreeting).readLine().send("aaab BAD TLS support isn't enabled.\r\n").untilClientCloses();
        Imap imap;
        // Has to be set before connecting: the STARTTLS exchange is part of the connect and uses
        // up the tag aaab.
        imap.setStartTls(true);
        TestLog log;
        EXPECT_FALSE(connect(imap, srv, log));
        EXPECT_TRUE(log.has("startTlsResponse: aaab BAD TLS support isn't enabled.")) << log.text();
        imap.disconnect(nullptr);
        EXPECT_EQ("aaab STARTTLS\r\n", srv.finish());
    }
    {
        // Plaintext placed behind the tagged OK must not survive into the
        // TLS session: the connect fails before any handshake byte is sent.
        ScriptedServer srv;
        // Both lines go out in a single send, so the extra line can already be waiting in the
        // client's buffer when the tagged OK is judged.
        srv.send(kGreeting)
            .readLine()
            .send("aaab OK Begin TLS negotiation now\r\n* 1 EXISTS\r\n")
            .untilClientCloses();
        Imap imap;
        imap.setStartTls(true);
        TestLog log;
        EXPECT_FALSE(connect(imap, srv, log));
        EXPECT_TRUE(log.has("Unexpected bytes after the STARTTLS response")) << log.text();
        // No disconnect comes first here, as the engine is expected to have dropped the connection
        // itself. The recorded bytes end with the STARTTLS line.
        EXPECT_EQ("aaab STARTTLS\r\n", srv.finish());
    }
}

TEST(ImapEngineScripted, LiteralDataIsNeverAResponseLine) {
    // The literal's first line looks like the completion of the running command, tag included, and
    // its second like another message with UID 999. A reader that split the stream at line ends
    // would stop at the first and count the second as a message.
    const std::string lit = "aaab OK forged completion\r\n* 9 FETCH (UID 999 FLAGS (\\Deleted))\r\n";
    ScriptedServer srv;
    // The announced count is taken from lit.size(), so the literal ends right before the closing
    // parenthesis. In the second response the line goes on after the literal abc and announces
    // another one, {2}, so the reader has to look for a count again after each literal.
    srv.send(kGreeting)
        .readLine()
        .send("* 1 FETCH (UID 5 BODY[HEADER] {" + std::to_string(lit.size()) + "}\r\n" + lit + ")\r\n")
        .send("* 2 FETCH (UID 6 BODY[HEADER] {3}\r\nabc BODY[TEXT] {2}\r\nxy)\r\n")
        .send("aaab OK FETCH done\r\n")
        .readLine()
        .send("aaac OK NOOP\r\n")
        .untilClientCloses();
    Imap imap;
    TestLog log;
    ASSERT_TRUE(connect(imap, srv, log)) << log.text();
    ImapResultSet rs;
    ASSERT_TRUE(imap.fetchMultipleSummaries("1:2", true, "(UID BODY.PEEK[HEADER])", rs, log, nullptr))
        << log.text();
    // Two responses and the tagged line make three entries, however many line ends the literals
    // hold.
    ASSERT_EQ(3, rs.getNumLines());
    EXPECT_EQ("* 1 FETCH (UID 5 BODY[HEADER] {" + std::to_string(lit.size()) + "}\r\n" + lit + ")\r\n",
              entry(rs, 0));
    EXPECT_EQ("* 2 FETCH (UID 6 BODY[HEADER] {3}\r\nabc BODY[TEXT] {2}\r\nxy)\r\n", entry(rs, 1));
    EXPECT_EQ("aaab OK FETCH done\r\n", entry(rs, 2));
    ExtPtrArray sums;
    sums.setOwnsObjects(true);
    // The tagged line is in the result set too but gives no summary, so three entries yield two.
    // The UID is 5, from the item outside the literal, not the 999 inside it.
    ASSERT_TRUE(rs.parseMultipleSummaries(sums, log));
    ASSERT_EQ(2, sums.getSize());
    EXPECT_EQ(5u, static_cast<ImapMsgSummary *>(sums.elementAt(0))->uid);
    EXPECT_EQ(lit, static_cast<ImapMsgSummary *>(sums.elementAt(0))->header.getString());

    // The one-line-per-entry collector keeps a literal inside its line too,
    // and the stream stays in step for the next command.
    ImapResultSet rs2;
    ASSERT_TRUE(imap.sendRawCommand("NOOP", rs2, log, nullptr));
    EXPECT_TRUE(rs2.isOK(log));
    imap.disconnect(nullptr);
    srv.finish();
}

TEST(ImapEngineScripted, HostileAnswersFailCleanly) {
    // Each script runs after the greeting and the command line. Where a wait follows the hostile
    // text, the failure has to come from the engine's own check of the bytes, not from a close. A
    // count of 2^32 is a readable number that is too big, and would turn into 0 in 32 bits; -1 and
    // the long row of nines are no valid count, hence the other message.
    struct Case {
        const char *name;
        const char *expectLogged;
        void (*script)(ScriptedServer &);
    } cases[] = {
        {"line of 100 MB", "IMAP response line too long.",
         [](ScriptedServer &s) { s.sendBig(100u * 1000u * 1000u).wait(100); }},
        {"literal count 2^32", "IMAP literal too large.",
         [](ScriptedServer &s) { s.send("* 1 FETCH (BODY[] {4294967296}\r\nabc").wait(200); }},
        {"literal count -1", "Invalid literal byte count in IMAP response.",
         [](ScriptedServer &s) { s.send("* 1 FETCH (BODY[] {-1}\r\nabc").wait(200); }},
        {"literal of 2^64 and more", "Invalid literal byte count in IMAP response.",
         [](ScriptedServer &s) { s.send("* 1 FETCH (BODY[] {99999999999999999999999}\r\n").wait(200); }},
        {"closed in the middle of a literal", "Failed while receiving IMAP response bytes.",
         [](ScriptedServer &s) { s.send("* 1 FETCH (BODY[] {100}\r\nonly a few bytes").close(); }},
        {"closed in the middle of a line", "Failed to get next response line from IMAP server.",
         [](ScriptedServer &s) { s.send("* 1 FETCH (UID 4").close(); }},
    };
    for (const Case &c : cases) {
        ScriptedServer srv;
        srv.send(kGreeting).readLine();
        // Appends the hostile answer while the server is not yet started; connect() below starts
        // it.
        c.script(srv);
        Imap imap;
        TestLog log;
        ASSERT_TRUE(connect(imap, srv, log)) << c.name;
        ImapResultSet rs;
        EXPECT_FALSE(imap.sendRawCommand("FETCH 1 BODY[]", rs, log, nullptr)) << c.name;
        // The log is cut to 2000 characters so that a failed case does not flood the test output.
        EXPECT_TRUE(log.has(c.expectLogged)) << c.name << "\n" << log.text().substr(0, 2000);
        // The connection is closed: the next command fails at once.
        ImapResultSet rs2;
        EXPECT_FALSE(imap.sendRawCommand("NOOP", rs2, log, nullptr)) << c.name;
        srv.finish();
    }
}

namespace {

// Asks for an abort at every check, so the first time the engine polls the sink the running
// command is cancelled.
struct AbortingSink : ProgressEvent {
    void AbortCheck(bool *abort) override { *abort = true; }
};

}  // namespace

TEST(ImapEngineScripted, AbortClosesTheConnection) {
    ScriptedServer srv;
    // The untagged line alone doesn't finish the command, and the tagged OK comes after a pause.
    // The engine is therefore still waiting for its answer when the abort is asked for.
    srv.send(kGreeting).readLine().send("* 1 EXISTS\r\n").wait(300).send("aaab OK\r\n").untilClientCloses();
    Imap imap;
    TestLog log;
    ASSERT_TRUE(connect(imap, srv, log));
    AbortingSink sink;
    ProgressMonitor pm(&sink, 50, 0);
    ImapResultSet rs;
    EXPECT_FALSE(imap.sendRawCommand("NOOP", rs, log, &pm));
    // Either text will do, because the abort may be noticed by the line collector or by the
    // reading beneath it.
    EXPECT_TRUE(log.has("Aborted when getting response lines from IMAP server.") || log.has("aborted"))
        << log.text();
    ImapResultSet rs2;
    // A connection kept open after an abort could deliver the late "aaab OK" as part of the next
    // command's answer. That is why the next command has to fail rather than be sent.
    EXPECT_FALSE(imap.sendRawCommand("NOOP", rs2, log, nullptr));
    srv.finish();
}

TEST(ImapEngineScripted, LoginsJudgeTheTaggedLine) {
    {
        // CRAM-MD5: an untagged OK before the tagged NO is no success.
        ScriptedServer srv;
        // Two lines are read from the client: the AUTHENTICATE command, then the answer to the
        // challenge. The verdict is sent after the second.
        srv.send(kGreeting)
            .readLine()
            .send("+ PDE4OTYuNjk3MTcwOTUyQHBvc3RvZmZpY2UucmVzdG9uLm1jaS5uZXQ+\r\n")
            .readLine()
            .send("* OK [ALERT] almost\r\naaab NO [AUTHENTICATIONFAILED] Authentication failed.\r\n")
            .untilClientCloses();
        Imap imap;
        TestLog log;
        ASSERT_TRUE(connect(imap, srv, log));
        XString user, pw;
        user.setFromUtf8("tim");
        pw.setFromUtf8("tanstaaftanstaaf");
        StringBuffer resp;
        EXPECT_FALSE(imap.authenticateCramMd5(user, pw, resp, log, nullptr));
        EXPECT_TRUE(std::string(resp.getString()).find("aaab NO") != std::string::npos) << resp.getString();
        imap.disconnect(nullptr);
        std::string got = srv.finish();
        // The published example response of RFC 2195 for this challenge.
        EXPECT_NE(std::string::npos, got.find("dGltIGI5MTNhNjAyYzdlZGE3YTQ5NWI0ZTZlNzMzNGQzODkw\r\n")) << got;
        // The password holds this text twice, so the shorter search also catches a password that
        // was logged in part. The digest stays out of the log too, since together with the
        // challenge it could be used to test guesses of the password.
        EXPECT_FALSE(log.has("tanstaaf"));
        EXPECT_FALSE(log.has("b913a602c7eda7a495b4e6e7334d3890"));
    }
    {
        // Refused mechanism: the tagged NO comes instead of the challenge.
        ScriptedServer srv;
        // One line is read here, not two: without a "+" line there is no challenge, and so nothing
        // to answer.
        srv.send(kGreeting).readLine().send("aaab NO unsupported\r\n").untilClientCloses();
        Imap imap;
        TestLog log;
        ASSERT_TRUE(connect(imap, srv, log));
        XString user, pw;
        user.setFromUtf8("u");
        pw.setFromUtf8("p");
        StringBuffer resp;
        EXPECT_FALSE(imap.authenticateCramMd5(user, pw, resp, log, nullptr));
        EXPECT_TRUE(log.has("CRAM-MD5 not implemented by this IMAP server."));
        imap.disconnect(nullptr);
        srv.finish();
    }
}

TEST(ImapEngineScripted, AppendWaitsForContinuation) {
    {
        ScriptedServer srv;
        srv.send(kGreeting)
            .readLine()
            .send("aaab NO [TRYCREATE] Mailbox doesn't exist\r\n")
            .untilClientCloses();
        Imap imap;
        TestLog log;
        ASSERT_TRUE(connect(imap, srv, log));
        ImapResultSet rs;
        // The count in the expected command is 20 although the text without its final line end has
        // 18 bytes. The engine trims the end, then adds one CRLF that belongs to the literal.
        EXPECT_FALSE(imap.appendMime("Nope", "Subject: x\r\n\r\nbody\r\n", nullptr, false, false, false,
                                     false, false, rs, log, nullptr));
        StringBuffer inter;
        // The intermediate response is whatever line settled the wait for the continuation, here
        // the tagged refusal. The same line is also the one entry of the result set.
        imap.getLastIntermediateResponse(inter);
        EXPECT_STREQ("aaab NO [TRYCREATE] Mailbox doesn't exist\r\n", inter.getString());
        ASSERT_EQ(1, rs.getNumLines());
        imap.disconnect(nullptr);
        EXPECT_EQ("aaab APPEND \"Nope\" {20}\r\n", srv.finish());  // no byte of the message
    }
    {
        const std::string mime = "Subject: x\r\n\r\nbody";
        ScriptedServer srv;
        // The untagged EXISTS comes before the "+" and must not be taken for the go-ahead; it is
        // kept as the first entry of the result. The server then reads 18 bytes of text, 2 for the
        // line end inside the literal and 2 that end the command line.
        srv.send(kGreeting)
            .readLine()
            .send("* 3 EXISTS\r\n+ Ready for literal data\r\n")
            .readBytes(mime.size() + 4)
            .send("aaab OK [APPENDUID 7 12] Append completed.\r\n")
            .untilClientCloses();
        Imap imap;
        TestLog log;
        ASSERT_TRUE(connect(imap, srv, log));
        ImapResultSet rs;
        // The leading line end and the trailing blank line are trimmed, so the count is again 20.
        // The "(GMT)" after the date is dropped, as the expected command shows, and the five true
        // values become the five flags.
        EXPECT_TRUE(imap.appendMime("INBOX", ("\r\n" + mime + "\r\n\r\n").c_str(),
                                    "Mon, 01 Jan 2024 10:00:00 +0000 (GMT)", true, true, true, true, true, rs,
                                    log, nullptr))
            << log.text();
        EXPECT_TRUE(rs.isOK(log));
        EXPECT_EQ("* 3 EXISTS\r\n", entry(rs, 0));
        imap.disconnect(nullptr);
        EXPECT_EQ(
            "aaab APPEND \"INBOX\" (\\Seen \\Deleted \\Flagged \\Answered \\Draft) \"Mon, 01 Jan 2024 "
            "10:00:00 +0000\" "
            "{20}\r\n" +
                mime + "\r\n\r\n",
            srv.finish());
    }
}

// Every byte of the message goes out, NUL bytes too, with the count that
// the literal announces; a message holding a NUL goes as the binary literal
// of RFC 3516, which a server without that extension refuses before any
// byte of the message is sent.
TEST(ImapEngineScripted, AppendSendsEveryByteOfTheMessage) {
    // The length is given because a constructor without it would stop at the NUL. It adds up as 14
    // for the header and blank line, 6 for "before", 1 for the NUL, 5 for "after", 2 for the line
    // end and 3 for "end".
    const std::string mime("Subject: x\r\n\r\nbefore\0after\r\nend", 31);
    {
        ScriptedServer srv;
        srv.send(kGreeting)
            .readLine()
            .send("+ OK\r\n")
            .readBytes(mime.size() + 4)
            .send("aaab OK Append completed.\r\n")
            .untilClientCloses();
        Imap imap;
        TestLog log;
        ASSERT_TRUE(connect(imap, srv, log));
        ImapResultSet rs;
        StringBuffer text;
        text.append(" \r\n");
        text.appendN(mime.data(), (uint32_t)mime.size());
        text.append("\r\n\r\n");
        // The text is passed as a StringBuffer, which carries its size; a plain character pointer
        // would end the message at the NUL.
        EXPECT_TRUE(
            imap.appendMime("INBOX", text, nullptr, false, false, false, false, false, rs, log, nullptr))
            << log.text();
        StringBuffer appended;
        // What is remembered is the trimmed message of 31 bytes, without the line ends added for
        // sending. The literal announces 33, the message plus one CRLF.
        imap.getLastAppendedMime(appended);
        EXPECT_EQ(mime, std::string(appended.getString(), appended.getSize()));
        imap.disconnect(nullptr);
        EXPECT_EQ("aaab APPEND \"INBOX\" ~{33}\r\n" + mime + "\r\n\r\n", srv.finish());
    }
    {
        ScriptedServer srv;
        srv.send(kGreeting).readLine().send("aaab BAD Missing '{'\r\n").untilClientCloses();
        Imap imap;
        TestLog log;
        ASSERT_TRUE(connect(imap, srv, log));
        ImapResultSet rs;
        StringBuffer text;
        text.appendN(mime.data(), (uint32_t)mime.size());
        EXPECT_FALSE(
            imap.appendMime("INBOX", text, nullptr, false, false, false, false, false, rs, log, nullptr));
        EXPECT_NE(std::string::npos, log.text().find("refused the binary literal")) << log.text();
        imap.disconnect(nullptr);
        EXPECT_EQ("aaab APPEND \"INBOX\" ~{33}\r\n", srv.finish());  // no byte of the message
    }
}

TEST(ImapEngineScripted, CommandLines) {
    // Each builder's exact wire text, and the refusal of line breaks in the
    // texts it places into a command line.
    ScriptedServer srv;
    srv.send(kGreeting);
    // One tag for each command that is sent, in the order of the calls below. A command added
    // there needs a tag here, a place in r and its line in the expected text, or the server has no
    // answer for it.
    const char *tags[] = {"aaab", "aaac", "aaad", "aaae", "aaaf", "aaag",
                          "aaah", "aaai", "aaaj", "aaak", "aaal"};
    for (const char *t : tags) srv.readLine().send(std::string(t) + " OK done\r\n");
    srv.untilClientCloses();
    Imap imap;
    TestLog log;
    ASSERT_TRUE(connect(imap, srv, log));
    ImapResultSet r[11];
    EXPECT_TRUE(imap.listMailboxes(false, nullptr, nullptr, r[0], log, nullptr));
    EXPECT_TRUE(imap.listMailboxes(true, "ref", "a/%", r[1], log, nullptr));
    // The charset is trimmed before use, and one that is blank, as in the next call, leaves the
    // CHARSET clause out altogether.
    EXPECT_TRUE(imap.search(true, " UTF-8 ", "SUBJECT \"hi\"", r[2], log, nullptr));
    EXPECT_TRUE(imap.search(false, "  ", "ALL", r[3], log, nullptr));
    // "seen" is a system flag, so it gets its backslash while its case stays as given. "$Junk" is
    // a keyword and gets none. storeFlags, further down, sends its list as it stands.
    EXPECT_TRUE(imap.setFlagSet("4:6", true, true, "seen", r[4], log, nullptr));
    EXPECT_TRUE(imap.setFlag(3, false, false, "$Junk", r[5], log, nullptr));
    EXPECT_TRUE(imap.copy(17, true, "Archive", r[6], log, nullptr));
    EXPECT_TRUE(imap.storeFlags(9, false, true, "\\Answered Junk", r[7], log, nullptr));
    EXPECT_TRUE(imap.renameMailbox("a", "b", r[8], log, nullptr));
    // The marker in front is removed before sending, and each <NULL> becomes one zero byte.
    EXPECT_TRUE(imap.sendRawCommand("[replace-nulls]X <NULL>a<NULL>", r[9], log, nullptr));
    bool complete = false;
    EXPECT_TRUE(imap.selectOrExamine("INBOX", true, r[10], complete, log, nullptr));
    EXPECT_TRUE(imap.isSelectedReadOnly());

    ImapResultSet bad;
    // The line break would end the CREATE early and make the rest a command of its own. Neither
    // this call nor the one with the blank message set sends anything, so the expected text ends
    // with EXAMINE.
    EXPECT_FALSE(imap.createMailbox("x\r\naaaz DELETE INBOX", bad, log, nullptr));
    EXPECT_TRUE(log.has("Refusing to send a mailbox name holding CR or LF."));
    EXPECT_FALSE(imap.setFlagSet("   ", false, true, "Seen", bad, log, nullptr));
    EXPECT_TRUE(log.has("Empty message set"));
    imap.disconnect(nullptr);
    std::string expected =
        "aaab LIST \"\" \"%\"\r\n"
        "aaac LSUB \"ref\" \"a/%\"\r\n"
        "aaad UID SEARCH CHARSET UTF-8 SUBJECT \"hi\"\r\n"
        "aaae SEARCH ALL\r\n"
        "aaaf UID STORE 4:6 +FLAGS.SILENT (\\seen)\r\n"
        "aaag STORE 3 -FLAGS.SILENT ($Junk)\r\n"
        "aaah UID COPY 17 \"Archive\"\r\n"
        "aaai STORE 9 +FLAGS.SILENT (\\Answered Junk)\r\n"
        "aaaj RENAME \"a\" \"b\"\r\n"
        "aaak X " +
        std::string("\0a\0\r\n", 5) + "aaal EXAMINE \"INBOX\"\r\n";
    EXPECT_EQ(expected, srv.finish());
}

TEST(ImapEngineScripted, SearchLiteralsWaitForContinuation) {
    // The word is split in two because a hex escape takes every hex digit that follows, and the
    // final e would become part of \x9F. The bytes are 2 letters, two pairs and the e.
    const std::string word =
        "Gr\xC3\xBC\xC3\x9F"
        "e";  // 7 bytes
    {
        ScriptedServer srv;
        // The first line read ends at the count {7}; the second holds the word and the rest of the
        // search. Text with bytes above 127 can't go in a quoted string, so the engine drops the
        // quotes and sends a literal.
        srv.send(kGreeting)
            .readLine()
            .send("+ OK\r\n")
            .readLine()
            .send("* SEARCH 2 3\r\naaab OK Search completed\r\n")
            .untilClientCloses();
        Imap imap;
        TestLog log;
        ASSERT_TRUE(connect(imap, srv, log));
        ImapResultSet rs;
        ASSERT_TRUE(
            imap.search(false, "UTF-8", ("SUBJECT \"" + word + "\" UNSEEN").c_str(), rs, log, nullptr))
            << log.text();
        EXPECT_TRUE(rs.isOK(log));
        ExtIntArray nums;
        rs.getSearchMessageSet(nums);
        EXPECT_EQ(2, nums.getSize());
        imap.disconnect(nullptr);
        EXPECT_EQ("aaab SEARCH CHARSET UTF-8 SUBJECT {7}\r\n" + word + " UNSEEN\r\n", srv.finish());
    }
    {
        // Refused before the literal: the literal is never sent.
        ScriptedServer srv;
        srv.send(kGreeting).readLine().send("aaab NO [BADCHARSET] nope\r\n").untilClientCloses();
        Imap imap;
        TestLog log;
        ASSERT_TRUE(connect(imap, srv, log));
        ImapResultSet rs;
        // True means that the answer was collected, not that the server agreed; isOK() judges the
        // tagged NO. The word had no quotes here and is made a literal all the same.
        EXPECT_TRUE(imap.search(false, "X-UNKNOWN", ("TEXT " + word).c_str(), rs, log, nullptr));
        EXPECT_FALSE(rs.isOK(log));
        imap.disconnect(nullptr);
        EXPECT_EQ("aaab SEARCH CHARSET X-UNKNOWN TEXT {7}\r\n", srv.finish());
    }
}

TEST(ImapEngineScripted, PartialResponseAndLiteralReads) {
    ScriptedServer srv;
    srv.send(kGreeting)
        .readLine()
        .send("+ continue\r\n* 1 FETCH (BODY[2] {10}\r\n0123456789)\r\naaab OK done\r\n")
        .untilClientCloses();
    Imap imap;
    TestLog log;
    ASSERT_TRUE(connect(imap, srv, log));
    ImapResultSet rs;
    // Sent by hand: only the readers are under test here.
    StringBuffer cmd("aaab FETCH 1 (BODY.PEEK[2])\r\n");
    ASSERT_TRUE(imap.sendCommand(cmd, log, nullptr));
    StringBuffer acc;
    // Both start as true, so the false values checked below must have been written by the call.
    bool fin = true, ok = true;
    // A first plain line is dropped; the stop text ends the read at its line.
    EXPECT_TRUE(imap.getPartialResponse("aaab ", "BODY[", acc, fin, ok, nullptr, log));
    EXPECT_FALSE(fin);
    EXPECT_FALSE(ok);
    EXPECT_STREQ("* 1 FETCH (BODY[2] {10}\r\n", acc.getString());
    DataBuffer part;
    // The ten bytes are read in pieces of 4, 0 and 6. Each call replaces what the buffer held,
    // which is why the sizes are not summed, and a read of 0 succeeds without taking a byte from
    // the stream.
    ASSERT_TRUE(imap.receiveLiteral(4, part, nullptr, log));
    EXPECT_EQ(4u, part.getSize());
    ASSERT_TRUE(imap.receiveLiteral(0, part, nullptr, log));
    EXPECT_EQ(0u, part.getSize());
    ASSERT_TRUE(imap.receiveLiteral(6, part, nullptr, log));
    EXPECT_EQ(std::string("456789"),
              std::string(reinterpret_cast<const char *>(part.getData()), part.getSize()));
    StringBuffer rest;
    // With no stop text the read goes on to the line that begins with the tag, which sets both
    // results.
    EXPECT_TRUE(imap.getPartialResponse("aaab ", nullptr, rest, fin, ok, nullptr, log));
    EXPECT_TRUE(fin);
    EXPECT_TRUE(ok);
    // The closing line is dropped as the first plain line.
    EXPECT_STREQ("aaab OK done\r\n", rest.getString());
    imap.disconnect(nullptr);
    srv.finish();
}

TEST(ImapEngineScripted, LineEndsAndJoinedEntries) {
    ScriptedServer srv;
    // Extra CRs before a line feed are reduced to one CRLF. The line " continued)" begins neither
    // with "*" nor with the tag, so it is joined to the untagged entry before it. The first line
    // has no such entry to join and stands alone, which makes three entries.
    srv.send(kGreeting)
        .readLine()
        .send("plain before any untagged\r\r\r\n* 1 FETCH (UID 3\r\r\n continued)\r\naaab NO nope\r\n")
        .untilClientCloses();
    Imap imap;
    TestLog log;
    ASSERT_TRUE(connect(imap, srv, log));
    ImapResultSet rs;
    ASSERT_TRUE(imap.fetchMultipleSummaries("1", false, "(UID)", rs, log, nullptr));
    ASSERT_EQ(3, rs.getNumLines());
    EXPECT_EQ("plain before any untagged\r\n", entry(rs, 0));
    EXPECT_EQ("* 1 FETCH (UID 3\r\n continued)\r\n", entry(rs, 1));
    EXPECT_FALSE(rs.isOK(log));  // collected completely, then judged
    imap.disconnect(nullptr);
    srv.finish();
}
