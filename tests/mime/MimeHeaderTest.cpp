// Header text to fields and back: the cut of the header, unfolding, code-page
// decisions, the field list operations and the written form.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "charset/_vlCharset.h"
#include "core/StringBuffer.h"
#include "mime/MimeField.h"
#include "mime/MimeHeader.h"
#include "platform/CodePages.h"
#include "runtime/LogBase.h"
#include "tests/mime/LoadedHeader.h"

using mimetest::LoadedHeader;

TEST(MimeHeader, CutAndUnfold) {
    LoadedHeader a;
    a.load(
        "From a@b Sat Jan  1 00:00:00 2000\nFrom: x@example.com\nSubject: one\n two\nX-A: "
        "=?utf-8?Q?a?=\n\t=?utf-8?Q?b?=\n"
        "X-B: plain\n =?utf-8?Q?c?=\n\nBody: not a field\n");
    EXPECT_EQ(a.names(), "From;Subject;X-A;X-B;");
    EXPECT_EQ(a.value("From"), "x@example.com");
    EXPECT_EQ(a.value("Subject"), "one two");
    EXPECT_EQ(a.value("X-A"), "ab");
    // Before an encoded word that follows plain text the fold is a space.
    EXPECT_EQ(a.value("X-B"), "plain c");
    EXPECT_EQ(a.value("Body"), "<none>");

    // The blanks of a fold before an encoded word: a TAB fold and a fold
    // after another encoded word only join; a space fold after plain text
    // keeps the space; a fold before plain text keeps all of its blanks.
    struct Fold {
        const char *text;
        const char *subject;
    } folds[] = {
        {"Subject: Hello\r\n\t=?utf-8?Q?World?=\r\n\r\n", "HelloWorld"},
        {"Subject: Hello\r\n\t  =?utf-8?Q?World?=\r\n\r\n", "HelloWorld"},
        {"Subject: Hello\r\n =?utf-8?Q?World?=\r\n\r\n", "Hello World"},
        {"Subject: =?utf-8?Q?Hel?=\r\n =?utf-8?Q?lo?=\r\n\r\n", "Hello"},
        {"Subject: Hello\r\n\tWorld\r\n\r\n", "Hello\tWorld"},
        {"Subject: Hello\r\n  World\r\n\r\n", "Hello  World"},
    };
    for (const Fold &f : folds) {
        LoadedHeader l;
        l.load(f.text);
        EXPECT_EQ(l.value("Subject"), f.subject) << f.text;
    }

    LoadedHeader b;  // lines without a colon are dropped; no blank line: all header
    b.load("A: 1\r\nnonsense line\r\nB: 2");
    EXPECT_EQ(b.names(), "A;B;");
    EXPECT_EQ(b.value("B"), "2");

    LoadedHeader c;  // LF CR LF terminator; values never keep line ends
    c.load("A: 1\nB: 2\n\r\nC: body");
    EXPECT_EQ(c.names(), "A;B;");
}

TEST(MimeHeader, ContentTypeReplacedInPlaceExceptAsLastLine) {
    LoadedHeader a;
    a.load("A: 1\r\nContent-Type: text/plain\r\nB: 2\r\nContent-Type: text/html\r\nC: 3\r\n\r\n");
    EXPECT_EQ(a.names(), "A;Content-Type;B;C;");
    EXPECT_EQ(a.value("content-type"), "text/html");
    LoadedHeader b;
    b.load("Content-Type: text/plain\r\nContent-Type: text/html\r\n\r\n");
    EXPECT_EQ(b.names(), "Content-Type;Content-Type;");
}

TEST(MimeHeader, CodePageDecisions) {
    plat::setAnsiCodePage(1252);
    struct Case {
        std::string text;
        uint32_t cp;
        const char *subject;
    } cases[] = {
        {"Subject: plain\r\n\r\n", 0, "plain"},
        {"Subject: =?iso-8859-2?Q?=A3?=\r\n\r\n", 28592, "\xC5\x81"},
        {"Subject: =?koi8-r?B?8NLJ18XU?=\r\n\r\n", 20866, "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},
        {"Subject: Gr\xC3\xBC\xC3\x9F"
         "e\r\n\r\n",
         65001,
         "Gr\xC3\xBC\xC3\x9F"
         "e"},
        {"Subject: caf\xE9\r\nContent-Type: text/plain; charset=iso-8859-1\r\n\r\n", 28591, "caf\xC3\xA9"},
        {"Subject: \xF0\xD2\xC9\r\nContent-Type: text/plain; charset=koi8-r\r\n\r\n", 20866,
         "\xD0\x9F\xD1\x80\xD0\xB8"},
        // A charset name in the body is no clue to the header.
        {"Subject: \xF0\xD2\xC9\r\n\r\nbody in koi8-r text\r\n", 1252, "\xC3\xB0\xC3\x92\xC3\x89"},
        {"Subject: \x1b$B$3$s\x1b(B\r\n\r\n", 65001, "\xE3\x81\x93\xE3\x82\x93"},
        // Three 8-bit bytes, all valid ANSI, one improbable: read as UTF-8.
        {"Subject: a\xC3\xA4\xB0"
         "b\r\n\r\n",
         65001, nullptr},
        // Valid ANSI with probable bytes: read as the ANSI code page.
        {"Subject: caf\xE9 cr\xE8me\r\n\r\n", 1252, "caf\xC3\xA9 cr\xC3\xA8me"},
    };
    for (const Case &c : cases) {
        LoadedHeader l;
        l.load(c.text);
        EXPECT_EQ(l.h.getCodePage(), c.cp) << c.text;
        if (c.subject) EXPECT_EQ(l.value("Subject"), c.subject) << c.text;
    }
    LoadedHeader clue;
    clue.load("Subject: \xE0\xE1\r\n\r\n", "windows-1251");
    EXPECT_EQ(clue.h.getCodePage(), 1251u);
    plat::setAnsiCodePage(65001);
}

TEST(MimeHeader, FieldListOperations) {
    LogBase log;
    MimeHeader h;
    h.replaceField("To", "a@example.com", log);
    h.replaceField("X-A", "1", log);
    h.setField("To", "b@example.com", false, true, log);
    EXPECT_EQ(h.getNumFields(), 2);
    MimeField *extra = MimeField::createNew();
    extra->setNameValue("to", "c@example.com", log);
    h.appendField(extra);
    MimeField *extra2 = MimeField::createNew();
    extra2->setNameValue("TO", "d@example.com", log);
    h.appendField(extra2);
    h.mergeSameNamedFields("to", log);
    StringBuffer v;
    h.getFieldValueByName("To", v, log);
    EXPECT_STREQ(v.getString(), "b@example.com,c@example.com,d@example.com");
    EXPECT_EQ(h.getNumFields(), 2);

    h.setField("X-A", "   \t", false, false, log);
    EXPECT_FALSE(h.hasField("x-a"));
    h.setField("X-Top", "t", true, false, log);
    EXPECT_STREQ(h.getFieldAt(0)->getName(), "X-Top");
    EXPECT_TRUE(h.fieldValueMatches("to", "*C@EXAMPLE*", true));
    EXPECT_FALSE(h.fieldValueMatches("to", "*C@EXAMPLE*", false));

    h.replaceField("Content-Type", "multipart/signed; protocol=\"application/pkcs7-signature\"; micalg=sha1",
                   log);
    StringBuffer p;
    EXPECT_TRUE(h.getFieldParam("content-type", "protocol", p, log));
    EXPECT_STREQ(p.getString(), "application/pkcs7-signature");
    EXPECT_FALSE(h.getFieldParam("content-type", "boundary", p, log));
    EXPECT_TRUE(h.getFieldValue("content-typeXYZ", 12, p, log));

    MimeHeader other;
    other.replaceField("X-Top", "replaced", log);
    other.replaceField("X-New", "n", log);
    h.replaceFieldsFrom(other, log);
    StringBuffer t;
    h.getFieldValueByName("x-top", t, log);
    EXPECT_STREQ(t.getString(), "replaced");
    h.removeField("X-NEW", false);
    EXPECT_FALSE(h.hasField("X-New"));
    h.removeField(nullptr, true);
    h.removeField("", true);
}

TEST(MimeHeader, WrittenText) {
    LogBase log;
    MimeHeader h;
    h.replaceField("A", "1", log);
    h.replaceField("B", "2", log);
    h.replaceField("Content-Type", "text/plain", log);
    h.replaceField("X-Skip-Me", "3", log);
    _vlCharset cs;
    StringBuffer out;
    h.getMimeHeader(out, nullptr, cs, false, log);
    EXPECT_STREQ(out.getString(), "A: 1\r\nB: 2\r\nContent-Type: text/plain\r\nX-Skip-Me: 3");
    out.clear();
    h.getMimeHeader(out, "x-skip", cs, false, log);
    EXPECT_STREQ(out.getString(), "A: 1\r\nB: 2\r\nContent-Type: text/plain");
    out.clear();
    h.getMimeHeader(out, "", cs, true, log);
    EXPECT_STREQ(out.getString(), "Content-Type: text/plain");
}

// A header of many fields with a Content-Type line between each pair keeps
// one Content-Type and is read in linear time.
TEST(MimeHeader, ManyContentTypeLinesStayLinear) {
    std::string text;
    const int n = std::getenv("VELBRIN_SANITIZED") ? 20000 : 200000;
    for (int i = 0; i < n; ++i)
        text += "X-F: " + std::to_string(i) + "\r\nContent-Type: text/x-" + std::to_string(i) + "\r\n";
    text += "X-Last: 1\r\n\r\n";
    LoadedHeader l;
    l.load(text);
    EXPECT_EQ(l.h.getNumFields(), n + 2);
    EXPECT_EQ(l.value("content-type"), "text/x-" + std::to_string(n - 1));
    EXPECT_STREQ(l.h.getFieldAt(1)->getName(), "Content-Type");
}
