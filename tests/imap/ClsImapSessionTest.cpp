// The client object's session against scripted servers: an answer that
// cannot be read ends the session instead of leaving it out of step, the
// answer to a one-message fetch is that message's FETCH response, sequence
// ranges stop at the mailbox's last message, FetchChunk's sets, copies of
// empty ranges, timeouts, and getters that are safe and do not wait while
// another thread runs commands.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/XString.h"
#include "imap/ClsImap.h"
#include "imap/ClsMessageSet.h"
#include "imap/ClsStringArray.h"
#include "imap/ImapFlags.h"
#include "imap/ImapMsgSummary.h"
#include "imap/ImapResultSet.h"
#include "mime/ClsEmail.h"
#include "mime/ClsEmailBundle.h"
#include "tests/imap/ClientTestText.h"
#include "tests/imap/ImapTestLog.h"
#include "tests/imap/ScriptedServer.h"
#include "tests/support/LoopbackPeer.h"

namespace {

const char kGreeting[] = "* OK scripted ready\r\n";

using imaptest::lastError;
using imaptest::xs;

long long msSince(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t)
        .count();
}

// Greeting, LOGIN (aaab) and SELECT (aaac) of a mailbox of `exists` messages.
ScriptedServer &selected(ScriptedServer &srv, int exists) {
    return srv.send(kGreeting)
        .readLine()
        .send("aaab OK LOGIN done\r\n")
        .readLine()
        .send("* " + std::to_string(exists) + " EXISTS\r\naaac OK [READ-WRITE] SELECT done\r\n");
}

bool openInbox(ClsImap &imap, ScriptedServer &srv) {
    int port = srv.start();
    if (!port) return false;
    imap.put_Port(port);
    XString host, user, pw, box;
    return imap.Connect(xs(host, "127.0.0.1"), nullptr) &&
           imap.Login(xs(user, "alice"), xs(pw, "pw"), nullptr) &&
           imap.SelectMailbox(xs(box, "INBOX"), nullptr);
}

// The whole-message answer to FETCH `seq` under `tag`.
std::string messageAnswer(const char *tag, int seq, const std::string &mime) {
    return "* " + std::to_string(seq) +
           " FETCH (FLAGS (\\Seen) INTERNALDATE \"07-Dec-2026 10:00:00 +0000\" BODY[] {" +
           std::to_string(mime.size()) + "}\r\n" + mime + ")\r\n" + tag + " OK FETCH done\r\n";
}

// The MIME text of the header-only e-mail of one message, or "<none>".
std::string headerEmail(ClsImap &imap, int id, bool uid) {
    std::unique_ptr<ClsEmail> e(imap.FetchSingleHeader(id, uid, nullptr));
    if (!e) return "<none>\n" + lastError(imap);
    XString x;
    e->GetMime(x);
    return x.getUtf8();
}

size_t count(const std::string &hay, const std::string &needle) {
    size_t n = 0;
    for (size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1)) ++n;
    return n;
}

}  // namespace

// A literal count that is refused leaves the rest of the answer unread: the
// connection is closed, the object says it is disconnected, and the next
// call fails at once without sending anything.
TEST(ClsImapSession, RefusedLiteralCountEndsTheSession) {
    for (const char *count : {"4294967296", "-1", "4294967308", "18446744073709551616"}) {
        ScriptedServer srv;
        selected(srv, 3)
            .readLine()
            .send(std::string("* 1 FETCH (FLAGS (\\Seen) BODY[] {") + count +
                  "}\r\nSubject: x\r\n\r\nbody)\r\naaad OK FETCH done\r\n")
            .readLine()
            .send("aaae OK NOOP done\r\n")
            .untilClientCloses();
        ClsImap imap;
        imap.put_ReadTimeout(5);
        ASSERT_TRUE(openInbox(imap, srv)) << count << "\n" << lastError(imap);
        XString mime;
        EXPECT_FALSE(imap.FetchSingleAsMime(1, false, mime, nullptr)) << count;
        EXPECT_FALSE(imap.IsConnected()) << count;
        auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(imap.Noop(nullptr)) << count;
        EXPECT_LT(msSince(start), 2000) << count;
        EXPECT_NE(std::string::npos, lastError(imap).find("Not connected to an IMAP server.")) << count;
        std::string got = srv.finish();
        EXPECT_EQ(std::string::npos, got.find("NOOP")) << count << "\n" << got;
    }
}

// Unsolicited FETCH responses of other messages (flag updates, another
// number) arriving before the answer are not the answer.
TEST(ClsImapSession, HeaderFetchReadsTheAskedMessage) {
    const std::string header = "Subject: asked for\r\nFrom: a@example.test\r\n\r\n";
    const std::string foreignHeader = "Subject: not this one\r\n\r\n";
    const std::string body =
        "FLAGS (\\Flagged) RFC822.SIZE 40 BODYSTRUCTURE (\"text\" \"plain\" (\"charset\" \"us-ascii\") NIL "
        "NIL "
        "\"7bit\" 10 1 NIL NIL NIL NIL) BODY[HEADER] {" +
        std::to_string(header.size()) + "}\r\n" + header + ")\r\n";
    ScriptedServer srv;
    selected(srv, 9)
        // By UID: an update of message 3, another message's full answer whose
        // header holds "UID 7", then the answer.
        .readLine()
        .send("* 3 FETCH (FLAGS (\\Seen))\r\n* 4 FETCH (FLAGS () UID 99 BODY[HEADER] {" +
              std::to_string(foreignHeader.size() + 7) + "}\r\nUID 7 " + foreignHeader +
              " )\r\n* 5 FETCH (UID 7 " + body + "aaad OK FETCH done\r\n")
        // By sequence number: flag updates of message 2 and of the message
        // itself come first.
        .readLine()
        .send("* 2 FETCH (FLAGS (\\Deleted))\r\n* 5 FETCH (FLAGS (\\Seen))\r\n* 5 FETCH (UID 7 " + body +
              "aaae OK FETCH done\r\n")
        // No FETCH response for the message at all.
        .readLine()
        .send("* 2 FETCH (FLAGS (\\Deleted))\r\naaaf OK FETCH done\r\n")
        .untilClientCloses();
    ClsImap imap;
    imap.put_ReadTimeout(5);
    ASSERT_TRUE(openInbox(imap, srv)) << lastError(imap);
    XString mime;
    std::string byUid = headerEmail(imap, 7, true);
    EXPECT_NE(std::string::npos, byUid.find("Subject: asked for")) << byUid;
    EXPECT_NE(std::string::npos, byUid.find("vlx-imap-uid: 7")) << byUid;
    EXPECT_NE(std::string::npos, byUid.find("vlx-imap-flagged: YES")) << byUid;
    std::string bySeq = headerEmail(imap, 5, false);
    EXPECT_NE(std::string::npos, bySeq.find("Subject: asked for")) << bySeq;
    EXPECT_NE(std::string::npos, bySeq.find("vlx-imap-deleted: NO")) << bySeq;
    EXPECT_FALSE(imap.FetchSingleHeaderAsMime(6, false, mime, nullptr));
    EXPECT_NE(std::string::npos, lastError(imap).find("No FETCH response for the message asked for."));
    EXPECT_TRUE(imap.IsConnected());
    imap.Disconnect(nullptr);
    srv.finish();
}

TEST(ImapResultSetSummary, TheAnswerIsChosenByUidOrNumber) {
    ImapResultSet rs;
    rs.setCommand("FETCH");
    rs.addLine("* 1 FETCH (UID 70 FLAGS (\\Seen))\r\n");
    rs.addLine("* 2 FETCH (FLAGS () BODY[HEADER.FIELDS (UID)] {8}\r\nUID 70\r\n UID 71)\r\n");
    rs.addLine("* 3 FETCH (BODY[HEADER] \"UID 72\" UID 72 FLAGS (\\Answered))\r\n");
    rs.addLine("* 4 FETCH (UID 73 FLAGS (\\Draft))\r\n");
    rs.addLine("aaab OK done\r\n");
    struct Case {
        uint32_t id;
        bool uid;
        int line;  // -1: no answer
    } cases[] = {{70, true, 0}, {71, true, 1}, {72, true, 2},  {73, true, 3}, {3, false, 2},
                 {4, false, 3}, {2, true, -1}, {9, false, -1}, {1, false, 0}};
    for (const Case &c : cases) {
        const StringBuffer *e = rs.fetchEntryFor(c.id, c.uid);
        if (c.line < 0)
            EXPECT_EQ(nullptr, e) << c.id;
        else
            EXPECT_EQ(rs.getArray().sbAt(c.line), e) << c.id << (c.uid ? " uid" : " seq");
    }
    TestLog log;
    ImapMsgSummary s;
    ASSERT_TRUE(rs.parseSummaryFor(73, true, s, "(UID FLAGS)", log)) << log.text();
    EXPECT_EQ(73u, s.uid);
    EXPECT_TRUE(s.flags.hasFlag("\\Draft"));
}

// Sequence ranges stop at the mailbox's last message; a start beyond it is
// refused before anything is sent, and no number ever wraps.
TEST(ClsImapSession, SequenceRangesStopAtTheLastMessage) {
    const std::string m2 = "Subject: two\r\n\r\n2\r\n", m3 = "Subject: three\r\n\r\n3\r\n";
    ScriptedServer srv;
    selected(srv, 3)
        .readLine()
        .send(messageAnswer("aaad", 2, m2))
        .readLine()
        .send(messageAnswer("aaae", 3, m3))
        .readLine()
        .send(messageAnswer("aaaf", 3, m3))
        .readLine()
        .send(
            "* 2 FETCH (UID 12 FLAGS () RFC822.SIZE 5 BODYSTRUCTURE (\"text\" \"plain\" NIL NIL NIL \"7bit\" "
            "1 1 NIL "
            "NIL NIL NIL) BODY[HEADER] {4}\r\n\r\n\r\n)\r\n* 3 FETCH (UID 13 FLAGS () RFC822.SIZE 5 "
            "BODYSTRUCTURE "
            "(\"text\" \"plain\" NIL NIL NIL \"7bit\" 1 1 NIL NIL NIL NIL) BODY[HEADER] "
            "{4}\r\n\r\n\r\n)\r\naaag OK "
            "done\r\n")
        .readLine()
        .send(messageAnswer("aaah", 3, m3))
        .untilClientCloses();
    ClsImap imap;
    imap.put_ReadTimeout(5);
    ASSERT_TRUE(openInbox(imap, srv)) << lastError(imap);
    std::unique_ptr<ClsEmailBundle> b(imap.FetchSequence(2, 2147483647, nullptr));
    ASSERT_TRUE(b) << lastError(imap);
    EXPECT_EQ(2, b->get_MessageCount());
    ClsMessageSet failed, fetched;
    // The numbers past the last message are failed ones, without a command.
    b.reset(imap.FetchChunk(3, 1000, failed, fetched, nullptr));
    ASSERT_TRUE(b) << lastError(imap);
    EXPECT_EQ(1, fetched.get_Count());
    EXPECT_EQ(999, failed.get_Count());
    b.reset(imap.FetchSequenceHeaders(2, 2147483647, nullptr));
    ASSERT_TRUE(b) << lastError(imap);
    EXPECT_EQ(2, b->get_MessageCount());
    std::unique_ptr<ClsStringArray> texts(imap.FetchSequenceAsMime(3, 100, nullptr));
    ASSERT_TRUE(texts) << lastError(imap);
    EXPECT_EQ(1, texts->get_Count());
    for (int start : {4, 2147483647}) {
        b.reset(imap.FetchSequence(start, 2147483647, nullptr));
        EXPECT_FALSE(b) << start;
        EXPECT_NE(std::string::npos, lastError(imap).find("beyond the number of messages")) << start;
        b.reset(imap.FetchSequenceHeaders(start, 5, nullptr));
        EXPECT_FALSE(b) << start;
    }
    EXPECT_TRUE(imap.IsConnected());
    imap.Disconnect(nullptr);
    std::string got = srv.finish();
    EXPECT_NE(std::string::npos, got.find("aaad FETCH 2 (FLAGS INTERNALDATE BODY[])\r\naaae FETCH 3 "))
        << got;
    EXPECT_NE(std::string::npos, got.find("aaaf FETCH 3 ")) << got;
    EXPECT_NE(std::string::npos, got.find("aaag FETCH 2:3 (UID FLAGS")) << got;
    EXPECT_NE(std::string::npos, got.find("aaah FETCH 3 ")) << got;
    EXPECT_EQ(5u, count(got, " FETCH ")) << got;
    EXPECT_EQ(std::string::npos, got.find("-")) << got;
}

namespace {

// The compact text ("-1" for an empty set).
std::string compact(const ClsMessageSet &set) {
    XString x;
    set.ToCompactString(x);
    return x.getUtf8();
}

}  // namespace

// FetchChunk's two sets are the call's answer whatever happens: every number
// of the range is fetched or failed, those past the last message failed
// without a command; a range refused before anything is sent, or one that
// is no range, leaves both sets empty.
TEST(ClsImapSession, FetchChunkAccountsForEveryNumber) {
    ScriptedServer srv;
    selected(srv, 4)
        .readLine()
        .send(messageAnswer("aaad", 3, "Subject: three\r\n\r\n3\r\n"))
        .readLine()
        .send(messageAnswer("aaae", 4, "Subject: four\r\n\r\n4\r\n"))
        .readLine()
        .send(messageAnswer("aaaf", 1, "Subject: one\r\n\r\n1\r\n"))
        .readLine()
        .send("aaag NO no such message\r\n")
        .readLine()
        .send("aaah NO structures refused\r\n")
        .untilClientCloses();
    ClsImap imap;
    imap.put_ReadTimeout(5);
    ASSERT_TRUE(openInbox(imap, srv)) << lastError(imap);
    struct Case {
        int start, count;
        int emails;  // e-mails in the bundle (0: none comes back)
        const char *fetched, *failed, *error;
    } cases[] = {
        {3, 3, 2, "3:4", "5", nullptr},
        {1, 2, 1, "1", "2", nullptr},
        {5, 2, 0, "-1", "5:6", "beyond the number of messages"},
        {2147483647, 1, 0, "-1", "2147483647", "beyond the number of messages"},
        // The largest chunk: its failed set is one range of 500001 numbers.
        {7, 500001, 0, "-1", "7:500007", "beyond the number of messages"},
        {1, 500002, 0, "-1", "-1", "a chunk holds at most 500001 sequence numbers"},
        {1, 2147483647, 0, "-1", "-1", "a chunk holds at most 500001 sequence numbers"},
        {2147483000, 1000, 0, "-1", "-1", "passes the largest sequence number"},
        {0, 3, 0, "-1", "-1", "Invalid starting sequence number."},
        {1, 0, 0, "-1", "-1", "Invalid fetchCount."},
        {-1, -1, 0, "-1", "-1", "Invalid starting sequence number."},
    };
    XString stale;
    stale.setFromUtf8("100:105");
    for (const Case &c : cases) {
        ClsMessageSet failed, fetched;
        for (ClsMessageSet *set : {&failed, &fetched}) {
            set->FromCompactString(stale);
            set->put_HasUids(true);
        }
        std::unique_ptr<ClsEmailBundle> b(imap.FetchChunk(c.start, c.count, failed, fetched, nullptr));
        std::string at = std::to_string(c.start) + "," + std::to_string(c.count) + "\n" + lastError(imap);
        EXPECT_EQ(c.emails, b ? b->get_MessageCount() : 0) << at;
        EXPECT_EQ(c.fetched, compact(fetched)) << at;
        EXPECT_EQ(c.failed, compact(failed)) << at;
        EXPECT_FALSE(failed.get_HasUids()) << at;
        EXPECT_FALSE(fetched.get_HasUids()) << at;
        if (c.error) EXPECT_NE(std::string::npos, lastError(imap).find(c.error)) << at;
    }
    // A refused pre-pass ends the call before any message: all are failed.
    imap.put_AutoDownloadAttachments(false);
    ClsMessageSet failed, fetched;
    fetched.InsertId(3);
    EXPECT_EQ(nullptr, imap.FetchChunk(2, 4, failed, fetched, nullptr));
    EXPECT_EQ("2:5", compact(failed));
    EXPECT_EQ("-1", compact(fetched));
    EXPECT_TRUE(imap.IsConnected());
    imap.Disconnect(nullptr);
    std::string got = srv.finish();
    // Four messages and one structure query asked for, nothing past the
    // mailbox.
    EXPECT_EQ(5u, count(got, " FETCH ")) << got;
    EXPECT_NE(std::string::npos, got.find("aaah FETCH 2:4 (UID BODYSTRUCTURE)")) << got;
    EXPECT_NE(std::string::npos, got.find("aaad FETCH 3 ")) << got;
    EXPECT_NE(std::string::npos, got.find("aaae FETCH 4 ")) << got;
    EXPECT_NE(std::string::npos, got.find("aaag FETCH 2 ")) << got;
}

// New mail and expunges reported with any answer move the bound; the
// NumMessages property stays the count of the SELECT.
TEST(ClsImapSession, TheBoundFollowsExistsAndExpunge) {
    ScriptedServer srv;
    selected(srv, 3)
        .readLine()
        .send("* 5 EXISTS\r\n* 1 EXPUNGE\r\naaad OK NOOP done\r\n")
        .readLine()
        .send(messageAnswer("aaae", 4, "Subject: four\r\n\r\n4\r\n"))
        .untilClientCloses();
    ClsImap imap;
    imap.put_ReadTimeout(5);
    ASSERT_TRUE(openInbox(imap, srv)) << lastError(imap);
    EXPECT_EQ(3, imap.get_NumMessages());
    ASSERT_TRUE(imap.Noop(nullptr));
    EXPECT_EQ(3, imap.get_NumMessages());
    std::unique_ptr<ClsEmailBundle> b(imap.FetchSequence(4, 99, nullptr));
    ASSERT_TRUE(b) << lastError(imap);
    EXPECT_EQ(1, b->get_MessageCount());
    b.reset(imap.FetchSequence(5, 1, nullptr));
    EXPECT_FALSE(b);
    imap.Disconnect(nullptr);
    std::string got = srv.finish();
    EXPECT_EQ(1u, count(got, " FETCH ")) << got;
}

// An empty range is copied at once: nothing is sent and the call succeeds.
// A start below 1 with messages to copy is refused before anything is sent.
TEST(ClsImapSession, CopySequenceEmptyRangesAndBadStarts) {
    ScriptedServer srv;
    selected(srv, 10).readLine().send("aaad OK COPY done\r\n").untilClientCloses();
    ClsImap imap;
    imap.put_ReadTimeout(5);
    ASSERT_TRUE(openInbox(imap, srv)) << lastError(imap);
    XString box;
    struct Case {
        int start, count;
        bool result;
        const char *text;
    } cases[] = {{1, 0, true, "Count is <= 0."},
                 {1, -3, true, "Count is <= 0."},
                 {0, 0, true, "Count is <= 0."},
                 {-5, -2147483647 - 1, true, "Count is <= 0."},
                 {-5, 3, false, "Invalid starting sequence number."},
                 {0, 1, false, "Invalid starting sequence number."}};
    for (const Case &c : cases) {
        EXPECT_EQ(c.result, imap.CopySequence(c.start, c.count, xs(box, "Archive"), nullptr))
            << c.start << "," << c.count;
        std::string err = lastError(imap);
        EXPECT_NE(std::string::npos, err.find(c.text)) << c.start << "," << c.count << "\n" << err;
        EXPECT_EQ(c.result, err.find("Failed.") == std::string::npos) << c.start << "," << c.count;
    }
    EXPECT_TRUE(imap.CopySequence(2, 3, xs(box, "Archive"), nullptr)) << lastError(imap);
    imap.Disconnect(nullptr);
    std::string got = srv.finish();
    EXPECT_NE(std::string::npos, got.find("aaad COPY 2:4 \"Archive\"\r\n")) << got;
    EXPECT_EQ(1u, count(got, "COPY")) << got;
}

// A valid put leaves LastErrorText alone, so the reason of a failed member
// is still there after the caller changes a setting.
TEST(ClsImapProperties, PutsKeepTheLastError) {
    ClsImap imap;
    imap.put_Port(nettest::unusedPort());
    imap.put_ConnectTimeout(5);
    XString host;
    ASSERT_FALSE(imap.Connect(xs(host, "127.0.0.1"), nullptr));
    const std::string reason = lastError(imap);
    ASSERT_NE(std::string::npos, reason.find("Connect_Imap")) << reason;
    imap.put_ReadTimeout(30);
    imap.put_ConnectTimeout(10);
    imap.put_Port(993);
    imap.put_HeartbeatMs(100);
    imap.put_SendBufferSize(0);
    imap.put_PeekMode(true);
    imap.put_Ssl(true);
    XString text;
    imap.put_AuthMethod(xs(text, "PLAIN"));
    imap.put_SeparatorChar(xs(text, "/"));
    EXPECT_EQ(reason, lastError(imap));
    EXPECT_EQ(30, imap.get_ReadTimeout());
    EXPECT_EQ(10, imap.get_ConnectTimeout());
    EXPECT_EQ(65535, imap.get_SendBufferSize());
    // A refused one still says why.
    imap.put_ReadTimeout(-1);
    EXPECT_NE(std::string::npos, lastError(imap).find("A timeout cannot be negative"));
    EXPECT_EQ(30, imap.get_ReadTimeout());
}

TEST(ClsImapProperties, NegativeTimeoutsAreRefused) {
    ClsImap imap;
    imap.put_ConnectTimeout(-1);
    EXPECT_EQ(30, imap.get_ConnectTimeout());
    EXPECT_NE(std::string::npos, lastError(imap).find("A timeout cannot be negative"));
    imap.put_ReadTimeout(-1);
    EXPECT_EQ(60, imap.get_ReadTimeout());
    EXPECT_NE(std::string::npos, lastError(imap).find("put_ReadTimeout"));
    imap.put_ReadTimeout(-2147483647 - 1);
    EXPECT_EQ(60, imap.get_ReadTimeout());
    // Too large for the milliseconds: the largest that fits, not a wrap.
    imap.put_ReadTimeout(2147483647);
    EXPECT_EQ(4294967, imap.get_ReadTimeout());
    imap.put_ConnectTimeout(5000000);
    EXPECT_EQ(4294967, imap.get_ConnectTimeout());
    imap.put_ConnectTimeout(0);
    EXPECT_EQ(0, imap.get_ConnectTimeout());
    imap.put_ReadTimeout(7);
    EXPECT_EQ(7, imap.get_ReadTimeout());
}

namespace {

// An IMAP server that answers every command line with a few untagged lines
// and its tagged OK, until the client closes.
void answerEveryLine(plat::SocketHandle s) {
    std::string pending;
    if (!nettest::sendStr(s, "* OK threads ready\r\n")) return;
    for (;;) {
        size_t nl;
        while ((nl = pending.find("\r\n")) != std::string::npos) {
            std::string line = pending.substr(0, nl);
            pending.erase(0, nl + 2);
            std::string tag = line.substr(0, line.find(' '));
            std::string answer;
            if (line.find(" SELECT ") != std::string::npos) answer += "* 500 EXISTS\r\n";
            for (int i = 0; i < 3; ++i)
                answer += "* OK some words to make the answer longer " + line + "\r\n";
            answer += tag + " OK done\r\n";
            if (!nettest::sendStr(s, answer)) return;
        }
        char buf[4096];
        int64_t n = plat::socketRecv(s, buf, sizeof buf, 0);
        if (n <= 0) return;
        pending.append(buf, static_cast<size_t>(n));
    }
}

}  // namespace

// One object shared by threads: while one thread runs commands (each
// rewriting the last command, the last response and the session log), the
// others read every text and number property. Under ThreadSanitizer an
// unlocked getter shows as a race.
TEST(ClsImapThreads, GettersWhileCommandsRun) {
    nettest::LoopbackPeer peer(&answerEveryLine);
    ASSERT_TRUE(peer.ok());
    ClsImap imap;
    imap.put_Port(peer.port());
    imap.put_KeepSessionLog(true);
    XString host, user, pw, box;
    ASSERT_TRUE(imap.Connect(xs(host, "127.0.0.1"), nullptr)) << lastError(imap);
    ASSERT_TRUE(imap.Login(xs(user, "alice"), xs(pw, "pw"), nullptr));
    ASSERT_TRUE(imap.SelectMailbox(xs(box, "INBOX"), nullptr));
    std::atomic<bool> done{false};
    std::thread worker([&] {
        for (int i = 0; i < 150; ++i) {
            XString cmd, resp;
            imap.SendRawCommand(xs(cmd, ("NOOP " + std::to_string(i)).c_str()), resp, nullptr);
            imap.Noop(nullptr);
        }
        done = true;
    });
    std::vector<std::thread> readers;
    std::atomic<long> seen{0};
    for (int t = 0; t < 3; ++t) {
        readers.emplace_back([&] {
            do {  // at least one pass each, however late the thread is scheduled
                XString x;
                imap.get_LastResponse(x);
                imap.get_LastCommand(x);
                imap.get_LastIntermediateResponse(x);
                imap.get_SessionLog(x);
                imap.get_SelectedMailbox(x);
                imap.get_LoggedInUser(x);
                imap.get_ConnectedToHost(x);
                seen += imap.get_NumMessages() + imap.get_ReadTimeout() + imap.get_UidNext();
            } while (!done);
        });
    }
    worker.join();
    for (std::thread &r : readers) r.join();
    EXPECT_GT(seen.load(), 0);
    XString last;
    imap.get_LastCommand(last);
    EXPECT_NE(std::string::npos, std::string(last.getUtf8()).find("NOOP"));
    imap.Disconnect(nullptr);
}

// A response line that holds a NUL byte cannot be read as text (what stands
// after the NUL, a literal's count say, would be missed): that response is a
// failure, read on to its tagged line by its literal counts, and the next
// command finds the session in step. Each literal holds a line that looks
// like the tagged one, which only a read by count passes over.
TEST(ClsImapSession, NulInAResponseLineFailsThatResponse) {
    const std::string nul(1, '\0');
    const std::string mime = "Subject: x\r\n\r\naaad OK looks tagged\r\nbody\r\n";
    const std::string lit = "{" + std::to_string(mime.size()) + "}\r\n" + mime;
    struct Case {
        const char *what;
        std::string answer;  // to the command tagged aaad
    } cases[] = {
        {"whole message, NUL before the literal",
         "* 1 FETCH (FLAGS (\\Se" + nul + "en) BODY[] " + lit + ")\r\naaad OK FETCH done\r\n"},
        {"whole message, NUL after the literal",
         "* 1 FETCH (BODY[] " + lit + " FLAGS (\\Se" + nul + "en))\r\naaad OK FETCH done\r\n"},
        {"header fetch",
         "* 1 FETCH (UID 5 FLAGS (\\Se" + nul + "en) BODY[HEADER] " + lit + ")\r\naaad OK FETCH done\r\n"},
        {"search", "* SEARCH 1 2" + nul + " 3\r\naaad OK SEARCH done\r\n"},
        {"tagged line", "* SEARCH 4\r\naaad OK SEARCH" + nul + " done\r\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedServer srv;
        selected(srv, 3)
            .readLine()
            .send(c.answer)
            .readLine()
            .send("aaae OK NOOP done\r\n")
            .untilClientCloses();
        ClsImap imap;
        imap.put_ReadTimeout(5);
        ASSERT_TRUE(openInbox(imap, srv)) << lastError(imap);
        const std::string what = c.what;
        if (what.rfind("whole", 0) == 0) {
            XString out;
            EXPECT_FALSE(imap.FetchSingleAsMime(1, false, out, nullptr));
        } else if (what == "header fetch") {
            XString out;
            EXPECT_FALSE(imap.FetchSingleHeaderAsMime(1, false, out, nullptr));
        } else {
            XString criteria;
            std::unique_ptr<ClsMessageSet> set(imap.Search(xs(criteria, "ALL"), false, nullptr));
            EXPECT_FALSE(set);
        }
        EXPECT_NE(std::string::npos, lastError(imap).find("holds a NUL byte")) << lastError(imap);
        EXPECT_TRUE(imap.IsConnected());
        EXPECT_TRUE(imap.Noop(nullptr)) << lastError(imap);
        imap.Disconnect(nullptr);
        srv.finish();
    }
}

// Numbers the server sends are checked against the range of what holds
// them: an out-of-range EXISTS count, UIDNEXT, UIDVALIDITY or APPENDUID is
// logged and not taken (never a wrapped value), and a SEARCH number out of
// range is skipped like the numbers below 1, the later ones still read.
TEST(ClsImapSession, ServerNumbersOutOfRangeAreNotTaken) {
    struct Case {
        const char *select;  // the untagged part of the SELECT answer
        int numMessages, uidNext, uidValidity;
        bool logged;
    } cases[] = {
        {"* 2147483647 EXISTS\r\n", 2147483647, 0, 0, false},
        {"* 2147483648 EXISTS\r\n", 0, 0, 0, true},
        {"* 99999999999999999999 EXISTS\r\n", 0, 0, 0, true},
        {"* 7 EXISTS\r\n* OK [UIDNEXT 99999999999999999999] x\r\n", 7, 0, 0, true},
        {"* OK [UIDNEXT 4294967296] x\r\n* OK [UIDVALIDITY 4294967297] y\r\n", 0, 0, 0, true},
        // A UID value of 32 bits keeps its bits in the 32-bit property.
        {"* OK [UIDNEXT 4294967295] x\r\n* OK [UIDVALIDITY 3000000000] y\r\n", 0,
         static_cast<int32_t>(4294967295u), static_cast<int32_t>(3000000000u), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.select);
        ScriptedServer srv;
        srv.send(kGreeting)
            .readLine()
            .send("aaab OK LOGIN done\r\n")
            .readLine()
            .send(std::string(c.select) + "aaac OK [READ-WRITE] SELECT done\r\n")
            .untilClientCloses();
        ClsImap imap;
        imap.put_ReadTimeout(5);
        ASSERT_TRUE(openInbox(imap, srv)) << lastError(imap);
        EXPECT_EQ(c.numMessages, imap.get_NumMessages());
        EXPECT_EQ(c.uidNext, imap.get_UidNext());
        EXPECT_EQ(c.uidValidity, imap.get_UidValidity());
        EXPECT_EQ(c.logged, lastError(imap).find("out of range") != std::string::npos) << lastError(imap);
        imap.Disconnect(nullptr);
        srv.finish();
    }

    ScriptedServer srv;
    selected(srv, 3)
        .readLine()
        .send("* SEARCH 1 -2 4294967296 3 2147483648 0 99999999999999999999 5\r\naaad OK SEARCH done\r\n")
        .readLine()
        .send("* 4294967296 EXISTS\r\naaae OK NOOP done\r\n")
        .readLine()
        .send("* 2147483648 EXISTS\r\naaaf OK NOOP done\r\n")
        .readLine()
        .send("+ go\r\naaag OK [APPENDUID 38505 4294967296] APPEND done\r\n")
        .untilClientCloses();
    ClsImap imap;
    imap.put_ReadTimeout(5);
    ASSERT_TRUE(openInbox(imap, srv)) << lastError(imap);
    XString criteria;
    std::unique_ptr<ClsMessageSet> set(imap.Search(xs(criteria, "ALL"), false, nullptr));
    ASSERT_TRUE(set) << lastError(imap);
    ASSERT_EQ(3, set->get_Count());
    EXPECT_EQ(1, set->GetId(0));
    EXPECT_EQ(3, set->GetId(1));
    EXPECT_EQ(5, set->GetId(2));
    EXPECT_NE(std::string::npos, lastError(imap).find("4294967296")) << lastError(imap);
    // An EXISTS out of range, reported with any answer, leaves the count.
    EXPECT_TRUE(imap.Noop(nullptr));
    EXPECT_TRUE(imap.Noop(nullptr));
    EXPECT_EQ(3, imap.get_NumMessages());
    EXPECT_NE(std::string::npos, lastError(imap).find("out of range")) << lastError(imap);
    XString box, mime;
    EXPECT_TRUE(imap.AppendMime(xs(box, "INBOX"), xs(mime, "Subject: x\r\n\r\nbody\r\n"), nullptr))
        << lastError(imap);
    EXPECT_EQ(38505, imap.get_UidValidity());
    EXPECT_EQ(0, static_cast<int64_t>(imap.get_AppendUid()));
    EXPECT_NE(std::string::npos, lastError(imap).find("APPENDUID value out of range")) << lastError(imap);
    imap.Disconnect(nullptr);
    srv.finish();
}

// A flag list beyond the bound is a clear error for that fetch: a header
// fetch (its response already whole) leaves the session usable, a whole
// message fails before its literal. A list at the bound is taken.
TEST(ClsImapSession, FlagListsBeyondTheBoundFailTheFetch) {
    const std::string header = "Subject: flags\r\n\r\n";
    auto flagList = [](size_t n) {
        std::string l;
        while (l.size() < n) l += l.size() % 2 ? " " : "$";
        return l + "x";
    };
    const std::string under = flagList(ImapFlags::kMaxFlagListBytes - 1);
    const std::string over = flagList(ImapFlags::kMaxFlagListBytes);
    auto headerAnswer = [&](const char *tag, const std::string &flags) {
        return "* 1 FETCH (UID 5 FLAGS (" + flags + ") RFC822.SIZE 40 BODYSTRUCTURE (\"text\" \"plain\" " +
               "(\"charset\" \"us-ascii\") NIL NIL \"7bit\" 10 1 NIL NIL NIL NIL) BODY[HEADER] {" +
               std::to_string(header.size()) + "}\r\n" + header + ")\r\n" + tag + " OK FETCH done\r\n";
    };
    ScriptedServer srv;
    selected(srv, 3)
        .readLine()
        .send(headerAnswer("aaad", over))
        .readLine()
        .send(headerAnswer("aaae", under))
        .readLine()
        .send("* 1 FETCH (FLAGS (" + over + ") BODY[] {" + std::to_string(header.size()) + "}\r\n" + header +
              ")\r\naaaf OK FETCH done\r\n")
        .untilClientCloses();
    ClsImap imap;
    imap.put_ReadTimeout(5);
    ASSERT_TRUE(openInbox(imap, srv)) << lastError(imap);
    XString mime;
    EXPECT_FALSE(imap.FetchSingleHeaderAsMime(1, false, mime, nullptr));
    EXPECT_NE(std::string::npos, lastError(imap).find("FLAGS list too long."))
        << lastError(imap).substr(0, 500);
    EXPECT_TRUE(imap.FetchSingleHeaderAsMime(1, false, mime, nullptr)) << lastError(imap).substr(0, 500);
    EXPECT_NE(std::string::npos, std::string(mime.getUtf8()).find("Subject: flags"));
    EXPECT_FALSE(imap.FetchSingleAsMime(1, false, mime, nullptr));
    EXPECT_NE(std::string::npos, lastError(imap).find("FLAGS list too long."))
        << lastError(imap).substr(0, 500);
    imap.Disconnect(nullptr);
    srv.finish();
}

// A LOGOUT whose answer never comes (the server closes) fails and says why.
TEST(ClsImapSession, CutLogoutSaysWhy) {
    ScriptedServer srv;
    srv.send(kGreeting).readLine().close();
    ClsImap imap;
    imap.put_ReadTimeout(5);
    const int port = srv.start();
    ASSERT_NE(0, port);
    imap.put_Port(port);
    XString host;
    ASSERT_TRUE(imap.Connect(xs(host, "127.0.0.1"), nullptr));
    EXPECT_FALSE(imap.Logout(nullptr));
    const std::string why = lastError(imap);
    EXPECT_NE(std::string::npos, why.find("Failed to get the response to LOGOUT.")) << why;
    EXPECT_NE(std::string::npos, why.find("Socket connection closed.")) << why;
    srv.finish();
}

namespace {

// Reads one line (through its LF) from a raw peer socket; empty when the
// client closed first.
std::string recvLine(plat::SocketHandle s) {
    std::string line;
    char c;
    while (plat::socketRecv(s, &c, 1, 0) == 1) {
        line += c;
        if (c == '\n') break;
    }
    return line;
}

// Waits until `flag` is set, at most `ms` milliseconds (a safety cap so that
// a client that never sets it cannot hang the peer).
void waitFor(const std::atomic<bool> &flag, int ms) {
    for (int waited = 0; !flag && waited < ms; waited += 5)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// Every property a host may read, once: none of them may wait for the
// member that is running.
long readEveryProperty(ClsImap &imap, std::string &lastCommand, std::string &lastResponse) {
    XString x;
    imap.get_LastResponse(x);
    lastResponse = x.getUtf8();
    imap.get_LastCommand(x);
    lastCommand = x.getUtf8();
    imap.get_LastIntermediateResponse(x);
    imap.get_LastAppendedMime(x);
    imap.get_SessionLog(x);
    imap.get_SelectedMailbox(x);
    imap.get_LoggedInUser(x);
    imap.get_ConnectedToHost(x);
    imap.get_AuthMethod(x);
    imap.get_AuthzId(x);
    imap.get_Domain(x);
    imap.get_SeparatorChar(x);
    imap.get_ClientIpAddress(x);
    imap.get_SslProtocol(x);
    imap.get_SshExpectedHostKeyFingerprint(x);
    imap.put_HeartbeatMs(0);
    imap.put_AppendSeen(true);
    return imap.get_Port() + imap.get_ReadTimeout() + imap.get_ConnectTimeout() + imap.get_NumMessages() +
           imap.get_UidNext() + imap.get_UidValidity() + imap.get_AppendUid() + imap.get_HeartbeatMs() +
           imap.get_SendBufferSize() + imap.get_SoRcvBuf() + imap.get_SoSndBuf() + imap.get_AutoFix() +
           imap.get_AppendSeen() + imap.get_KeepSessionLog() + imap.get_PeekMode() + imap.get_Ssl() +
           imap.get_StartTls() + imap.get_AutoDownloadAttachments() + imap.get_SslServerCertVerified();
}

}  // namespace

// Property reads do not wait for a running member. The peer holds back the
// greeting, and later the answer to NOOP, until the properties have been
// read on this thread: were a getter to wait for the member, the member
// could only end by its read timeout, and it would end failed.
TEST(ClsImapThreads, PropertiesDoNotWaitForTheRunningMember) {
    std::atomic<bool> greetingReadsDone{false}, noopReadsDone{false};
    nettest::LoopbackPeer peer([&](plat::SocketHandle s) {
        waitFor(greetingReadsDone, 60000);
        if (!nettest::sendStr(s, kGreeting)) return;
        std::string login = recvLine(s);
        if (!nettest::sendStr(s, login.substr(0, 4) + " OK LOGIN done\r\n")) return;
        std::string noop = recvLine(s);
        waitFor(noopReadsDone, 60000);
        if (!nettest::sendStr(s, "* 1 RECENT\r\n" + noop.substr(0, 4) + " OK NOOP done\r\n")) return;
        while (!recvLine(s).empty()) {
        }
    });
    ASSERT_TRUE(peer.ok());
    ClsImap imap;
    imap.put_Port(peer.port());
    imap.put_ReadTimeout(20);  // only a getter that waits would let it run out
    imap.put_KeepSessionLog(true);
    std::atomic<bool> connected{false}, connectReturned{false}, loggedIn{false}, nooped{false};
    std::atomic<bool> loginDone{false};
    std::thread member([&] {
        XString host, user, pw;
        connected = imap.Connect(xs(host, "127.0.0.1"), nullptr);
        connectReturned = true;
        loggedIn = connected && imap.Login(xs(user, "alice"), xs(pw, "pw"), nullptr);
        loginDone = true;
        nooped = loggedIn && imap.Noop(nullptr);
    });
    // The member holds the object while the peer keeps the greeting back.
    for (int waited = 0; peer.connectionsAccepted() == 0 && waited < 20000; waited += 5)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // (No ASSERT until the member thread is joined.)
    EXPECT_EQ(1, peer.connectionsAccepted());
    std::string cmd, resp;
    EXPECT_GT(readEveryProperty(imap, cmd, resp), 0);
    EXPECT_FALSE(connectReturned) << "a getter waited for Connect";
    greetingReadsDone = true;
    waitFor(loginDone, 30000);
    EXPECT_TRUE(loggedIn) << lastError(imap);
    // NOOP is sent, and its answer held back.
    for (int waited = 0; loggedIn && waited < 20000; waited += 5) {
        readEveryProperty(imap, cmd, resp);
        if (cmd.find("NOOP") != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_NE(std::string::npos, cmd.find("NOOP")) << cmd;
    EXPECT_NE(std::string::npos, resp.find("OK LOGIN done")) << resp;
    EXPECT_FALSE(nooped);
    noopReadsDone = true;
    member.join();
    EXPECT_TRUE(connected);
    EXPECT_TRUE(nooped) << lastError(imap);
    XString last;
    imap.get_LastResponse(last);
    EXPECT_NE(std::string::npos, std::string(last.getUtf8()).find("OK NOOP done"));
    imap.Disconnect(nullptr);
}
