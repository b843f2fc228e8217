// The client object against a real Mailutils imap4d: logins whose answers end
// in a bare LF, mailbox names sent as literals, LIST references in modified
// UTF-7, APPEND dates in a UTC zone, fetches of UIDs that do not exist, the
// attachment names of both fetch modes, and the server's own refusals in
// LastErrorText. Python's e-mail parser is the independent reader.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>

#include "core/XString.h"
#include "imap/ClsImap.h"
#include "imap/ClsMailboxes.h"
#include "imap/ClsMessageSet.h"
#include "imap/ClsStringArray.h"
#include "mime/ClsEmail.h"
#include "mime/ClsEmailBundle.h"
#include "runtime/SysTime.h"
#include "tests/imap/ClientTestText.h"
#include "tests/imap/ImapTestLog.h"
#include "tests/imap/MailutilsPeer.h"
#include "tests/support/Oracle.h"

namespace {

const char kUser[] = "alice@example.test";
const char kMime[] = "Subject: appended\r\nFrom: a@example.test\r\n\r\nAppended body.\r\n";

using imaptest::xs;

std::string mimeOf(ClsEmail *e) {
    XString x;
    if (e) e->GetMime(x);
    delete e;
    return x.getUtf8();
}

// Python's reading of the attachment names of a message: its attachment
// parts for a whole message, the "vlx-imap-attach-nm-*" fields for one whose
// attachments stayed on the server.
std::string pythonNames(const std::string &mime) {
    testsupport::OracleResult r = testsupport::runPython(
        "import sys, email, email.policy\n"
        "m = email.message_from_bytes(sys.stdin.buffer.read(), policy=email.policy.default)\n"
        "for k, v in m.items():\n"
        "    if k.lower().startswith('vlx-imap-attach-nm-'): print(v)\n"
        "for p in m.walk():\n"
        "    if not p.is_multipart() and p.get_content_disposition() == 'attachment': "
        "print(p.get_filename())\n",
        testsupport::toBytes(mime));
    return testsupport::toString(r.out);
}

class Mailutils : public ::testing::Test {
protected:
    void SetUp() override {
        MailutilsPeer &peer = MailutilsPeer::get();
        if (!peer.ok()) GTEST_SKIP() << peer.why();
        imap.put_Port(peer.port());
        imap.put_ReadTimeout(10);
    }
    bool connect() {
        XString host;
        return imap.Connect(xs(host, "127.0.0.1"), nullptr);
    }
    bool login(const char *method, const char *password) {
        XString m, user, pw;
        imap.put_AuthMethod(xs(m, method));
        return imap.Login(xs(user, kUser), xs(pw, password), nullptr);
    }
    void openInbox() {
        XString box;
        ASSERT_TRUE(connect());
        ASSERT_TRUE(login("LOGIN", "secret1")) << lastError();
        ASSERT_TRUE(imap.SelectMailbox(xs(box, "INBOX"), nullptr)) << lastError();
    }
    std::string lastError() {
        XString t;
        imap.get_LastErrorText(t);
        return t.getUtf8();
    }
    // The text of the tagged line of the last answer (after tag and status).
    std::string lastTaggedText() {
        XString r;
        imap.get_LastResponse(r);
        std::string s = r.getUtf8();
        while (!s.empty() && (s.back() == '\r' || s.back() == '\n')) s.pop_back();
        size_t nl = s.rfind('\n');
        std::string line = nl == std::string::npos ? s : s.substr(nl + 1);
        size_t sp = line.find(' ');
        return sp == std::string::npos ? line : line.substr(sp + 1);
    }
    ClsImap imap;
};

}  // namespace

// The answer to AUTHENTICATE ends in a bare LF: every method logs in at once;
// a wrong password fails with the server's own answer in LastErrorText.
TEST_F(Mailutils, LoginByEveryMethod) {
    for (const char *method : {"LOGIN", "PLAIN", "CRAM-MD5"}) {
        ASSERT_TRUE(connect()) << method;
        EXPECT_TRUE(login(method, "secret1")) << method << "\n" << lastError();
        EXPECT_TRUE(imap.Noop(nullptr)) << method << "\n" << lastError();
        imap.Disconnect(nullptr);

        ASSERT_TRUE(connect()) << method;
        EXPECT_FALSE(login(method, "wrong-pw")) << method;
        const std::string why = lastTaggedText();
        EXPECT_NE(std::string::npos, why.find("NO")) << method << ": " << why << "\n" << lastError();
        EXPECT_NE(std::string::npos, lastError().find(why)) << method << "\n" << lastError();
        EXPECT_EQ(std::string::npos, lastError().find("wrong-pw")) << method;
        imap.Disconnect(nullptr);
    }
}

TEST_F(Mailutils, LiteralNamesAndEncodedReferences) {
    ASSERT_TRUE(connect());
    ASSERT_TRUE(login("LOGIN", "secret1")) << lastError();
    XString ref, pat, box;
    ClsMailboxes all;
    ASSERT_TRUE(imap.ListMailboxes(xs(ref, ""), xs(pat, "*"), all, nullptr)) << lastError();
    bool found = false;
    for (int i = 0; i < all.get_Count(); ++i) {
        XString name;
        all.GetName(i, name);
        found = found || std::string(name.getUtf8()) == "Quote \"q\" back\\slash";
    }
    EXPECT_TRUE(found) << lastError();

    const char *parent =
        "Donn\xC3\xA9"
        "es";
    const std::string child = std::string(parent) + "/Sub";
    ASSERT_TRUE(imap.CreateMailbox(xs(box, child.c_str()), nullptr)) << lastError();
    ClsMailboxes under;
    ASSERT_TRUE(
        imap.ListMailboxes(xs(ref, (std::string(parent) + "/").c_str()), xs(pat, "%"), under, nullptr))
        << lastError();
    ASSERT_EQ(1, under.get_Count()) << lastError();
    XString name;
    under.GetName(0, name);
    EXPECT_EQ(child, name.getUtf8());
    EXPECT_TRUE(imap.DeleteMailbox(xs(box, child.c_str()), nullptr)) << lastError();
    imap.DeleteMailbox(xs(box, parent), nullptr);
}

// In a UTC zone the APPEND date goes out with "+0000", which the server takes.
TEST_F(Mailutils, AppendDatesInUtcAndRefusedAppend) {
    const char *old = std::getenv("TZ");
    std::string saved = old ? old : "";
    testsupport::setEnv("TZ", "UTC");
    tzset();
    ASSERT_TRUE(connect());
    ASSERT_TRUE(login("LOGIN", "secret1")) << lastError();
    XString box, mime, date;
    ASSERT_TRUE(imap.CreateMailbox(xs(box, "Dated"), nullptr)) << lastError();
    SysTime t;
    TestLog log;
    ASSERT_TRUE(t.loadFromRfc822("Tue, 08 Dec 2026 10:00:00 +0000", log));
    EXPECT_TRUE(imap.AppendMimeWithDate(xs(box, "Dated"), xs(mime, kMime), t, nullptr)) << lastError();
    EXPECT_TRUE(imap.AppendMimeWithDateStr(xs(box, "Dated"), xs(mime, kMime),
                                           xs(date, "Tue, 08 Dec 2026 10:00:00 GMT"), nullptr))
        << lastError();
    XString cmd;
    imap.get_LastCommand(cmd);
    EXPECT_NE(std::string::npos, std::string(cmd.getUtf8()).find("\"08-Dec-2026 10:00:00 +0000\""))
        << cmd.getUtf8();
    ASSERT_TRUE(imap.SelectMailbox(xs(box, "Dated"), nullptr)) << lastError();
    EXPECT_EQ(2, static_cast<int>(imap.get_NumMessages()));
    XString none;
    EXPECT_TRUE(imap.CloseMailbox(none, nullptr));
    EXPECT_TRUE(imap.DeleteMailbox(xs(box, "Dated"), nullptr)) << lastError();
    if (old)
        testsupport::setEnv("TZ", saved.c_str());
    else
        testsupport::unsetEnv("TZ");
    tzset();

    // The server refuses an APPEND to a mailbox that does not exist.
    EXPECT_FALSE(imap.AppendMime(xs(box, "Nope"), xs(mime, kMime), nullptr));
    const std::string why = lastTaggedText();
    EXPECT_NE(std::string::npos, why.find("NO")) << why;
    EXPECT_NE(std::string::npos, lastError().find(why)) << lastError();
}

// The server answers a fetch of a UID (or number) that does not exist with
// another message: that is no answer, and the bulk forms count only the UIDs
// that exist.
TEST_F(Mailutils, FetchesOfMissingMessages) {
    openInbox();
    XString got;
    EXPECT_FALSE(imap.FetchSingleAsMime(999999, true, got, nullptr));
    EXPECT_FALSE(imap.FetchSingleAsMime(99, false, got, nullptr));
    EXPECT_EQ(nullptr, imap.FetchSingle(999999, true, nullptr));
    ASSERT_TRUE(imap.FetchSingleAsMime(1, true, got, nullptr)) << lastError();
    EXPECT_NE(std::string::npos, std::string(got.getAnsi()).find("Subject: Plain hello"));

    ClsMessageSet set;
    set.put_HasUids(true);
    for (int id : {1, 2, 999999}) set.InsertId(id);
    for (bool download : {true, false}) {
        imap.put_AutoDownloadAttachments(download);
        std::unique_ptr<ClsEmailBundle> b(imap.FetchBundle(set, nullptr));
        ASSERT_TRUE(b) << download;
        EXPECT_EQ(2, b->get_MessageCount()) << download;
        std::unique_ptr<ClsStringArray> m(imap.FetchBundleAsMime(set, nullptr));
        ASSERT_TRUE(m) << download;
        EXPECT_EQ(2, m->get_Count()) << download;
    }
    std::unique_ptr<ClsEmailBundle> h(imap.FetchHeaders(set, nullptr));
    ASSERT_TRUE(h);
    EXPECT_EQ(2, h->get_MessageCount());
    EXPECT_TRUE(imap.Noop(nullptr)) << lastError();
}

// The RFC 2231 name of an attachment comes out the same whether the message
// is fetched whole or its attachments stay on the server.
TEST_F(Mailutils, AttachmentNameInBothModes) {
    openInbox();
    const std::string want =
        "\xC3\x9C"
        "bersicht \xE2\x82\xAC.bin\n";
    EXPECT_EQ(want, pythonNames(mimeOf(imap.FetchSingle(5, true, nullptr)))) << lastError();
    imap.put_AutoDownloadAttachments(false);
    EXPECT_EQ(want, pythonNames(mimeOf(imap.FetchSingle(5, true, nullptr)))) << lastError();
}
