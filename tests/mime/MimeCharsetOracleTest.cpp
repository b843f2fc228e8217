// The e-mail model's reading of charset labels and raw 8-bit header fields,
// row by row against Python's e-mail package (policy email.policy.default).
// Where the model reads a form differently on purpose, the row says why and
// gives the model's reading; the test then checks that reading and that
// Python's still differs, so that no row's claim goes stale.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "charset/UnicodeForms.h"
#include "core/DataBuffer.h"
#include "core/StringBuffer.h"
#include "mime/Email2.h"
#include "runtime/LogNull.h"
#include "tests/mime/MimeTexts.h"
#include "tests/support/AnsiPage.h"
#include "tests/support/Oracle.h"
#include "tests/support/Require.h"

using mimetest::base64Attachment;
using mimetest::kEastAsianLabels;
using mimetest::kInvalidByteTexts;
using mimetest::labelledMessage;
using mimetest::LabelledText;
using mimetest::multipartMixed;
using testsupport::AnsiPage;

namespace {

// One message and one text to read out of it. Both readers get the same bytes of mime and the same
// item. A row holds either a claim of agreement, where why is null, or a claim of difference,
// where why and expected are both given.
struct Row {
    const char *what;
    std::string mime;
    // modelReading and the Python script both test for "body" and "filename" first and take
    // anything else as a header name. The name goes to Python in front of a single space, so it
    // must hold no space itself.
    const char *item;  // a header field's name, "body" for the text body, "filename" for the first file name
    const char *why;   // null where the model and Python agree
    // Read only when why is set. Where why is null, Python's reading is the expected value, so
    // those rows can leave this empty.
    std::string expected;  // the model's reading where they differ on purpose
};

// Rows that point here are marked as differing on purpose, since compareRows looks only at whether
// why is null and prints its text on failure.
const char *kLatin1Fallback =
    "8-bit text of no usable charset is read as iso-8859-1, so no letter is lost; Python puts U+FFFD for "
    "each byte";

// Builds a message whose Subject is one Q-encoded word. The text q must be Q-encoded already:
// "=A4_5" is the byte A4, a space (the underscore) and the digit 5, which under ISO8859-15 reads
// as the euro sign, a space and 5.
std::string word(const char *label, const char *q) {
    return std::string("Subject: =?") + label + "?q?" + q + "?=\r\n\r\nx\r\n";
}

// Builds a plain text message with the bytes put in raw, not encoded. The line end added after
// them belongs to the body, so a body reading ends in CR LF where a Subject reading does not.
std::string body(const char *label, const std::string &bytes) {
    return std::string("Subject: s\r\nContent-Type: text/plain; charset=") + label +
           "\r\nContent-Transfer-Encoding: 8bit\r\n\r\n" + bytes + "\r\n";
}

// The expected readings are UTF-8. The byte E9 of the iso-8859-1 samples is U+00E9, written here
// as C3 A9; the byte A4 of the iso-8859-15 samples is U+20AC, written as E2 82 AC.
const char *kCafe = "caf\xC3\xA9";
const char *kEuro5 = "\xE2\x82\xAC 5";

// Encoded words and body labels: spellings, unknown labels, bytes a label
// cannot hold.
std::vector<Row> labelRows() {
    // The expected text of a body row needs the line end that body() appends; the same letters in
    // a Subject row are compared without it.
    const std::string latinBody = std::string(kCafe) + "\r\n";
    return {
        {"iso-8859-1 word", word("ISO-8859-1", "caf=E9"), "Subject", nullptr, ""},
        {"ISO8859-1 word", word("ISO8859-1", "caf=E9"), "Subject", nullptr, ""},
        {"latin_1 word", word("latin_1", "caf=E9"), "Subject", nullptr, ""},
        {"ISO8859-15 word", word("ISO8859-15", "=A4_5"), "Subject", nullptr, ""},
        {"iso_8859_15 word", word("iso_8859_15", "=A4_5"), "Subject", nullptr, ""},
        {"UTF8 word", word("UTF8", "caf=C3=A9"), "Subject", nullptr, ""},
        {"windows-1252 word", word("windows-1252", "=80_5"), "Subject", nullptr, ""},
        {"gb2312 word", "Subject: =?gb2312?B?1tDOxA==?=\r\n\r\nx\r\n", "Subject", nullptr, ""},
        {"koi8-r word", "Subject: =?koi8-r?B?8NLJ18XU?=\r\n\r\nx\r\n", "Subject", nullptr, ""},
        {"shift_jis word", "Subject: =?shift_jis?B?k/qWe4zq?=\r\n\r\nx\r\n", "Subject", nullptr, ""},
        {"utf-8 word with a byte that is not UTF-8", word("utf-8", "a=FFb"), "Subject", nullptr, ""},
        {"utf-8 word with a cut sequence", word("utf-8", "a=E2=82b"), "Subject", nullptr, ""},
        {"utf-8 word with an encoded surrogate", word("utf-8", "=ED=A0=80"), "Subject", nullptr, ""},
        {"8859-1 word", word("8859-1", "caf=E9"), "Subject",
         "a label without its \"iso\" names iso-8859-N; Python knows no such codec", kCafe},
        {"8859-15 word", word("8859-15", "=A4_5"), "Subject",
         "a label without its \"iso\" names iso-8859-N; Python knows no such codec", kEuro5},
        {"unknown-8bit word", word("unknown-8bit", "caf=E9"), "Subject", kLatin1Fallback, kCafe},
        {"x-unknown word", word("x-unknown", "caf=E9"), "Subject", kLatin1Fallback, kCafe},
        {"default word", word("default", "caf=E9"), "Subject", kLatin1Fallback, kCafe},
        {"x-user-defined word", word("x-user-defined", "caf=E9"), "Subject",
         "x-user-defined meant the reader's own page, which the sender cannot know: iso-8859-1", kCafe},
        {"us-ascii word with 8-bit bytes", word("us-ascii", "caf=E9"), "Subject", kLatin1Fallback, kCafe},
        {"ISO8859-1 body", body("ISO8859-1", "caf\xE9"), "body", nullptr, ""},
        {"ISO8859-15 body", body("ISO8859-15", "\xA4 5"), "body", nullptr, ""},
        {"utf-8 body with a byte that is not UTF-8", body("utf-8", "caf\xC3\xA9 \xFF"), "body", nullptr, ""},
        {"utf-8 body with a cut sequence and a surrogate", body("utf-8", "a\xE2\x82 b \xED\xA0\x80"), "body",
         nullptr, ""},
        {"8859-1 body", body("8859-1", "caf\xE9"), "body",
         "a label without its \"iso\" names iso-8859-N; Python fails with LookupError", latinBody},
        {"x-unknown body", body("x-unknown", "caf\xE9"), "body",
         "a body of an unknown label is read as iso-8859-1; Python fails with LookupError", latinBody},
        {"x-user-defined body", body("x-user-defined", "caf\xE9"), "body",
         "x-user-defined reads as iso-8859-1; Python fails with LookupError", latinBody},
        {"us-ascii body with 8-bit bytes", body("us-ascii", "caf\xE9"), "body", kLatin1Fallback, latinBody},
    };
}

// The labels of the East Asian pages, accepted names and the forms mailers
// write, each in a Subject word, an extended file name and a body.
std::vector<Row> eastAsianLabelRows() {
    // The labels Python's codecs know by these names.
    const std::vector<std::string> pythonKnows = {"euc-jp", "EUC-JP", "cp932", "cp936", "cp949", "cp950"};
    std::vector<Row> rows;
    for (const LabelledText &t : kEastAsianLabels) {
        const std::string mime = labelledMessage(t, ".txt");
        // The lookup is exact, including case, which is why euc-jp stands in the list in both
        // spellings. A label that Python does know but that is missing from the list gets a
        // reason, and its row then fails because the two readings agree.
        const bool known = std::find(pythonKnows.begin(), pythonKnows.end(), t.label) != pythonKnows.end();
        const char *why =
            known ? nullptr
                  : "the label names a Windows page (a mailer's or the Windows name of it); Python "
                    "knows no codec of that name";
        // One message serves three rows, so a fault in one of the texts is reported apart from the
        // others. t.utf8 is passed for known labels too, but compareRows does not look at it
        // there.
        rows.push_back({t.label, mime, "Subject", why, t.utf8});
        rows.push_back({t.label, mime, "body", why, t.utf8});
        // The suffix handed to labelledMessage above shows up only in the file name, so it is
        // added to the expected text of this row alone.
        rows.push_back({t.label, mime, "filename", why, std::string(t.utf8) + ".txt"});
    }
    return rows;
}

// A byte that has no place in its page, in each of the three texts, on
// every page: one U+FFFD, the bytes after it read afresh.
std::vector<Row> invalidByteRows() {
    std::vector<Row> rows;
    for (const LabelledText &t : kInvalidByteTexts) {
        // The rows below have a null reason and so need a real reading from Python. For a label it
        // has no codec for, its line would be an ERROR text that no model reading can match.
        if (std::string(t.label) == "windows-31j") continue;  // a name Python does not know
        const std::string mime = labelledMessage(t, "");
        for (const char *item : {"Subject", "body", "filename"})
            rows.push_back({t.label, mime, item, nullptr, ""});
    }
    return rows;
}

// Text bodies in base64 and quoted-printable under labels of no page the
// library reads: UTF-8 as a whole stays, other bytes read as iso-8859-1, in
// quoted-printable windows-1252 where bytes of 0x82-0x9F stand.
std::vector<Row> unreadableLabelBodyRows() {
    // The same six bytes in two pages. The byte 93 is the control U+0093 in iso-8859-1, hence C2
    // 93, but the left double quote U+201C in windows-1252, hence E2 80 9C. FA and EA are the same
    // letters in both, so only 93, 96 and 8C tell the two readings apart.
    const std::string asLatin1 = "\xC2\x93\xC3\xBA\xC2\x96{\xC2\x8C\xC3\xAA\r\n";
    const std::string as1252 = "\xE2\x80\x9C\xC3\xBA\xE2\x80\x93{\xC5\x92\xC3\xAA\r\n";
    const char *unknown = "a body of an unknown label is read as iso-8859-1; Python fails with LookupError";
    const char *unknownQp =
        "quoted-printable text of an unknown label with bytes of 0x82-0x9F is read as windows-1252; Python "
        "fails with LookupError";
    const char *noTable = "the library has no table for this page and reads it as iso-8859-1";
    const char *noTableQp =
        "the library has no table for this page; quoted-printable text with bytes of 0x82-0x9F is read as "
        "windows-1252";
    // Builds a single-part message; text must already be in the encoding that enc names. The line
    // end added here is part of a quoted-printable body, but a base64 decoder skips it, so base64
    // text has to carry its own encoded line end to give the same expected result.
    auto part = [](const char *type, const char *label, const char *enc, const char *text) {
        return std::string("Subject: s\r\nContent-Type: ") + type + "; charset=" + label +
               "\r\nContent-Transfer-Encoding: " + enc + "\r\n\r\n" + text + "\r\n";
    };
    // The two iso pages show when a missing table matters. The byte EA is another letter in
    // iso-8859-10 than in iso-8859-1, so that base64 row differs from Python. In iso-8859-16 the
    // bytes used here mean what they mean in iso-8859-1, so its base64 row agrees, and only the
    // quoted-printable one, read as windows-1252, differs.
    return {
        {"x-foo base64", part("text/plain", "x-foo", "base64", "k/qWe4zqDQo="), "body", unknown, asLatin1},
        {"x-foo base64 html", part("text/html", "x-foo", "base64", "k/qWe4zqDQo="), "body", unknown,
         asLatin1},
        {"x-foo base64 UTF-8", part("text/plain", "x-foo", "base64", "Y2Fmw6kNCg=="), "body", unknown,
         "caf\xC3\xA9\r\n"},
        {"x-foo quoted-printable", part("text/plain", "x-foo", "quoted-printable", "=93=FA=96{=8C=EA"),
         "body", unknownQp, as1252},
        {"x-foo quoted-printable html", part("text/html", "x-foo", "quoted-printable", "=93=FA=96{=8C=EA"),
         "body", unknownQp, as1252},
        {"iso-8859-10 base64", part("text/plain", "iso-8859-10", "base64", "k/qWe4zqDQo="), "body", noTable,
         asLatin1},
        {"iso-8859-10 quoted-printable",
         part("text/plain", "iso-8859-10", "quoted-printable", "=93=FA=96{=8C=EA"), "body", noTableQp,
         as1252},
        {"iso-8859-16 base64", part("text/plain", "iso-8859-16", "base64", "k/qWe4zqDQo="), "body", nullptr,
         ""},
        {"iso-8859-16 quoted-printable",
         part("text/plain", "iso-8859-16", "quoted-printable", "=93=FA=96{=8C=EA"), "body", noTableQp,
         as1252},
    };
}

// Raw 8-bit header fields: UTF-8 beside encoded words, labels and other
// pages; charset names that body bytes spell by chance.
std::vector<Row> rawFieldRows() {
    // The literal is split after 9F because a hex escape takes in every hex digit that follows:
    // the letter e of the word would otherwise become part of the escape.
    const std::string gruesse =
        "Subject: Gr\xC3\xBC\xC3\x9F"
        "e aus K\xC3\xB6ln\r\n";
    // The byte E9 is followed by a plain letter, which no UTF-8 sequence allows, so this field
    // cannot pass for UTF-8.
    const std::string resume = "Subject: R\xE9sum\xE9 f\xFCr M\xFCller\r\n";
    // The delimiter is spelled out here and in the rows below, so it has to stay the same as the
    // boundary multipartMixed declares.
    const std::string text = "--b\r\nContent-Type: text/plain\r\n\r\nsee the file\r\n";
    const std::string latinFrom = "From: Ren\xE9 <r@example.com>\r\n";
    // Some rows share one message and read different fields, to show that a neighbour's charset
    // does not spill over. The bytes D2 BB D2 B5 CE AA come twice: they are three valid two-byte
    // UTF-8 characters and also three GB2312 ones. Beside a gb2312 word they read as GB2312,
    // beside an iso-8859-1 word they stay UTF-8.
    return {
        {"raw UTF-8 alone", gruesse + "\r\nx\r\n", "Subject", nullptr, ""},
        {"raw UTF-8 beside an iso-8859-1 word (the word)",
         "To: =?iso-8859-1?q?Bart=F6lke?= <b@example.com>\r\n" + gruesse + "\r\nx\r\n", "To", nullptr, ""},
        {"raw UTF-8 beside an iso-8859-1 word (the raw field)",
         "To: =?iso-8859-1?q?Bart=F6lke?= <b@example.com>\r\n" + gruesse + "\r\nx\r\n", "Subject", nullptr,
         ""},
        {"raw UTF-8 beside raw latin-1", gruesse + latinFrom + "\r\nx\r\n", "Subject", nullptr, ""},
        {"raw UTF-8 under an iso-8859-1 label",
         gruesse + latinFrom + "Content-Type: text/plain; charset=iso-8859-1\r\n\r\nx\r\n", "Subject",
         nullptr, ""},
        {"raw UTF-8 beside a part labelled iso-8859-2",
         multipartMixed(gruesse + latinFrom,
                        "--b\r\nContent-Type: text/plain; charset=iso-8859-2\r\n\r\nx\r\n"),
         "Subject", nullptr, ""},
        {"raw UTF-8 beside a base64 attachment spelling koi8-r",
         multipartMixed(gruesse + latinFrom, text + base64Attachment("AAAAkoi8-rAAAA")), "Subject", nullptr,
         ""},
        {"raw latin-1 beside raw UTF-8", gruesse + latinFrom + "\r\nx\r\n", "From", kLatin1Fallback,
         "Ren\xC3\xA9 <r@example.com>"},
        {"raw latin-1 beside a base64 attachment spelling GBk",
         multipartMixed(
             resume,
             text + base64Attachment("AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDE=")),
         "Subject", kLatin1Fallback, "R\xC3\xA9sum\xC3\xA9 f\xC3\xBCr M\xC3\xBCller"},
        {"raw GBK under a part labelled gbk",
         multipartMixed("Subject: \xD6\xD0\xCE\xC4\r\n",
                        "--b\r\nContent-Type: text/plain; charset=gbk\r\n\r\nx\r\n"),
         "Subject",
         "raw bytes that are not UTF-8 are read in a page the message's Content-Type labels name; Python "
         "reads raw header bytes only as UTF-8",
         "\xE4\xB8\xAD\xE6\x96\x87"},
        {"raw GB2312 that passes for UTF-8 beside a gb2312 word",
         "Subject: =?gb2312?B?1tDOxA==?=\r\nComments: \xD2\xBB\xD2\xB5\xCE\xAA\r\n\r\nx\r\n", "Comments",
         "a multi-byte page a charset label names keeps a field valid in it; Python reads raw header bytes "
         "only as UTF-8",
         "\xE4\xB8\x80\xE4\xB8\x9A\xE4\xB8\xBA"},
        {"raw bytes that pass for UTF-8 beside an iso-8859-1 word",
         "Subject: =?iso-8859-1?q?caf=E9?=\r\nComments: \xD2\xBB\xD2\xB5\xCE\xAA\r\n\r\nx\r\n", "Comments",
         nullptr, ""},
    };
}

// The first file name of the tree, the parts in order.
std::string firstFilename(Email2 &e) {
    // Looks at the entity itself, then at its parts depth first, which is the order of walk() in
    // the Python script. An empty name counts as none on both sides, so the search goes on past
    // it; a tree without names gives an empty string.
    StringBuffer name;
    e.getFilename(name);
    if (name.getSize()) return name.getString();
    for (int i = 0; i < e.getNumParts(); ++i) {
        std::string n = firstFilename(*e.getPart(i));
        if (!n.empty()) return n;
    }
    return "";
}

// Parses the message afresh on each call, so the reading is made under the ANSI page in force at
// that moment. The texts in angle brackets stand for a failed parse or a missing field; they are
// compared like any reading and so make the row fail with a visible cause.
std::string modelReading(const Row &r) {
    LogNull log;
    StringBuffer sb;
    sb.appendN(r.mime.data(), (uint32_t)r.mime.size());
    // The returned object belongs to the caller; the unique_ptr frees it on each of the return
    // paths below.
    std::unique_ptr<Email2> e(Email2::createFromMimeText(sb, true, true, nullptr, nullptr, log, false));
    if (!e) return "<no e-mail>";
    if (std::string(r.item) == "body") {
        DataBuffer b;
        e->getBodyText(b);
        // The length is passed along, so the body is compared whole, with its line end and any
        // zero byte.
        return std::string((const char *)b.getData(), b.getSize());
    }
    if (std::string(r.item) == "filename") return firstFilename(*e);
    StringBuffer v;
    if (!e->getHeaderField(r.item, v, log)) return "<none>";
    return std::string(v.getString(), v.getSize());
}

// Python's readings of the rows (sent as hex), one line each: the hex of the
// UTF-8 text, or "ERROR <exception>".
std::vector<std::string> pythonReadings(const std::vector<Row> &rows) {
    // A request is one line such as "Subject 5375...". In hex the line breaks and raw 8-bit bytes
    // of a message can neither end the line early nor be changed by the text decoding of stdin.
    std::string input;
    for (const Row &r : rows)
        input += std::string(r.item) + " " + testsupport::toHex(testsupport::toBytes(r.mime)) + "\n";
    // The try block sits inside the loop, so a message Python cannot read still gives exactly one
    // line and the later answers stay in step with their rows. An ERROR line holds letters that
    // are no hex digits, so it can never equal a model reading in hex.
    const std::string script =
        "import sys, email\n"
        "from email import policy\n"
        "for line in sys.stdin.read().splitlines():\n"
        "    item, data = line.split(' ')\n"
        "    try:\n"
        "        m = email.message_from_bytes(bytes.fromhex(data), policy=policy.default)\n"
        "        if item == 'body':\n"
        "            v = m.get_body(preferencelist=('plain', 'html')).get_content()\n"
        "        elif item == 'filename':\n"
        "            v = next((p.get_filename() for p in m.walk() if p.get_filename()), '')\n"
        "        else:\n"
        "            v = str(m[item])\n"
        "        print(v.encode('utf-8').hex())\n"
        "    except Exception as e:\n"
        "        print('ERROR', type(e).__name__)\n";
    testsupport::OracleResult res = testsupport::runPython(script, testsupport::toBytes(input));
    // EXPECT and not ASSERT, because a fatal check returns without a value and this function must
    // return one. If the script broke off, the count check in compareRows stops the comparison.
    EXPECT_EQ(res.exitCode, 0);
    std::vector<std::string> out;
    std::string line;
    // A line is stored when its line break arrives, so an empty reading still gives an entry and
    // keeps the order. Bytes after the last line break are dropped; print ends each answer with
    // one.
    for (uint8_t c : res.out) {
        if (c == '\n') {
            out.push_back(line);
            line.clear();
        } else {
            line.push_back((char)c);
        }
    }
    return out;
}

// Answers are matched to rows by position only, so the counts must be equal before any row is
// compared. The fatal check needs this function to return void.
void compareRows(const std::vector<Row> &rows) {
    const std::vector<std::string> py = pythonReadings(rows);
    ASSERT_EQ(py.size(), rows.size());
    // Python is asked once, but the model reads each row under two ANSI pages, UTF-8 and
    // windows-1252, against the same answer. A reading that leaned on the machine's own page would
    // pass under one of them and fail under the other.
    for (uint32_t page : {65001u, 1252u}) {
        // Declared in the outer loop body so that it lives through the whole inner loop; the page
        // must be in force while modelReading runs.
        AnsiPage ansi(page);
        for (size_t i = 0; i < rows.size(); ++i) {
            const Row &r = rows[i];
            const std::string model = modelReading(r);
            const std::string modelHex =
                testsupport::toHex(reinterpret_cast<const uint8_t *>(model.data()), model.size());
            // Checked apart from the comparison, so that a model reading with broken UTF-8 is
            // named as such, also in rows that differ from Python on purpose.
            EXPECT_TRUE(isValidUtf8(reinterpret_cast<const uint8_t *>(model.data()), (uint32_t)model.size()))
                << r.what;
            // The checks are not fatal, so one run reports each failing row. For the "8859-1 body"
            // row the model must give the expected text, 636166c3a90d0a in hex, and Python's line,
            // an ERROR with LookupError, must differ from it.
            if (!r.why) {
                EXPECT_EQ(modelHex, py[i]) << r.what << " (ANSI page " << page << ")";
            } else {
                EXPECT_EQ(model, r.expected) << r.what << " (ANSI page " << page << "): " << r.why;
                // This guards the reason, not the model: it fails when a newer Python reads the
                // form the same way, and the row should then lose its why and its expected text.
                EXPECT_NE(modelHex, py[i]) << r.what << ": Python now agrees; the row's reason is stale";
            }
        }
    }
}

}  // namespace

// Python is needed even for rows that differ on purpose, since they also check that its reading is
// still another one.
TEST(MimeCharsetOracle, CharsetLabels) {
    VELBRIN_REQUIRE(testsupport::haveProgram("python3"), "python3 is missing");
    compareRows(labelRows());
}

TEST(MimeCharsetOracle, EastAsianLabelsInEveryText) {
    VELBRIN_REQUIRE(testsupport::haveProgram("python3"), "python3 is missing");
    compareRows(eastAsianLabelRows());
}

// Each of these rows has a null reason, so the number of replacement characters and the place
// where reading resumes are taken from Python and not written down here.
TEST(MimeCharsetOracle, AnInvalidByteCostsOneCharacterOnEveryPage) {
    VELBRIN_REQUIRE(testsupport::haveProgram("python3"), "python3 is missing");
    compareRows(invalidByteRows());
}

TEST(MimeCharsetOracle, BodiesOfLabelsOfNoReadablePage) {
    VELBRIN_REQUIRE(testsupport::haveProgram("python3"), "python3 is missing");
    compareRows(unreadableLabelBodyRows());
}

// Raw fields carry no label of their own, so this is where the run under both ANSI pages matters
// most: the fallback to iso-8859-1 must give the same text under either.
TEST(MimeCharsetOracle, RawEightBitFields) {
    VELBRIN_REQUIRE(testsupport::haveProgram("python3"), "python3 is missing");
    compareRows(rawFieldRows());
}
