// Message structure as mailers commonly get it slightly wrong or use freely:
// delimiter lines with blanks after the boundary, text after a uuencoded
// file, and a header that runs into the body without its blank line. Nothing
// of the message may be lost or shown as raw MIME.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/DataBuffer.h"
#include "core/ExtPtrArray.h"
#include "core/StringBuffer.h"
#include "core/Uu.h"
#include "mime/Email2.h"
#include "mime/MimeHeader.h"
#include "mime/MimeMessage2.h"
#include "runtime/LogNull.h"

namespace {

std::string body(const MimeMessage2 &m) {
    return std::string(reinterpret_cast<const char *>(m.getBodyDb().getData()), m.getBodyDb().getSize());
}

std::string bodyOf(Email2 &e) {
    DataBuffer &b = e.bodyDb();
    return std::string((const char *)b.getData(), b.getSize());
}

// Loads through the string loader (line ends repaired) or the byte loader.
void load(MimeMessage2 &m, const std::string &text, bool viaSb) {
    LogNull log;
    if (viaSb) {
        StringBuffer sb;
        sb.appendN(text.data(), (uint32_t)text.size());
        m.loadMimeSb(sb, log, false);
    } else {
        DataBuffer db;
        db.append(text.data(), (uint32_t)text.size());
        m.loadMimeDb(db, log);
    }
}

std::unique_ptr<Email2> email(const std::string &mime) {
    LogNull log;
    StringBuffer sb;
    sb.appendN(mime.data(), (uint32_t)mime.size());
    return std::unique_ptr<Email2>(Email2::createFromMimeText(sb, true, false, nullptr, nullptr, log, false));
}

std::string field(const MimeMessage2 &m, const char *name) {
    LogNull log;
    StringBuffer v;
    m.getHeaderFieldDecoded(name, v, log);
    return v.getString();
}

std::string withLf(std::string s) {
    std::string out;
    for (char c : s)
        if (c != '\r') out += c;
    return out;
}

}  // namespace

// Blanks between the boundary and the line end of a delimiter line (transport
// padding) are allowed on opening, inner and closing delimiters alike.
TEST(LooseStructure, DelimiterLinesWithTransportPadding) {
    struct Case {
        const char *open, *inner, *close;
    };
    const Case cases[] = {
        {"--pad \t", "--pad", "--pad--  "},
        {"--pad", "--pad \t ", "--pad--"},
        {"--pad\t", "--pad\t", "--pad--\t"},
        {"--pad    ", "--pad ", "--pad-- \t"},
    };
    for (const Case &c : cases)
        for (bool lf : {false, true})
            for (bool viaSb : {false, true}) {
                std::string mime =
                    std::string("MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=pad\r\n\r\n") +
                    "preamble\r\n" + c.open + "\r\nContent-Type: text/plain\r\n\r\nhello\r\n" + c.inner +
                    "\r\nContent-Type: application/pdf\r\nContent-Disposition: attachment; "
                    "filename=a.pdf\r\n\r\n%PDF-1\r\n" +
                    c.close + "\r\nepilogue\r\n";
                if (lf) mime = withLf(mime);
                MimeMessage2 m;
                load(m, mime, viaSb);
                SCOPED_TRACE(std::string(c.open) + "|" + c.inner + "|" + c.close + (lf ? " LF" : " CRLF") +
                             (viaSb ? " sb" : " db"));
                ASSERT_EQ(m.getNumParts(), 2);
                EXPECT_EQ(body(*m.getPart(0)), "hello");
                EXPECT_STREQ(m.getPart(1)->getContentType(), "application/pdf");
                EXPECT_EQ(body(*m.getPart(1)), "%PDF-1");
                EXPECT_EQ(body(m), "");
            }

    // The boundary followed by anything but blanks is no delimiter line.
    MimeMessage2 m;
    load(m,
         "Content-Type: multipart/mixed; boundary=pad\r\n\r\n--pad\r\n\r\none\r\n--padx\r\nstill one\r\n"
         "--pad .\r\nstill one\r\n--pad\r\n\r\ntwo\r\n--pad--\r\n",
         false);
    ASSERT_EQ(m.getNumParts(), 2);
    EXPECT_EQ(body(*m.getPart(0)), "one\r\n--padx\r\nstill one\r\n--pad .\r\nstill one");
    EXPECT_EQ(body(*m.getPart(1)), "two");
}

// The signed part of a multipart/signed entity keeps exactly its bytes when
// the delimiters carry padding.
TEST(LooseStructure, SignedPartBytesBetweenPaddedDelimiters) {
    const std::string signedPart = "Content-Type: text/plain\r\n\r\nsigned text";
    MimeMessage2 m;
    load(m,
         "Content-Type: multipart/signed; protocol=\"application/pkcs7-signature\"; boundary=s\r\n\r\n--s  "
         "\r\n" +
             signedPart + "\r\n--s \t\r\nContent-Type: application/pkcs7-signature\r\n\r\nAAAA\r\n--s-- \r\n",
         false);
    ASSERT_EQ(m.getNumParts(), 2);
    const DataBuffer &raw = m.getPart(0)->getRawPartBytes();
    EXPECT_EQ(std::string((const char *)raw.getData(), raw.getSize()), signedPart);
}

// The attachment after a padded delimiter reaches the e-mail tree.
TEST(LooseStructure, AttachmentAfterPaddedDelimiterIsKept) {
    auto e = email(
        "From: a@example.com\r\nContent-Type: multipart/mixed; boundary=\"pad\"\r\n\r\n--pad \t\r\n"
        "Content-Type: text/plain\r\n\r\nsee attached\r\n--pad \t\r\nContent-Type: "
        "application/octet-stream\r\n"
        "Content-Disposition: attachment; filename=\"f.bin\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"
        "AAEC\r\n--pad--  \r\n");
    ASSERT_TRUE(e);
    ASSERT_EQ(e->getNumParts(), 2);
    EXPECT_EQ(bodyOf(*e->getPart(0)), "see attached");
    StringBuffer fn;
    e->getPart(1)->getFilename(fn);
    EXPECT_STREQ(fn.getString(), "f.bin");
    EXPECT_EQ(bodyOf(*e->getPart(1)), std::string("\x00\x01\x02", 3));
}

// The text around uuencoded files stays the body: before the first file,
// between files and after the last one.
TEST(LooseStructure, TextAroundUuencodedFilesStaysTheBody) {
    Uu uu;
    DataBuffer a, b;
    for (int i = 0; i < 100; ++i) a.appendChar((uint8_t)(i * 3));
    b.append("second file", 11);
    StringBuffer blockA, blockB;
    uu.uu_encode(a, "644", "data.zip", blockA);
    uu.uu_encode(b, "600", "notes.txt", blockB);
    const std::string A = blockA.getString(), B = blockB.getString();

    struct Case {
        std::string text, expectedBody;
        int files;
    };
    const Case cases[] = {
        {"Here is the file:\r\n\r\n" + A + "\r\nregards\r\n", "Here is the file:\r\n\r\n\r\nregards\r\n", 1},
        {"Here is the file:\r\n" + A + "regards", "Here is the file:\r\nregards", 1},
        {"one:\r\n" + A + "and two:\r\n" + B + "-- \r\nsig\r\n", "one:\r\nand two:\r\n-- \r\nsig\r\n", 2},
        {"file:\r\n" + A, "file:\r\n", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expectedBody);
        auto e = email("MIME-Version: 1.0\r\nContent-Type: text/plain\r\n\r\n" + c.text);
        ASSERT_TRUE(e);
        ASSERT_EQ(e->getNumParts(), 1 + c.files);
        EXPECT_EQ(bodyOf(*e->getPart(0)), c.expectedBody);
        EXPECT_EQ(bodyOf(*e->getPart(1)), std::string((const char *)a.getData(), a.getSize()));
        if (c.files == 2) EXPECT_EQ(bodyOf(*e->getPart(2)), "second file");
    }

    // A block without its "end" line: the text after the closing data line stays.
    std::string noEnd = A.substr(0, A.find("end\r\n"));
    auto e = email("Content-Type: text/plain\r\n\r\nfile:\r\n" + noEnd + "regards\r\n");
    ASSERT_TRUE(e);
    ASSERT_EQ(e->getNumParts(), 2);
    EXPECT_EQ(bodyOf(*e->getPart(0)), "file:\r\nregards\r\n");
}

// The text left outside the blocks, from the decoder itself.
TEST(LooseStructure, UudecodeGivesTheTextOutsideTheBlocks) {
    DataBuffer text;
    const char *t = "hi\nbegin 644 a.txt\n#86)C\n`\nend\nbye\nbegin 644 b.txt\n#86)C\n`\nend\n";
    text.append(t, (uint32_t)std::strlen(t));
    Uu uu;
    ExtPtrArray files, names;
    files.setOwnsObjects(true);
    names.setOwnsObjects(true);
    StringBuffer left;
    EXPECT_EQ(uu.uu_decodeAll(text, files, names, &left), 2);
    EXPECT_STREQ(left.getString(), "hi\nbye\n");
    EXPECT_EQ(text.getSize(), (uint32_t)std::strlen(t));  // the input is left as it was
}

// A header that runs into the body without a blank line ends at the first
// line that is neither a field, nor a continuation: that line starts the body.
TEST(LooseStructure, HeaderWithoutBlankLineBeforeTheBody) {
    struct Case {
        const char *text, *body, *subject;
    };
    const Case cases[] = {
        {"Subject: hi\r\nFrom: a@example.com\r\nHello there.\r\nSecond line.\r\n",
         "Hello there.\r\nSecond line.\r\n", "hi"},
        {"Subject: folded\r\n  subject\r\nHello\r\n", "Hello\r\n", "folded  subject"},
        {"Subject: hi\r\n<html><body>x</body></html>\r\n", "<html><body>x</body></html>\r\n", "hi"},
        {"Subject: hi\r\nHello\r\n\r\nmore\r\n", "Hello\r\n\r\nmore\r\n", "hi"},
        {"From someone@example.com Mon Jan  1 00:00:00 2024\r\nSubject: hi\r\nHello\r\n", "Hello\r\n", "hi"},
        // A line with a colon is still a field; a blank line ends the header as ever.
        {"Subject: hi\r\nX Mailer: tool\r\n\r\nbody\r\n", "body\r\n", "hi"},
    };
    for (const Case &c : cases)
        for (bool lf : {false, true})
            for (bool viaSb : {false, true}) {
                SCOPED_TRACE(std::string(c.text) + (lf ? " LF" : " CRLF") + (viaSb ? " sb" : " db"));
                MimeMessage2 m;
                load(m, lf ? withLf(c.text) : std::string(c.text), viaSb);
                // Bare LF text keeps its line ends through the byte loader only
                // where no repair runs: compare without CRs.
                EXPECT_EQ(withLf(body(m)), withLf(c.body));
                EXPECT_EQ(field(m, "Subject"), c.subject);
            }

    // Text whose lines before the first blank line (or its end) hold no
    // field is all body; with a field after a first line that is none, it
    // reads as before.
    struct Plain {
        const char *text, *body;
        int fields;
    };
    const Plain plain[] = {
        {"just some words\r\nand more", "just some words\r\nand more", 0},
        {"just some words\nand more\n", "just some words\nand more\n", 0},
        {"junk line\r\nSubject: hi\r\nmore", "", 1},
        {"junk line\r\nSubject: hi\r\n\r\nbody", "body", 1},
        {"first words\r\n\r\nsecond paragraph\r\n", "first words\r\n\r\nsecond paragraph\r\n", 0},
        {"From x@example.com Mon Jan  1 00:00:00 2024\r\n\r\nbody", "body", 0},
    };
    for (const Plain &c : plain) {
        SCOPED_TRACE(c.text);
        MimeMessage2 m;
        load(m, c.text, false);
        EXPECT_EQ(body(m), c.body);
        EXPECT_EQ(m.getHeader().getNumFields(), c.fields);
    }
}

// The delimiter right after the header, at the top and in a part's header.
TEST(LooseStructure, DelimiterOrBodyRightAfterAHeader) {
    const std::string mime =
        "From: a@example.com\r\nSubject: report\r\nContent-Type: multipart/mixed; boundary=b\r\n--b\r\n"
        "Content-Type: text/plain\r\nfirst part\r\n--b\r\nContent-Type: text/csv\r\n"
        "Content-Disposition: attachment; filename=r.csv\r\n--b\r\nContent-Type: text/plain\r\n"
        "\r\nthird\r\n--b\r\nno header at all\r\n--b\r\nno header,\r\n\r\na blank line\r\n--b--\r\n";
    for (bool lf : {false, true})
        for (bool viaSb : {false, true}) {
            SCOPED_TRACE(std::string(lf ? "LF" : "CRLF") + (viaSb ? " sb" : " db"));
            MimeMessage2 m;
            load(m, lf ? withLf(mime) : mime, viaSb);
            EXPECT_STREQ(m.getContentType(), "multipart/mixed");
            EXPECT_EQ(field(m, "Subject"), "report");
            ASSERT_EQ(m.getNumParts(), 5);
            EXPECT_STREQ(m.getPart(0)->getContentType(), "text/plain");
            EXPECT_EQ(withLf(body(*m.getPart(0))), "first part");
            // A part with a header and no body at all stays a part.
            EXPECT_STREQ(m.getPart(1)->getContentType(), "text/csv");
            EXPECT_EQ(body(*m.getPart(1)), "");
            EXPECT_EQ(withLf(body(*m.getPart(2))), "third");
            EXPECT_EQ(withLf(body(*m.getPart(3))), "no header at all");
            EXPECT_EQ(withLf(body(*m.getPart(4))), "no header,\n\na blank line");
        }

    auto e = email(mime);
    ASSERT_TRUE(e);
    ASSERT_EQ(e->getNumParts(), 5);
    EXPECT_EQ(bodyOf(*e->getPart(0)), "first part");
}

// A delimiter line of the entity's own boundary right after its header (no
// blank line between) ends the header and opens the first part, however the
// boundary is given (quoted, folded, extended, with padding after it); the
// part's own header and blank line after it make no fold of it. Other stray
// lines before fields and a blank line still join the field before them,
// and so does a delimiter line of a boundary not given before it or of a
// type that is no multipart.
TEST(LooseStructure, DelimiterOfTheOwnBoundaryEndsTheHeader) {
    const std::string parts =
        "Content-Type: text/plain\r\n\r\nthe text\r\n--b\r\nContent-Type: application/octet-stream\r\n"
        "Content-Disposition: attachment; filename=\"a.bin\"\r\n\r\nxx\r\n--b--\r\n";
    const char *headers[] = {
        "Subject: no blank\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n--b\r\n",
        "Subject: no blank\r\nContent-Type: multipart/mixed;\r\n boundary=b\r\n--b\r\n",
        "Content-Type : multipart/mixed; boundary*=us-ascii''b\r\nSubject: no blank\r\n--b \t\r\n",
        "Subject: no blank\r\nContent-Type: Multipart/Mixed; boundary=b\r\nX-A: 1\r\n--b\r\n",
    };
    for (const char *h : headers)
        for (bool lf : {false, true})
            for (bool viaSb : {false, true}) {
                SCOPED_TRACE(std::string(h) + (lf ? " LF" : " CRLF") + (viaSb ? " sb" : " db"));
                const std::string mime = std::string(h) + parts;
                MimeMessage2 m;
                load(m, lf ? withLf(mime) : mime, viaSb);
                EXPECT_EQ(field(m, "Subject"), "no blank");
                ASSERT_EQ(m.getNumParts(), 2);
                EXPECT_STREQ(m.getPart(0)->getContentType(), "text/plain");
                EXPECT_EQ(withLf(body(*m.getPart(0))), "the text");
                StringBuffer name;
                m.getPart(1)->getFilename(name);
                EXPECT_STREQ(name.getString(), "a.bin");
                if (!lf && viaSb) {
                    auto e = email(mime);
                    ASSERT_TRUE(e);
                    Email2 *plain = e->getPlainTextBodyPart();
                    ASSERT_TRUE(plain);
                    EXPECT_EQ(bodyOf(*plain), "the text");
                }
            }
    // The closing delimiter alone after the header is no header line either.
    MimeMessage2 closed;
    load(closed, "Subject: s\r\nContent-Type: multipart/mixed; boundary=b\r\n--b--\r\n", true);
    EXPECT_EQ(field(closed, "Content-Type").find("--b"), std::string::npos);

    struct Fold {
        const char *text;
        const char *name;
        const char *value;
    } folds[] = {
        // A boundary given after the line is not the entity's own yet.
        {"Subject: one\r\n--b\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n\r\nx\r\n--b--\r\n",
         "Subject", "one --b"},
        {"Content-Type: multipart/mixed; boundary=b\r\nSubject: one\r\n--c\r\nTo: x@example.com\r\n\r\n"
         "--b\r\n\r\nx\r\n--b--\r\n",
         "Subject", "one --c"},
        {"Content-Type: multipart/mixed; boundary=b\r\nSubject: one\r\n--bb\r\nTo: x@example.com\r\n\r\n"
         "--b\r\n\r\nx\r\n--b--\r\n",
         "Subject", "one --bb"},
        {"Content-Type: text/plain; boundary=b\r\nSubject: one\r\n--b\r\nTo: x@example.com\r\n\r\nx\r\n",
         "Subject", "one --b"},
    };
    for (const Fold &f : folds) {
        SCOPED_TRACE(f.text);
        MimeMessage2 m;
        load(m, f.text, true);
        EXPECT_EQ(field(m, f.name), f.value);
    }
}

namespace {

// The shape of a tree: each node's content type, its parts in brackets.
std::string shape(const MimeMessage2 &m) {
    std::string s = m.getContentType();
    if (m.getNumParts() == 0) return s;
    s += "[";
    for (int i = 0; i < m.getNumParts(); ++i) s += (i ? " " : "") + shape(*m.getPart(i));
    return s + "]";
}

// No body of the tree holds a delimiter line of the boundary.
void expectNoDelimiterInBodies(const MimeMessage2 &m, const std::string &delimiter) {
    EXPECT_EQ(body(m).find(delimiter), std::string::npos) << m.getContentType();
    for (int i = 0; i < m.getNumParts(); ++i) expectNoDelimiterInBodies(*m.getPart(i), delimiter);
}

std::string trimmedLines(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

}  // namespace

// A multipart that reuses the boundary of the multipart around it (one
// level or two down) runs to its own closing delimiter: every body is what
// the sender wrote, no delimiter line stands in a body, no empty node is
// made, and the attachment after it stays. A nested multipart of another
// boundary, and a part that names the boundary without being a multipart,
// are split as before.
TEST(LooseStructure, NestedMultipartReusingTheBoundary) {
    const std::string attachment =
        "--S\r\nContent-Type: application/octet-stream\r\n"
        "Content-Disposition: attachment; filename=\"s.bin\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"
        "AAECAw==\r\n--S--\r\n";
    const std::string minimal =
        "Content-Type: multipart/mixed; boundary=\"S\"\r\n\r\n--S\r\n"
        "Content-Type: multipart/alternative; boundary=\"S\"\r\n\r\n\r\n--S\r\nContent-Type: "
        "text/plain\r\n\r\n"
        "plain part\r\n\r\n--S\r\nContent-Type: text/html\r\n\r\n<b>html part</b>\r\n\r\n--S--\r\n\r\n\r\n" +
        attachment;
    const std::string deeper =
        "Content-Type: multipart/mixed; boundary=\"S\"\r\n\r\n--S\r\n"
        "Content-Type: multipart/alternative; boundary=\"S\"\r\n\r\n--S\r\nContent-Type: text/plain\r\n\r\n"
        "plain part\r\n\r\n--S\r\nContent-Type: multipart/related; boundary=S\r\n\r\n--S\r\n"
        "Content-Type: text/html\r\n\r\n<b>html part</b>\r\n\r\n--S\r\nContent-Type: image/png\r\n"
        "Content-ID: <i>\r\nContent-Transfer-Encoding: base64\r\n\r\niVBORw==\r\n--S--\r\n\r\n--S--\r\n\r\n" +
        attachment;
    const std::string otherBoundary =
        "Content-Type: multipart/mixed; boundary=\"S\"\r\n\r\n--S\r\n"
        "Content-Type: multipart/alternative; boundary=\"T\"\r\n\r\n--T\r\nContent-Type: text/plain\r\n\r\n"
        "plain part\r\n--T\r\nContent-Type: text/html; boundary=S\r\n\r\n<b>html part</b>\r\n--T--\r\n" +
        attachment;
    struct Case {
        const std::string *mime;
        const char *shape;
        int plain[3];  // the path to the plain part, -1 ending it
        int html[3];
    } cases[] = {
        {&minimal,
         "multipart/mixed[multipart/alternative[text/plain text/html] application/octet-stream]",
         {0, 0, -1},
         {0, 1, -1}},
        {&deeper,
         "multipart/mixed[multipart/alternative[text/plain multipart/related[text/html image/png]] "
         "application/octet-stream]",
         {0, 0, -1},
         {0, 1, 0}},
        {&otherBoundary,
         "multipart/mixed[multipart/alternative[text/plain text/html] application/octet-stream]",
         {0, 0, -1},
         {0, 1, -1}},
    };
    auto at = [](const MimeMessage2 &m, const int *path) {
        const MimeMessage2 *n = &m;
        for (int k = 0; k < 3 && path[k] >= 0 && n; ++k) n = n->getPart(path[k]);
        return n;
    };
    for (const Case &c : cases)
        for (bool lf : {false, true})
            for (bool viaSb : {false, true}) {
                SCOPED_TRACE(*c.mime + (lf ? " LF" : " CRLF") + (viaSb ? " sb" : " db"));
                MimeMessage2 m;
                load(m, lf ? withLf(*c.mime) : *c.mime, viaSb);
                EXPECT_EQ(shape(m), c.shape);
                expectNoDelimiterInBodies(m, "--S");
                const MimeMessage2 *plain = at(m, c.plain), *html = at(m, c.html);
                ASSERT_TRUE(plain && html);
                EXPECT_EQ(trimmedLines(body(*plain)), "plain part");
                EXPECT_EQ(trimmedLines(body(*html)), "<b>html part</b>");
                ASSERT_EQ(m.getNumParts(), 2);
                EXPECT_EQ(body(*m.getPart(1)), std::string("\x00\x01\x02\x03", 4));
            }
    for (const Case &c : cases) {
        SCOPED_TRACE(*c.mime);
        auto e = email(*c.mime);
        ASSERT_TRUE(e);
        Email2 *plain = e->getPlainTextBodyPart(), *html = e->getHtmlBodyPart();
        ASSERT_TRUE(plain && html);
        EXPECT_EQ(trimmedLines(bodyOf(*plain)), "plain part");
        EXPECT_EQ(trimmedLines(bodyOf(*html)), "<b>html part</b>");
        ASSERT_EQ(e->getNumParts(), 2);
        StringBuffer name;
        e->getPart(1)->getFilename(name);
        EXPECT_STREQ(name.getString(), "s.bin");
    }
    // A multipart of the boundary that is never closed takes the rest: its
    // parts are read, none is lost.
    MimeMessage2 open;
    load(open,
         "Content-Type: multipart/mixed; boundary=S\r\n\r\n--S\r\nContent-Type: multipart/alternative; "
         "boundary=S\r\n\r\n--S\r\nContent-Type: text/plain\r\n\r\none\r\n--S\r\nContent-Type: "
         "text/plain\r\n\r\n"
         "two\r\n",
         true);
    EXPECT_EQ(shape(open), "multipart/mixed[multipart/alternative[text/plain text/plain]]");
}
