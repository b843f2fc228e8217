// The client object against answers that servers other than the usual test
// server give, byte for byte as they send them: lines ended by a bare LF,
// LIST names sent as literals, FETCH answers about another message than the
// one asked for, APPEND dates they refuse without a numeric zone, and the
// negative answers whose text the caller must find in LastErrorText.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "core/DataBuffer.h"
#include "core/StringBuffer.h"
#include "core/XString.h"
#include "imap/ClsImap.h"
#include "imap/ClsMailboxes.h"
#include "imap/ClsMessageSet.h"
#include "imap/ClsStringArray.h"
#include "imap/Imap.h"
#include "mime/ClsEmail.h"
#include "mime/ClsEmailBundle.h"
#include "runtime/SysTime.h"
#include "tests/imap/ClientTestText.h"
#include "tests/imap/ImapTestLog.h"
#include "tests/imap/ScriptedServer.h"
#include "tests/support/Oracle.h"

namespace {

const char kGreeting[] = "* OK IMAP4rev1\r\n";
const std::string kMime = "Subject: hi\r\n\r\nbody\r\n";

using imaptest::lastError;
using imaptest::xs;

// Greeting, LOGIN (aaab) and SELECT (aaac) of a mailbox of 55 messages.
ScriptedServer &selected(ScriptedServer &srv) {
    return srv.send(kGreeting)
        .readLine()
        .send("aaab OK LOGIN Completed\r\n")
        .readLine()
        .send(
            "* 55 EXISTS\r\n* OK [UIDVALIDITY 1798500149] UID validity status\r\n"
            "aaac OK [READ-WRITE] SELECT Completed\r\n");
}

bool open(ClsImap &imap, ScriptedServer &srv, bool select = true) {
    int port = srv.start();
    if (!port) return false;
    imap.put_Port(port);
    imap.put_ReadTimeout(5);
    XString host, user, pw, box;
    return imap.Connect(xs(host, "127.0.0.1"), nullptr) &&
           imap.Login(xs(user, "alice"), xs(pw, "secret1"), nullptr) &&
           (!select || imap.SelectMailbox(xs(box, "INBOX"), nullptr));
}

// The whole-message answer that names message `seq` with UID `uid`.
std::string messageAnswer(int seq, int uid, const std::string &mime) {
    std::string head = "* " + std::to_string(seq) + " FETCH (";
    if (uid) head += "UID " + std::to_string(uid) + " ";
    return head + "FLAGS (\\Seen) INTERNALDATE \"08-Dec-2026 10:00:00 +0000\" BODY[] {" +
           std::to_string(mime.size()) + "}\r\n" + mime + ")\r\n";
}

}  // namespace

// A line ends at its LF, with or without the CR before it; every reader gets
// it ending in CR LF.
TEST(ServerVariants, LineEndings) {
    struct Case {
        std::string bytes;
        std::vector<std::string> lines;
    } cases[] = {
        {"A1 OK AUTHENTICATE PLAIN authentication successful\n",
         {"A1 OK AUTHENTICATE PLAIN authentication successful\r\n"}},
        {"\n\r\n", {"\r\n", "\r\n"}},
        {"* 1 EXISTS\nA1 OK done\r\n* 2 EXISTS\n", {"* 1 EXISTS\r\n", "A1 OK done\r\n", "* 2 EXISTS\r\n"}},
        {"x\r\r\n", {"x\r\n"}},
        {"cr\rinside\n", {"cr\rinside\r\n"}},
    };
    for (const Case &c : cases) {
        Imap imap;
        imap.injectReceivedForTest(reinterpret_cast<const uint8_t *>(c.bytes.data()),
                                   static_cast<uint32_t>(c.bytes.size()));
        TestLog log;
        for (const std::string &want : c.lines) {
            StringBuffer line;
            ASSERT_TRUE(imap.getImapResponseLine(line, log, nullptr)) << c.bytes;
            EXPECT_EQ(want, std::string(line.getString())) << c.bytes;
        }
    }
}

// The tagged OK after AUTHENTICATE ends in a bare LF: the login succeeds at
// once, and the next command reads its own answer.
TEST(ServerVariants, LoginAnsweredWithBareLf) {
    struct Case {
        const char *method, *continuation, *ok;
    } cases[] = {
        {"PLAIN", "+ \r\n", "aaab OK AUTHENTICATE PLAIN authentication successful\n"},
        {"CRAM-MD5", "+ PDEyMzQ1LjY3ODlAbG9jYWxob3N0Pg==\r\n",
         "aaab OK AUTHENTICATE CRAM-MD5 authentication successful\n"},
    };
    for (const Case &c : cases) {
        ScriptedServer srv;
        srv.send(kGreeting)
            .readLine()
            .send(c.continuation)
            .readLine()
            .send(c.ok)
            .readLine()
            .send("aaac OK NOOP Completed\n")
            .untilClientCloses();
        ClsImap imap;
        XString m;
        imap.put_AuthMethod(xs(m, c.method));
        ASSERT_TRUE(open(imap, srv, false) && imap.IsLoggedIn()) << c.method << "\n" << lastError(imap);
        EXPECT_TRUE(imap.Noop(nullptr)) << c.method;
        imap.Disconnect(nullptr);
        EXPECT_EQ(0u, srv.finish().find(std::string("aaab AUTHENTICATE ") + c.method + "\r\n")) << c.method;
    }
}

// A literal is read by its byte count: its bare LFs, and lines in it that
// look like a tagged answer, stay message bytes.
TEST(ServerVariants, LiteralBytesAreCountedNotLines) {
    const std::string mime = "Subject: lf\n\naaad OK fake\n* 2 FETCH (UID 9)\nend";
    ScriptedServer srv;
    selected(srv)
        .readLine()
        .send(messageAnswer(1, 0, mime) + "aaad OK FETCH Completed\n")
        .untilClientCloses();
    ClsImap imap;
    ASSERT_TRUE(open(imap, srv)) << lastError(imap);
    XString got;
    ASSERT_TRUE(imap.FetchSingleAsMime(1, false, got, nullptr)) << lastError(imap);
    EXPECT_EQ(mime, std::string(got.getAnsi()));
    imap.Disconnect(nullptr);
}

// The LIST reference is a mailbox name: encoded like the pattern (ASCII
// references go out as before), and a name the server sends as a literal
// after a quoted delimiter comes back whole.
TEST(ServerVariants, ListReferenceAndLiteralNames) {
    ScriptedServer srv;
    srv.send(kGreeting)
        .readLine()
        .send("aaab OK LOGIN Completed\r\n")
        .readLine()
        .send("* LIST () \".\" INBOX.Donn&AOk-es.Sub\r\naaac OK LIST Completed\r\n")
        .readLine()
        .send("aaad OK LSUB Completed\r\n")
        .readLine()
        .send(
            "* LIST (\\NoInferiors) NIL INBOX\r\n* LIST () \"/\" {20}\r\nQuote \"q\" back\\slash\r\n"
            "aaae OK LIST Completed\r\n")
        .untilClientCloses();
    ClsImap imap;
    ASSERT_TRUE(open(imap, srv, false)) << lastError(imap);
    XString ref, pat;
    ClsMailboxes a, b, c;
    ASSERT_TRUE(imap.ListMailboxes(xs(ref,
                                      "INBOX.Donn\xC3\xA9"
                                      "es."),
                                   xs(pat, "%"), a, nullptr));
    ASSERT_EQ(1, a.get_Count());
    XString name;
    a.GetName(0, name);
    EXPECT_STREQ(
        "INBOX.Donn\xC3\xA9"
        "es.Sub",
        name.getUtf8());
    ASSERT_TRUE(imap.ListSubscribed(xs(ref, "INBOX."), xs(pat, "*"), b, nullptr));
    ASSERT_TRUE(imap.ListMailboxes(xs(ref, ""), xs(pat, "*"), c, nullptr));
    ASSERT_EQ(2, c.get_Count());
    c.GetName(1, name);
    EXPECT_STREQ("Quote \"q\" back\\slash", name.getUtf8());
    imap.Disconnect(nullptr);
    std::string sent = srv.finish();
    EXPECT_NE(std::string::npos, sent.find("aaac LIST \"INBOX.Donn&AOk-es.\" \"%\"\r\n")) << sent;
    EXPECT_NE(std::string::npos, sent.find("aaad LSUB \"INBOX.\" \"*\"\r\n")) << sent;
    EXPECT_NE(std::string::npos, sent.find("aaae LIST \"\" \"*\"\r\n")) << sent;
}

// In a UTC zone the APPEND date still carries a numeric zone: "GMT" is
// refused ("Invalid date/time format").
TEST(ServerVariants, AppendDateInUtcHasNumericZone) {
    const char *old = std::getenv("TZ");
    std::string saved = old ? old : "";
    testsupport::setEnv("TZ", "UTC");
    tzset();
    ScriptedServer srv;
    srv.send(kGreeting).readLine().send("aaab OK LOGIN Completed\r\n");
    for (const char *tag : {"aaac", "aaad"})
        srv.readLine()
            .send("+ GO AHEAD\r\n")
            .readBytes(kMime.size() + 2)
            .send(std::string(tag) + " OK APPEND Completed\r\n");
    srv.untilClientCloses();
    ClsImap imap;
    ASSERT_TRUE(open(imap, srv, false)) << lastError(imap);
    XString box, mime, text;
    SysTime t;
    TestLog log;
    ASSERT_TRUE(t.loadFromRfc822("Tue, 08 Dec 2026 10:00:00 +0000", log));
    EXPECT_TRUE(imap.AppendMimeWithDate(xs(box, "INBOX"), xs(mime, kMime.c_str()), t, nullptr))
        << lastError(imap);
    EXPECT_TRUE(imap.AppendMimeWithDateStr(xs(box, "INBOX"), xs(mime, kMime.c_str()),
                                           xs(text, "Tue, 08 Dec 2026 10:00:00 GMT"), nullptr))
        << lastError(imap);
    imap.Disconnect(nullptr);
    std::string sent = srv.finish();
    if (old)
        testsupport::setEnv("TZ", saved.c_str());
    else
        testsupport::unsetEnv("TZ");
    tzset();
    const std::string date = " \"08-Dec-2026 10:00:00 +0000\" {";
    const size_t first = sent.find(date);
    ASSERT_NE(std::string::npos, first) << sent;
    EXPECT_NE(std::string::npos, sent.find(date, first + 1)) << sent;
    EXPECT_EQ(std::string::npos, sent.find("GMT")) << sent;
}

// A server may answer a FETCH of a UID (or number) that does not exist with
// another message. Only the asked message's answer is taken; the other is
// read past, so the session stays in step.
TEST(ServerVariants, FetchTakesOnlyTheAskedMessage) {
    ScriptedServer srv;
    selected(srv)
        .readLine()
        .send(messageAnswer(55, 103, kMime) + "aaad OK UID FETCH Completed\r\n")
        .readLine()
        .send(messageAnswer(55, 103, kMime) + "aaae OK UID FETCH Completed\r\n")
        .readLine()
        .send(messageAnswer(1, 0, kMime) + "aaaf OK FETCH Completed\r\n")
        .readLine()
        .send("aaag OK NOOP Completed\r\n")
        .untilClientCloses();
    ClsImap imap;
    ASSERT_TRUE(open(imap, srv)) << lastError(imap);
    XString got;
    EXPECT_FALSE(imap.FetchSingleAsMime(999999, true, got, nullptr));
    EXPECT_NE(std::string::npos, lastError(imap).find("Passing over a FETCH response of another message."));
    EXPECT_TRUE(got.isEmpty());
    ASSERT_TRUE(imap.FetchSingleAsMime(103, true, got, nullptr)) << lastError(imap);
    EXPECT_EQ(kMime, std::string(got.getAnsi()));
    EXPECT_FALSE(imap.FetchSingleAsMime(99, false, got, nullptr));
    EXPECT_TRUE(imap.Noop(nullptr)) << lastError(imap);
    imap.Disconnect(nullptr);
}

// The same answers to the fetches of a message set: the bulk fetches give one
// item per existing UID asked for, whether the structures are fetched first
// (attachments left on the server) or not.
TEST(ServerVariants, BulkFetchesCountOnlyAskedUids) {
    const std::string structure =
        " BODYSTRUCTURE (\"TEXT\" \"PLAIN\" (\"CHARSET\" \"us-ascii\") NIL NIL \"7BIT\" " +
        std::to_string(kMime.size()) + " 1 NIL NIL NIL NIL)";
    const std::string header = "Subject: hi\r\n\r\n";
    auto summaries = [&](const char *tag, bool withHeader) {
        std::string out;
        const int seqs[] = {1, 2, 55}, uids[] = {101, 102, 103};
        for (int i = 0; i < 3; ++i) {
            out += "* " + std::to_string(seqs[i]) + " FETCH (UID " + std::to_string(uids[i]);
            if (withHeader) out += " FLAGS () RFC822.SIZE " + std::to_string(kMime.size());
            out += structure;
            if (withHeader) out += " BODY[HEADER] {" + std::to_string(header.size()) + "}\r\n" + header;
            out += ")\r\n";
        }
        return out + tag + " OK UID FETCH Completed\r\n";
    };
    auto whole = [&](ScriptedServer &srv, const char *tag, int seq, int uid) {
        srv.readLine().send(messageAnswer(seq, uid, kMime) + tag + " OK UID FETCH Completed\r\n");
    };
    ScriptedServer srv;
    selected(srv);
    // FetchBundle, attachments downloaded: one fetch per UID.
    whole(srv, "aaad", 1, 101);
    whole(srv, "aaae", 2, 102);
    whole(srv, "aaaf", 55, 103);
    // FetchHeaders.
    srv.readLine().send(summaries("aaag", true));
    // FetchBundle and FetchBundleAsMime with attachments left on the server.
    srv.readLine().send(summaries("aaah", false));
    whole(srv, "aaai", 1, 101);
    whole(srv, "aaaj", 2, 102);
    srv.readLine().send(summaries("aaak", false));
    whole(srv, "aaal", 1, 101);
    whole(srv, "aaam", 2, 102);
    whole(srv, "aaan", 55, 103);
    srv.readLine().send("aaao OK NOOP Completed\r\n").untilClientCloses();

    ClsImap imap;
    ASSERT_TRUE(open(imap, srv)) << lastError(imap);
    ClsMessageSet set;
    set.put_HasUids(true);
    for (int id : {101, 102, 999999}) set.InsertId(id);
    std::unique_ptr<ClsEmailBundle> a(imap.FetchBundle(set, nullptr));
    ASSERT_TRUE(a);
    EXPECT_EQ(2, a->get_MessageCount());
    std::unique_ptr<ClsEmailBundle> h(imap.FetchHeaders(set, nullptr));
    ASSERT_TRUE(h);
    EXPECT_EQ(2, h->get_MessageCount());
    imap.put_AutoDownloadAttachments(false);
    std::unique_ptr<ClsEmailBundle> b(imap.FetchBundle(set, nullptr));
    ASSERT_TRUE(b);
    EXPECT_EQ(2, b->get_MessageCount());
    std::unique_ptr<ClsStringArray> m(imap.FetchBundleAsMime(set, nullptr));
    ASSERT_TRUE(m);
    EXPECT_EQ(2, m->get_Count());
    EXPECT_TRUE(imap.Noop(nullptr)) << lastError(imap);
    imap.Disconnect(nullptr);
}

// A member that fails on the server's NO or BAD shows that answer in
// LastErrorText, never the password.
TEST(ServerVariants, NegativeAnswersReachLastErrorText) {
    struct Case {
        const char *name;
        const char *answer;  // to the member's command, tag aaad (LOGIN: aaab)
        bool (*run)(ClsImap &);
    } cases[] = {
        {"Login", "aaab NO [AUTHENTICATIONFAILED] Authentication failed.\r\n", nullptr},
        {"FetchSingleAsMime", "aaad BAD Error in IMAP command FETCH: Invalid messageset\r\n",
         [](ClsImap &i) {
             XString x;
             return i.FetchSingleAsMime(7, false, x, nullptr);
         }},
        {"FetchSingle", "aaad NO [EXPUNGEISSUED] Some of the requested messages no longer exist\r\n",
         [](ClsImap &i) {
             delete i.FetchSingle(7, true, nullptr);
             return false;
         }},
        {"FetchSingle, attachments on the server", "aaad NO [EXPUNGEISSUED] Message expunged\r\n",
         [](ClsImap &i) {
             i.put_AutoDownloadAttachments(false);
             delete i.FetchSingle(7, true, nullptr);
             return false;
         }},
        {"AppendMime", "aaad NO [TRYCREATE] Mailbox doesn't exist: Nope\r\n",
         [](ClsImap &i) {
             XString box, mime;
             return i.AppendMime(xs(box, "Nope"), xs(mime, kMime.c_str()), nullptr);
         }},
        {"ListMailboxes", "aaad NO LIST refused here\r\n",
         [](ClsImap &i) {
             XString ref, pat;
             ClsMailboxes out;
             return i.ListMailboxes(xs(ref, ""), xs(pat, "*"), out, nullptr);
         }},
    };
    for (const Case &c : cases) {
        ScriptedServer srv;
        if (c.run)
            selected(srv).readLine().send(c.answer).untilClientCloses();
        else
            srv.send(kGreeting).readLine().send(c.answer).untilClientCloses();
        ClsImap imap;
        const bool opened = open(imap, srv);
        if (c.run) {
            ASSERT_TRUE(opened) << c.name << "\n" << lastError(imap);
            EXPECT_FALSE(c.run(imap)) << c.name;
        } else {
            EXPECT_FALSE(opened);
        }
        std::string text = lastError(imap);
        std::string reason(c.answer + 5);
        reason.resize(reason.size() - 2);
        EXPECT_NE(std::string::npos, text.find(reason)) << c.name << "\n" << text;
        EXPECT_EQ(std::string::npos, text.find("secret1")) << c.name;
        imap.Disconnect(nullptr);
    }
}

// StoreFlags, RenameMailbox and the raw commands only open a context on the
// log, which they do not clear: their LastErrorText still holds the log of the
// failed member before, followed by their own context.
TEST(ServerVariants, MembersThatKeepTheLogBefore) {
    struct Case {
        const char *member, *answer;
        bool (*call)(ClsImap &);
    } cases[] = {
        {"StoreFlags", "* 1 FETCH (FLAGS (\\Seen))\r\naaae OK STORE Completed\r\n",
         [](ClsImap &imap) {
             XString flags;
             return imap.StoreFlags(1, false, xs(flags, "\\Seen"), 1, nullptr);
         }},
        {"RenameMailbox", "aaae OK RENAME Completed\r\n",
         [](ClsImap &imap) {
             XString from, to;
             return imap.RenameMailbox(xs(from, "Old"), xs(to, "New"), nullptr);
         }},
        {"SendRawCommand", "aaae OK done\r\n",
         [](ClsImap &imap) {
             XString cmd, resp;
             return imap.SendRawCommand(xs(cmd, "XNOOP"), resp, nullptr);
         }},
        {"SendRawCommandB", "aaae OK done\r\n",
         [](ClsImap &imap) {
             XString cmd;
             DataBuffer resp;
             return imap.SendRawCommandB(xs(cmd, "XNOOP"), resp, nullptr);
         }},
        {"SendRawCommandC", "aaae OK done\r\n",
         [](ClsImap &imap) {
             DataBuffer cmd, resp;
             cmd.append("XNOOP", 5);
             return imap.SendRawCommandC(cmd, resp, nullptr);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.member);
        ScriptedServer srv;
        selected(srv)
            .readLine()
            .send("aaad NO noop refused for the marker\r\n")
            .readLine()
            .send(c.answer)
            .untilClientCloses();
        ClsImap imap;
        ASSERT_TRUE(open(imap, srv)) << lastError(imap);
        EXPECT_FALSE(imap.Noop(nullptr));
        ASSERT_NE(std::string::npos, lastError(imap).find("noop refused for the marker"));
        EXPECT_TRUE(c.call(imap)) << lastError(imap);
        std::string text = lastError(imap);
        const size_t before = text.find("noop refused for the marker");
        EXPECT_NE(std::string::npos, before) << text;
        EXPECT_NE(std::string::npos, text.find("Noop")) << text;
        EXPECT_NE(std::string::npos, text.find(c.member, before)) << text;
        imap.Disconnect(nullptr);
    }
}
