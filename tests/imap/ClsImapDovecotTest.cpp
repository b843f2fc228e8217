// The IMAP client object against a real Dovecot, once with the hierarchy
// separator "/" and once with ".". Python's imaplib, logged in to the same
// server, checks independently what the server holds after each write.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/ContentCoding.h"
#include "core/DataBuffer.h"
#include "core/XString.h"
#include "imap/ClsImap.h"
#include "imap/ClsMailboxes.h"
#include "imap/ClsMessageSet.h"
#include "mime/ClsEmail.h"
#include "mime/Email2.h"
#include "platform/SecurityProvider.h"
#include "runtime/LogNull.h"
#include "runtime/SysTime.h"
#include "tests/support/BuiltMail.h"
#include "tests/support/Oracle.h"

namespace {

// One private server per separator, started on first use and stopped by
// its pid when the test program ends.
class ClientPeer {
public:
    // A separator starting with "/" picks the first server and anything else picks the second.
    // Both objects are function-local statics, so they live until the program exits and their
    // destructors then stop the servers. start() runs on each call but does its work once, so
    // later tests reuse the running server and the mailboxes left in it.
    static ClientPeer &get(const char *sep) {
        static ClientPeer slash("/"), dot(".");
        ClientPeer &p = sep[0] == '/' ? slash : dot;
        p.start();
        return p;
    }
    // m_port stays 0 until a port number has been read from the file the start script leaves, so
    // this one check covers a missing program, a missing temporary directory and a failed start.
    bool ok() const { return m_port != 0; }
    int port() const { return m_port; }
    const std::string &why() const { return m_why; }
    const std::string &sep() const { return m_sep; }

    // Python with `m` an imaplib connection logged in as `user`; its output.
    std::string py(const std::string &user, const std::string &code) const {
        // The snippet is pasted at column 0 between login and logout, so it must start unindented
        // and use the name m. The password follows from the user: "alice" gets secret1, any other
        // name secret2. Each call opens a connection of its own, so a select in the snippet does
        // not touch the selection of the client under test.
        std::ostringstream s;
        s << "import imaplib, sys\n"
          << "m = imaplib.IMAP4('127.0.0.1', " << m_port << ")\n"
          << "m.login('" << user << "', '" << (user == "alice" ? "secret1" : "secret2") << "')\n"
          << code << "\nm.logout()\n";
        testsupport::OracleResult r = testsupport::runPython(s.str());
        // Trailing line ends are cut so that a printed single value can be compared directly:
        // "4\n" from print becomes "4".
        std::string out = testsupport::toString(r.out);
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
        return out;
    }

    // An empty m_dir means start() never got as far as launching anything, so there is nothing to
    // stop or remove. The server is stopped before its directory is deleted, because the stop
    // script is given that directory to work from.
    ~ClientPeer() {
        if (m_dir.empty()) return;
        testsupport::runOracle("bash " + testsupport::sourcePath("tests/peers/dovecot-client.sh") + " stop " +
                               m_dir);
        testsupport::runOracle("rm -rf " + m_base);
    }

private:
    explicit ClientPeer(const char *sep) : m_sep(sep) {}
    void start() {
        // The flag is set before the attempt, not after it. A start that failed is therefore not
        // repeated for each test; the later tests find ok() false at once and skip with the same
        // reason.
        if (m_tried) return;
        m_tried = true;
        if (!testsupport::haveProgram("dovecot")) {
            m_why = "dovecot is not installed";
            return;
        }
        m_base = testsupport::makeTempDir("client");
        if (m_base.empty()) return;
        // Mode 755 lets accounts other than the owner enter the directory, which matters because
        // Dovecot can run some of its processes under accounts of their own.
        testsupport::runOracle("chmod 755 " + m_base);
        m_dir = m_base + "/d";
        // The script's error output is joined to its normal output with 2>&1, so m_why can show
        // the reason for a failed start. The separator is quoted for the shell.
        testsupport::OracleResult r =
            testsupport::runOracle("bash " + testsupport::sourcePath("tests/peers/dovecot-client.sh") +
                                   " start " + m_dir + " '" + m_sep + "' 2>&1");
        if (r.exitCode != 0) {
            m_why = "dovecot did not start: " + testsupport::toString(r.out);
            return;
        }
        // The script has to have written the port file by the time it returns. If the file is
        // absent or holds no number, m_port stays 0 and ok() reports false.
        std::ifstream in(m_dir + "/port");
        in >> m_port;
    }
    // m_base is the temporary directory, removed at the end; m_dir is the "d" below it that the
    // script works in; m_why is the skip message of SetUp.
    std::string m_sep, m_base, m_dir, m_why;
    bool m_tried = false;
    int m_port = 0;
};

// Returns the caller's own object, so the call can stand inside an argument list. Two arguments of
// one call need two different XStrings, otherwise both would refer to the text set last; hence the
// separate a, b, host, u and p in the tests. The text ends at the first NUL byte because it passes
// through c_str().
XString &xs(XString &x, const std::string &s) {
    x.setFromUtf8(s.c_str());
    return x;
}

std::string lastError(ClsImap &imap) {
    XString x;
    imap.get_LastErrorText(x);
    return x.getUtf8();
}

std::string lastResponse(ClsImap &imap) {
    XString x;
    imap.get_LastResponse(x);
    return x.getUtf8();
}

// Puts each name in brackets, giving "[INBOX][Work]". A search for "[Work]" then matches a whole
// name and not the start of a longer one such as "Work2".
std::string names(ClsMailboxes &list) {
    std::string s;
    for (int i = 0; i < list.get_Count(); ++i) {
        XString x;
        list.GetName(i, x);
        s += std::string("[") + x.getUtf8() + "]";
    }
    return s;
}

// A null set becomes the text "<null>", so a comparison with an expected range fails with a
// readable message instead of crashing. The compact form joins neighbours into ranges, such as
// "1:4".
std::string compact(ClsMessageSet *set) {
    if (!set) return "<null>";
    XString x;
    set->ToCompactString(x);
    return x.getUtf8();
}

// The Subject carries raw UTF-8 bytes. The literal is split after \x9F because a hex escape takes
// in as many hex digits as follow, and the "e" of the next word would become part of it. The Date
// header matters too: the append test expects it back as the stored date of a message sent without
// a date argument.
const char kMime[] =
    "From: a@example.test\r\nTo: b@example.test\r\nSubject: Gr\xC3\xBC\xC3\x9F"
    "e aus K\xC3\xB6ln\r\nDate: Tue, 1 Jan 2014 10:00:00 +0000\r\nMIME-Version: 1.0\r\n"
    "Content-Type: text/plain; charset=utf-8\r\n\r\nHallo Welt\r\n";

// Each test runs once for each separator, given as the parameter. The peer pointer refers to one
// of the static servers and is not owned by the fixture.
class ClsImapDovecot : public ::testing::TestWithParam<const char *> {
protected:
    void SetUp() override {
        peer = &ClientPeer::get(GetParam());
        // A skip in SetUp keeps the test body from running, so the tests can use the peer's port
        // without checking that the server is up.
        if (!peer->ok()) GTEST_SKIP() << peer->why();
        sep = peer->sep();
    }
    // A connected and logged-in client, as bob (whose mailboxes the tests own)
    // unless told otherwise.
    std::unique_ptr<ClsImap> client(const std::string &user = "bob") {
        // The checks here are EXPECT and not ASSERT because ASSERT returns without a value and so
        // works only in void functions. After a failed connect or login the caller still gets an
        // object, and its own first ASSERT then ends the test.
        std::unique_ptr<ClsImap> imap(new ClsImap());
        imap->put_Port(peer->port());
        XString host, u, p;
        EXPECT_TRUE(imap->Connect(xs(host, "127.0.0.1"), nullptr)) << lastError(*imap);
        EXPECT_TRUE(imap->Login(xs(u, user), xs(p, user == "alice" ? "secret1" : "secret2"), nullptr))
            << lastError(*imap);
        return imap;
    }
    // A mailbox name unique to this test and separator.
    std::string unique(const std::string &base) {
        // The name of a parameterised test contains a slash, for example
        // "SeparatorRetriesAndResponseCodes/Slash". Left as it is, that slash would make an extra
        // hierarchy level on the "/" server, so it becomes "_": unique("Parent") gives
        // "Parent_SeparatorRetriesAndResponseCodes_Slash".
        const ::testing::TestInfo *t = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string n = std::string(t->name());
        for (char &c : n)
            if (c == '/') c = '_';
        return base + "_" + n;
    }
    ClientPeer *peer = nullptr;
    std::string sep;
};

}  // namespace

TEST_P(ClsImapDovecot, LoginByEveryMethod) {
    // Each password method runs with a good and a bad password, and the mixed spellings show that
    // the case of the method name does not matter. In the last row the NTLM login as "default"
    // falls back to LOGIN, and since the row expects false, that second attempt has to fail as
    // well.
    struct Case {
        const char *method, *user, *password;
        bool ok;
    } cases[] = {
        {"LOGIN", "bob", "secret2", true},    {"login", "bob", "wrong", false},
        {"PLAIN", "bob", "secret2", true},    {"Plain", "bob", "wrong", false},
        {"CRAM-MD5", "bob", "secret2", true}, {"cram-md5", "bob", "wrong", false},
        {"NTLM", "bob", "secret2", true},     {"ntlm", "bob", "wrong", false},
        {"XOAUTH2", "bob", "secret2", true},  {"NTLM", "default", "secret2", false},
    };
    for (const Case &c : cases) {
        ClsImap imap;
        imap.put_Port(peer->port());
        XString host, m, u, p;
        ASSERT_TRUE(imap.Connect(xs(host, "127.0.0.1"), nullptr));
        imap.put_AuthMethod(xs(m, c.method));
        // Both logs are turned on to their fullest before the login, so that the password searches
        // below cover as much logged text as possible.
        imap.put_VerboseLogging(true);
        imap.put_KeepSessionLog(true);
        EXPECT_EQ(c.ok, imap.Login(xs(u, c.user), xs(p, c.password), nullptr)) << c.method << lastError(imap);
        EXPECT_EQ(c.ok, imap.IsLoggedIn()) << c.method;
        XString who, slog;
        imap.get_LoggedInUser(who);
        EXPECT_STREQ(c.ok ? c.user : "", who.getUtf8());
        imap.get_SessionLog(slog);
        std::string log = lastError(imap);
        // The search is for the bare password text. In the failing rows that is the word "wrong",
        // so a log message that used this word for any other reason would also fail the test.
        EXPECT_EQ(std::string::npos, log.find(c.password)) << c.method;
        EXPECT_EQ(std::string::npos, std::string(slog.getUtf8()).find(c.password)) << c.method;
        if (std::string(c.user) == "default")
            EXPECT_NE(std::string::npos, log.find("Re-trying with LOGIN method...")) << log;
        // Logout has to end the logged-in state by itself, before Disconnect is called. BYE is the
        // server's announcement that it is closing the connection, so finding it shows that the
        // command really reached the server.
        if (c.ok) {
            EXPECT_TRUE(imap.Logout(nullptr));
            EXPECT_FALSE(imap.IsLoggedIn());
            EXPECT_NE(std::string::npos, lastResponse(imap).find("BYE"));
        }
        imap.Disconnect(nullptr);
    }
}

// With the logged-on user's credentials known to the security package, NTLM
// with an empty login runs through the package instead of falling back.
TEST_P(ClsImapDovecot, NtlmDefaultLoginUsesTheSecurityPackage) {
    // This logon is set outside the client object, so it outlasts the client. The fallback row of
    // LoginByEveryMethod counts on no such logon being known, which is why it is cleared again
    // below.
    plat::setCurrentLogonForTest("bob", "", "secret2");
    ClsImap imap;
    imap.put_Port(peer->port());
    XString host, m, u, p;
    ASSERT_TRUE(imap.Connect(xs(host, "127.0.0.1"), nullptr));
    imap.put_AuthMethod(xs(m, "NTLM"));
    bool ok = imap.Login(xs(u, ""), xs(p, ""), nullptr);
    // The log is copied and the logon cleared before the first check of the login result, so a
    // failed expectation leaves no credentials behind for the following tests.
    std::string log = lastError(imap);
    plat::setCurrentLogonForTest("", "", "");
    EXPECT_TRUE(ok) << log;
    EXPECT_NE(std::string::npos, log.find("Using MS SSPI NTLM...")) << log;
    EXPECT_EQ(std::string::npos, log.find("Re-trying with LOGIN method...")) << log;
    EXPECT_EQ(std::string::npos, log.find("secret2"));
    imap.Disconnect(nullptr);
}

TEST_P(ClsImapDovecot, ReconnectStartsANewSession) {
    auto imap = client();
    XString mb, host;
    ASSERT_TRUE(imap->SelectMailbox(xs(mb, "INBOX"), nullptr));
    // Connect is called on a client that is already logged in and has a mailbox selected. The
    // login and the selection belong to the old session, so both must be gone afterwards although
    // IsConnected is true.
    ASSERT_TRUE(imap->Connect(xs(host, "127.0.0.1"), nullptr));
    EXPECT_TRUE(imap->IsConnected());
    EXPECT_FALSE(imap->IsLoggedIn());
    XString sel;
    imap->get_SelectedMailbox(sel);
    EXPECT_STREQ("", sel.getUtf8());
    // The new connection is not authenticated, so the state checks say so.
    EXPECT_FALSE(imap->Expunge(nullptr));
    EXPECT_NE(std::string::npos, lastError(*imap).find("Connected to an IMAP server, but not logged in."));
    XString u, p;
    EXPECT_TRUE(imap->Login(xs(u, "bob"), xs(p, "secret2"), nullptr));
    EXPECT_TRUE(imap->Disconnect(nullptr));
    EXPECT_FALSE(imap->IsConnected());
    // Noop needs a live connection, so its failure confirms that Disconnect really dropped the
    // session and that the call does not reconnect silently.
    EXPECT_FALSE(imap->Noop(nullptr));
}

TEST_P(ClsImapDovecot, MailboxNamesBothWays) {
    auto imap = client();
    // Each name tests a different part of the encoding: a letter outside ASCII, the separator
    // between two such parts, and a space, quotes and a backslash that must be escaped inside a
    // command.
    const std::string umlaut = unique("Entw\xC3\xBCrfe");
    const std::string nested = unique("\xC3\x84rger") + sep + "\xC3\x96l";
    const std::string quoted = unique("say \"hi\" a\\b");
    XString a, b, ref, pat;
    for (const std::string &n : {umlaut, nested, quoted})
        EXPECT_TRUE(imap->CreateMailbox(xs(a, n), nullptr)) << n << lastError(*imap);

    // imaplib sees the modified UTF-7 forms the server stores.
    std::string listed = peer->py("bob", "print(m.list()[1])");
    // In modified UTF-7 a character outside ASCII is written as the base64 of its UTF-16 bytes
    // between "&" and "-". For U+00FC the bytes 00 FC give "APw", hence "&APw-". The separator is
    // not encoded: the nested name appears as two encoded parts with the plain separator between
    // them.
    EXPECT_NE(std::string::npos, listed.find("Entw&APw-rfe_MailboxNamesBothWays")) << listed;
    EXPECT_NE(std::string::npos, listed.find(unique("&AMQ-rger") + sep + "&ANY-l")) << listed;

    ClsMailboxes list;
    ASSERT_TRUE(imap->ListMailboxes(xs(ref, ""), xs(pat, "*"), list, nullptr)) << lastError(*imap);
    std::string got = names(list);
    for (const std::string &n : {umlaut, nested, quoted})
        EXPECT_NE(std::string::npos, got.find("[" + n + "]")) << got;
    XString s;
    imap->get_SeparatorChar(s);
    EXPECT_EQ(sep, s.getUtf8());

    // Created by imaplib, read back by the client.
    peer->py("bob", "m.create('Caf&AOk-_MailboxNamesBothWays')");
    ClsMailboxes two;
    // The pattern needs its letter encoded while the "*" after it still works as a wildcard. The
    // exact comparison also shows that no other mailbox matches.
    ASSERT_TRUE(imap->ListMailboxes(xs(ref, ""), xs(pat, "Caf\xC3\xA9*"), two, nullptr));
    EXPECT_EQ("[Caf\xC3\xA9_MailboxNamesBothWays]", names(two));

    // Subscribe, list subscribed, unsubscribe, rename, delete.
    EXPECT_TRUE(imap->Subscribe(xs(a, umlaut), nullptr));
    ClsMailboxes subs;
    ASSERT_TRUE(imap->ListSubscribed(xs(ref, ""), xs(pat, "*"), subs, nullptr));
    EXPECT_NE(std::string::npos, names(subs).find("[" + umlaut + "]")) << names(subs);
    // The mailbox with the quotes exists but was never subscribed, so its absence shows that the
    // list holds subscriptions and not simply all mailboxes.
    EXPECT_EQ(std::string::npos, names(subs).find(quoted));
    EXPECT_TRUE(imap->Unsubscribe(xs(a, umlaut), nullptr));
    const std::string renamed = unique("R\xC3\xA9nam\xC3\xA9");
    EXPECT_TRUE(imap->RenameMailbox(xs(a, quoted), xs(b, renamed), nullptr)) << lastError(*imap);
    EXPECT_NE(std::string::npos,
              peer->py("bob", "print(m.list()[1])").find("R&AOk-nam&AOk-_MailboxNamesBothWays"));
    EXPECT_TRUE(imap->SelectMailbox(xs(a, nested), nullptr)) << lastError(*imap);
    XString sel;
    imap->get_SelectedMailbox(sel);
    EXPECT_EQ(nested, sel.getUtf8());
    // The selection is given up before the deletions, so that none of them hits the mailbox that
    // is currently open.
    EXPECT_TRUE(imap->CloseMailbox(xs(a, nested), nullptr));
    for (const std::string &n : {umlaut, nested, renamed, std::string("Caf\xC3\xA9_MailboxNamesBothWays")})
        EXPECT_TRUE(imap->DeleteMailbox(xs(a, n), nullptr)) << n << lastError(*imap);
    // The mailbox was deleted in the loop above, so the server refuses this second attempt, and
    // the error text has to carry its answer under that tag.
    EXPECT_FALSE(imap->DeleteMailbox(xs(a, umlaut), nullptr));
    EXPECT_NE(std::string::npos, lastError(*imap).find("imapDeleteResponse"));
}

TEST_P(ClsImapDovecot, LineBreaksRefusedBeforeSending) {
    auto imap = client();
    XString before, after, a, b;
    // The last command is remembered here and compared after the loop; if it is unchanged, none of
    // the refused calls sent anything. A line break ends an IMAP command, so the rest of the first
    // text would otherwise reach the server as a command of its own. The second text covers a bare
    // line feed. The Noop at the end shows that client and server are still in step.
    imap->get_LastCommand(before);
    for (const char *bad : {"x\r\naaaa DELETE INBOX", "y\nz"}) {
        EXPECT_FALSE(imap->CreateMailbox(xs(a, bad), nullptr));
        EXPECT_FALSE(imap->SelectMailbox(xs(a, bad), nullptr));
        EXPECT_FALSE(imap->RenameMailbox(xs(a, "INBOX"), xs(b, bad), nullptr));
        EXPECT_FALSE(imap->AppendMime(xs(a, bad), xs(b, kMime), nullptr));
    }
    imap->get_LastCommand(after);
    EXPECT_STREQ(before.getUtf8(), after.getUtf8());
    EXPECT_TRUE(imap->Noop(nullptr));
}

TEST_P(ClsImapDovecot, SeparatorRetriesAndResponseCodes) {
    auto imap = client();
    const std::string parent = unique("Parent");
    XString a;
    ASSERT_TRUE(imap->CreateMailbox(xs(a, parent + sep + "Child"), nullptr));
    // The caller writes the other separator.
    const std::string other = sep == "/" ? "." : "/";
    XString s;
    // The client is told the real separator, so it knows which one to put in place of the other.
    // On the "/" server the name "<parent>.Child" is refused at first and then tried again as
    // "<parent>/Child".
    imap->put_SeparatorChar(xs(s, sep));
    EXPECT_TRUE(imap->SelectMailbox(xs(a, parent + other + "Child"), nullptr)) << lastError(*imap);
    std::string log = lastError(*imap);
    EXPECT_NE(std::string::npos, log.find(sep == "/" ? "Retry using / instead of . in the mailbox path..."
                                                     : "Retry using . instead of / in the mailbox path..."))
        << log;
    XString sel;
    imap->get_SelectedMailbox(sel);
    // After a successful retry the selected mailbox is reported in the caller's spelling, not in
    // the one the server accepted. Code that compares this property with the name it passed in
    // relies on that.
    EXPECT_EQ(parent + other + "Child", sel.getUtf8());
    imap->get_SeparatorChar(s);
    EXPECT_EQ(sep, s.getUtf8());

    // The STATUS answer comes over imaplib's own connection, so the client's UIDNEXT and
    // UIDVALIDITY are compared with numbers it did not supply itself.
    std::string status = peer->py(
        "bob", "print(m.status('" + parent + sep + "Child', '(UIDNEXT UIDVALIDITY)')[1][0].decode())");
    EXPECT_NE(std::string::npos, status.find("UIDNEXT " + std::to_string(imap->get_UidNext()))) << status;
    EXPECT_NE(std::string::npos, status.find("UIDVALIDITY " + std::to_string(imap->get_UidValidity())))
        << status;
    EXPECT_NE(0, imap->get_UidValidity());
    // A name without either separator is not retried.
    EXPECT_FALSE(imap->SelectMailbox(xs(a, "NoSuchBox"), nullptr));
    EXPECT_EQ(std::string::npos, lastError(*imap).find("Retry"));
    EXPECT_TRUE(imap->DeleteMailbox(xs(a, parent + sep + "Child"), nullptr));
}

TEST_P(ClsImapDovecot, AppendFormsDatesFlagsAndUids) {
    auto imap = client();
    const std::string box = unique("Appends");
    XString a, mime, date;
    ASSERT_TRUE(imap->CreateMailbox(xs(a, box), nullptr));
    ASSERT_TRUE(imap->AppendMime(xs(a, box), xs(mime, kMime), nullptr)) << lastError(*imap);
    int32_t uid1 = imap->get_AppendUid();
    EXPECT_GT(uid1, 0);
    // The first append ran with the default setting and is expected to be marked \Seen. From here
    // on the setting is off, so the second message must lack the flag; lines l1 and l2 below
    // compare the two.
    imap->put_AppendSeen(false);
    ASSERT_TRUE(imap->AppendMail(xs(a, box), xs(mime, kMime), nullptr));
    EXPECT_EQ(uid1 + 1, imap->get_AppendUid());
    // The first boolean is the seen flag, off here, and the other three turn on flagged, answered
    // and draft. Line l3 checks all four.
    ASSERT_TRUE(imap->AppendMimeWithFlags(xs(a, box), xs(mime, kMime), false, true, true, true, nullptr));
    ASSERT_TRUE(imap->AppendMimeWithDateStr(xs(a, box), xs(mime, kMime),
                                            xs(date, "Sat, 05 Mar 2011 07:08:09 +0000"), nullptr));
    // A date that cannot be parsed must fail without storing a message. If one were stored, it
    // would take the fifth place in the listing and the checks on l5 would fail.
    EXPECT_FALSE(imap->AppendMimeWithDateStr(xs(a, box), xs(mime, kMime), xs(date, "not a date"), nullptr));
    SysTime t;
    t.loadFromRfc822("Fri, 24 Dec 2021 18:30:00 +0000", *imap->getLog());
    ASSERT_TRUE(imap->AppendMimeWithDate(xs(a, box), xs(mime, kMime), t, nullptr));
    int32_t lastUid = imap->get_AppendUid();
    std::string st = peer->py("bob", "print(m.status('" + box + "', '(UIDVALIDITY)')[1][0].decode())");
    EXPECT_NE(std::string::npos, st.find("UIDVALIDITY " + std::to_string(imap->get_UidValidity()))) << st;

    // The mailbox now holds five messages in the order of the successful appends, and the fetch
    // prints one line for each, so l1 to l5 match AppendMime, AppendMail, the flags form, the date
    // text form and the SysTime form.
    std::string got =
        peer->py("bob", "m.select('" + box +
                            "')\n"
                            "for l in m.uid('FETCH', '1:*', '(FLAGS INTERNALDATE)')[1]: print(l.decode())");
    std::istringstream lines(got);
    std::string l1, l2, l3, l4, l5;
    std::getline(lines, l1);
    std::getline(lines, l2);
    std::getline(lines, l3);
    std::getline(lines, l4);
    std::getline(lines, l5);
    EXPECT_NE(std::string::npos, l1.find("\\Seen")) << l1;
    EXPECT_EQ(std::string::npos, l2.find("\\Seen")) << l2;
    for (const char *f : {"\\Flagged", "\\Answered", "\\Draft"})
        EXPECT_NE(std::string::npos, l3.find(f)) << l3;
    EXPECT_EQ(std::string::npos, l3.find("\\Seen")) << l3;
    // No date was passed for this message, so its stored date has to come from the Date header in
    // kMime.
    EXPECT_NE(std::string::npos, l3.find("01-Jan-2014 10:00:00 +0000")) << l3;
    EXPECT_NE(std::string::npos, l4.find("05-Mar-2011")) << l4;
    EXPECT_NE(std::string::npos, l5.find("24-Dec-2021")) << l5;
    EXPECT_NE(std::string::npos, l5.find("UID " + std::to_string(lastUid))) << l5;
    XString appended;
    imap->get_LastAppendedMime(appended);
    EXPECT_NE(std::string::npos, std::string(appended.getUtf8()).find("Hallo Welt"));
    EXPECT_TRUE(imap->DeleteMailbox(xs(a, box), nullptr));
}

namespace {

// Decodes with explicit lengths on both sides, so NUL bytes in the result survive; building the
// string from the pointer alone would end it at the first one.
std::string b64decode(const std::string &text) {
    DataBuffer db;
    ContentCoding cc;
    cc.decodeBase64(text.data(), (uint32_t)text.size(), db);
    return std::string((const char *)db.getData(), db.getSize());
}

// The text is copied by length and not as a C string, because one of the cases sets a body with a
// NUL byte in it.
void setBody(Email2 &t, const std::string &text, LogBase &log) {
    StringBuffer b;
    b.appendN(text.data(), (uint32_t)text.size());
    t.setBody(b, false, log);
}

// Pass nullptr as te to leave the transfer encoding as the new part has it. The data goes in with
// its size, so it may contain NUL bytes.
void attach(Email2 &t, const char *name, const std::string &data, const char *te, LogBase &log) {
    Email2 *part = Email2::createAttachmentPart(name, nullptr, data.data(), (uint32_t)data.size(), log);
    if (te) part->setTransferEncoding(te);
    StringBuffer ct;
    t.addAttachmentPart(part, ct, log);
}

}  // namespace

// AppendMail sends every byte of the e-mail's text, NUL bytes included (as
// a binary literal), and the server stores it whole: Python's imaplib fetches
// back the text as GetMime gave it, less the blanks around it, and Python's
// e-mail package reads each attachment as the bytes that were set.
TEST_P(ClsImapDovecot, AppendMailStoresEveryByteOfABuiltMessage) {
    // The length has to be given because the constructor would otherwise stop at the NUL: 6 bytes
    // of "before", the NUL and 5 bytes of "after" make 12.
    const std::string nul("before\0after", 12);
    // These are ISO-8859-1 bytes and not valid UTF-8, so a conversion of the attachment on its way
    // to the server would change them and show in the comparison.
    const std::string latin("caf\xE9 na\xEFve\r\n");
    struct Case {
        const char *what;
        testmail::Build build;
        // Each attachment as "name:bytes", ';' between; for a message of one
        // part, "body:" and its bytes.
        std::string parts;
    } cases[] = {
        {"a text outside the subject's charset",
         [](ClsEmail &e, Email2 &t, LogBase &log) {
             e.addHeaderField("Subject",
                              "Gr\xC3\xBC\xC3\x9F"
                              "e aus K\xC3\xB6ln",
                              log);
             // The letters of the subject all exist in ISO-8859-1, but the euro sign and the dash
             // of this body do not, so a charset chosen from the subject alone could not hold the
             // text.
             setBody(t,
                     "Preis: 100 \xE2\x82\xAC \xE2\x80\x93 Gr\xC3\xBC\xC3\x9F"
                     "e",
                     log);
         },
         "body:Preis: 100 \xE2\x82\xAC \xE2\x80\x93 Gr\xC3\xBC\xC3\x9F"
         "e\r\n"},
        {"an 8bit body beside a latin text file",
         [&](ClsEmail &e, Email2 &t, LogBase &log) {
             t.setCharsetName("iso-8859-1", log);
             setBody(t,
                     "Gr\xC3\xBC\xC3\x9F"
                     "e caf\xC3\xA9",
                     log);
             attach(t, "latin.txt", latin, nullptr, log);
             e.addHeaderField("Content-Transfer-Encoding", "8bit", log);
         },
         "latin.txt:" + latin},
        {"a text file with a NUL byte under binary",
         [&](ClsEmail &e, Email2 &t, LogBase &log) {
             e.addHeaderField("To", "Zo\xC3\xAB \xC3\x84rger <za@example.com>; b@example.com", log);
             setBody(t, "see the file", log);
             attach(t, "nul.txt", nul, "binary", log);
         },
         "nul.txt:" + nul},
        {"a body with a NUL byte under binary",
         [&](ClsEmail &e, Email2 &t, LogBase &log) {
             setBody(t, nul, log);
             e.addHeaderField("Content-Transfer-Encoding", "binary", log);
         },
         "body:" + nul + "\r\n"},
    };
    auto imap = client();
    const std::string box = unique("Built");
    XString boxName;
    ASSERT_TRUE(imap->CreateMailbox(xs(boxName, box), nullptr)) << lastError(*imap);
    std::vector<std::string> sent;
    for (const Case &c : cases) {
        const std::string mime = testmail::builtMime(c.build);
        XString m;
        // The message is set by length, since two of the cases contain a NUL byte that would cut
        // the text short if it went through xs().
        m.setFromUtf8N(mime.data(), (uint32_t)mime.size());
        ASSERT_TRUE(imap->AppendMail(xs(boxName, box), m, nullptr)) << c.what << "\n" << lastError(*imap);
        // The message less the blanks around it, and the line end that ends the literal.
        size_t first = mime.find_first_not_of(" \t\r\n"), last = mime.find_last_not_of(" \t\r\n");
        // With "\r\nAB\r\n" first is 2 and last is 3, so substr takes two characters and the
        // result is "AB" plus one CRLF. That is the form in which the server is expected to hold
        // the message.
        sent.push_back(mime.substr(first, last - first + 1) + "\r\n");
        XString appended;
        imap->get_LastAppendedMime(appended);
        // The property gives the trimmed message without the final CRLF, hence the difference of
        // 2. Sizes are compared because a text with a NUL byte cannot be compared through a C
        // string.
        EXPECT_EQ(appended.getUtf8Sb().getSize() + 2, sent.back().size()) << c.what;
    }
    // The server gives a message as it was stored, and each part in the
    // BINARY form, decoded; a message holding NUL bytes it gives with its
    // binary parts in base64 (a literal cannot carry a NUL), so that one is
    // checked by its parts.
    const std::string got = peer->py(
        "bob", "import base64, re, email\nfrom email import policy\nm.select('" + box +
                   "')\n"
                   "b64 = lambda b: base64.b64encode(b).decode()\n"
                   "for uid in m.uid('SEARCH', 'ALL')[1][0].split():\n"
                   "    item = m.uid('FETCH', uid, '(RFC822.SIZE BODY.PEEK[])')[1][0]\n"
                   "    size = re.search(rb'RFC822.SIZE (\\d+)', item[0]).group(1).decode()\n"
                   "    msg = email.message_from_bytes(item[1], policy=policy.default)\n"
                   "    parts = []\n"
                   "    if not msg.is_multipart():\n"
                   "        parts.append('body:' + b64(m.uid('FETCH', uid, '(BINARY.PEEK[1])')[1][0][1]))\n"
                   "    else:\n"
                   "        for i, p in enumerate(msg.get_payload(), 1):\n"
                   "            if p.get_content_disposition() == 'attachment':\n"
                   "                data = m.uid('FETCH', uid, '(BINARY.PEEK[%d])' % i)[1][0][1]\n"
                   "                parts.append(p.get_filename() + ':' + b64(data))\n"
                   "    print(size, b64(item[1]), ';'.join(parts))");
    // Each output line holds the size, the whole message in base64 and then the parts. Base64
    // contains no blanks, so the stream operator can split off the first two fields, and getline
    // takes the rest together with the one blank in front of it, which is then erased.
    std::istringstream lines(got);
    for (size_t i = 0; i < sizeof cases / sizeof *cases; ++i) {
        std::string size, stored, parts;
        ASSERT_TRUE(static_cast<bool>(lines >> size >> stored)) << cases[i].what << "\n" << got;
        std::getline(lines, parts);
        if (!parts.empty() && parts[0] == ' ') parts.erase(0, 1);
        // The whole text and its size are compared only for messages without a NUL byte; the
        // others are judged by their parts further down.
        if (sent[i].find('\0') == std::string::npos) {
            EXPECT_EQ(b64decode(stored), sent[i]) << cases[i].what;
            EXPECT_EQ(size, std::to_string(sent[i].size())) << cases[i].what;
        }
        std::string read;
        // Turns the list "a:QQ==;b:Qg==" into "a:A;b:B", the form used in the case table. Neither
        // ";" nor ":" occurs in base64, so the splitting is unambiguous. The last entry has no ";"
        // after it, so the end of the text stands in for one, and the step past it ends the loop.
        for (size_t at = 0; at < parts.size();) {
            size_t semi = parts.find(';', at);
            if (semi == std::string::npos) semi = parts.size();
            const std::string one = parts.substr(at, semi - at);
            const size_t colon = one.find(':');
            read += (read.empty() ? "" : ";") + one.substr(0, colon + 1) + b64decode(one.substr(colon + 1));
            at = semi + 1;
        }
        EXPECT_EQ(read, cases[i].parts) << cases[i].what;
    }
    EXPECT_TRUE(imap->DeleteMailbox(xs(boxName, box), nullptr));
}

// A login, a fetch or an append the server refuses shows the server's answer
// in LastErrorText, never the password.
TEST_P(ClsImapDovecot, RefusalsShowTheServersAnswer) {
    for (const char *method : {"LOGIN", "PLAIN", "CRAM-MD5"}) {
        ClsImap wrong;
        wrong.put_Port(peer->port());
        XString host, m, u, p;
        ASSERT_TRUE(wrong.Connect(xs(host, "127.0.0.1"), nullptr));
        wrong.put_AuthMethod(xs(m, method));
        EXPECT_FALSE(wrong.Login(xs(u, "bob"), xs(p, "wrong-pw"), nullptr));
        const std::string log = lastError(wrong);
        // The text in brackets and the sentence after it are the server's own words, so the match
        // depends on Dovecot's wording and not on a message of the client.
        EXPECT_NE(std::string::npos, log.find("NO [AUTHENTICATIONFAILED] Authentication failed.")) << log;
        EXPECT_EQ(std::string::npos, log.find("wrong-pw")) << method;
        wrong.Disconnect(nullptr);
    }
    auto imap = client();
    const std::string box = unique("Refusals");
    XString a, mime, got;
    // The mailbox has not been created yet, so the server refuses the append and hints with
    // TRYCREATE that creating it would help. The same append succeeds once the mailbox exists.
    EXPECT_FALSE(imap->AppendMime(xs(a, box), xs(mime, kMime), nullptr));
    EXPECT_NE(std::string::npos, lastError(*imap).find("NO [TRYCREATE] Mailbox doesn't exist"))
        << lastError(*imap);
    ASSERT_TRUE(imap->CreateMailbox(xs(a, box), nullptr));
    ASSERT_TRUE(imap->AppendMime(xs(a, box), xs(mime, kMime), nullptr));
    ASSERT_TRUE(imap->SelectMailbox(xs(a, box), nullptr));
    // Sequence number 5 of a mailbox of one message.
    EXPECT_FALSE(imap->FetchSingleAsMime(5, false, got, nullptr));
    std::string response = lastResponse(*imap);
    EXPECT_NE(std::string::npos, response.find(" BAD ")) << response;
    // The error text must contain the complete last response, not just a summary of it, directly
    // after its tag.
    EXPECT_NE(std::string::npos, lastError(*imap).find("imapFetchResponse: " + response)) << lastError(*imap);
    XString none;
    // An empty name is enough to close the mailbox that is selected at the moment.
    EXPECT_TRUE(imap->CloseMailbox(none, nullptr));
    EXPECT_TRUE(imap->DeleteMailbox(xs(a, box), nullptr));
}

// A date text names an instant: it is sent in the local zone with the same
// instant, whatever zone the text was written in.
TEST_P(ClsImapDovecot, AppendDateTextKeepsTheInstant) {
    // The value is copied at once, because the pointer from getenv may no longer be valid after
    // the environment has been changed.
    const char *old = std::getenv("TZ");
    std::string saved = old ? old : "";
    // The sign in a POSIX zone text is reversed: "EET-2" lies two hours east of UTC, without
    // summer time. 07:08:09 +0000 therefore has to be sent as 09:08:09 +0200. tzset makes the C
    // library take up the new value.
    testsupport::setEnv("TZ", "EET-2");
    tzset();
    auto imap = client();
    const std::string box = unique("Dated");
    XString a, mime, date;
    ASSERT_TRUE(imap->CreateMailbox(xs(a, box), nullptr));
    EXPECT_TRUE(imap->AppendMimeWithDateStr(xs(a, box), xs(mime, kMime),
                                            xs(date, "Sat, 05 Mar 2011 07:08:09 +0000"), nullptr));
    // The instant as the server holds it, whatever zone it shows it in.
    std::string got =
        peer->py("bob", "import datetime, re\nm.select('" + box +
                            "')\nd = re.search(r'\"(.*)\"', m.fetch('1', '(INTERNALDATE)')[1][0].decode())"
                            ".group(1)\nprint(int(datetime.datetime.strptime(d, '%d-%b-%Y %H:%M:%S "
                            "%z').timestamp()))");
    // 1299308889 is 5 March 2011, 07:08:09 UTC, in seconds since 1970. Comparing seconds makes the
    // check independent of the zone in which the server prints the date.
    EXPECT_EQ("1299308889", got);
    XString cmd;
    imap->get_LastCommand(cmd);
    EXPECT_NE(std::string::npos, std::string(cmd.getUtf8()).find("\"05-Mar-2011 09:08:09 +0200\""))
        << cmd.getUtf8();
    EXPECT_TRUE(imap->DeleteMailbox(xs(a, box), nullptr));
    // A variable that was not set is removed again rather than set to an empty text, since the two
    // can mean different zones.
    if (old)
        testsupport::setEnv("TZ", saved.c_str());
    else
        testsupport::unsetEnv("TZ");
    tzset();
}

TEST_P(ClsImapDovecot, SearchFlagsCopyExpungeAndNewMail) {
    auto imap = client();
    const std::string box = unique("Work"), target = unique("Target");
    XString a, b, mime, c;
    ASSERT_TRUE(imap->CreateMailbox(xs(a, box), nullptr));
    ASSERT_TRUE(imap->CreateMailbox(xs(b, target), nullptr));
    // Messages 1 to 3 have the subject with the umlauts and message 4 a plain one. The counts and
    // ranges in the searches below follow from this order.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(imap->AppendMime(xs(a, box), xs(mime, kMime), nullptr));
    peer->py("bob", "m.append('" + box + "', None, None, b'Subject: plain\\r\\n\\r\\nx\\r\\n')");
    ASSERT_TRUE(imap->SelectMailbox(xs(a, box), nullptr));
    EXPECT_EQ(4, imap->get_NumMessages());

    std::unique_ptr<ClsMessageSet> all(imap->Search(xs(c, "ALL"), false, nullptr));
    EXPECT_EQ("1:4", compact(all.get()));
    EXPECT_FALSE(all->get_HasUids());
    std::unique_ptr<ClsMessageSet> uids(imap->GetAllUids(nullptr));
    std::string pyUids =
        peer->py("bob", "m.select('" + box + "')\nprint(m.uid('SEARCH', 'ALL')[1][0].decode())");
    ASSERT_TRUE(uids);
    XString plain;
    // The set prints its UIDs with commas and imaplib with blanks, so the commas are replaced
    // before the comparison.
    uids->ToString(plain);
    std::string ours = plain.getUtf8();
    for (char &ch : ours)
        if (ch == ',') ch = ' ';
    EXPECT_EQ(pyUids, ours);
    // A UTF-8 term matches the three messages with the non-ASCII subject.
    std::unique_ptr<ClsMessageSet> utf8(imap->Search(xs(c, "SUBJECT \"K\xC3\xB6ln\""), true, nullptr));
    ASSERT_TRUE(utf8) << lastError(*imap);
    EXPECT_EQ(3, utf8->get_Count());
    EXPECT_TRUE(utf8->get_HasUids());
    XString cs;
    // This search leaves the choice of charset to the client and asks for sequence numbers, so the
    // same three messages now appear as "1:3" instead of as UIDs.
    imap->put_SearchCharset(xs(cs, "AUTO"));
    std::unique_ptr<ClsMessageSet> latin(imap->Search(xs(c,
                                                         "SUBJECT Gr\xC3\xBC\xC3\x9F"
                                                         "e"),
                                                      false, nullptr));
    ASSERT_TRUE(latin) << lastError(*imap);
    EXPECT_EQ("1:3", compact(latin.get()));
    // A search the server rejects gives a null pointer, which differs from a valid set with no
    // members. Callers have to test for null before using the result.
    EXPECT_EQ(nullptr, imap->Search(xs(c, "NOSUCHKEY 1"), false, nullptr));

    // Flags, checked by imaplib.
    XString f;
    // Flag names are accepted with or without the backslash and with blanks around them; the call
    // further down that clears this flag uses plain "Flagged". The number after the names sets the
    // flags when 1 and clears them when 0.
    EXPECT_TRUE(imap->SetFlag(1, false, xs(f, " \\Flagged "), 1, nullptr)) << lastError(*imap);
    EXPECT_TRUE(imap->StoreFlags(2, false, xs(f, "\\Answered $Later"), 1, nullptr)) << lastError(*imap);
    // Sequence numbers start at 1, so 0 is refused with a message of the client's own.
    EXPECT_FALSE(imap->SetFlag(0, false, xs(f, "Seen"), 1, nullptr));
    EXPECT_NE(std::string::npos, lastError(*imap).find("Invalid sequence number."));
    std::string flags = peer->py("bob", "m.select('" + box + "')\nprint(m.fetch('1:2', '(FLAGS)')[1])");
    // Python prints a list of bytes objects in its repr form, which doubles each backslash. The
    // four in this literal stand for the two in that output, and so for one in the server's
    // answer.
    EXPECT_NE(std::string::npos, flags.find("1 (FLAGS (\\\\Flagged")) << flags;
    EXPECT_NE(std::string::npos, flags.find("$Later")) << flags;
    EXPECT_TRUE(imap->SetFlag(1, false, xs(f, "Flagged"), 0, nullptr));
    EXPECT_EQ(std::string::npos,
              peer->py("bob", "m.select('" + box + "')\nprint(m.fetch('1', '(FLAGS)')[1])").find("Flagged"));

    // Copies.
    EXPECT_TRUE(imap->Copy(1, false, xs(b, target), nullptr));
    EXPECT_TRUE(imap->CopyMultiple(xs(a, "2:3"), false, xs(b, target), nullptr));
    // The arguments are the first number and a count, so this copies messages 3 and 4. With one
    // from Copy and two from CopyMultiple the target ends up with 5; the empty sequence and the
    // missing target add nothing.
    EXPECT_TRUE(imap->CopySequence(3, 2, xs(b, target), nullptr));
    // Nothing to copy is done at once: a success that sends nothing.
    EXPECT_TRUE(imap->CopySequence(1, 0, xs(b, target), nullptr));
    EXPECT_FALSE(imap->Copy(1, false, xs(b, "NoSuchTarget"), nullptr));
    EXPECT_EQ("5", peer->py("bob", "print(m.select('" + target + "')[1][0].decode())"));

    // New mail: \Deleted messages survive the check; the new UID is found.
    EXPECT_TRUE(imap->SetFlag(4, false, xs(f, "Deleted"), 1, nullptr));
    std::unique_ptr<ClsMessageSet> none(imap->CheckForNewEmail(nullptr));
    ASSERT_TRUE(none);
    EXPECT_EQ(0, none->get_Count());
    EXPECT_NE(std::string::npos, lastError(*imap).find("No new messages."));
    peer->py("bob", "m.append('" + box + "', None, None, b'Subject: new\\r\\n\\r\\nnew\\r\\n')");
    std::unique_ptr<ClsMessageSet> fresh(imap->CheckForNewEmail(nullptr));
    ASSERT_TRUE(fresh) << lastError(*imap);
    EXPECT_EQ(1, fresh->get_Count());
    EXPECT_TRUE(fresh->get_HasUids());
    EXPECT_EQ("5", peer->py("bob", "print(m.select('" + box + "')[1][0].decode())"));
    EXPECT_EQ(5, imap->get_NumMessages());

    EXPECT_TRUE(imap->Noop(nullptr));
    XString resp;
    EXPECT_TRUE(imap->SendRawCommand(xs(c, "CAPABILITY"), resp, nullptr));
    EXPECT_NE(std::string::npos, std::string(resp.getUtf8()).find("IMAP4rev1"));
    DataBuffer raw, rawResp;
    // Four bytes, the command without a terminating NUL and without a line end.
    raw.append("NOOP", 4);
    EXPECT_TRUE(imap->SendRawCommandC(raw, rawResp, nullptr));
    // Now the marked message goes: of the five, the three with umlauts and the new one remain.
    EXPECT_TRUE(imap->Expunge(nullptr));
    EXPECT_EQ("4", peer->py("bob", "print(m.select('" + box + "')[1][0].decode())"));
    EXPECT_TRUE(imap->ExpungeAndClose(nullptr));
    XString sel;
    imap->get_SelectedMailbox(sel);
    EXPECT_STREQ("", sel.getUtf8());
    // No mailbox is selected any more, so Expunge has nothing to work on and must fail rather than
    // act on the one just closed.
    EXPECT_FALSE(imap->Expunge(nullptr));
    EXPECT_TRUE(imap->DeleteMailbox(xs(a, box), nullptr));
    EXPECT_TRUE(imap->DeleteMailbox(xs(b, target), nullptr));
}

// Mail that another client appends and expunges between two checks is no
// new mail, though the server answers the search for it with the last old
// message (a range n:* always names it); of two that arrive, one expunged,
// the other is the new mail.
TEST_P(ClsImapDovecot, MailExpungedBetweenChecksIsNoNewMail) {
    auto imap = client();
    const std::string box = unique("Arrivals");
    XString a, mime;
    ASSERT_TRUE(imap->CreateMailbox(xs(a, box), nullptr)) << lastError(*imap);
    ASSERT_TRUE(imap->AppendMime(xs(a, box), xs(mime, kMime), nullptr));
    ASSERT_TRUE(imap->SelectMailbox(xs(a, box), nullptr));
    std::unique_ptr<ClsMessageSet> first(imap->CheckForNewEmail(nullptr));
    ASSERT_TRUE(first) << lastError(*imap);
    // Mail that was already there when the mailbox was selected does not count as new.
    EXPECT_EQ(0, first->get_Count());
    // The other client: append `n` messages, expunge the first of them, and
    // print the UIDs left, the last one last.
    auto arriveAndExpunge = [&](int n) {
        // After n appends uids[-n] is the first of the new ones. With old UID 1 and two arrivals 3
        // and 4, uids[-2] is 3; it is expunged and the script prints "1 4". With n = 1 the single
        // arrival goes and only the old UID is left.
        std::string code = "m.select('" + box + "')\n";
        for (int i = 0; i < n; ++i)
            code += "m.append('" + box + "', None, None, b'Subject: passing\\r\\n\\r\\nx\\r\\n')\n";
        code +=
            "uids = m.uid('SEARCH', 'ALL')[1][0].split()\n"
            "m.uid('STORE', uids[-" +
            std::to_string(n) +
            "], '+FLAGS', '(\\\\Deleted)')\n"
            "m.expunge()\n"
            "print(m.uid('SEARCH', 'ALL')[1][0].decode())";
        return peer->py("bob", code);
    };
    const std::string left = arriveAndExpunge(1);
    ASSERT_EQ(std::string::npos, left.find(' ')) << left;  // the old message only
    const int uidNext = imap->get_UidNext();
    std::unique_ptr<ClsMessageSet> none(imap->CheckForNewEmail(nullptr));
    ASSERT_TRUE(none) << lastError(*imap);
    EXPECT_EQ(0, none->get_Count()) << compact(none.get());
    // The value has to move on although nothing new was reported, because the expunged message
    // used up a UID.
    EXPECT_GT(imap->get_UidNext(), uidNext);
    // The server's answer named the old message.
    EXPECT_NE(std::string::npos, lastResponse(*imap).find("* SEARCH " + left + "\r\n"))
        << lastResponse(*imap);

    const std::string two = arriveAndExpunge(2);
    std::unique_ptr<ClsMessageSet> fresh(imap->CheckForNewEmail(nullptr));
    ASSERT_TRUE(fresh) << lastError(*imap);
    // The text after the last blank is the highest UID left. For "1 4" this is "4", and the set
    // must hold just that one message. Without any blank rfind gives npos, and npos + 1 wraps to
    // 0, so the whole text would be taken.
    EXPECT_EQ(two.substr(two.rfind(' ') + 1), compact(fresh.get())) << two;
    EXPECT_TRUE(fresh->get_HasUids());
    EXPECT_TRUE(imap->DeleteMailbox(xs(a, box), nullptr));
}

TEST_P(ClsImapDovecot, ExamineIsReadOnlyAndCloseLeavesTheSelection) {
    auto imap = client("alice");
    XString mb, f;
    ASSERT_TRUE(imap->ExamineMailbox(xs(mb, "INBOX"), nullptr));
    std::string count = peer->py("alice", "print(m.select('INBOX', readonly=True)[1][0].decode())");
    EXPECT_EQ(count, std::to_string(imap->get_NumMessages()));
    // A flag change in a read-only selection leaves the message as it was.
    const std::string flags = "print(m.select('INBOX', readonly=True) and m.fetch('1', '(FLAGS)')[1])";
    std::string before = peer->py("alice", flags);
    // The return value is left unchecked on purpose of the comparison that follows: what counts is
    // that the flags on the server are the same before and after.
    imap->SetFlag(1, false, xs(f, "Junk"), 1, nullptr);
    EXPECT_EQ(before, peer->py("alice", flags));
    EXPECT_EQ(std::string::npos, before.find("Junk"));
    EXPECT_TRUE(imap->CloseMailbox(xs(mb, "INBOX"), nullptr));
    XString sel;
    imap->get_SelectedMailbox(sel);
    EXPECT_STREQ("", sel.getUtf8());
    // Closing also resets the numbers that belonged to the mailbox, so a stale UIDNEXT cannot be
    // mistaken for that of the next selection.
    EXPECT_EQ(0, imap->get_UidNext());
    EXPECT_FALSE(imap->CloseMailbox(xs(mb, "INBOX"), nullptr));
    EXPECT_NE(std::string::npos, lastError(*imap).find("Not in the selected state"));
}

INSTANTIATE_TEST_SUITE_P(Separators, ClsImapDovecot, ::testing::Values("/", "."),
                         [](const ::testing::TestParamInfo<const char *> &i) {
                             // googletest allows only letters, digits and underscores in these
                             // names, so the separators themselves cannot be used. The word also
                             // ends up in the mailbox names through unique().
                             return std::string(i.param[0] == '/' ? "Slash" : "Dot");
                         });
