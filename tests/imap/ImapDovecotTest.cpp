// The engine against a real server: logins with every mechanism, STARTTLS
// refused, mailbox commands, SEARCH with an 8-bit term, STORE, COPY, APPEND,
// and the parsers on the server's own answers. What the server holds after
// each change is checked with Python's imaplib.
#include <gtest/gtest.h>

#include <string>

#include "core/ContentCoding.h"
#include "core/ExtIntArray.h"
#include "core/StringBuffer.h"
#include "core/XString.h"
#include "imap/Imap.h"
#include "imap/ImapAttachment.h"
#include "imap/ImapMsgPart.h"
#include "imap/ImapMsgSummary.h"
#include "imap/ImapResultSet.h"
#include "platform/SecurityProvider.h"
#include "tests/imap/DovecotPeer.h"
#include "tests/imap/ImapTestLog.h"

namespace {

class Dovecot : public ::testing::Test {
protected:
    void SetUp() override {
        if (!DovecotPeer::get().ok()) GTEST_SKIP() << DovecotPeer::get().why();
        port = static_cast<uint32_t>(DovecotPeer::get().port());
    }

    bool connect(Imap &imap, TestLog &log) {
        StringBuffer greeting;
        return imap.connectToImapServer("127.0.0.1", port, greeting, nullptr, nullptr, nullptr, log, nullptr);
    }
    // Connected and logged in as alice.
    bool open(Imap &imap, TestLog &log) {
        if (!connect(imap, log)) return false;
        XString u, p;
        u.setFromUtf8("alice");
        p.setFromUtf8("secret1");
        ImapResultSet rs;
        return imap.login(u, p, rs, log, nullptr) && rs.isOK(log);
    }
    std::string py(const std::string &code) { return DovecotPeer::get().imaplib(code); }

    uint32_t port = 0;
};

// No password, and nothing that encodes one, in either log.
void expectNoSecret(const std::string &where, const std::string &text, const std::string &password) {
    EXPECT_EQ(std::string::npos, text.find(password)) << where;
    for (const char *authz : {"", "alice"}) {
        std::string creds = std::string(authz) + '\0' + "alice" + '\0' + password;
        StringBuffer b64;
        ContentCoding::encodeBase64NoCrlf(creds.data(), static_cast<uint32_t>(creds.size()), b64);
        EXPECT_EQ(std::string::npos, text.find(b64.getString())) << where;
    }
}

enum Mech { kLogin, kPlain, kCram, kNtlm };

bool doLogin(Imap &imap, Mech mech, const char *password, TestLog &log) {
    XString u, p, empty, domain;
    u.setFromUtf8("alice");
    p.setFromUtf8(password);
    ImapResultSet rs;
    StringBuffer resp;
    switch (mech) {
        case kLogin:
            return imap.login(u, p, rs, log, nullptr) && rs.isOK(log);
        case kPlain:
            return imap.authenticatePlain(empty, u, p, rs, log, nullptr) && rs.isOK(log);
        case kCram:
            return imap.authenticateCramMd5(u, p, resp, log, nullptr);
        case kNtlm:
            return imap.authenticateNtlm(u, p, domain, resp, log, nullptr);
    }
    return false;
}

}  // namespace

TEST_F(Dovecot, LoginsRightAndWrongWithoutLeakingPasswords) {
    const struct {
        Mech mech;
        const char *name;
    } mechs[] = {{kLogin, "LOGIN"}, {kPlain, "PLAIN"}, {kCram, "CRAM-MD5"}, {kNtlm, "NTLM"}};
    for (const auto &m : mechs) {
        for (bool verbose : {false, true}) {
            for (const char *pw : {"secret1", "wrongpw1"}) {
                Imap imap;
                imap.setKeepSessionLog(true);
                TestLog log;
                log.verbose = verbose;
                ASSERT_TRUE(connect(imap, log)) << log.text();
                bool ok = doLogin(imap, m.mech, pw, log);
                const bool right = std::string(pw) == "secret1";
                EXPECT_EQ(right, ok) << m.name << " " << pw << "\n" << log.text();
                if (right) {
                    // Logged in for real: a command that needs the login works.
                    ImapResultSet rs;
                    bool complete = false;
                    EXPECT_TRUE(imap.selectOrExamine("INBOX", true, rs, complete, log, nullptr)) << m.name;
                }
                StringBuffer session;
                imap.getSessionLog(session);
                std::string where = std::string(m.name) + (verbose ? " verbose" : "") + " " + pw;
                expectNoSecret(where + " method log", log.text(), pw);
                expectNoSecret(where + " session log", session.getString(), pw);
                imap.disconnect(nullptr);
            }
        }
    }
}

TEST_F(Dovecot, StartTlsRefusedWithoutTls) {
    Imap imap;
    imap.setStartTls(true);
    TestLog log;
    EXPECT_FALSE(connect(imap, log));
    EXPECT_TRUE(log.has("startTlsResponse: ")) << log.text();
    EXPECT_TRUE(log.has("Failed to find OK line in response.")) << log.text();
}

TEST_F(Dovecot, SelectExamineAndMailboxCommands) {
    Imap imap;
    TestLog log;
    ASSERT_TRUE(open(imap, log)) << log.text();
    ImapResultSet r1, r2;
    bool complete = false;
    ASSERT_TRUE(imap.selectOrExamine("INBOX", true, r1, complete, log, nullptr));
    EXPECT_TRUE(imap.isSelectedReadOnly());
    std::string count = py("print(m.select('INBOX', readonly=True)[1][0].decode())");
    EXPECT_EQ(count, std::to_string(imap.getNumMessages()) + "\n");
    ASSERT_TRUE(imap.selectOrExamine("INBOX", false, r2, complete, log, nullptr));
    EXPECT_FALSE(imap.isSelectedReadOnly());
    EXPECT_EQ(4u, imap.getNumMessages());
    ImapResultSet bad;
    EXPECT_FALSE(imap.selectOrExamine("NoSuchBox", false, bad, complete, log, nullptr));
    EXPECT_TRUE(complete);

    const char *const steps[] = {"CREATE", "SUBSCRIBE", "RENAME", "DELETE"};
    ImapResultSet rc, rsu, rre, rde, rl, rls;
    ASSERT_TRUE(imap.createMailbox("Eng/One", rc, log, nullptr));
    EXPECT_TRUE(rc.isOK(log)) << steps[0];
    ASSERT_TRUE(imap.subscribe("Eng/One", rsu, log, nullptr));
    EXPECT_TRUE(rsu.isOK(log)) << steps[1];
    ASSERT_TRUE(imap.listMailboxes(false, "", "Eng/*", rl, log, nullptr));
    ASSERT_TRUE(imap.listMailboxes(true, nullptr, "*", rls, log, nullptr));
    StringBuffer lists, lsubs;
    rl.joinResponseLines(lists);
    rls.joinResponseLines(lsubs);
    EXPECT_TRUE(lists.containsSubstring("Eng/One")) << lists.getString();
    EXPECT_TRUE(lsubs.containsSubstring("Eng/One")) << lsubs.getString();
    EXPECT_EQ("True\n", py("print(any(b'Eng/One' in l for l in m.lsub()[1]))"));

    ImapResultSet runsub;
    ASSERT_TRUE(imap.unsubscribe("Eng/One", runsub, log, nullptr));
    EXPECT_TRUE(runsub.isOK(log));
    EXPECT_EQ("False\n", py("print(any(b'Eng/One' in l for l in m.lsub()[1] if l))"));
    ASSERT_TRUE(imap.renameMailbox("Eng/One", "Eng/Two", rre, log, nullptr));
    EXPECT_TRUE(rre.isOK(log)) << steps[2];
    EXPECT_EQ("False True\n", py("l=m.list('\"\"', 'Eng/*')[1]; print(any(b'Eng/One' in x for x in l), "
                                 "any(b'Eng/Two' in x for x in l))"));
    ASSERT_TRUE(imap.deleteMailbox("Eng/Two", rde, log, nullptr));
    EXPECT_TRUE(rde.isOK(log)) << steps[3];
    EXPECT_EQ("False\n", py("print(any(b'Eng/Two' in x for x in (m.list('\"\"', 'Eng/*')[1] or []) if x))"));
}

TEST_F(Dovecot, SearchWithCharsetAndEightBitTerm) {
    Imap imap;
    TestLog log;
    ASSERT_TRUE(open(imap, log));
    ImapResultSet rsel, rs, rs2;
    bool complete = false;
    ASSERT_TRUE(imap.selectOrExamine("INBOX", true, rsel, complete, log, nullptr));
    ASSERT_TRUE(imap.search(false, "UTF-8",
                            "SUBJECT \"Gr\xC3\xBC\xC3\x9F"
                            "e\"",
                            rs, log, nullptr))
        << log.text();
    ASSERT_TRUE(rs.isOK(log)) << log.text();
    ExtIntArray nums;
    rs.getSearchMessageSet(nums);
    ASSERT_EQ(1, nums.getSize());
    std::string expected =
        py("m.select('INBOX', readonly=True); m.literal='Gr\\u00fc\\u00dfe'.encode(); "
           "print(m.search('UTF-8', 'SUBJECT')[1][0].decode())");
    EXPECT_EQ(expected, std::to_string(nums.elementAt(0)) + "\n");

    ASSERT_TRUE(imap.search(true, nullptr, "FLAGGED", rs2, log, nullptr));
    ExtIntArray uids;
    rs2.getSearchMessageSet(uids);
    EXPECT_EQ(py("m.select('INBOX', readonly=True); print(m.uid('SEARCH', 'FLAGGED')[1][0].decode())"),
              std::to_string(uids.elementAt(0)) + "\n");
}

TEST_F(Dovecot, CopyStoreAndAppend) {
    Imap imap;
    TestLog log;
    ASSERT_TRUE(open(imap, log));
    ImapResultSet rc, rsel, rcopy, rsel2, rst, rst2, rapp;
    bool complete = false;
    ASSERT_TRUE(imap.createMailbox("Work", rc, log, nullptr));
    ASSERT_TRUE(imap.selectOrExamine("INBOX", false, rsel, complete, log, nullptr));
    ASSERT_TRUE(imap.copySet("1:2", false, "Work", rcopy, log, nullptr));
    ASSERT_TRUE(rcopy.isOK(log));
    EXPECT_EQ("2\n", py("print(m.select('Work')[1][0].decode())"));

    ASSERT_TRUE(imap.selectOrExamine("Work", false, rsel2, complete, log, nullptr));
    ASSERT_TRUE(imap.setFlag(2, false, true, "flagged", rst, log, nullptr));
    ASSERT_TRUE(rst.isOK(log));
    ASSERT_TRUE(imap.storeFlags(1, false, false, "\\Seen", rst2, log, nullptr));
    ASSERT_TRUE(rst2.isOK(log));
    std::string flags =
        py("m.select('Work', readonly=True); r=m.fetch('1:2', '(FLAGS)')[1]; "
           "print(b'\\\\Seen' in r[0], b'\\\\Flagged' in r[1])");
    EXPECT_EQ("False True\n", flags);

    const char *mime = "From: a@example.test\r\nSubject: appended\r\n\r\nHello.\r\n";
    ASSERT_TRUE(imap.appendMime("Work", mime, "05-Feb-2024 14:30:00 +0100", true, false, true, false, true,
                                rapp, log, nullptr))
        << log.text();
    ASSERT_TRUE(rapp.isOK(log));
    StringBuffer joined;
    rapp.joinResponseLines(joined);
    EXPECT_TRUE(joined.containsSubstring("APPENDUID")) << joined.getString();
    std::string got =
        py("m.select('Work', readonly=True); t,d=m.fetch('3', '(FLAGS INTERNALDATE BODY.PEEK[])'); "
           "h=d[0][0].decode(); print(sorted(imaplib.ParseFlags(d[0][0]))); "
           "import time, calendar; print(int(time.mktime(imaplib.Internaldate2tuple(d[0][0]))) == "
           "calendar.timegm((2024, 2, 5, 13, 30, 0))); print(repr(d[0][1]))");
    // The literal carries the trimmed text and one CR LF.
    EXPECT_EQ(
        "[b'\\\\Draft', b'\\\\Flagged', b'\\\\Seen']\nTrue\n"
        "b'From: a@example.test\\r\\nSubject: appended\\r\\n\\r\\nHello.\\r\\n'\n",
        got);
    StringBuffer lastMime;
    imap.getLastAppendedMime(lastMime);
    EXPECT_STREQ("From: a@example.test\r\nSubject: appended\r\n\r\nHello.", lastMime.getString());
}

TEST_F(Dovecot, ParsersOnServerAnswers) {
    Imap imap;
    TestLog log;
    ASSERT_TRUE(open(imap, log));
    ImapResultSet rsel, rs, r1, rf;
    bool complete = false;
    ASSERT_TRUE(imap.selectOrExamine("INBOX", true, rsel, complete, log, nullptr));
    ASSERT_TRUE(imap.fetchMultipleSummaries(
        "1:*", true, "(UID FLAGS RFC822.SIZE BODYSTRUCTURE BODY.PEEK[HEADER])", rs, log, nullptr));
    ASSERT_TRUE(rs.isOK(log));
    ExtPtrArray sums;
    sums.setOwnsObjects(true);
    ASSERT_TRUE(rs.parseMultipleSummaries(sums, log));
    ASSERT_EQ(4, sums.getSize());
    auto sum = [&](int i) { return static_cast<ImapMsgSummary *>(sums.elementAt(i)); };
    std::string uids = py("m.select('INBOX', readonly=True); print(m.uid('SEARCH', 'ALL')[1][0].decode())");
    EXPECT_EQ(uids, std::to_string(sum(0)->uid) + " " + std::to_string(sum(1)->uid) + " " +
                        std::to_string(sum(2)->uid) + " " + std::to_string(sum(3)->uid) + "\n");
    EXPECT_TRUE(sum(0)->flags.hasFlag("\\seen"));
    EXPECT_TRUE(sum(0)->header.containsSubstring("Subject: Plain hello\r\n"));
    EXPECT_TRUE(sum(0)->header.endsWith("\r\n\r\n"));
    const ImapMsgSummary *m3 = sum(2);
    ASSERT_EQ(7, m3->getNumParts());
    const char *ids[] = {"", "1", "1.1", "1.2", "2", "3", "4"};
    for (int i = 0; i < 7; ++i) EXPECT_STREQ(ids[i], m3->partAt(i)->partId.getString());
    ASSERT_EQ(3, m3->getNumAttachments());
    EXPECT_STREQ("r\xC3\xA9sum\xC3\xA9.txt",
                 static_cast<ImapAttachment *>(m3->attachments.elementAt(1))->filename.getString());
    EXPECT_EQ(std::to_string(m3->totalSize) + "\n",
              py("m.select('INBOX', readonly=True); r=m.fetch('3', '(RFC822.SIZE)')[1][0]; "
                 "print(int(r.split()[-1].strip(b')')))"));
    StringBuffer mainId;
    EXPECT_NE(nullptr, sum(3)->findMainTextPart(mainId));
    EXPECT_STREQ("1", mainId.getString());

    ImapMsgSummary one;
    ASSERT_TRUE(imap.fetchMsgSummary(3, false, "(UID BODYSTRUCTURE)", one, nullptr, log)) << log.text();
    EXPECT_EQ(7, one.getNumParts());
    EXPECT_EQ(m3->uid, one.uid);
    ImapMsgSummary zero;
    EXPECT_FALSE(imap.fetchMsgSummary(0, false, "(UID BODYSTRUCTURE)", zero, nullptr, log));
    EXPECT_TRUE(log.has("Invalid sequence number.  IMAP sequence numbers begin at 1 (not 0)."));

    ASSERT_TRUE(imap.fetchAllFlags(rf, log, nullptr));
    ExtIntArray all;
    rf.getFetchUidsMessageSet(all);
    EXPECT_EQ(4, all.getSize());
}

// Part numbers of a generated corpus, as the server describes them, against
// the numbering derived from Python's email package walking the same
// messages (embedded messages are one part, their insides are not listed).
TEST_F(Dovecot, PartNumbersMatchPythonEmailWalk) {
    const std::string gen = R"PY(
import random, email, email.policy
from email.message import EmailMessage
random.seed(7)
def leaf(i):
    k = random.choice(['text/plain', 'text/html', 'application/pdf', 'image/png', 'message/rfc822'])
    if k == 'message/rfc822':
        inner = EmailMessage(); inner['Subject'] = 'inner %d' % i; inner.set_content('inner body')
        if random.random() < 0.5:
            inner.add_attachment(b'xyz', maintype='application', subtype='octet-stream', filename='in.bin')
        p = EmailMessage(); p.set_content(inner); return p
    p = EmailMessage(); mt, st = k.split('/')
    if mt == 'text': p.set_content('body %d' % i, subtype=st)
    else: p.set_content(bytes(range(20)), maintype=mt, subtype=st, filename='f%d.%s' % (i, st))
    return p
def tree(depth):
    if depth > 3 or random.random() < 0.35: return leaf(depth)
    m = EmailMessage(); m.make_mixed()
    m.replace_header('Content-Type', 'multipart/' + random.choice(['mixed', 'alternative', 'related']))
    for i in range(random.randint(1, 4)): m.attach(tree(depth + 1))
    return m
def walk(part, prefix, out):
    ct = part.get_content_type()
    out.append((prefix, ct))
    if part.is_multipart() and ct.startswith('multipart/'):
        for i, c in enumerate(part.get_payload(), 1):
            walk(c, (prefix + '.' if prefix else '') + str(i), out)
)PY";
    std::string script = gen + R"PY(
m.create('Corpus')
for n in range(30):
    msg = tree(0)
    msg['Subject'] = 'corpus %d' % n
    raw = msg.as_bytes(policy=email.policy.SMTP)
    m.append('Corpus', None, None, raw)
    out = []
    walk(email.message_from_bytes(raw, policy=email.policy.default), '', out)
    print(' '.join('%s=%s' % (p or '-', t) for p, t in out))
)PY";
    std::string expected = py(script);
    ASSERT_FALSE(expected.empty());

    Imap imap;
    TestLog log;
    ASSERT_TRUE(open(imap, log));
    ImapResultSet rsel, rs;
    bool complete = false;
    ASSERT_TRUE(imap.selectOrExamine("Corpus", true, rsel, complete, log, nullptr));
    ASSERT_TRUE(imap.fetchMultipleSummaries("1:*", false, "(UID BODYSTRUCTURE)", rs, log, nullptr));
    ExtPtrArray sums;
    sums.setOwnsObjects(true);
    ASSERT_TRUE(rs.parseMultipleSummaries(sums, log));
    std::string got;
    for (int32_t i = 0; i < sums.getSize(); ++i) {
        const ImapMsgSummary *s = static_cast<ImapMsgSummary *>(sums.elementAt(i));
        std::string line;
        for (int32_t k = 0; k < s->getNumParts(); ++k) {
            const ImapMsgPart *p = s->partAt(k);
            StringBuffer t;
            t.appendSb(p->type);
            t.appendChar('/');
            t.appendSb(p->subtype);
            t.toLowerCase();
            if (!line.empty()) line += ' ';
            line += std::string(p->partId.getSize() ? p->partId.getString() : "-") + "=" + t.getString();
        }
        got += line + "\n";
    }
    EXPECT_EQ(expected, got);
}

TEST_F(Dovecot, NtlmThroughTheSecurityPackage) {
    plat::setCurrentLogonForTest(nullptr, nullptr, nullptr);
    {
        // No package: nothing is sent, and the caller is told to fall back.
        Imap imap;
        TestLog log;
        ASSERT_TRUE(connect(imap, log));
        StringBuffer resp;
        bool missing = false;
        EXPECT_FALSE(imap.authenticateNtlmSspi("alice", "secret1", "", resp, log, nullptr, missing));
        EXPECT_TRUE(missing);
        ImapResultSet rs;
        EXPECT_TRUE(imap.sendRawCommand("NOOP", rs, log, nullptr));
        EXPECT_STREQ("aaab", rs.getTag().getString());  // no tag was taken for the refused login
        EXPECT_TRUE(rs.isOK(log));
    }
    plat::setCurrentLogonForTest("alice", "TESTDOM", "secret1");
    for (const char *pw : {"secret1", "wrongpw1"}) {
        Imap imap;
        imap.setKeepSessionLog(true);
        TestLog log;
        log.verbose = true;
        ASSERT_TRUE(connect(imap, log));
        StringBuffer resp;
        bool missing = true;
        bool ok = imap.authenticateNtlmSspi("alice", pw, "", resp, log, nullptr, missing);
        EXPECT_FALSE(missing);
        EXPECT_EQ(std::string(pw) == "secret1", ok) << pw << "\n" << log.text();
        StringBuffer session;
        imap.getSessionLog(session);
        expectNoSecret("sspi method log", log.text(), pw);
        expectNoSecret("sspi session log", session.getString(), pw);
        imap.disconnect(nullptr);
    }
    plat::setCurrentLogonForTest(nullptr, nullptr, nullptr);
}
