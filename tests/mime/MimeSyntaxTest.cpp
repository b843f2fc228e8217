// Mail read by the grammar of its fields: addresses (the address in angle
// brackets or the bare address, never a quoted string or a comment),
// parameters (encoded words decode inside their value; extended and
// continued forms), and header lines whose leading blank the sender lost.
// Each reading is checked on the MIME node, on the e-mail tree, and on the
// e-mail written out and read again.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/ExtPtrArray.h"
#include "core/StringBuffer.h"
#include "imap/ImapFetchText.h"
#include "mime/Email2.h"
#include "mime/MimeBuildHelpers.h"
#include "mime/MimeMessage2.h"
#include "mime/Rfc822Address.h"
#include "runtime/LogNull.h"

namespace {

std::string mailbox(const Rfc822Address &a) {
    LogNull log;
    StringBuffer name;
    a.getNameDecoded(name, log);
    return std::string(a.getAddress()) + "|" + name.getString();
}

std::string mailboxes(const ExtPtrArray &list) {
    std::string out;
    for (int32_t i = 0; i < list.getSize(); ++i)
        if (list.elementAt(i))
            out += (out.empty() ? "" : " ") + mailbox(*static_cast<const Rfc822Address *>(list.elementAt(i)));
    return out;
}

std::unique_ptr<Email2> email(const std::string &mime) {
    LogNull log;
    StringBuffer sb(mime.c_str());
    return std::unique_ptr<Email2>(Email2::createFromMimeText(sb, true, false, nullptr, nullptr, log, false));
}

std::string written(Email2 &e) {
    LogNull log;
    StringBuffer out;
    e.assembleMimeBody(e, out, nullptr, nullptr, log, 0, false);
    return out.getString();
}

std::string sender(Email2 &e) {
    return e.getFrom() ? mailbox(*e.getFrom()) : "<none>";
}

std::string field(Email2 &e, const char *name) {
    LogNull log;
    StringBuffer v;
    if (!e.getHeaderField(name, v, log)) return "<none>";
    return v.getString();
}

}  // namespace

// The sender is the mailbox the address syntax names: a quoted string or a
// comment that looks like an address is a name or nothing, never the
// address, in the tree as read and as written out and read again.
TEST(MimeSyntax, SenderIsTheAddressTheGrammarNames) {
    struct Case {
        const char *from;
        const char *expected;  // address|decoded name
    } cases[] = {
        {"<attacker@evil.example> \"ceo@bank.example\"", "attacker@evil.example|"},
        {"<attacker@evil.example> (ceo@bank.example)", "attacker@evil.example|"},
        {"\"ceo@bank.example\" <attacker>", "attacker|ceo@bank.example"},
        {"jdoe@example.com (John Doe, formerly john@old.example)", "jdoe@example.com|"},
        {"(ceo@bank.example) attacker@evil.example", "attacker@evil.example|"},
        {"\"ceo@bank.example\" attacker@evil.example", "attacker@evil.example|ceo@bank.example"},
        {"\"Bank <ceo@bank.example>\" <attacker@evil.example>",
         "attacker@evil.example|Bank <ceo@bank.example>"},
        {"\"John \\\"JJ\\\" Doe\" <jj@example.com>", "jj@example.com|John \"JJ\" Doe"},
        {"\"back\\\\slash\" <b@example.com>", "b@example.com|back\\slash"},
        {"Alice <alice@example.com>, Bob <bob@example.com>", "alice@example.com|Alice"},
        {"\"Doe, John\" <jd@example.com>, other@example.com", "jd@example.com|Doe, John"},
        {"John \"JJ\" Doe <jj@example.com>", "jj@example.com|John JJ Doe"},
        {"<@relay.example:route@example.com>", "route@example.com|"},
        // X.400 components in a comment or a quoted string make no X.400 address.
        {"attacker@evil.example (P=ceo@bank.example)", "attacker@evil.example|"},
        {"\"CN=ceo@bank.example\" attacker@evil.example", "attacker@evil.example|CN=ceo@bank.example"},
        // Quotes, parentheses and backslashes decoded from a word open no
        // quoted string or comment around the address after them.
        {"=?utf-8?q?a=22b?= <real@example.com>", "real@example.com|a\"b"},
        {"=?utf-8?q?=28x?= <real@example.com>", "real@example.com|(x"},
        {"=?utf-8?q?x=5C?= <real@example.com>", "real@example.com|x\\"},
        {"=?utf-8?q?Team=3A=3B?= <real@example.com>", "real@example.com|Team:;"},
        // A word whose text is a word whose text is a word of a forged
        // address: however often the name is decoded, it stays a name.
        {"=?utf-8?q?=3D=3Futf=2D8=3Fq=3F=3D3D=3D3Futf=3D2D8=3D3Fq=3D3F=3D3D3Cceo=3D3D40bank=3D3D2Eexample"
         "=3D3D3E=3D3F=3D3D=3F=3D?= <attacker@evil.example>",
         "attacker@evil.example|<ceo@bank.example>"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.from);
        auto e = email(std::string("From: ") + c.from + "\r\nSubject: s\r\n\r\nbody\r\n");
        ASSERT_TRUE(e);
        EXPECT_EQ(sender(*e), c.expected);
        const std::string out = written(*e);
        auto again = email(out);
        ASSERT_TRUE(again);
        EXPECT_EQ(sender(*again), c.expected) << out;
    }
}

// A name holding quotes and backslashes is written back as a quoted string
// with both escaped.
TEST(MimeSyntax, NamesAreWrittenBackQuotedAndEscaped) {
    LogNull log;
    StringBuffer text("\"John \\\"JJ\\\" Doe\" <jj@example.com>");
    Rfc822Address a(text, log);
    ASSERT_TRUE(a.isValid());
    StringBuffer f, fd;
    a.format(f);
    a.formatDecoded(fd, log);
    EXPECT_STREQ(f.getString(), "\"John \\\"JJ\\\" Doe\" <jj@example.com>");
    EXPECT_STREQ(fd.getString(), "\"John \\\"JJ\\\" Doe\" <jj@example.com>");

    // A recipient list rebuilt around a decoded word keeps such a name whole.
    auto e = email("To: \"a \\\"b\\\"\" <x@example.com>, =?utf-8?q?c=2C_d?= <y@example.com>\r\n\r\nbody\r\n");
    ASSERT_TRUE(e);
    EXPECT_EQ(mailboxes(e->getTo()), "x@example.com|a \"b\" y@example.com|c, d");
    auto again = email(written(*e));
    ASSERT_TRUE(again);
    EXPECT_EQ(mailboxes(again->getTo()), "x@example.com|a \"b\" y@example.com|c, d");
}

// Groups: an empty one names no recipient; a named one with members keeps
// its members, the group name standing in the first one's display name.
TEST(MimeSyntax, GroupsInRecipientLists) {
    struct Case {
        const char *to;
        const char *expected;
    } cases[] = {
        {"undisclosed recipients:;", ""},
        {"undisclosed-recipients:;", ""},
        {"Team: ;", ""},
        {"Team:;, real@example.com", "real@example.com|"},
        {"friends: a@example.com, b@example.com;", "a@example.com|friends: b@example.com|"},
        {"\"a:b\" <q@example.com>", "q@example.com|a:b"},
    };
    for (const Case &c : cases)
        for (const char *name : {"To", "Cc"}) {
            SCOPED_TRACE(std::string(name) + ": " + c.to);
            auto e = email(std::string(name) + ": " + c.to + "\r\nSubject: s\r\n\r\nbody\r\n");
            ASSERT_TRUE(e);
            EXPECT_EQ(mailboxes(std::string(name) == "To" ? e->getTo() : e->getCc()), c.expected);
        }
    // A sender field made of an empty group names no sender.
    auto e = email("From: undisclosed recipients:;\r\n\r\nbody\r\n");
    ASSERT_TRUE(e);
    EXPECT_EQ(sender(*e), "<none>");
}

namespace {

struct ParamCase {
    const char *field;     // Content-Type or Content-Disposition line
    const char *expected;  // the name or filename it gives
};

std::string partName(const MimeMessage2 &m) {
    StringBuffer f, n;
    m.getFilename(f);
    m.getName(n);
    return std::string(f.getString()) + "|" + n.getString();
}

std::string treeName(Email2 &e) {
    StringBuffer f, n;
    e.getFilename(f);
    e.getName(n);
    return std::string(f.getString()) + "|" + n.getString();
}

}  // namespace

// Text decoded from an encoded word stays inside its parameter value,
// quoted or bare, whatever separators it holds; the extended and continued
// forms give the same value.
TEST(MimeSyntax, ParameterValuesKeepDecodedTextWhole) {
    const ParamCase cases[] = {
        {"Content-Disposition: attachment; filename==?utf-8?B?VGhpcyBpcyBhIHRlc3QucGRm?=",
         "This is a test.pdf|"},
        {"Content-Disposition: attachment; filename==?utf-8?B?cmVwb3J0OyBmaW5hbC5wZGY=?=",
         "report; final.pdf|"},
        {"Content-Disposition: attachment; filename=\"=?utf-8?B?cmVwb3J0OyBmaW5hbC5wZGY=?=\"",
         "report; final.pdf|"},
        {"Content-Disposition: attachment; filename=\"=?utf-8?Q?say_=22hi=22.txt?=\"", "say \"hi\".txt|"},
        {"Content-Disposition: attachment; filename==?utf-8?Q?a=3Bb=3D=22c=5C.txt?=; size=3",
         "a;b=\"c\\.txt|"},
        {"Content-Type: application/pdf; name==?utf-8?B?VGhpcyBpcyBhIHRlc3QucGRm?=", "|This is a test.pdf"},
        {"Content-Type: application/pdf; name==?utf-8?Q?x=3B_boundary=3Dq?=", "|x; boundary=q"},
        {"Content-Disposition: attachment; filename*=utf-8''%E2%82%AC%20rate.txt", "\xE2\x82\xAC rate.txt|"},
        {"Content-Disposition: attachment; filename*=iso-8859-1'en'caf%E9.txt", "caf\xC3\xA9.txt|"},
        {"Content-Disposition: attachment; filename*0*=utf-8''%E2%82%AC; filename*1=\" rate.txt\"",
         "\xE2\x82\xAC rate.txt|"},
        {"Content-Disposition: attachment; filename*1=\"b.txt\"; filename*0=\"a \"", "a b.txt|"},
        {"Content-Disposition: attachment; filename*0=\"100%\"; filename*1=\"25.txt\"", "100%25.txt|"},
        {"Content-Type: application/pdf; name*0*=utf-8''a%C3; name*1*=%A9.pdf", "|a\xC3\xA9.pdf"},
        {"Content-Disposition: attachment; filename=plain.txt; filename*=utf-8''ext.txt", "ext.txt|"},
        {"Content-Disposition: attachment; filename=\"C:\\dir\\a.txt\"", "C:\\dir\\a.txt|"},
    };
    for (const ParamCase &c : cases) {
        SCOPED_TRACE(c.field);
        const std::string mime = std::string(c.field) + "\r\nSubject: s\r\n\r\nbytes\r\n";
        LogNull log;
        MimeMessage2 m;
        m.loadMimeSb(StringBuffer(mime.c_str()), log, false);
        EXPECT_EQ(partName(m), c.expected);
        // The e-mail tree (a lone attachment becomes the second part of a
        // mixed message) and the message written out and read again.
        auto e = email(mime);
        ASSERT_TRUE(e);
        Email2 *leaf = e->getNumParts() == 2 ? e->getPart(1) : e.get();
        ASSERT_TRUE(leaf);
        EXPECT_EQ(treeName(*leaf), c.expected);
        const std::string out = written(*e);
        auto again = email(out);
        ASSERT_TRUE(again);
        leaf = again->getNumParts() == 2 ? again->getPart(1) : again.get();
        ASSERT_TRUE(leaf);
        EXPECT_EQ(treeName(*leaf), c.expected) << out;
    }
}

// The boundary and the charset in their extended forms: the parts and the
// attachment of the message stay, and the text is read in its charset.
TEST(MimeSyntax, ExtendedBoundaryAndCharset) {
    const std::string mime =
        "Content-Type: multipart/mixed; boundary*=us-ascii''XYZ\r\nSubject: s\r\n\r\n--XYZ\r\n"
        "Content-Type: text/plain; charset*=us-ascii'en'iso-8859-1\r\n\r\ncaf\xE9\r\n--XYZ\r\n"
        "Content-Type: application/octet-stream\r\nContent-Disposition: attachment; filename=a.bin\r\n\r\n"
        "zz\r\n--XYZ--\r\n";
    LogNull log;
    MimeMessage2 m;
    m.loadMimeSb(StringBuffer(mime.c_str()), log, false);
    StringBuffer b;
    m.getBoundary(b);
    EXPECT_STREQ(b.getString(), "XYZ");
    ASSERT_EQ(m.getNumParts(), 2);
    StringBuffer cs;
    m.getPart(0)->getCharsetName(cs);
    EXPECT_STREQ(cs.getString(), "iso-8859-1");
    const DataBuffer &body = m.getPart(0)->getBodyDb();
    EXPECT_EQ(std::string((const char *)body.getData(), body.getSize()), "caf\xC3\xA9");
    EXPECT_EQ(partName(*m.getPart(1)), "a.bin|");

    for (int pass = 0; pass < 2; ++pass) {
        auto e = email(mime);
        ASSERT_TRUE(e);
        if (pass == 1) e = email(written(*e));
        ASSERT_TRUE(e);
        ASSERT_EQ(e->getNumParts(), 2) << pass;
        EXPECT_EQ(treeName(*e->getPart(1)), "a.bin|") << pass;
    }
    // A continued boundary.
    const std::string cont =
        "Content-Type: multipart/mixed; boundary*0=\"X\"; boundary*1=\"YZ\"\r\n\r\n--XYZ\r\n\r\none\r\n"
        "--XYZ\r\n\r\ntwo\r\n--XYZ--\r\n";
    MimeMessage2 c;
    c.loadMimeSb(StringBuffer(cont.c_str()), log, false);
    EXPECT_EQ(c.getNumParts(), 2);
}

// A header line without its leading blank, with fields after it before the
// blank line, joins the field before it; the fields after it stay fields.
TEST(MimeSyntax, BrokenFoldsJoinTheFieldBeforeThem) {
    struct Case {
        const char *text;
        const char *subject, *to, *body;
    } cases[] = {
        {"Subject: a long subject\r\nwithout the leading blank\r\nTo: b@example.com\r\n"
         "Content-Type: text/plain; charset=utf-8\r\n\r\nbody",
         "a long subject without the leading blank", "b@example.com|", "body"},
        {"Subject: one\r\ntwo\r\nTo: a@example.com,\r\nc@example.com\r\nX-A: 1\r\n\r\nbody", "one two",
         "a@example.com| c@example.com|", "body"},
        {"Subject: one\r\ntwo\r\n three\r\nTo: b@example.com\r\n\r\nbody", "one two three", "b@example.com|",
         "body"},
        {"Subject: one\ntwo\nTo: b@example.com\n\nbody", "one two", "b@example.com|", "body"},
        // A line right before the blank line, or two stray lines in a row,
        // begin the body as before: body text after a header without its
        // blank line.
        {"Subject: hi\r\nTo: b@example.com\r\nHello\r\n\r\nmore", "hi", "b@example.com|",
         "Hello\r\n\r\nmore"},
        {"Subject: hi\r\nHello,\r\nthis is me\r\nTo: b@example.com\r\n\r\nmore", "hi", "<none>",
         "Hello,\r\nthis is me\r\nTo: b@example.com\r\n\r\nmore"},
        {"Subject: hi\r\nHello\r\nTo: b@example.com\r\nbody", "hi", "<none>",
         "Hello\r\nTo: b@example.com\r\nbody"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        auto e = email(c.text);
        ASSERT_TRUE(e);
        EXPECT_EQ(field(*e, "Subject"), c.subject);
        std::string to = mailboxes(e->getTo());
        EXPECT_EQ(to.empty() ? "<none>" : to, c.to);
        DataBuffer body;
        e->getBodyText(body);
        std::string b((const char *)body.getData(), body.getSize());
        while (!b.empty() && (b.back() == '\n' || b.back() == '\r')) b.pop_back();
        EXPECT_EQ(b, c.body);
    }
    auto e = email(cases[0].text);
    ASSERT_TRUE(e);
    StringBuffer cs;
    e->getCharsetName(cs);
    EXPECT_STREQ(cs.getString(), "utf-8");
}

// The raw-header parameter readers (the IMAP client's part assembly, the
// building helpers) read the extended forms too.
TEST(MimeSyntax, RawHeaderParameterReadersReadExtendedForms) {
    StringBuffer b;
    EXPECT_TRUE(getHeaderParamValue("multipart/mixed; boundary*=us-ascii''XYZ", "boundary", b));
    EXPECT_STREQ(b.getString(), "XYZ");
    b.clear();
    EXPECT_TRUE(getHeaderParamValue("multipart/mixed; boundary*0=\"X\"; boundary*1=YZ", "boundary", b));
    EXPECT_STREQ(b.getString(), "XYZ");
    StringBuffer v("multipart/mixed; boundary*=us-ascii''XYZ"), out;
    EXPECT_TRUE(ImapFetchText::getHeaderParamValue(v, "boundary", out));
    EXPECT_STREQ(out.getString(), "XYZ");
}

// Recipients are read from the stored value as the sender is: a word that
// decodes to words of a forged address names no recipient.
TEST(MimeSyntax, RecipientsOfNestedWordsKeepTheirAddress) {
    const std::string word =
        "=?utf-8?q?=3D=3Futf=2D8=3Fq=3F=3D3D=3D3Futf=3D2D8=3D3Fq=3D3F=3D3D3Cceo=3D3D40bank=3D3D2Eexample"
        "=3D3D3E=3D3F=3D3D=3F=3D?=";
    for (const char *name : {"To", "Cc", "Reply-To", "Sender"}) {
        SCOPED_TRACE(name);
        const std::string mime =
            std::string(name) + ": " + word + " <attacker@evil.example>, b@example.com\r\n\r\nx\r\n";
        LogNull log;
        MimeMessage2 m;
        m.loadMimeSb(StringBuffer(mime.c_str()), log, false);
        ExtPtrArray list;
        list.setOwnsObjects(true);
        m.getHeaderAddresses(name, list, log);
        std::string addrs;
        for (int32_t i = 0; i < list.getSize(); ++i)
            addrs += std::string(static_cast<Rfc822Address *>(list.elementAt(i))->getAddress()) + " ";
        EXPECT_EQ(addrs, "attacker@evil.example b@example.com ");
    }
}
