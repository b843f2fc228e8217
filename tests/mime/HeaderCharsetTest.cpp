// The charset that 8-bit header bytes are read in when a message loads:
// raw UTF-8 before any charset name found in the message, bytes of no usable
// charset where the ANSI page is UTF-8, the same on a single-byte ANSI page,
// mailers' names of the Windows pages, and bodies labelled us-ascii.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "charset/CharsetNames.h"
#include "charset/UnicodeForms.h"
#include "core/DataBuffer.h"
#include "core/StringBuffer.h"
#include "mime/Email2.h"
#include "mime/MimeField.h"
#include "mime/MimeHeader.h"
#include "mime/MimeMessage2.h"
#include "mime/Rfc822Address.h"
#include "runtime/LogNull.h"
#include "tests/mime/LoadedHeader.h"
#include "tests/mime/MimeTexts.h"
#include "tests/mime/Utf8Values.h"
#include "tests/support/AnsiPage.h"

using mimetest::base64Attachment;
using mimetest::kEastAsianLabels;
using mimetest::kInvalidByteTexts;
using mimetest::labelledMessage;
using mimetest::LabelledText;
using mimetest::LoadedHeader;
using mimetest::multipartMixed;
using mimetest::validUtf8;
using testsupport::AnsiPage;

namespace {

std::unique_ptr<Email2> parse(const std::string &mime) {
    LogNull log;
    StringBuffer sb;
    sb.appendN(mime.data(), (uint32_t)mime.size());
    return std::unique_ptr<Email2>(Email2::createFromMimeText(sb, true, true, nullptr, nullptr, log, false));
}

std::string field(Email2 *e, const char *name) {
    LogNull log;
    StringBuffer sb;
    if (!e->getHeaderField(name, sb, log)) return "<none>";
    return sb.getString();
}

std::string fromName(Email2 *e) {
    LogNull log;
    StringBuffer sb;
    if (e->getFrom()) e->getFrom()->getNameDecoded(sb, log);
    return sb.getString();
}

std::string fromAddress(Email2 *e) {
    return e->getFrom() ? e->getFrom()->getAddress() : "";
}

std::string bodyOf(Email2 *e) {
    DataBuffer b;
    e->getBodyText(b);
    return std::string((const char *)b.getData(), b.getSize());
}

// Every header value of every node, and the sender's decoded name, is
// well-formed UTF-8.
void expectAllUtf8(Email2 *e, const std::string &context) {
    mimetest::expectUtf8Values(e->header(), context);
    if (e->getFrom()) {
        LogNull log;
        StringBuffer name;
        e->getFrom()->getNameDecoded(name, log);
        EXPECT_TRUE(validUtf8(name)) << "From name in " << context;
    }
    for (int i = 0; i < e->getNumParts(); ++i) expectAllUtf8(e->getPart(i), context);
}

int lookupPage(const char *label) {
    StringBuffer sb(label);
    return charsetNameToCodePage(sb);
}

const char *kResume = "R\xC3\xA9sum\xC3\xA9";
const char *kRene = "Ren\xC3\xA9";
const char *kGruesse =
    "Gr\xC3\xBC\xC3\x9F"
    "e";

}  // namespace

TEST(HeaderCharset, UnlabelledLatin1BytesBecomeValidUtf8) {
    AnsiPage ansi(65001);
    const std::string fields =
        "Subject: R\xE9sum\xE9\r\nFrom: Ren\xE9 <rene@example.com>\r\n"
        "To: J\xFCrgen M\xFCller <jm@example.com>\r\nX-Note: na\xEFve \xA9 2024\r\n";
    struct Case {
        const char *what;
        std::string mime;
    } cases[] = {
        {"no charset anywhere", fields + "\r\nbody\r\n"},
        {"body labelled utf-8", fields + "Content-Type: text/plain; charset=utf-8\r\n\r\nbody\r\n"},
        {"body labelled us-ascii", fields + "Content-Type: text/plain; charset=us-ascii\r\n\r\nbody\r\n"},
        {"bare LF line ends",
         "Subject: R\xE9sum\xE9\nFrom: Ren\xE9 <rene@example.com>\nTo: J\xFCrgen M\xFCller "
         "<jm@example.com>\nX-Note: na\xEFve \xA9 2024\n\nbody\n"},
        {"a utf-8 part below",
         fields + "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
                  "--b\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nbody\r\n--b--\r\n"},
    };
    for (const Case &c : cases) {
        auto e = parse(c.mime);
        ASSERT_TRUE(e) << c.what;
        EXPECT_EQ(field(e.get(), "Subject"), kResume) << c.what;
        EXPECT_EQ(fromName(e.get()), kRene) << c.what;
        EXPECT_EQ(fromAddress(e.get()), "rene@example.com") << c.what;
        ASSERT_EQ(e->getTo().getSize(), 1) << c.what;
        EXPECT_EQ(static_cast<Rfc822Address *>(e->getTo().elementAt(0))->getAddress(),
                  std::string("jm@example.com"))
            << c.what;
        EXPECT_EQ(field(e.get(), "X-Note"), "na\xC3\xAFve \xC2\xA9 2024") << c.what;
        expectAllUtf8(e.get(), c.what);
    }
}

TEST(HeaderCharset, UnlabelledBytesInAPartHeaderAndBesideAnUnknownWord) {
    AnsiPage ansi(65001);
    // A part's own header with a raw iso-8859-1 file name.
    auto e = parse(
        "From: a@example.com\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
        "--b\r\nContent-Type: text/plain\r\n\r\nsee the file\r\n"
        "--b\r\nContent-Type: application/octet-stream\r\n"
        "Content-Disposition: attachment; filename=\"r\xE9sum\xE9.txt\"\r\n"
        "Content-Description: Lebenslauf f\xFCr Bewerbung\r\n\r\nxyz\r\n--b--\r\n");
    ASSERT_TRUE(e);
    ASSERT_EQ(e->getNumParts(), 2);
    Email2 *file = e->getPart(1);
    StringBuffer name;
    file->getFilename(name);
    EXPECT_EQ(std::string(name.getString()), "r\xC3\xA9sum\xC3\xA9.txt");
    EXPECT_EQ(field(file, "Content-Description"), "Lebenslauf f\xC3\xBCr Bewerbung");
    expectAllUtf8(e.get(), "part header");

    // An encoded word of an unknown charset gives the header no page; the
    // raw bytes of the other fields are still read as iso-8859-1.
    LoadedHeader l;
    l.load("Subject: =?x-no-such?q?hello?=\r\nComments: caf\xE9 cr\xE8me\r\n\r\n");
    EXPECT_EQ(l.value("Comments"), "caf\xC3\xA9 cr\xC3\xA8me");
}

// A header taken for UTF-8 by its first encoded word may still hold raw
// bytes of another page in other fields; those fields are read as
// iso-8859-1, and the field that is UTF-8 stays as it is.
TEST(HeaderCharset, RawBytesBesideAUtf8EncodedWordBecomeValidUtf8) {
    for (uint32_t page : {65001u, 1252u}) {
        AnsiPage ansi(page);
        const std::string context = "ANSI page " + std::to_string(page);
        auto e = parse(
            "Subject: =?utf-8?q?Gr=C3=BC=C3=9Fe?=\r\nFrom: Ren\xE9 <rene@example.com>\r\n"
            "X-Note: caf\xC3\xA9 au lait\r\nComments: cr\xE8me br\xFBl\xE9"
            "e\r\n\r\nbody\r\n");
        ASSERT_TRUE(e) << context;
        EXPECT_EQ(field(e.get(), "Subject"), kGruesse) << context;
        EXPECT_EQ(fromName(e.get()), kRene) << context;
        EXPECT_EQ(fromAddress(e.get()), "rene@example.com") << context;
        EXPECT_EQ(field(e.get(), "X-Note"), "caf\xC3\xA9 au lait") << context;
        EXPECT_EQ(field(e.get(), "Comments"),
                  "cr\xC3\xA8me br\xC3\xBBl\xC3\xA9"
                  "e")
            << context;
        expectAllUtf8(e.get(), context);
    }
}

TEST(HeaderCharset, SingleByteAnsiPageStillReadsUnlabelledBytes) {
    // Where the ANSI page is a single-byte page, unlabelled bytes valid in it
    // are read in it, with the improbable-byte rule as before; where it is
    // UTF-8, non-UTF-8 bytes are iso-8859-1 (0x80 shows the difference).
    struct Case {
        uint32_t ansi;
        const char *text;
        uint32_t cp;
        const char *subject;
    } cases[] = {
        {1252, "Subject: R\xE9sum\xE9\r\n\r\n", 1252, "R\xC3\xA9sum\xC3\xA9"},
        {1252, "Subject: \x80 5\r\n\r\n", 1252, "\xE2\x82\xAC 5"},
        {1251, "Subject: \xCF\xF0\xE8\xE2\xE5\xF2\r\n\r\n", 1251,
         "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},
        {65001, "Subject: R\xE9sum\xE9\r\n\r\n", 28591, "R\xC3\xA9sum\xC3\xA9"},
        {65001, "Subject: \x80 5\r\n\r\n", 28591, "\xC2\x80 5"},
        // UTF-8 followed by a stray iso-8859-1 byte is not UTF-8.
        {65001,
         "Subject: Gr\xC3\xBC\xC3\x9F"
         "e \xE9\r\n\r\n",
         28591, nullptr},
    };
    for (const Case &c : cases) {
        AnsiPage ansi(c.ansi);
        LoadedHeader l;
        l.load(c.text);
        EXPECT_EQ(l.h.getCodePage(), c.cp) << c.ansi << " " << c.text;
        if (c.subject) EXPECT_EQ(l.value("Subject"), c.subject) << c.ansi << " " << c.text;
        StringBuffer v;
        LogNull log;
        l.h.getFieldValueByName("Subject", v, log);
        EXPECT_TRUE(validUtf8(v)) << c.ansi << " " << c.text;
    }
}

TEST(HeaderCharset, RawUtf8WinsOverCharsetNamesInTheMessage) {
    const std::string subject = std::string("Subject: ") + kGruesse + "\r\n";
    struct Case {
        const char *what;
        std::string mime;
        const char *field;
        std::string expected;
    } cases[] = {
        {"windows-1252 in the header",
         subject + "Content-Type: text/plain; charset=windows-1252\r\n\r\nx\r\n", "Subject", kGruesse},
        {"iso-8859-1 in the header", subject + "Content-Type: text/plain; charset=iso-8859-1\r\n\r\nx\r\n",
         "Subject", kGruesse},
        {"koi8-r in the header", subject + "Content-Type: text/plain; charset=koi8-r\r\n\r\nx\r\n", "Subject",
         kGruesse},
        {"iso-8859-2 on a body part",
         subject + "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\n"
                   "Content-Type: text/plain; charset=iso-8859-2\r\n\r\nx\r\n--b--\r\n",
         "Subject", kGruesse},
        {"windows-1251 on a body part",
         std::string("From: Jos\xC3\xA9 <jose@example.com>\r\n") +
             "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\n"
             "Content-Type: text/plain; charset=windows-1251\r\n\r\nx\r\n--b--\r\n",
         "From", "Jos\xC3\xA9 <jose@example.com>"},
        {"gb2312 on a body part",
         std::string("Subject: \xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\r\n") +
             "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\n"
             "Content-Type: text/plain; charset=gb2312\r\n\r\nx\r\n--b--\r\n",
         "Subject", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"},
        {"shift_jis on a body part",
         std::string("X-Label: \xE2\x82\xAC 5 \xE2\x80\x93 ok\r\n") +
             "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\n"
             "Content-Type: text/plain; charset=shift_jis\r\n\r\nx\r\n--b--\r\n",
         "X-Label", "\xE2\x82\xAC 5 \xE2\x80\x93 ok"},
    };
    for (uint32_t page : {65001u, 1252u}) {
        AnsiPage ansi(page);
        for (const Case &c : cases) {
            auto e = parse(c.mime);
            ASSERT_TRUE(e) << c.what;
            EXPECT_EQ(field(e.get(), c.field), c.expected) << c.what << " ansi " << page;
            expectAllUtf8(e.get(), c.what);
        }
    }
}

TEST(HeaderCharset, CharsetNamesStillReadHeadersThatAreNotUtf8) {
    AnsiPage ansi(65001);
    struct Case {
        std::string text;
        const char *clue;
        uint32_t cp;
        const char *subject;
    } cases[] = {
        {"Subject: caf\xE9\r\nContent-Type: text/plain; charset=windows-1252\r\n\r\n", "", 1252,
         "caf\xC3\xA9"},
        {"Subject: \xF0\xD2\xC9\r\nContent-Type: text/plain; charset=koi8-r\r\n\r\n", "", 20866,
         "\xD0\x9F\xD1\x80\xD0\xB8"},
        {"Subject: \xA3\xF3"
         "d\xBC\r\nContent-Type: text/plain; charset=iso-8859-2\r\n\r\n",
         "", 28592, "\xC5\x81\xC3\xB3\x64\xC5\xBA"},
        {"Subject: \xE0\xE1\r\n\r\n", "windows-1251", 1251, "\xD0\xB0\xD0\xB1"},
        // Raw UTF-8 is not read through a clue of another charset.
        {std::string("Subject: ") + kGruesse + "\r\n\r\n", "windows-1251", 65001, kGruesse},
        // A clue of UTF-8 or US-ASCII cannot read bytes that are not UTF-8.
        {"Subject: R\xE9sum\xE9\r\n\r\n", "utf-8", 28591, kResume},
        {"Subject: R\xE9sum\xE9\r\n\r\n", "us-ascii", 28591, kResume},
    };
    for (const Case &c : cases) {
        LoadedHeader l;
        l.load(c.text, c.clue);
        EXPECT_EQ(l.h.getCodePage(), c.cp) << c.text << " clue " << c.clue;
        EXPECT_EQ(l.value("Subject"), c.subject) << c.text << " clue " << c.clue;
    }
}

TEST(HeaderCharset, MailerNamesOfWindowsPagesInWordsAndBodies) {
    AnsiPage ansi(65001);
    // One character per page that iso-8859-1 or another page would read
    // differently.
    struct Case {
        const char *label;
        const char *q;
        char raw;
        const char *utf8;
    } cases[] = {
        {"cp1250", "=8A", '\x8A', "\xC5\xA0"},     {"x-cp1250", "=8A", '\x8A', "\xC5\xA0"},
        {"cp1251", "=C0", '\xC0', "\xD0\x90"},     {"x-cp1251", "=C0", '\xC0', "\xD0\x90"},
        {"cp1252", "=80", '\x80', "\xE2\x82\xAC"}, {"x-cp1252", "=80", '\x80', "\xE2\x82\xAC"},
        {"CP1252", "=80", '\x80', "\xE2\x82\xAC"}, {"cp1253", "=C1", '\xC1', "\xCE\x91"},
        {"x-cp1253", "=C1", '\xC1', "\xCE\x91"},   {"cp1254", "=D0", '\xD0', "\xC4\x9E"},
        {"x-cp1254", "=D0", '\xD0', "\xC4\x9E"},   {"cp1255", "=E0", '\xE0', "\xD7\x90"},
        {"x-cp1255", "=E0", '\xE0', "\xD7\x90"},   {"cp1256", "=C7", '\xC7', "\xD8\xA7"},
        {"x-cp1256", "=C7", '\xC7', "\xD8\xA7"},   {"cp1257", "=C0", '\xC0', "\xC4\x84"},
        {"x-cp1257", "=C0", '\xC0', "\xC4\x84"},   {"cp1258", "=C3", '\xC3', "\xC4\x82"},
        {"x-cp1258", "=C3", '\xC3', "\xC4\x82"},   {"iso88591", "=E9", '\xE9', "\xC3\xA9"},
    };
    for (const Case &c : cases) {
        const std::string label = c.label;
        // The B form of the three bytes: the character, a space and "S".
        const uint8_t b[3] = {(uint8_t)c.raw, ' ', 'S'};
        static const char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        const std::string b64 = {kB64[b[0] >> 2], kB64[((b[0] & 3) << 4) | (b[1] >> 4)],
                                 kB64[((b[1] & 15) << 2) | (b[2] >> 6)], kB64[b[2] & 63]};
        auto e = parse("Subject: =?" + label + "?q?" + c.q + "_x?=\r\nFrom: =?" + label + "?B?" + b64 +
                       "?= <s@example.com>\r\nContent-Type: text/plain; charset=" + label +
                       "\r\nContent-Transfer-Encoding: 8bit\r\n\r\nx " + c.raw + " y\r\n");
        ASSERT_TRUE(e) << label;
        EXPECT_EQ(field(e.get(), "Subject"), std::string(c.utf8) + " x") << label;
        EXPECT_EQ(fromName(e.get()), std::string(c.utf8) + " S") << label;
        EXPECT_EQ(bodyOf(e.get()), std::string("x ") + c.utf8 + " y\r\n") << label;
        EXPECT_EQ(e->getCodePage(), lookupPage(c.label)) << label;
        expectAllUtf8(e.get(), label);
    }
}

TEST(HeaderCharset, BodyLabelledUsAscii) {
    AnsiPage ansi(65001);
    struct Case {
        const char *what;
        const char *enc;
        std::string body;
        std::string text;
    } cases[] = {
        {"8-bit UTF-8", "8bit", "caf\xC3\xA9\r\n", "caf\xC3\xA9\r\n"},
        {"8-bit UTF-8, no encoding named", nullptr,
         std::string("\xE6\x97\xA5\xE6\x9C\xAC ") + kGruesse + "\r\n",
         std::string("\xE6\x97\xA5\xE6\x9C\xAC ") + kGruesse + "\r\n"},
        {"8-bit iso-8859-1", "8bit", "caf\xE9\r\n", "caf\xC3\xA9\r\n"},
        {"7-bit", "7bit", "cafe\r\n", "cafe\r\n"},
    };
    for (const Case &c : cases) {
        std::string mime = "Subject: s\r\nContent-Type: text/plain; charset=us-ascii\r\n";
        if (c.enc) mime += std::string("Content-Transfer-Encoding: ") + c.enc + "\r\n";
        auto e = parse(mime + "\r\n" + c.body);
        ASSERT_TRUE(e) << c.what;
        EXPECT_EQ(bodyOf(e.get()), c.text) << c.what;
    }
}

namespace {

const char *kResumeFuer = "R\xC3\xA9sum\xC3\xA9 f\xC3\xBCr M\xC3\xBCller";
// "中文" in GBK (not UTF-8) and in UTF-8.
const char *kZhongwenGbk = "\xD6\xD0\xCE\xC4";
const char *kZhongwen = "\xE4\xB8\xAD\xE6\x96\x87";

}  // namespace

// Charset names that body bytes spell by chance (base64 text holding "GBk",
// "Big5", "koi8-r") are no clue to a header: only the charset labels of the
// Content-Type fields of the message and its parts are.
TEST(HeaderCharset, NamesInBodyBytesAreNoClue) {
    const std::string subject = "Subject: R\xE9sum\xE9 f\xFCr M\xFCller\r\nFrom: a@example.com\r\n";
    const std::string text = "--b\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\nsee the file\r\n";
    struct Case {
        const char *what;
        std::string mime;
    } cases[] = {
        {"GBk in a base64 attachment",
         multipartMixed(subject,
                        text + base64Attachment(
                                   "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDE="))},
        {"Big5 and euc-kr in base64 text",
         multipartMixed(subject, text + base64Attachment("QUJDBig5eXleuc-krAAAA"))},
        {"shift_jis in plain body text",
         multipartMixed(subject,
                        "--b\r\nContent-Type: text/plain\r\n\r\nwritten in shift_jis and gb2312\r\n")},
        {"koi8-r in a single-part body", subject + "\r\nthe koi8-r and iso-8859-5 pages\r\n"},
        {"iso-8859-5 in an embedded message's body",
         multipartMixed(
             subject, text + "--b\r\nContent-Type: message/rfc822\r\n\r\nSubject: x\r\n\r\niso-8859-5\r\n")},
    };
    for (uint32_t page : {65001u, 1252u}) {
        AnsiPage ansi(page);
        for (const Case &c : cases) {
            auto e = parse(c.mime);
            ASSERT_TRUE(e) << c.what;
            EXPECT_EQ(field(e.get(), "Subject"), kResumeFuer) << c.what << " ansi " << page;
            expectAllUtf8(e.get(), c.what);
        }
    }
    // A raw latin-1 attachment name is not read through a name in its own body.
    AnsiPage ansi(65001);
    auto e =
        parse(multipartMixed("From: a@example.com\r\n",
                             "--b\r\nContent-Type: application/pdf\r\nContent-Transfer-Encoding: base64\r\n"
                             "Content-Disposition: attachment; filename=\"r\xE9sum\xE9.pdf\"\r\n\r\n"
                             "AAAAGBkAAAABig5AAAAgb2312AAA\r\n"));
    ASSERT_TRUE(e);
    ASSERT_EQ(e->getNumParts(), 1);
    StringBuffer name;
    e->getPart(0)->getFilename(name);
    EXPECT_EQ(std::string(name.getString()), "r\xC3\xA9sum\xC3\xA9.pdf");
}

// A real charset label steers the header wherever it stands: on the message,
// on a part, on a part of a nested multipart, in any spelling of the label.
TEST(HeaderCharset, ContentTypeLabelsOfTheMessageAndItsPartsSteer) {
    const std::string subject = std::string("Subject: ") + kZhongwenGbk + "\r\n";
    struct Case {
        const char *what;
        std::string mime;
    } cases[] = {
        {"the message's own label", subject + "Content-Type: text/plain; charset=gbk\r\n\r\nx\r\n"},
        {"a part's label",
         multipartMixed(subject, "--b\r\nContent-Type: text/plain; charset=\"GBK\"\r\n\r\nx\r\n")},
        {"a label after an attachment",
         multipartMixed(subject, base64Attachment("AAAA") +
                                     "--b\r\nContent-Type: text/html; charset=gb2312\r\n\r\nx\r\n")},
        {"a nested part's label",
         multipartMixed(subject,
                        "--b\r\nContent-Type: multipart/alternative; boundary=\"c\"\r\n\r\n"
                        "--c\r\nContent-Type: text/plain; charset=GB_2312-80\r\n\r\nx\r\n--c--\r\n")},
    };
    for (uint32_t page : {65001u, 1252u}) {
        AnsiPage ansi(page);
        for (const Case &c : cases) {
            auto e = parse(c.mime);
            ASSERT_TRUE(e) << c.what;
            EXPECT_EQ(field(e.get(), "Subject"), kZhongwen) << c.what << " ansi " << page;
            expectAllUtf8(e.get(), c.what);
        }
    }
    // The single-byte families too: koi8-r on a part, iso-8859-2 on the message.
    AnsiPage ansi(1252);
    auto koi = parse(multipartMixed("Subject: \xF0\xD2\xC9\r\n",
                                    "--b\r\nContent-Type: text/plain; charset=koi8-r\r\n\r\nx\r\n"));
    ASSERT_TRUE(koi);
    EXPECT_EQ(field(koi.get(), "Subject"), "\xD0\x9F\xD1\x80\xD0\xB8");
    auto part = parse(multipartMixed("From: a@example.com\r\n",
                                     "--b\r\nContent-Type: text/plain; charset=iso-8859-2\r\n"
                                     "Content-Description: \xA3\xF3"
                                     "d\xBC\r\n\r\nx\r\n"));
    ASSERT_TRUE(part);
    ASSERT_EQ(part->getNumParts(), 1);
    EXPECT_EQ(field(part->getPart(0), "Content-Description"), "\xC5\x81\xC3\xB3\x64\xC5\xBA");
}

// Each 8-bit field is read on its own: raw UTF-8 beside an encoded word of a
// single-byte charset, beside raw latin-1, beside a single-byte label.
TEST(HeaderCharset, RawUtf8FieldBesideOtherPages) {
    const std::string gruesse =
        "Gr\xC3\xBC\xC3\x9F"
        "e aus K\xC3\xB6ln";
    const std::string subject = "Subject: " + gruesse + "\r\n";
    struct Case {
        const char *what;
        std::string mime;
        const char *otherField;
        const char *otherValue;
    } cases[] = {
        {"an iso-8859-1 encoded word",
         "To: =?iso-8859-1?q?Bart=F6lke?= <b@example.com>\r\n" + subject + "\r\nx\r\n", "To",
         "Bart\xC3\xB6lke <b@example.com>"},
        {"a windows-1252 encoded word after it", subject + "Comments: =?windows-1252?q?=80_5?=\r\n\r\nx\r\n",
         "Comments", "\xE2\x82\xAC 5"},
        {"raw latin-1 in From", subject + "From: Ren\xE9 <r@example.com>\r\n\r\nx\r\n", "From",
         "Ren\xC3\xA9 <r@example.com>"},
        {"raw latin-1 and an iso-8859-1 label",
         subject +
             "From: Ren\xE9 <r@example.com>\r\nContent-Type: text/plain; charset=iso-8859-1\r\n\r\nx\r\n",
         "From", "Ren\xC3\xA9 <r@example.com>"},
        {"raw latin-2 and a part labelled iso-8859-2",
         multipartMixed(subject + "Comments: \xA3\xF3"
                                  "d\xBC\r\n",
                        "--b\r\nContent-Type: text/plain; charset=iso-8859-2\r\n\r\nx\r\n"),
         "Comments", "\xC5\x81\xC3\xB3\x64\xC5\xBA"},
    };
    for (uint32_t page : {65001u, 1252u}) {
        AnsiPage ansi(page);
        for (const Case &c : cases) {
            auto e = parse(c.mime);
            ASSERT_TRUE(e) << c.what;
            EXPECT_EQ(field(e.get(), "Subject"), gruesse) << c.what << " ansi " << page;
            EXPECT_EQ(field(e.get(), c.otherField), c.otherValue) << c.what << " ansi " << page;
            expectAllUtf8(e.get(), c.what);
            // The message written and read again reads the same.
            LogNull log;
            StringBuffer written;
            e->assembleMimeBody(*e, written, nullptr, nullptr, log, 0, false);
            auto again = parse(std::string(written.getString(), written.getSize()));
            ASSERT_TRUE(again) << c.what;
            EXPECT_EQ(field(again.get(), "Subject"), gruesse) << c.what << " written, ansi " << page;
            EXPECT_EQ(field(again.get(), c.otherField), c.otherValue) << c.what << " written, ansi " << page;
        }
    }
}

// A multi-byte page that a charset label names keeps a field valid in it,
// even when its bytes pass for UTF-8 ("一业为" in GB2312 is valid UTF-8 too);
// a single-byte label does not.
TEST(HeaderCharset, LabelledMultiBytePageKeepsAFieldValidInIt) {
    AnsiPage ansi(65001);
    const char *both = "\xD2\xBB\xD2\xB5\xCE\xAA";
    const std::string yiYeWei = "\xE4\xB8\x80\xE4\xB8\x9A\xE4\xB8\xBA";
    const std::string note = std::string("X-Note: ") + both + "\r\n";
    auto word = parse("Subject: =?gb2312?B?1tDOxA==?=\r\n" + note + "\r\nx\r\n");
    ASSERT_TRUE(word);
    EXPECT_EQ(field(word.get(), "Subject"), kZhongwen);
    EXPECT_EQ(field(word.get(), "X-Note"), yiYeWei);
    auto label = parse(multipartMixed(std::string("Subject: ") + kZhongwenGbk + "\r\n" + note,
                                      "--b\r\nContent-Type: text/plain; charset=gb2312\r\n\r\nx\r\n"));
    ASSERT_TRUE(label);
    EXPECT_EQ(field(label.get(), "Subject"), kZhongwen);
    EXPECT_EQ(field(label.get(), "X-Note"), yiYeWei);
    // Under a single-byte label the same bytes are UTF-8.
    auto latin = parse("Subject: =?iso-8859-1?q?caf=E9?=\r\n" + note + "\r\nx\r\n");
    ASSERT_TRUE(latin);
    EXPECT_EQ(field(latin.get(), "X-Note"), both);
    expectAllUtf8(latin.get(), "single-byte label");
}

// A body labelled utf-8 holding a byte that is not UTF-8 holds U+FFFD in
// its place, in its text and in the body written back, so that every body
// is UTF-8; loosely spelled labels read the body in their page.
TEST(HeaderCharset, BodyTextIsUtf8UnderEveryLabel) {
    AnsiPage ansi(65001);
    auto e = parse(
        "Subject: s\r\nContent-Type: text/plain; charset=utf-8\r\n"
        "Content-Transfer-Encoding: 8bit\r\n\r\ncaf\xC3\xA9 \xFF ok\r\n");
    ASSERT_TRUE(e);
    EXPECT_EQ(bodyOf(e.get()), "caf\xC3\xA9 \xEF\xBF\xBD ok\r\n");
    LogNull log;
    StringBuffer out;
    e->assembleMimeBody(*e, out, nullptr, nullptr, log, 0, false);
    EXPECT_NE(std::string(out.getString()).find("caf\xC3\xA9 \xEF\xBF\xBD ok"), std::string::npos);

    struct Case {
        const char *label;
        const char *enc;
        const char *body;
        const char *text;
    } cases[] = {
        {"ISO8859-1", "8bit", "caf\xE9\r\n", "caf\xC3\xA9\r\n"},
        {"8859-1", "8bit", "caf\xE9\r\n", "caf\xC3\xA9\r\n"},
        {"ISO8859-15", "8bit", "\xA4 5\r\n", "\xE2\x82\xAC 5\r\n"},
        {"\"iso_8859_15\"", "8bit", "\xA4 5\r\n", "\xE2\x82\xAC 5\r\n"},
        {"x-unknown", "8bit", "caf\xE9\r\n", "caf\xC3\xA9\r\n"},
        {"unknown-8bit", "8bit", "caf\xE9\r\n", "caf\xC3\xA9\r\n"},
        {"x-unknown", "quoted-printable", "caf=E9\r\n", "caf\xC3\xA9\r\n"},
        {"x-user-defined", "quoted-printable", "caf=E9\r\n", "caf\xC3\xA9\r\n"},
        {"x-unknown", "base64", "Y2Fm6Q==\r\n", "caf\xC3\xA9"},
        {"utf-8", "base64", "Y2Fm6Q==\r\n", "caf\xEF\xBF\xBD"},
    };
    for (const Case &c : cases) {
        auto b = parse(std::string("Subject: s\r\nContent-Type: text/plain; charset=") + c.label +
                       "\r\nContent-Transfer-Encoding: " + c.enc + "\r\n\r\n" + c.body);
        ASSERT_TRUE(b) << c.label << " " << c.enc;
        EXPECT_EQ(bodyOf(b.get()), c.text) << c.label << " " << c.enc;
    }
}

// Pages that cannot read raw 8-bit bytes (UTF-7 and ISO-2022 words beside
// them) and extended parameters of no known charset or of bytes that are
// not UTF-8 still give UTF-8 values with every letter.
TEST(HeaderCharset, ValuesStayUtf8UnderPagesThatCannotReadThem) {
    AnsiPage ansi(65001);
    for (const char *label : {"utf-7", "iso-2022-jp", "x-user-defined", "us-ascii"}) {
        auto e =
            parse(std::string("Subject: =?") + label + "?q?x?=\r\nComments: caf\xE9 cr\xE8me\r\n\r\nx\r\n");
        ASSERT_TRUE(e) << label;
        EXPECT_EQ(field(e.get(), "Comments"), "caf\xC3\xA9 cr\xC3\xA8me") << label;
        expectAllUtf8(e.get(), label);
    }
    // An 8-bit media type stays UTF-8 when the field is written again (the
    // body's charset rewritten from iso-8859-1 to windows-1252).
    auto rewritten = parse(
        "Subject: s\r\nContent-Type: text/pl\xC3\xA9in; charset=iso-8859-1\r\n"
        "Content-Transfer-Encoding: quoted-printable\r\n\r\nx=93y=94\r\n");
    ASSERT_TRUE(rewritten);
    EXPECT_NE(field(rewritten.get(), "Content-Type").find("text/pl\xC3\xA9in"), std::string::npos);
    expectAllUtf8(rewritten.get(), "media type");
    struct Case {
        const char *param;
        const char *name;
    } cases[] = {
        {"filename*=x-unknown''na%EFve.txt", "na\xC3\xAFve.txt"},
        {"filename*=8859-1''na%EFve.txt", "na\xC3\xAFve.txt"},
        {"filename*=utf-8''na%EFve.txt", "na\xEF\xBF\xBDve.txt"},
        {"filename*=''na%C3%AFve.txt", "na\xC3\xAFve.txt"},  // no label: the reader's page
        // A character split over two pieces is whole again once they are joined.
        {"filename*0*=utf-8''na%C3;\r\n filename*1*=%AFve.txt", "na\xC3\xAFve.txt"},
    };
    for (const Case &c : cases) {
        auto e = parse(multipartMixed("From: a@example.com\r\n",
                                      std::string("--b\r\nContent-Type: application/octet-stream\r\n"
                                                  "Content-Disposition: attachment; ") +
                                          c.param + "\r\n\r\nxyz\r\n"));
        ASSERT_TRUE(e) << c.param;
        ASSERT_EQ(e->getNumParts(), 1) << c.param;
        StringBuffer name;
        e->getPart(0)->getFilename(name);
        EXPECT_EQ(std::string(name.getString()), c.name) << c.param;
    }
}

namespace {

// One message whose Subject's encoded word, text body and attachment's
// extended file name (with the suffix) hold the text under the label; each
// reads as the text's UTF-8.
void expectEveryTextRead(const LabelledText &t, const char *nameSuffix) {
    SCOPED_TRACE(t.label);
    auto e = parse(labelledMessage(t, nameSuffix));
    ASSERT_TRUE(e);
    EXPECT_EQ(field(e.get(), "Subject"), t.utf8);
    EXPECT_EQ(bodyOf(e.get()), t.utf8);
    ASSERT_EQ(e->getNumParts(), 2);
    StringBuffer name;
    e->getPart(1)->getFilename(name);
    EXPECT_EQ(std::string(name.getString()), std::string(t.utf8) + nameSuffix);
}

}  // namespace

// A label reads every text it labels in its page: the Subject's encoded
// word, an extended file name and the body of one message, whichever of the
// accepted spellings the sender used ("euc-jp" reads in the EUC-JP table,
// not as iso-8859-1).
TEST(HeaderCharset, EveryLabelReadsEveryTextItLabels) {
    AnsiPage ansi(65001);
    for (const LabelledText &t : kEastAsianLabels) expectEveryTextRead(t, ".txt");
}

// Every text body is UTF-8 whatever its label and transfer encoding, in the
// stored bodies of the plain and the HTML part as in the body text: under a
// label of no page that the library reads (an unknown one, iso-8859-10 and
// -16, which it has no table for) bytes that are UTF-8 as a whole stay,
// others read as iso-8859-1, and quoted-printable text with bytes of
// 0x82-0x9F as windows-1252; under utf-8 each invalid sequence is one
// U+FFFD. Attachments keep their bytes under any label.
TEST(HeaderCharset, EveryTextBodyIsUtf8) {
    AnsiPage ansi(65001);
    const std::string sjis = "\x93\xFA\x96{\x8C\xEA";  // 日本語 in Shift_JIS, read byte by byte
    const std::string asLatin1 = "\xC2\x93\xC3\xBA\xC2\x96{\xC2\x8C\xC3\xAA";
    const std::string as1252 = "\xE2\x80\x9C\xC3\xBA\xE2\x80\x93{\xC5\x92\xC3\xAA";
    struct Case {
        const char *label;
        const char *enc;
        std::string body;  // as written in the part
        std::string text;  // the stored body
    } cases[] = {
        {"x-foo", "base64", "k/qWe4zq", asLatin1},
        {"iso-8859-10", "base64", "k/qWe4zq", asLatin1},
        {"iso-8859-16", "base64", "k/qWe4zq", asLatin1},
        {"x-foo", "quoted-printable", "=93=FA=96{=8C=EA", as1252},
        {"iso-8859-16", "quoted-printable", "=93=FA=96{=8C=EA", as1252},
        {"x-foo", "8bit", sjis, asLatin1},
        {"x-foo", "quoted-printable", "caf=C3=A9", "caf\xC3\xA9"},
        {"x-foo", "base64", "Y2Fmw6k=", "caf\xC3\xA9"},
        {"utf-8", "8bit", "caf\xE9 au lait", "caf\xEF\xBF\xBD au lait"},
        {"utf-8", "quoted-printable", "caf=E9 au lait", "caf\xEF\xBF\xBD au lait"},
        {"utf-8", "base64", "Y2Fm6SBhdSBsYWl0", "caf\xEF\xBF\xBD au lait"},
        {"utf-8", "quoted-printable", "a=E2=82b=ED=A0=80",
         "a\xEF\xBF\xBD"
         "b\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const Case &c : cases)
        for (const char *type : {"text/plain", "text/html"}) {
            SCOPED_TRACE(std::string(c.label) + " " + c.enc + " " + type);
            auto e = parse(multipartMixed(
                "Subject: s\r\n", std::string("--b\r\nContent-Type: ") + type + "; charset=" + c.label +
                                      "\r\nContent-Transfer-Encoding: " + c.enc + "\r\n\r\n" + c.body +
                                      "\r\n--b\r\nContent-Type: application/octet-stream; charset=" +
                                      c.label + "\r\nContent-Transfer-Encoding: base64\r\n\r\nk/qWe4zq\r\n"));
            ASSERT_TRUE(e);
            Email2 *part =
                std::string(type) == "text/plain" ? e->getPlainTextBodyPart() : e->getHtmlBodyPart();
            ASSERT_TRUE(part);
            const DataBuffer &b = part->bodyDb();
            EXPECT_EQ(std::string((const char *)b.getData(), b.getSize()), c.text);
            EXPECT_EQ(bodyOf(e.get()), c.text);
            ASSERT_EQ(e->getNumParts(), 2);
            const DataBuffer &a = e->getPart(1)->bodyDb();
            EXPECT_EQ(std::string((const char *)a.getData(), a.getSize()), sjis);
        }
}

// A byte that has no place in its page costs one character, U+FFFD, and the
// bytes after it are read afresh, on every page and in every text the label
// covers: an encoded word, an extended file name and the body. The stray
// byte of a real message's ISO-2022-JP file name is not read with the letter
// after it as a Shift_JIS character.
TEST(HeaderCharset, AByteInvalidInItsPageCostsOneCharacter) {
    AnsiPage ansi(65001);
    {
        LogNull log;
        MimeMessage2 m;
        m.loadMimeSb(StringBuffer("Content-Type: application/octet-stream; "
                                  "name*=iso-2022-jp'ja'01%20Quien%20Te%20Dij%8aat.%20Pitbull.mp3\r\n"
                                  "Content-Disposition: attachment\r\n\r\nxx\r\n"),
                     log, false);
        StringBuffer name;
        m.getName(name);
        EXPECT_STREQ(name.getString(),
                     "01 Quien Te Dij\xEF\xBF\xBD"
                     "at. Pitbull.mp3");
    }
    for (const LabelledText &t : kInvalidByteTexts) expectEveryTextRead(t, "");
}

// A part caches its name and file name parameters as UTF-8 text (an extended
// value read with its pieces joined, bytes still not UTF-8 as U+FFFD), and
// the Content-Type and Content-Disposition fields it rebuilds from them hold
// that same text: when the loader rewrites an iso-8859-1 body's charset to
// windows-1252, and when a new charset, boundary or disposition is set. The
// other parameters a rebuilt Content-Type carries over are cached so too.
TEST(HeaderCharset, FieldsRebuiltFromCachedParametersStayUtf8) {
    struct Case {
        const char *param;  // P stands for the parameter's name
        const char *text;   // the name and file name the part returns
    } cases[] = {
        {"P*=utf-8''r%E9sum%E9.txt", "r\xEF\xBF\xBDsum\xEF\xBF\xBD.txt"},
        {"P*=%8n", "\xEF\xBF\xBD"},
        {"P*=''na%EFve.txt", "na\xEF\xBF\xBDve.txt"},
        // A character split over two pieces is whole again once they are joined.
        {"P*0*=utf-8''na%C3;\r\n P*1*=%AFve.txt", "na\xC3\xAFve.txt"},
        {"P*=iso-8859-1''r%E9sum%E9.txt", "r\xC3\xA9sum\xC3\xA9.txt"},
    };
    auto paramOf = [](const std::string &name, std::string param) {
        for (size_t at = param.find('P'); at != std::string::npos; at = param.find('P', at + name.size()))
            param.replace(at, 1, name);
        return param;
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.param);
        // The quoted-printable body holds 0x93, so the loader rewrites the
        // iso-8859-1 label to windows-1252 and rebuilds the Content-Type.
        const std::string mime = "Content-Type: text/plain; charset=iso-8859-1; " + paramOf("name", c.param) +
                                 "\r\nContent-Disposition: inline; " + paramOf("filename", c.param) +
                                 "\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\nx=93y\r\n";
        LogNull log;
        StringBuffer sb(mime.c_str());
        MimeMessage2 m;
        m.loadMimeSb(sb, log, false);
        StringBuffer ct;
        m.getHeaderFieldDecoded("Content-Type", ct, log);
        EXPECT_NE(std::string(ct.getString()).find("windows-1252"), std::string::npos) << ct.getString();
        mimetest::expectUtf8Values(m.getHeader(), "the loaded part");
        StringBuffer name, filename;
        m.getName(name);
        m.getFilename(filename);
        EXPECT_EQ(std::string(name.getString()), c.text);
        EXPECT_EQ(std::string(filename.getString()), c.text);

        m.setBoundary("b1", log);
        m.setCharsetName("utf-8", log);
        m.setDisposition("attachment", log);
        mimetest::expectUtf8Values(m.getHeader(), "the rebuilt part");
        for (const char *field : {"Content-Type", "Content-Disposition"}) {
            StringBuffer v;
            m.getHeaderFieldDecoded(field, v, log);
            EXPECT_NE(std::string(v.getString()).find(std::string("\"") + c.text + "\""), std::string::npos)
                << v.getString();
        }
        name.clear();
        m.getName(name);
        EXPECT_EQ(std::string(name.getString()), c.text);
    }

    // The other parameters a rebuilt Content-Type carries over.
    for (const char *param : {"type", "protocol", "micalg", "smime-type", "boundary"}) {
        SCOPED_TRACE(param);
        const std::string mime = std::string("Content-Type: text/plain; charset=iso-8859-1; ") + param +
                                 "*=%97x\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\nx=93y\r\n";
        LogNull log;
        StringBuffer sb(mime.c_str());
        MimeMessage2 m;
        m.loadMimeSb(sb, log, false);
        mimetest::expectUtf8Values(m.getHeader(), "the loaded part");
        m.setCharsetName("utf-8", log);
        mimetest::expectUtf8Values(m.getHeader(), "the rebuilt part");
    }
    // A multipart's boundary keeps its bytes, which its delimiter lines hold.
    LogNull log;
    StringBuffer sb(
        "Content-Type: multipart/mixed; boundary*=%97x\r\n\r\n--\x97x\r\nContent-Type: text/plain\r\n\r\n"
        "one\r\n--\x97x\r\nContent-Type: text/plain\r\n\r\ntwo\r\n--\x97x--\r\n");
    MimeMessage2 m;
    m.loadMimeSb(sb, log, false);
    EXPECT_EQ(m.getNumParts(), 2);
}
