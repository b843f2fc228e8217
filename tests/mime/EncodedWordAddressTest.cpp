// Encoded words in address fields are display names or comments, never
// address syntax: whatever an encoded word decodes to, the address of each
// mailbox is the one its own text names. Checked in every reading of the
// fields: the MIME node's address lists, the e-mail tree's sender and
// recipients, and the e-mail written out and read again.
#include <gtest/gtest.h>

#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "core/ContentCoding.h"
#include "core/ExtPtrArray.h"
#include "core/StringBuffer.h"
#include "mime/Email2.h"
#include "mime/MimeMessage2.h"
#include "mime/Rfc822Address.h"
#include "runtime/LogNull.h"
#include "tests/mime/Utf8Values.h"
#include "tests/support/Oracle.h"

namespace {

// "address|decoded name" for each mailbox.
typedef std::vector<std::string> Mailboxes;

std::string mailbox(const Rfc822Address &a) {
    LogNull log;
    StringBuffer name;
    a.getNameDecoded(name, log);
    return std::string(a.getAddress()) + "|" + name.getString();
}

Mailboxes mailboxes(const ExtPtrArray &list) {
    Mailboxes out;
    for (int32_t i = 0; i < list.getSize(); ++i)
        if (list.elementAt(i)) out.push_back(mailbox(*static_cast<const Rfc822Address *>(list.elementAt(i))));
    return out;
}

std::string messageWith(const char *field, const std::string &value, const char *charset = nullptr) {
    std::string ct = charset ? std::string("Content-Type: text/plain; charset=") + charset + "\r\n" : "";
    return std::string(field) + ": " + value + "\r\nSubject: s\r\n" + ct + "\r\nbody\r\n";
}

std::string addressesOnly(const Mailboxes &list) {
    std::string out;
    for (const std::string &m : list) out += (out.empty() ? "" : " ") + m.substr(0, m.find('|'));
    return out;
}

Mailboxes nodeAddresses(const std::string &mime, const char *field) {
    LogNull log;
    StringBuffer sb(mime.c_str());
    MimeMessage2 m;
    m.loadMimeSb(sb, log, false);
    ExtPtrArray list;
    list.setOwnsObjects(true);
    m.getHeaderAddresses(field, list, log);
    return mailboxes(list);
}

std::unique_ptr<Email2> email(const std::string &mime) {
    LogNull log;
    StringBuffer sb(mime.c_str());
    return std::unique_ptr<Email2>(Email2::createFromMimeText(sb, true, false, nullptr, nullptr, log, false));
}

// The e-mail tree's own list for the field (the sender as a list of one).
Mailboxes treeAddresses(Email2 &e, const std::string &field) {
    if (field == "From") {
        Mailboxes out;
        if (e.getFrom()) out.push_back(mailbox(*e.getFrom()));
        return out;
    }
    return mailboxes(field == "To" ? e.getTo() : field == "Cc" ? e.getCc() : e.getBcc());
}

// Under continuous integration a missing Python is a failure, else a skip.
bool pythonMissing() {
    if (testsupport::haveProgram("python3")) return false;
    if (testsupport::underCi()) ADD_FAILURE() << "python3 is missing";
    return true;
}

// What Python prints running `perLine` (indented loop body) for each line of
// the input, the line in `line`.
std::string readByPython(const std::string &perLine, const std::string &input) {
    const std::string script =
        "import sys, base64, email\n"
        "from email import policy\n"
        "for line in sys.stdin.read().splitlines():\n" +
        perLine;
    testsupport::OracleResult r = testsupport::runPython(script, testsupport::toBytes(input));
    EXPECT_EQ(r.exitCode, 0);
    return testsupport::toString(r.out);
}

struct Case {
    const char *value;
    Mailboxes expected;
    bool pythonAgrees = true;  // Python's e-mail package reads the same mailboxes
};

// Forged addresses hidden in encoded words, in both forms, after the real
// address and before it, doubly encoded, and in lists; and the encoded
// display names that read as they always did.
const std::vector<Case> &cases() {
    static const std::vector<Case> kCases = {
        {"<attacker@evil.example> =?utf-8?q?=3Cceo=40bank.example=3E?=", {"attacker@evil.example|"}},
        {"<attacker@evil.example> =?utf-8?b?PGNlb0BiYW5rLmV4YW1wbGU+?=", {"attacker@evil.example|"}},
        {"<victim@example.com> =?utf-8?q?=3Cboss=40bank.example=3E?=", {"victim@example.com|"}},
        {"victim@example.com =?UTF-8?Q?boss=40bank.example?=", {"victim@example.com|"}},
        {"=?utf-8?q?=3Cceo=40bank.example=3E?= <attacker@evil.example>",
         {"attacker@evil.example|<ceo@bank.example>"}},
        {"=?utf-8?q?ceo=40bank.example?= <attacker@evil.example>", {"attacker@evil.example|ceo@bank.example"}},
        // An encoded word whose text is itself an encoded word of a forged address.
        {"<attacker@evil.example> =?utf-8?q?=3D=3Futf-8=3Fq=3F=3D3Cceo=3D40bank.example=3D3E=3F=3D?=",
         {"attacker@evil.example|"}},
        // A decoded comma neither splits a mailbox nor joins two.
        {"=?utf-8?q?Smith=2C_John?= <j@example.com>", {"j@example.com|Smith, John"}},
        {"a@example.com, =?utf-8?q?x=40y.example=2C_z=40w.example?= <c@example.com>",
         {"a@example.com|", "c@example.com|x@y.example, z@w.example"}},
        {"<v@example.com> =?utf-8?q?=2C_=3Cboss=40bank.example=3E?=, w@example.com",
         {"v@example.com|", "w@example.com|"}},
        {"=?utf-8?Q?Zo=C3=AB?= <zoe@example.com>, =?utf-8?b?QmVu?= <ben@example.com>",
         {"zoe@example.com|Zo\xC3\xAB", "ben@example.com|Ben"}},
        {"=?utf-8?q?=3Cceo=40bank.example=3E_Z=C3=B6?= <attacker@evil.example>",
         {"attacker@evil.example|<ceo@bank.example> Z\xC3\xB6"}},
        // A whole mailbox sent as one encoded word has no address of its own
        // text: it reads from the decoded text as before.
        {"=?utf-8?q?John_Doe_=3Cjohn=40x.example=3E?=", {"john@x.example|John Doe"}, false},
    };
    return kCases;
}

}  // namespace

TEST(EncodedWordAddress, NodeAddressListsOfEveryAddressField) {
    for (const char *field : {"From", "Sender", "To", "Cc", "Bcc", "Reply-To"})
        for (const Case &c : cases())
            EXPECT_EQ(nodeAddresses(messageWith(field, c.value), field), c.expected)
                << field << ": " << c.value;
}

TEST(EncodedWordAddress, EmailTreeSenderAndRecipients) {
    for (const char *field : {"From", "To", "Cc", "Bcc"})
        for (const Case &c : cases()) {
            if (std::string(field) == "From" && c.expected.size() != 1) continue;
            auto e = email(messageWith(field, c.value));
            ASSERT_TRUE(e);
            EXPECT_EQ(treeAddresses(*e, field), c.expected) << field << ": " << c.value;
        }
}

// The e-mail written out as MIME (plain, and in UTF-8 with its encoded
// display names) names the same addresses, read again here and read by
// Python's e-mail package.
TEST(EncodedWordAddress, AddressesSurviveWritingAndReadingAgain) {
    std::string forPython, expectedByPython;
    for (const char *charset : {(const char *)nullptr, "utf-8"})
        for (const char *field : {"From", "To", "Cc"})
            for (const Case &c : cases()) {
                if (std::string(field) == "From" && c.expected.size() != 1) continue;
                SCOPED_TRACE(std::string(field) + ": " + c.value + (charset ? " utf-8" : ""));
                auto e = email(messageWith(field, c.value, charset));
                ASSERT_TRUE(e);
                LogNull log;
                StringBuffer out;
                e->assembleMimeBody(*e, out, nullptr, nullptr, log, 0, false);
                auto again = email(out.getString());
                ASSERT_TRUE(again);
                EXPECT_EQ(addressesOnly(treeAddresses(*again, field)), addressesOnly(c.expected)) << out.getString();
                if (!c.pythonAgrees) continue;
                StringBuffer b64;
                ContentCoding::encodeBase64NoCrlf(out.getString(), out.getSize(), b64);
                forPython += std::string(field) + " " + b64.getString() + "\n";
                expectedByPython += addressesOnly(c.expected) + "\n";
            }
    if (pythonMissing()) GTEST_SKIP() << "python3 is missing";
    EXPECT_EQ(readByPython("    field, data = line.split(' ')\n"
                           "    m = email.message_from_bytes(base64.b64decode(data), policy=policy.default)\n"
                           "    print(' '.join(a.addr_spec for a in m[field].addresses))\n",
                           forPython),
              expectedByPython);
}

// Python's e-mail package (its standard policy) reads the same mailboxes.
TEST(EncodedWordAddress, SameMailboxesAsPythonsEmailPackage) {
    if (pythonMissing()) GTEST_SKIP() << "python3 is missing";
    std::string input;
    for (const Case &c : cases())
        if (c.pythonAgrees) input += std::string(c.value) + "\n";
    std::string out =
        readByPython("    m = email.message_from_string('To: ' + line + '\\n\\nx\\n', policy=policy.default)\n"
                     "    print(' '.join(a.addr_spec + '|' + a.display_name for a in m['To'].addresses))\n",
                     input);
    for (const Case &c : cases()) {
        if (!c.pythonAgrees) continue;
        const size_t eol = out.find('\n');
        ASSERT_NE(eol, std::string::npos);
        std::string theirs = out.substr(0, eol);
        out.erase(0, eol + 1);
        std::string ours;
        for (const std::string &m : nodeAddresses(messageWith("To", c.value), "To"))
            ours += (ours.empty() ? "" : " ") + m;
        EXPECT_EQ(ours, theirs) << c.value;
    }
}

namespace {

void expectUtf8Names(Email2 &e) {
    for (const char *field : {"From", "To", "Cc", "Bcc"})
        for (const std::string &m : treeAddresses(e, field))
            EXPECT_TRUE(mimetest::validUtf8(m)) << field << " name";
}

}  // namespace

// A decoded display name can spell an encoded word again; one that holds
// "?8bit?" has its words decoded as they came (no charset), and the bytes
// become the name as UTF-8 even where a word marker beside them keeps the
// name unencoded. Such runs form across the join of two To, Cc or Bcc fields
// (a broken word ending one, the "?=" beginning the next) when the e-mail
// tree writes the joined value as one word and reads it again, and in a
// single address field whose word decodes to one.
TEST(EncodedWordAddress, WordRunsThatDecodeAgainGiveUtf8Names) {
    struct Case {
        const char *what;
        std::string header;
        const char *field;    // the field whose mailboxes are checked
        std::string address;  // the address of its last mailbox ("": not checked)
    } cases[] = {
        {"To, the run ends beside ?Q?", "To:=??Q?=Aa?8bit?\nTo:?=?Q?\x93<d", "To", "d"},
        {"To, the run ends beside ?q?", "To:=??Q?=A3?8bit?\nTo:?=\x93?q?<j", "To", "j"},
        {"Cc", "Cc:=??Q?=Aa?8bit?\nCc:?=?Q?\x93<d", "Cc", "d"},
        {"Bcc", "Bcc:=??Q?=A3?8bit?\r\nBcc:?=\x93?q?<j@example.com>", "Bcc", "j@example.com"},
        {"three fields, the run over the middle one", "To:=??Q?=Aa?8bit?\nTo:x\nTo:?=?Q?\x93<d", "To", "d"},
        {"the order reversed", "To:?=?Q?\x93<d\nTo:=??Q?=Aa?8bit?", "To", ""},
        {"B form", "Cc:=??B?qg==?8bit?\nCc:?=?b?\x93<d", "Cc", "d"},
    };
    // One field whose word decodes to an unlabelled word holding ?8bit?.
    const std::string spelled = "=?utf-8?Q?=3D=3F=3FQ=3F=3DAA=3F8bit=3F=3F=3D=3FQ=3F?= <d@example.com>";
    std::vector<Case> all(std::begin(cases), std::end(cases));
    for (const char *field : {"From", "To", "Reply-To", "Sender"})
        all.push_back({field, std::string(field) + ": " + spelled, field, "d@example.com"});
    for (const Case &c : all) {
        SCOPED_TRACE(c.what);
        const std::string mime = c.header + "\nSubject: s\n\nbody\n";
        LogNull log;
        for (bool isUtf8 : {false, true}) {
            StringBuffer sb(mime.c_str());
            MimeMessage2 m;
            m.loadMimeSb(sb, log, isUtf8);
            mimetest::expectUtf8Values(m.getHeader(), "the MIME node");
        }
        auto e = email(mime);
        ASSERT_TRUE(e);
        mimetest::expectUtf8Values(e->header(), "the e-mail");
        expectUtf8Names(*e);
        const std::string f = c.field;
        if (c.address.empty() || f == "Reply-To" || f == "Sender") continue;
        Mailboxes list = treeAddresses(*e, f);
        ASSERT_FALSE(list.empty());
        EXPECT_EQ(list.back().substr(0, list.back().find('|')), c.address);
    }
}
