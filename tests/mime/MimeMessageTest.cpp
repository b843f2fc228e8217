// The MIME part tree: parsing text of any quality, cached Content-*
// attributes, the tests on a node, the building helpers, and the limits that
// keep hostile input (deep nesting, huge messages, NUL bytes) harmless.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "charset/_vlCharset.h"
#include "core/ContentCoding.h"
#include "core/DataBuffer.h"
#include "core/StringBuffer.h"
#include "mime/MimeBuildHelpers.h"
#include "mime/MimeMessage2.h"
#include "mime/ParamString.h"
#include "runtime/LogBase.h"
#include "tests/support/Oracle.h"

using namespace testsupport;

namespace {

// Built from pointer and length, so a body that holds NUL bytes is compared whole instead of being
// cut at the first one.
std::string body(const MimeMessage2 &m) {
    return std::string(reinterpret_cast<const char *>(m.getBodyDb().getData()), m.getBodyDb().getSize());
}

// Takes a pointer to member so that one helper serves the getters that fill a StringBuffer. The
// buffer is new on each call, so nothing from an earlier read can show up in the result.
std::string attr(const MimeMessage2 &m, void (MimeMessage2::*get)(StringBuffer &) const) {
    StringBuffer sb;
    (m.*get)(sb);
    return sb.getString();
}

// Gives back no verdict, so tests that need the loader's own result go through loadDb. The last
// argument is false: the text is not vouched for as UTF-8, and the declared charset applies.
// TextAlreadyInUtf8 shows the difference.
void loadSb(MimeMessage2 &m, const std::string &text) {
    LogBase log;
    StringBuffer sb;
    sb.appendN(text.data(), (uint32_t)text.size());
    m.loadMimeSb(sb, log, false);
}

// Passes on the loader's result, which is how the size limit test sees a refusal. The DataBuffer
// dies on return, so the checks after a load also show that the message does not depend on the
// caller's buffer.
bool loadDb(MimeMessage2 &m, const std::string &text) {
    LogBase log;
    DataBuffer db;
    db.append(text.data(), (uint32_t)text.size());
    return m.loadMimeDb(db, log);
}

// Only the presence of the variable counts: set to an empty value it still gives true. The large
// message test uses smaller payloads then.
bool sanitized() {
    return std::getenv("VELBRIN_SANITIZED") != nullptr;
}

}  // namespace

TEST(MimeMessage2, HeaderEndsOfEveryKind) {
    // Pass 0 loads from text and pass 1 from bytes. Both must accept bare LF line ends and find
    // the same header and body.
    for (int viaDb = 0; viaDb < 2; ++viaDb) {
        MimeMessage2 m;
        const std::string text = "Subject: hi\n\nword";
        if (viaDb)
            EXPECT_TRUE(loadDb(m, text));
        else
            loadSb(m, text);
        LogBase log;
        StringBuffer s;
        // The lookup uses "subject" while the text has "Subject", so field names must match
        // without regard to case.
        EXPECT_TRUE(m.getHeaderFieldDecoded("subject", s, log));
        EXPECT_STREQ(s.getString(), "hi");
        EXPECT_EQ(body(m), "word");
    }
    // Expected split of header and body per kind of line end. In "a\r\n\rbody" the CR LF ends the
    // field and the lone CR stays in the body, while in "a\r\rbody" the two CRs together act as
    // the blank line and the body starts at "b". The last row has no blank line at all, so both
    // lines are header and the body is empty.
    struct Case {
        const char *text;
        const char *subject;
        const char *body;
    } cases[] = {
        {"Subject: a\r\n\r\nbody\r\n", "a", "body\r\n"},
        // Irregular terminators leave their remaining bytes in front of the body.
        {"Subject: a\r\n\r\r\nbody", "a", "\r\r\nbody"},
        {"Subject: a\r\n\rbody", "a", "\rbody"},
        {"Subject: a\r\r\n\r\r\nbody", "a", "\r\r\nbody"},
        {"Subject: a\r\rbody", "a", "body"},
        {"Subject: a\r\nX: b", "a", ""},
    };
    for (const Case &c : cases) {
        MimeMessage2 m;
        loadDb(m, c.text);
        LogBase log;
        StringBuffer s;
        m.getHeaderFieldDecoded("Subject", s, log);
        EXPECT_STREQ(s.getString(), c.subject) << c.text;
        EXPECT_EQ(body(m), c.body) << c.text;
    }
    MimeMessage2 noHeader;
    loadDb(noHeader, "\r\n\r\nfirst line\r\n");
    EXPECT_EQ(noHeader.getHeader().getNumFields(), 0);
    // A message without Content-Type reports an empty type here, not a default such as text/plain.
    EXPECT_STREQ(noHeader.getContentType(), "");
    // The blank line that ends the (empty) header goes; the next one is body.
    EXPECT_EQ(body(noHeader), "\r\nfirst line\r\n");

    MimeMessage2 nul;
    StringBuffer clue;
    LogBase log;
    // A null pointer with length 0 must be answered with false and must not be read.
    EXPECT_FALSE(nul.loadMimeComplete(nullptr, 0, true, clue, log, false));
}

// Covers how a multipart body is cut up, from the regular form to missing and misspelled
// delimiters.
TEST(MimeMessage2, MultipartSplitting) {
    MimeMessage2 m;
    loadSb(m,
           "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\npreamble\r\n--b\r\nContent-Type: "
           "text/plain\r\n\r\n"
           "one\r\n--b\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\ntwo\r\n--b--\r\nepilogue\r\n");
    // ASSERT and not EXPECT, because the next lines dereference the parts, and getPart gives null
    // for an index it does not have.
    ASSERT_EQ(m.getNumParts(), 2);  // the empty part is not created
    // The CR LF in front of a delimiter line belongs to the delimiter, so the part is "one" and
    // not "one\r\n".
    EXPECT_EQ(body(*m.getPart(0)), "one");
    EXPECT_EQ(body(*m.getPart(1)), "two");
    // Once parts were found, the node's own body stays empty: neither the preamble nor the
    // epilogue is kept there.
    EXPECT_EQ(body(m), "");
    EXPECT_TRUE(m.isMultipart());
    EXPECT_TRUE(m.isMultipartMixed());

    // The closing delimiter is missing. The last part then runs to the end of the text and keeps
    // its final CR LF, as no delimiter follows to claim it.
    MimeMessage2 open;
    loadSb(open,
           "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n\r\nfirst\r\n--b\r\nX: y\r\n\r\nrest of "
           "it\r\n");
    ASSERT_EQ(open.getNumParts(), 2);
    EXPECT_EQ(body(*open.getPart(1)), "rest of it\r\n");

    // Delimiter lines ending in a bare LF, found by the retry; the header
    // itself uses CR LF so no line-end repair takes place.
    MimeMessage2 lf;
    loadDb(lf,
           "Content-Type: multipart/mixed; boundary=q\r\n\r\n--q\nX-A: 1\r\n\r\nalpha\n--q\nX-A: "
           "2\r\n\r\nbeta\n--q--\n");
    ASSERT_EQ(lf.getNumParts(), 2);
    // The bare LF before the delimiter is taken off just as CR LF is, hence "alpha" without a line
    // end.
    EXPECT_EQ(body(*lf.getPart(0)), "alpha");
    EXPECT_EQ(body(*lf.getPart(1)), "beta");

    // No delimiter at all: the whole text becomes the body.
    MimeMessage2 none;
    loadSb(none, "Content-Type: multipart/mixed; boundary=zz\r\n\r\nno parts here\r\n");
    EXPECT_EQ(none.getNumParts(), 0);
    EXPECT_EQ(body(none), "no parts here\r\n");

    // A boundary spelled with "=_alternative" that the sender wrote with a space.
    MimeMessage2 alt;
    loadSb(alt,
           "Content-Type: multipart/alternative; boundary=\"=_alternative123\"\r\n\r\n--=_alternative 123\r\n"
           "Content-Type: text/plain\r\n\r\nx\r\n--=_alternative 123--\r\n");
    ASSERT_EQ(alt.getNumParts(), 1);
    // The getter returns the spelling found in the text, with the blank, and no longer the one
    // from the header.
    EXPECT_EQ(attr(alt, &MimeMessage2::getBoundary), "=_alternative 123");
}

TEST(MimeMessage2, NulBytesAndEightBitBoundaries) {
    MimeMessage2 m;
    static const char kText[] =
        "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: "
        "application/octet-stream\r\n\r\n"
        "ab\0cd\r\n--b\r\nContent-Type: text/plain\r\n\r\nafter\r\n--b--\r\n";
    // The size comes from the array, less its terminating zero. Measuring with strlen would stop
    // after "ab" and lose the rest of the message.
    std::string text(kText, sizeof kText - 1);
    loadDb(m, text);
    ASSERT_EQ(m.getNumParts(), 2);
    // The explicit length 5 counts a, b, NUL, c, d. Without it the expected string would end after
    // two characters.
    EXPECT_EQ(body(*m.getPart(0)), std::string("ab\0cd", 5));
    EXPECT_EQ(body(*m.getPart(1)), "after");

    // The boundary holds bytes above 0x7F: two accented letters of two bytes each around a "t",
    // five bytes in all. It must still match the delimiter lines.
    Bytes eight = testsupport::toBytes(std::string(
        "Content-Type: multipart/mixed; boundary=\"\xC3\xA9t\xC3\xA9\"\r\n\r\n--\xC3\xA9t\xC3\xA9\r\n"
        "Content-Type: text/plain; charset=utf-8\r\n\r\n\xC3\xA9t\xC3\xA9 "
        "body\r\n--\xC3\xA9t\xC3\xA9--\r\n"));
    MimeMessage2 e;
    loadDb(e, testsupport::toString(eight));
    ASSERT_EQ(e.getNumParts(), 1);
    EXPECT_EQ(body(*e.getPart(0)), "\xC3\xA9t\xC3\xA9 body");
}

TEST(MimeMessage2, SignedPartKeepsItsRawBytes) {
    // This text ends in its own CR LF, and the message adds a second one before the delimiter.
    // Just one of them goes with the delimiter, so the kept bytes must equal this string to the
    // last character.
    const std::string signedText = "Content-Type: text/plain\r\n\r\nsigned text\r\n";
    MimeMessage2 m;
    loadDb(m,
           "Content-Type: multipart/signed; protocol=\"application/pkcs7-signature\"; micalg=sha1; "
           "boundary=s\r\n\r\n"
           "--s\r\n" +
               signedText + "\r\n--s\r\nContent-Type: application/pkcs7-signature\r\n\r\nAAAA\r\n--s--\r\n");
    LogBase log;
    ASSERT_EQ(m.getNumParts(), 2);
    EXPECT_TRUE(m.isMultipartSigned(log));
    // The raw bytes include the part's own header, since a signature over a MIME part covers its
    // header fields too. Any change in them would make the signature fail to verify.
    const DataBuffer &raw = m.getPart(0)->getRawPartBytes();
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(raw.getData()), raw.getSize()), signedText);
    // The signature part is not itself signed data, so no raw copy is held for it.
    EXPECT_EQ(m.getPart(1)->getRawPartBytes().getSize(), 0u);
    EXPECT_EQ(attr(m, &MimeMessage2::getProtocol), "application/pkcs7-signature");
    EXPECT_EQ(attr(m, &MimeMessage2::getMicalg), "sha1");

    // A protocol that names PGP makes the test say no, while a multipart/signed without any
    // protocol still counts as signed.
    MimeMessage2 pgp;
    loadDb(pgp,
           "Content-Type: multipart/signed; protocol=\"application/pgp-signature\"; "
           "boundary=s\r\n\r\n--s--\r\n");
    EXPECT_FALSE(pgp.isMultipartSigned(log));
    MimeMessage2 noProto;
    loadDb(noProto, "Content-Type: multipart/signed; boundary=s\r\n\r\nx\r\n");
    EXPECT_TRUE(noProto.isMultipartSigned(log));
}

// A multipart/signed message with bare LF line ends is read alike by the
// loader from text and the loader from bytes, also when the signed part holds
// CR LF lines (the byte loader took a CR LF blank line inside the part for
// the end of the message's header).
TEST(MimeMessage2, SignedWithBareLfIsSignedForEveryLoader) {
    // The header is in bare LF throughout. The body may mix line ends, and the blank line that
    // ends this header must be found before any CR LF blank line further down.
    const std::string head =
        "MIME-Version: 1.0\nContent-Type: multipart/signed; protocol=\"application/pkcs7-signature\"; "
        "micalg=sha-256; boundary=\"B\"\n\n";
    const std::string sig = "--B\nContent-Type: application/pkcs7-signature\n\nAAAA\n--B--\n";
    // Bare LF becomes CR LF in the kept bytes, and CR LF is not doubled. The last line end before
    // the delimiter is dropped: "line\r\n\r\n\n" keeps its two CR LF and loses the final LF.
    struct Case {
        std::string signedPart;  // as sent
        std::string raw;         // the signed part's bytes as kept
    } cases[] = {
        {"Content-Type: text/plain\n\nhello\n", "Content-Type: text/plain\r\n\r\nhello"},
        {"Content-Type: text/plain\n\nhello\r\n\r\nworld\n",
         "Content-Type: text/plain\r\n\r\nhello\r\n\r\nworld"},
        {"Content-Type: text/plain\n\nline\r\n\r\n\n", "Content-Type: text/plain\r\n\r\nline\r\n\r\n"},
    };
    for (const Case &c : cases) {
        // Every signedPart ends in LF, so the "--B" that opens sig stands at the start of a line.
        // A new row must keep to that, or the delimiter is not one.
        const std::string text = head + "preamble\n--B\n" + c.signedPart + sig;
        for (int viaDb = 0; viaDb < 2; ++viaDb) {
            // Names the loader and the row in the message of a failing check, as the same checks
            // run for both loaders.
            SCOPED_TRACE((viaDb ? "bytes: " : "text: ") + c.signedPart);
            MimeMessage2 m;
            if (viaDb)
                EXPECT_TRUE(loadDb(m, text));
            else
                loadSb(m, text);
            LogBase log;
            EXPECT_EQ(std::string(m.getContentType()), "multipart/signed");
            EXPECT_TRUE(m.isMultipartSigned(log));
            ASSERT_EQ(m.getNumParts(), 2);
            EXPECT_EQ(std::string(m.getPart(1)->getContentType()), "application/pkcs7-signature");
            const DataBuffer &raw = m.getPart(0)->getRawPartBytes();
            EXPECT_EQ(std::string(reinterpret_cast<const char *>(raw.getData()), raw.getSize()), c.raw);
        }
    }
}

// Sorts PKCS #7 messages into enveloped and signed. Without an smime-type the first row counts as
// enveloped, and signed-data in the second makes it signed. The third row is an exception by
// mailer: it declares enveloped-data and yet must read as signed.
TEST(MimeMessage2, Pkcs7Tests) {
    LogBase log;
    struct Case {
        const char *header;
        const char *body;
        // Expected answers of the two tests. No row has both set, as a message is one or the
        // other, or neither as with text/plain.
        bool enveloped, signedData;
    } cases[] = {
        {"Content-Type: application/pkcs7-mime\r\n", "MIIB", true, false},
        {"Content-Type: application/x-pkcs7-mime; smime-type=signed-data\r\n", "MIIB", false, true},
        {"Content-Type: application/pkcs7-mime; smime-type=enveloped-data\r\nX-Mailer: Novell GroupWise "
         "6\r\n",
         "MI2B", false, true},
        {"Content-Type: text/plain\r\n", "x", false, false},
    };
    for (const Case &c : cases) {
        MimeMessage2 m;
        loadDb(m, std::string(c.header) + "\r\n" + c.body);
        // The body is binary here: it is stored as given, so the GroupWise
        // test sees its bytes.
        m.setBodyBytes(reinterpret_cast<const uint8_t *>(c.body), (uint32_t)std::strlen(c.body));
        EXPECT_EQ(m.isPkcs7Enveloped(log), c.enveloped) << c.header;
        EXPECT_EQ(m.isPkcs7SignedData(log), c.signedData) << c.header;
    }
}

TEST(MimeMessage2, CachedAttributes) {
    MimeMessage2 m;
    loadDb(m,
           "Content-Type: Text/Plain; charset=\"iso-8859-2\"; name*0*=utf-8''a%C3%A9; name*1*=b\r\n"
           "Content-Disposition: Attachment; filename=\"my file.txt\"\r\n"
           "Content-ID:  <id@example> ; x\r\nContent-Transfer-Encoding:  Base64 ; x\r\n\r\naGk=\r\n");
    // Type and disposition come back in lower case, whatever the header wrote.
    EXPECT_STREQ(m.getContentType(), "text/plain");
    // The name is joined from two RFC 2231 segments, name*0* and name*1*, with %C3%A9 decoded on
    // the way. The literal is split because a hex escape takes in all hex digits that follow, and
    // "b" is one.
    EXPECT_EQ(attr(m, &MimeMessage2::getName),
              "a\xC3\xA9"
              "b");
    EXPECT_EQ(attr(m, &MimeMessage2::getDisposition), "attachment");
    EXPECT_EQ(attr(m, &MimeMessage2::getFilename), "my file.txt");
    // Leading blanks go, and the value is cut at the semicolon, so the stray "x" does not become
    // part of the id.
    EXPECT_EQ(attr(m, &MimeMessage2::getContentId), "<id@example>");
    // Unlike the type, the encoding keeps the case it was sent in. Decoding ignores case all the
    // same: "aGk=" becomes "hi" below.
    EXPECT_STREQ(m.getTransferEncoding(), "Base64");
    EXPECT_TRUE(m.isAttachment());
    EXPECT_EQ(body(m), "hi");
    // An attachment is binary data: its charset is not used.
    EXPECT_EQ(attr(m, &MimeMessage2::getCharsetName), "");

    // No attachment this time, so the charset is kept and used. Byte A3 is U+0141 in iso-8859-2,
    // which is C5 81 in UTF-8.
    MimeMessage2 cs;
    loadDb(cs, "Content-Type: text/plain; charset=\"iso-8859-2\"\r\n\r\n\xA3\r\n");
    EXPECT_EQ(attr(cs, &MimeMessage2::getCharsetName), "iso-8859-2");
    EXPECT_EQ(body(cs), "\xC5\x81\r\n");

    // Both a plain and an extended file name: the extended one wins.
    MimeMessage2 both;
    loadDb(both,
           "Content-Disposition: attachment; filename=\"cafe.txt\"; filename*=utf-8''caf%C3%A9.txt\r\n\r\nx");
    EXPECT_EQ(attr(both, &MimeMessage2::getFilename), "caf\xC3\xA9.txt");
    // The extended form is charset'language'value. The language "fr" is dropped, and %E9 is read
    // as iso-8859-1, giving C3 A9 in UTF-8.
    MimeMessage2 lang;
    loadDb(lang, "Content-Disposition: attachment; filename*=iso-8859-1'fr'caf%E9.txt\r\n\r\nx");
    EXPECT_EQ(attr(lang, &MimeMessage2::getFilename), "caf\xC3\xA9.txt");

    LogBase log;
    // Name and value are trimmed and the name matched without regard to case. The cached
    // disposition and file name must follow the new field, otherwise the getters would go on
    // reporting "attachment" and "my file.txt".
    m.setHeaderField("  content-disposition ", " inline; filename=\"n.txt\" ", log);
    EXPECT_EQ(attr(m, &MimeMessage2::getDisposition), "inline");
    EXPECT_EQ(attr(m, &MimeMessage2::getFilename), "n.txt");
    // An empty value removes the field and clears the cached attribute with it.
    m.setHeaderField("Content-Transfer-Encoding", "", log);
    EXPECT_STREQ(m.getTransferEncoding(), "");
    EXPECT_FALSE(m.getHeader().hasField("Content-Transfer-Encoding"));
}

TEST(MimeMessage2, BodiesByEncodingAndCharset) {
    LogBase log;
    MimeMessage2 qp;
    bool was1252 = false;
    _vlCharset latin1;
    latin1.setByName("iso-8859-1");
    // Bytes 93 and 94 are control codes in iso-8859-1 but curly quotes in windows-1252. Their
    // presence makes the decoder switch to windows-1252 and report that through the last argument.
    // E9 is the same letter in both.
    const char *qpText = "=93quoted=94 caf=E9";
    qp.setMimeBodyQP(reinterpret_cast<const uint8_t *>(qpText), (uint32_t)std::strlen(qpText), latin1, true,
                     log, &was1252);
    EXPECT_TRUE(was1252);
    EXPECT_EQ(body(qp), "\xE2\x80\x9Cquoted\xE2\x80\x9D caf\xC3\xA9");

    MimeMessage2 relabel;
    loadDb(
        relabel,
        "Content-Type: text/plain; charset=iso-8859-1\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
        "=93x=94");
    // The same switch during a load also changes the charset name kept by the node, so that name
    // and text agree.
    EXPECT_EQ(attr(relabel, &MimeMessage2::getCharsetName), "windows-1252");
    EXPECT_EQ(body(relabel), "\xE2\x80\x9Cx\xE2\x80\x9D");

    MimeMessage2 u16;
    _vlCharset utf16;
    utf16.setByName("utf-16");
    // Decodes to the 11 bytes of "hello world", an odd count that cannot be UTF-16. The declared
    // charset must not spoil text that is plainly single-byte.
    const char *b64 = "aGVsbG8gd29ybGQ=";
    u16.setMimeBodyBase64(reinterpret_cast<const uint8_t *>(b64), (uint32_t)std::strlen(b64), utf16, true,
                          log);
    EXPECT_EQ(body(u16), "hello world");

    MimeMessage2 guess;  // 8-bit text without a charset holding UTF-8 sequences
    _vlCharset none;
    // The literal is split because the "e" would otherwise be read as one more hex digit of the
    // escape before it.
    const char *t =
        "Gr\xC3\xBC\xC3\x9F"
        "e";
    guess.setMimeBodyConverted(reinterpret_cast<const uint8_t *>(t), (uint32_t)std::strlen(t), none, true,
                               log);
    EXPECT_EQ(body(guess), t);
    // A lone E9 at the end is not valid UTF-8, so it is read as a single-byte character and
    // becomes C3 A9. The node is used again, which also shows that the new body replaces the old
    // one.
    const char *l = "caf\xE9";
    guess.setMimeBodyConverted(reinterpret_cast<const uint8_t *>(l), 4, none, true, log);
    EXPECT_EQ(body(guess), "caf\xC3\xA9");

    MimeMessage2 uu;
    loadDb(uu,
           "Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: x-uuencode\r\n\r\n"
           "begin 644 a.txt\r\n#86)C\r\n`\r\nend\r\n");
    // In the data line "#86)C" the first character gives the length, 35 - 32 = 3, and the other
    // four hold the three bytes of "abc". Afterwards the node states base64 in place of
    // x-uuencode.
    uu.decodeXUUencodeBody(log);
    EXPECT_EQ(body(uu), "abc");
    EXPECT_STREQ(uu.getTransferEncoding(), "base64");

    // A plain text body that starts, after blanks, with an x-html tag turns the type into
    // text/html.
    MimeMessage2 xhtml;
    loadDb(xhtml, "Content-Type: text/plain\r\n\r\n  <x-html><b>hi</b>");
    EXPECT_STREQ(xhtml.getContentType(), "text/html");

    // The header names no charset, so the one in the meta tag is used. Byte F0 in koi8-r is
    // U+041F, which is D0 9F in UTF-8.
    MimeMessage2 meta;
    loadDb(meta,
           "Content-Type: text/html\r\n\r\n<html><head><meta http-equiv=\"Content-Type\" "
           "content=\"text/html; charset=koi8-r\"></head><body>\xF0</body></html>");
    EXPECT_EQ(attr(meta, &MimeMessage2::getCharsetName), "koi8-r");
    EXPECT_NE(body(meta).find("\xD0\x9F"), std::string::npos);
}

TEST(MimeMessage2, BuildingContentFields) {
    LogBase log;
    MimeMessage2 m;
    _vlCharset none;
    // A null argument leaves its parameter out. With no charset given, text/plain is written with
    // us-ascii, but the node's own charset stays unset, as the code page 0 below shows.
    m.buildContentTypeField("text/plain", nullptr, nullptr, nullptr, none, nullptr, nullptr, nullptr, log);
    StringBuffer ct;
    m.getHeader().getFieldValueByName("Content-Type", ct, log);
    EXPECT_STREQ(ct.getString(), "text/plain; charset=us-ascii");
    EXPECT_EQ(m.getCharset().getCodePage(), 0);

    m.buildContentTypeField("multipart/related", nullptr, nullptr, nullptr, none, "B1", nullptr, "text/html",
                            log);
    ct.clear();
    m.getHeader().getFieldValueByName("Content-Type", ct, log);
    // The "text/html" argument does not appear: for this type the expected field has the boundary
    // alone.
    EXPECT_STREQ(ct.getString(), "multipart/related;boundary=\"B1\"");
    m.buildContentTypeFieldNoDefault("application/x", "f.bin", nullptr, nullptr, none, nullptr, "signed-data",
                                     "Text/X", log);
    ct.clear();
    m.getHeader().getFieldValueByName("Content-Type", ct, log);
    // Fixes the order type, name, smime-type and the quoting: the first two are quoted, smime-type
    // is not.
    EXPECT_STREQ(ct.getString(), "application/x; type=\"Text/X\";name=\"f.bin\";smime-type=signed-data");
    StringBuffer ty;
    m.getTypeParam(ty);
    EXPECT_STREQ(ty.getString(), "Text/X");  // stored as given

    m.setCharsetName("utf-8", log);
    m.setBoundary("  xyz  ", log);
    EXPECT_EQ(attr(m, &MimeMessage2::getBoundary), "xyz");

    MimeMessage2 alt;
    alt.newMultipartAlternative(log);
    const std::string b = attr(alt, &MimeMessage2::getBoundary);
    // 41 is the 36 characters of a generated boundary plus the five of "_.ALT".
    EXPECT_EQ(b.size(), 41u);
    EXPECT_EQ(b.substr(36), "_.ALT");
    EXPECT_EQ(b.substr(0, 12), "------------");

    MimeMessage2 d;
    // Setting a file name on an empty node creates the whole Content-Disposition field, with
    // "attachment" as its disposition.
    d.setFilename("report.pdf", log);
    EXPECT_EQ(attr(d, &MimeMessage2::getDisposition), "attachment");
    StringBuffer cd;
    d.getHeader().getFieldValueByName("Content-Disposition", cd, log);
    EXPECT_STREQ(cd.getString(), "attachment; filename=\"report.pdf\"");
    // Changing the disposition must keep the file name parameter. The empty value further down
    // removes the field and the cached file name together.
    d.setDisposition("inline", log);
    cd.clear();
    d.getHeader().getFieldValueByName("Content-Disposition", cd, log);
    EXPECT_STREQ(cd.getString(), "inline; filename=\"report.pdf\"");
    d.setDisposition("", log);
    EXPECT_FALSE(d.getHeader().hasField("content-disposition"));
    EXPECT_EQ(attr(d, &MimeMessage2::getFilename), "");
    d.setTransferEncoding("base64", log);
    EXPECT_STREQ(d.getTransferEncoding(), "base64");
    d.setTransferEncoding("", log);
    EXPECT_FALSE(d.getHeader().hasField("content-transfer-encoding"));
}

// The last extension decides, without regard to case: "a.b.jpeg" goes by "jpeg". An unknown
// extension, a missing one and an empty name all give an empty type, so callers have to supply
// their own default.
TEST(MimeMessage2, ContentTypesFromFileNames) {
    LogBase log;
    struct Case {
        const char *name;
        const char *type;
    } cases[] = {
        {"REPORT.PDF", "application/pdf"},
        {"x.xyz", ""},
        {"setup.exe", "application/octet-stream"},
        {"a.jar", "application/java-archive"},
        {"noext", ""},
        {"a.b.jpeg", "image/jpeg"},
        {"x.cdf", "application/x-cdf"},
        {"x.p7m", "application/x-pkcs7-mime"},
        {"x.acx", "application/internet-property-tream"},
        {"x.mp1", "audio/mpeg"},
        {"", ""},
    };
    for (const Case &c : cases) {
        StringBuffer out;
        MimeMessage2::contentTypeFromFilename(c.name, out, log);
        EXPECT_STREQ(out.getString(), c.type) << c.name;
    }
    // Entries lie in pairs, type then extension, so row n starts at index 2n. The 197 rows end at
    // index 393, index 394 is an empty string, and index 396 lies beyond and gives null.
    EXPECT_EQ(extensionTableRowCount(), 197);
    EXPECT_STREQ(extensionTableEntry(0), "image/jpeg");
    EXPECT_STREQ(extensionTableEntry(1), "jpg");
    EXPECT_STREQ(extensionTableEntry(2 * 197), "");
    EXPECT_EQ(extensionTableEntry(2 * 197 + 2), nullptr);
    StringBuffer ext;
    EXPECT_TRUE(extensionFromContentType("TEXT/PLAIN", ext));
    EXPECT_STREQ(ext.getString(), "txt");
    // This lookup does have a default, in contrast to contentTypeFromFilename, which leaves the
    // result empty.
    EXPECT_STREQ(contentTypeFromFallbackTable("unknown"), "application/octet-stream");
}

TEST(MimeMessage2, RawHeaderHelpers) {
    StringBuffer out;
    // A semicolon inside quotes belongs to the value and does not end the parameter.
    EXPECT_TRUE(getHeaderParamValue("multipart/mixed; boundary=\"abc;def\"; x=1", "boundary", out));
    EXPECT_STREQ(out.getString(), "abc;def");
    out.clear();
    EXPECT_TRUE(getHeaderParamValue("text/plain; name=\"q\"; charset=utf-8", "CHARSET", out));
    EXPECT_STREQ(out.getString(), "utf-8");
    out.clear();
    // Blanks around the equals sign are not accepted by this helper. In the next check the quote
    // never closes, and the search must end with false.
    EXPECT_FALSE(getHeaderParamValue("text/plain; name = value", "name", out));
    EXPECT_FALSE(getHeaderParamValue("text/plain; a=\"open", "b", out));

    out.clear();
    EXPECT_TRUE(findRawHeaderField("Subject: first\r\n line\r\nTo: x\r\n", "subject", out));
    // The value is returned raw: the fold inside it and the line end after it are both kept.
    EXPECT_STREQ(out.getString(), "first\r\n line\r\n");
    out.clear();
    EXPECT_TRUE(findRawHeaderField("A: 1\r\nto: x@y\r\n", "To", out));
    EXPECT_STREQ(out.getString(), "x@y\r\n");
    EXPECT_FALSE(findRawHeaderField("A: 1\r\n", "To", out));
    EXPECT_FALSE(findRawHeaderField(nullptr, "To", out));

    DataBuffer db;
    // Nothing follows the blank line, which is answered with false, not with an empty body and
    // true.
    const char *t1 = "A: 1\r\n\r\n";
    EXPECT_FALSE(getBodyAfterHeader(reinterpret_cast<const uint8_t *>(t1), (uint32_t)std::strlen(t1), db));
    const char *t2 = "A: 1\r\n\r\nB";
    EXPECT_TRUE(getBodyAfterHeader(reinterpret_cast<const uint8_t *>(t2), (uint32_t)std::strlen(t2), db));
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(db.getData()), db.getSize()), "B");
    // A NUL inside the header is refused too. The length is taken with sizeof because strlen would
    // stop at that NUL after one byte.
    const char t3[] = "A\0: 1\r\n\r\nB";
    EXPECT_FALSE(getBodyAfterHeader(reinterpret_cast<const uint8_t *>(t3), sizeof t3 - 1, db));

    ParamString ps;
    // Quoted strings are taken out and replaced by a numbered mark, so a semicolon or equals sign
    // inside them cannot be mistaken for syntax. Escaped quotes lose their backslash, while a
    // doubled backslash stays doubled. The quote after "x=" never closes: its mark is left open
    // and no parameter 1 exists.
    ps.parse("attachment; filename=\"a \\\"b\\\" \\\\c\"; x=\"y", true);
    EXPECT_STREQ(ps.getString(), "attachment; filename=<[[0]]>; x=<[[");
    EXPECT_STREQ(ps.getParam(0), "a \"b\" \\\\c");
    EXPECT_EQ(ps.getParam(1), nullptr);

    StringBuffer boundary;
    generateMimeBoundary(boundary);
    EXPECT_EQ(boundary.getSize(), 36u);
    // Twelve leading characters are followed by twelve pairs, 12 + 24 = 36, and the first
    // character of each pair is '0'.
    for (int i = 12; i < 36; i += 2) EXPECT_EQ(boundary.charAt(i), '0');
}

TEST(MimeMessage2, PartsAndFixUps) {
    LogBase log;
    MimeMessage2 m;
    loadDb(m,
           "Content-Type: multipart/appledouble; boundary=a\r\n\r\n--a\r\nContent-Type: "
           "application/applefile\r\n\r\n"
           "AAAA\r\n--a\r\nContent-Type: image/png\r\n\r\nPNGDATA\r\n--a--\r\n");
    ASSERT_EQ(m.getNumParts(), 2);
    // The image part leaves the tree and now belongs to the caller. With only the applefile part
    // left, a second call finds nothing to detach and gives null.
    MimeMessage2 *data = m.detachAppleDoubleData();
    ASSERT_NE(data, nullptr);
    EXPECT_STREQ(data->getContentType(), "image/png");
    EXPECT_EQ(m.getNumParts(), 1);
    EXPECT_EQ(m.detachAppleDoubleData(), nullptr);
    // Hands the node back to the tree, in front of the applefile part, which thereby moves to
    // index 1.
    m.insertPartAtTop(data);
    EXPECT_EQ(m.getPart(0), data);
    EXPECT_EQ(m.removePart(5), nullptr);
    MimeMessage2 *taken = m.removePart(1);
    ASSERT_NE(taken, nullptr);
    m.replacePart(0, taken);  // the caller took the old one out first
    // replacePart does not free the node it puts aside, so the test still owns it and deletes it
    // here. The new one, taken, belongs to m from then on and must not be deleted.
    delete data;
    EXPECT_EQ(m.getPart(0), taken);
    EXPECT_EQ(m.getPart(-1), nullptr);

    DataBuffer out;
    taken->copyBody(out);
    EXPECT_EQ(out.getSize(), 4u);
    // Copying left the body in place, while taking it empties the node. The size stays 4 and not
    // 8, so the old contents of the buffer are replaced.
    taken->takeBody(out);
    EXPECT_EQ(out.getSize(), 4u);
    EXPECT_EQ(taken->getBodyDb().getSize(), 0u);
    m.clear();
    EXPECT_EQ(m.getNumParts(), 0);
    EXPECT_EQ(m.getHeader().getNumFields(), 0);
}

// One depth budget: nested multiparts beyond it stay one opaque body, and a
// message nested 100,000 levels deep neither overflows the stack nor takes
// quadratic time.
TEST(MimeMessage2, DeepNestingIsBounded) {
    const int levels = 100000;
    std::string text;
    // One level needs at most 62 characters to open and 12 to close, so 80 per level avoids
    // growing the string on the way.
    text.reserve(levels * 80);
    for (int i = 0; i < levels; ++i)
        text += "Content-Type: multipart/mixed; boundary=\"b" + std::to_string(i) + "\"\r\n\r\n--b" +
                std::to_string(i) + "\r\n";
    text += "Content-Type: text/plain\r\n\r\ninnermost\r\n";
    // Closing delimiters go from the innermost level outwards, so the message is well formed and
    // depth is the one thing that is unusual.
    for (int i = levels - 1; i >= 0; --i) text += "--b" + std::to_string(i) + "--\r\n";
    for (int viaSb = 0; viaSb < 2; ++viaSb) {
        MimeMessage2 m;
        if (viaSb)
            loadSb(m, text);
        else
            EXPECT_TRUE(loadDb(m, text));
        int depth = 0;
        MimeMessage2 *node = &m;
        // Walks down the chain of single parts and stops at the first node that was not split.
        // That node must sit exactly at the limit and still be typed as multipart.
        while (node->getNumParts() == 1) {
            node = node->getPart(0);
            ++depth;
        }
        EXPECT_EQ(depth, MimeMessage2::kMaxNestingDepth);
        EXPECT_EQ(node->getNestingDepth(), MimeMessage2::kMaxNestingDepth);
        EXPECT_TRUE(node->isMultipart());
        // The levels that were not parsed remain as this node's body, so no text is lost.
        EXPECT_GT(node->getBodyDb().getSize(), 1000u);
    }
    // An embedded message parsed by the e-mail layer continues the budget.
    MimeMessage2 embedded;
    // With the budget already used up at the start, even the outermost multipart must stay
    // unsplit.
    embedded.setNestingDepth(MimeMessage2::kMaxNestingDepth);
    LogBase log;
    StringBuffer clue;
    embedded.loadMimeComplete(reinterpret_cast<const uint8_t *>(text.data()), (uint32_t)text.size(), true,
                              clue, log, false);
    EXPECT_EQ(embedded.getNumParts(), 0);
}

// Trees built by callers can be far deeper than the parser allows; their
// destruction must not recurse.
TEST(MimeMessage2, DeepTreeIsDestroyedWithoutRecursion) {
    MimeMessage2 *root = MimeMessage2::createNew();
    MimeMessage2 *node = root;
    // Each child belongs to the node above it, so deleting the root has to release all 300,001
    // nodes. One stack frame per level would be far too many.
    for (int i = 0; i < 300000; ++i) {
        MimeMessage2 *child = MimeMessage2::createNew();
        node->addPart(child);
        node = child;
    }
    delete root;
}

TEST(MimeMessage2, LargeMessageWithBase64Attachments) {
    // Eight payloads of 2,800,000 bytes make about 29.9 million base64 characters, and the line
    // breaks take the text past 30 million. The smaller size keeps sanitizer runs short.
    const uint32_t each = sanitized() ? 400000 : 2800000;
    std::string text =
        "From: a@example.com\r\nSubject: big\r\nContent-Type: multipart/mixed; boundary=\"BIG\"\r\n\r\n"
        "--BIG\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nsee the attachments\r\n";
    std::vector<Bytes> payloads;
    for (int i = 0; i < 8; ++i) {
        // The sizes run from each to each + 7, so every remainder modulo 3 occurs and with it
        // every base64 ending: none, one or two padding signs.
        payloads.push_back(randomBytes(1000 + i, each + i));
        StringBuffer b64;
        ContentCoding cc;
        cc.encodeBase64(payloads.back().data(), (uint32_t)payloads.back().size(), b64);
        text +=
            "--BIG\r\nContent-Type: application/octet-stream; name=\"f" + std::to_string(i) +
            ".bin\"\r\nContent-Transfer-Encoding: base64\r\nContent-Disposition: attachment; filename=\"f" +
            std::to_string(i) + ".bin\"\r\n\r\n" + b64.getString() + "\r\n";
    }
    text += "--BIG--\r\n";
    if (!sanitized()) EXPECT_GT(text.size(), 30u * 1000 * 1000);
    MimeMessage2 m;
    ASSERT_TRUE(loadDb(m, text));
    ASSERT_EQ(m.getNumParts(), 9);
    for (int i = 0; i < 8; ++i) {
        // Part 0 is the text, so payload i is found in part i + 1, nine parts in all.
        const DataBuffer &b = m.getPart(i + 1)->getBodyDb();
        // ASSERT, because memcmp below reads getSize() bytes from the payload and would run past
        // its end if the sizes differed.
        ASSERT_EQ(b.getSize(), payloads[i].size());
        EXPECT_EQ(std::memcmp(b.getData(), payloads[i].data(), b.getSize()), 0);
    }
}

TEST(MimeMessage2, HeaderOnlyTextOverTwentyMegabytesIsRefused) {
    std::string text(20000001, 'a');
    // Nine characters replace nine, so the length stays 20,000,001. There is no blank line, so the
    // whole text would be one header field.
    text.replace(0, 9, "Subject: ");
    MimeMessage2 m;
    EXPECT_FALSE(loadDb(m, text));
    EXPECT_EQ(m.getHeader().getNumFields(), 0);
    // The same node must load normally after a refusal. Cut to 1000 characters, the text gives its
    // one Subject field.
    text.resize(1000);
    EXPECT_TRUE(loadDb(m, text));
    EXPECT_EQ(m.getHeader().getNumFields(), 1);
}

// Text the caller already holds in UTF-8 is read as UTF-8 whatever the
// message declares: the header and 7bit/8bit bodies are not converted again.
TEST(MimeMessage2, TextAlreadyInUtf8) {
    const std::string text =
        "Subject: \xE6\x97\xA5\xE6\x9C\xAC\r\nContent-Type: text/plain; "
        "charset=iso-8859-1\r\n\r\n\xE6\x97\xA5\xE6\x9C\xAC";
    LogBase log;
    StringBuffer sb(text.c_str());
    MimeMessage2 utf8;
    utf8.loadMimeSb(sb, log, true);
    // 65001 is the code page number of UTF-8.
    EXPECT_EQ(utf8.getHeaderCodePage(), 65001u);
    EXPECT_EQ(body(utf8), "\xE6\x97\xA5\xE6\x9C\xAC");
    StringBuffer s;
    utf8.getHeaderFieldDecoded("Subject", s, log);
    EXPECT_STREQ(s.getString(), "\xE6\x97\xA5\xE6\x9C\xAC");

    MimeMessage2 bytes;
    bytes.loadMimeSb(sb, log, false);
    // With the flag off, the declared iso-8859-1 applies and each of the six bytes becomes two: E6
    // gives C3 A6, and 97 gives C2 97. Byte 97 is not taken as windows-1252 here, unlike the
    // quoted-printable body in BodiesByEncodingAndCharset.
    EXPECT_EQ(body(bytes), "\xC3\xA6\xC2\x97\xC2\xA5\xC3\xA6\xC2\x9C\xC2\xAC");
}
