// Tests of the response parsers: flag words, the attachment decision, the
// BODYSTRUCTURE reader and the questions asked of a collected response.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "core/ExtIntArray.h"
#include "core/StringBuffer.h"
#include "imap/ImapAttachment.h"
#include "imap/ImapFlags.h"
#include "imap/ImapMsgPart.h"
#include "imap/ImapMsgSummary.h"
#include "imap/ImapResultSet.h"
#include "tests/imap/ImapTestLog.h"

namespace {

// "id=type/subtype" for every part, joined by spaces ("" id shown as "-").
std::string partList(const ImapMsgSummary &s) {
    std::string out;
    for (int32_t i = 0; i < s.getNumParts(); ++i) {
        const ImapMsgPart *p = s.partAt(i);
        if (!out.empty()) out += ' ';
        out += p->partId.getSize() ? p->partId.getString() : "-";
        out += '=';
        out += p->type.getString();
        out += '/';
        out += p->subtype.getString();
    }
    return out;
}

// Joins the part ids of the recorded attachments with spaces, in recording order. The types are
// left out, so an expected value of "2 3" says which sections were judged attachments and nothing
// more; partList() covers the types.
std::string attachmentList(const ImapMsgSummary &s) {
    std::string out;
    for (int32_t i = 0; i < s.getNumAttachments(); ++i) {
        const ImapAttachment *a = static_cast<const ImapAttachment *>(s.attachments.elementAt(i));
        if (!out.empty()) out += ' ';
        out += a->partId.getString();
    }
    return out;
}

// Passes the length along with the pointer, so a text with a zero byte in its middle reaches the
// parser whole. The summary is filled even where the result is false, and several tests look at
// what was recorded without regard to the result.
bool parseBs(const std::string &text, ImapMsgSummary &s, TestLog &log) {
    return ImapResultSet::parseBodyStructureText(text.data(), static_cast<uint32_t>(text.size()), s, log);
}

}  // namespace

TEST(ImapFlags, SplitsAtEverySpace) {
    struct Case {
        const char *text;
        // The words expected for the text. A space separates and does not group: two spaces in a
        // row give an empty word between them and a trailing space gives an empty last word, so n
        // spaces make n + 1 words. The empty text is the exception, with no word at all.
        std::vector<std::string> words;
    } cases[] = {
        {"", {}},
        {"\\Seen", {"\\Seen"}},
        {"\\Seen \\Flagged", {"\\Seen", "\\Flagged"}},
        {"\\Seen  \\Flagged", {"\\Seen", "", "\\Flagged"}},
        {"\\Seen ", {"\\Seen", ""}},
    };
    for (const Case &c : cases) {
        ImapFlags f;
        f.setFromText(c.text);
        ASSERT_EQ(f.getNumFlags(), static_cast<int32_t>(c.words.size())) << c.text;
        for (size_t i = 0; i < c.words.size(); ++i) EXPECT_EQ(c.words[i], f.flagAt(static_cast<int32_t>(i)));
        // The buffer starts with "x:" to show that getAllFlags() appends to what is there. The
        // text must come back byte for byte, doubled and trailing spaces included, so the empty
        // words have to survive the round trip.
        StringBuffer all("x:");
        f.getAllFlags(all);
        EXPECT_EQ(std::string("x:") + c.text, all.getString());
    }
    // A list cut out of a longer text: only its own bytes count.
    const char line[] = "(\\Seen  $A) rest";
    // The cut starts after the parenthesis and takes 9 bytes: 5 of "\Seen", 2 spaces and 2 of
    // "$A". The ")" and " rest" that follow must not leak into the last word, which would happen
    // if the reader looked for a terminator instead of counting.
    ImapFlags cut;
    cut.setFromText(line + 1, 9);
    ASSERT_EQ(3, cut.getNumFlags());
    EXPECT_STREQ("\\Seen", cut.flagAt(0));
    EXPECT_STREQ("", cut.flagAt(1));
    EXPECT_STREQ("$A", cut.flagAt(2));
    // A length of zero with a text that is not empty: the three words held before must be gone, so
    // setFromText() replaces the list and does not add to it.
    cut.setFromText(line, 0);
    EXPECT_EQ(0, cut.getNumFlags());
    ImapFlags f;
    f.setFromText("\\Seen Junk");
    // Letter case is ignored, but the word has to match whole. The backslash is part of the flag's
    // name, so "Seen" does not find "\Seen".
    EXPECT_TRUE(f.hasFlag("\\seen"));
    EXPECT_TRUE(f.hasFlag("junk"));
    EXPECT_FALSE(f.hasFlag("Seen"));
}

namespace {

// One FETCH response whose flag list is `n` bytes of one-letter words, the
// dearest shape per byte.
void fetchWithFlags(ImapResultSet &rs, size_t n) {
    // Letters go to even offsets and spaces to odd ones. For n = 4 the loop gives "a a ", whose
    // last space then becomes 'b': "a ab", which is 4 bytes and 2 words. An odd n already ends in
    // a letter. Either way the list has exactly n bytes and no empty word at its end, so the
    // caller can hit the bound to the byte.
    std::string list;
    while (list.size() < n) list += list.size() % 2 ? " " : "a";
    if (!list.empty() && list.back() == ' ') list.back() = 'b';
    rs.setCommand("FETCH");
    rs.setTag("aaab");
    rs.addLine(("* 1 FETCH (UID 9 FLAGS (" + list + "))\r\n").c_str());
    rs.addLine("aaab OK done\r\n");
}

}  // namespace

// A flag list up to the bound is taken, one byte longer is a clear error;
// what a taken list holds is a small multiple of its text (its bytes and one
// offset a word), as the C library's count of allocated bytes shows.
TEST(ImapFlags, ListsAreBoundedAndCostAFewTimesTheirText) {
    const size_t bound = ImapFlags::kMaxFlagListBytes;
    {
        // One byte over the bound. The three ways to the flags, parseSummary(),
        // parseMultipleSummaries() and getFlags(), must each report failure, and the summary must
        // be left without a single flag, not with a shortened list that looks complete.
        ImapResultSet rs;
        fetchWithFlags(rs, bound + 1);
        TestLog log;
        ImapMsgSummary s;
        EXPECT_FALSE(rs.parseSummary(s, "(UID FLAGS)", log));
        // The log is cut to 300 characters in the failure message, so that a list of this size
        // cannot flood the test output.
        EXPECT_TRUE(log.has("FLAGS list too long.")) << log.text().substr(0, 300);
        EXPECT_EQ(0, s.flags.getNumFlags());
        ExtPtrArray many;
        many.setOwnsObjects(true);
        EXPECT_FALSE(rs.parseMultipleSummaries(many, log));
        ImapFlags f;
        EXPECT_FALSE(rs.getFlags(f));
    }
    ImapResultSet rs;
    fetchWithFlags(rs, bound);
    TestLog log;
#if defined(__GLIBC__)
    // glibc reports blocks from its heap (uordblks) and blocks it mapped separately (hblkhd) in
    // two fields. Large buffers may take the second path, so leaving out either field could miss
    // most of what the list holds.
    auto inUse = [] {
        struct mallinfo2 m = mallinfo2();
        return m.uordblks + m.hblkhd;
    };
    // Taken after the response was filled and before the summary exists, so the response's own
    // copy of the text is not counted. Moving this line up would add that copy to the measured
    // difference.
    const size_t before = inUse();
#endif
    // The summary lives on the heap, so the object itself is counted along with its buffers. It
    // has to stay alive until the second measurement below.
    std::unique_ptr<ImapMsgSummary> s(new ImapMsgSummary());
    ASSERT_TRUE(rs.parseSummary(*s, "(UID FLAGS)", log)) << log.text().substr(0, 300);
    // 32768 words: "a" and, last, "ab".
    EXPECT_EQ(static_cast<int32_t>(bound / 2), s->flags.getNumFlags());
    EXPECT_STREQ("a", s->flags.flagAt(0));
    EXPECT_STREQ("ab", s->flags.flagAt(static_cast<int32_t>(bound / 2) - 1));
#if defined(__GLIBC__)
    const size_t held = inUse() - before;
    // With offsets of four bytes, for example, text and offsets come to 65536 + 32768 * 4 = 196608
    // bytes, three times the bound. Six times leaves room for spare buffer capacity and the rest
    // of the summary, yet fails if each word had an allocation of its own with the usual heap
    // overhead.
    EXPECT_LT(held, 6 * bound) << held;
#endif
}

TEST(ImapAttachmentDecision, TableOfRules) {
    // The rows fix how the inputs weigh against each other. Under "mixed", a part that is not text
    // counts even at index 0, while text counts once an alternative or related sibling has gone
    // by. Under "related" and "alternative" an image needs more: an "attachment" disposition in
    // the first, a disposition with a file name in the second. A multipart is no attachment even
    // when its disposition says so.
    struct Case {
        const char *type, *subtype, *disposition, *dispFilename, *filename;
        // Whether an alternative or a related sibling came earlier under the same parent. They
        // matter for text parts at an index above 0; the row with passedAlt set and index 0
        // expects false.
        bool passedAlt, passedRel;
        int32_t index;
        const char *parent;
        bool expected;
    } cases[] = {
        {"application", "pdf", "", "", "", false, false, 1, "mixed", true},  // non-text under mixed
        {"text", "plain", "", "", "", false, false, 0, "mixed", false},      // first text child
        {"text", "plain", "", "", "", true, false, 1, "mixed", true},        // after the alternative
        {"text", "plain", "", "", "", false, true, 1, "MIXED", true},        // after related, any case
        {"text", "plain", "", "", "", true, false, 0, "mixed", false},       // index 0 never by the flag rule
        {"image", "png", "inline", "a.png", "a.png", false, false, 1, "related", false},
        {"image", "png", "attachment", "a.png", "a.png", false, false, 1, "related", true},
        {"application", "pdf", "inline", "x.pdf", "x.pdf", false, false, 1, "related", true},
        {"application", "pdf", "", "", "", false, false, 1, "related", false},
        {"application", "zip", "", "", "", false, false, 1, "alternative", true},
        {"image", "gif", "", "", "", false, false, 1, "alternative", false},
        {"image", "gif", "inline", "", "n.gif", false, false, 1, "alternative", false},  // name only
        {"image", "JPEG", "INLINE", "p.jpeg", "p.jpeg", false, false, 1, "alternative", true},
        {"multipart", "mixed", "attachment", "", "", false, false, 1, "mixed", false},
        {"AUDIO", "basic", "", "", "", false, false, 0, "parallel", true},
    };
    for (const Case &c : cases) {
        ImapMsgPart p;
        p.type.setString(c.type);
        p.subtype.setString(c.subtype);
        p.disposition.setString(c.disposition);
        p.dispositionFilename.setString(c.dispFilename);
        p.filename.setString(c.filename);
        TestLog log;
        // Verbose logging is switched on so that the statements which write the decision's details
        // run in the test too.
        log.verbose = true;
        EXPECT_EQ(c.expected, p.checkSetAttachment(c.passedAlt, c.passedRel, c.index, c.parent, log))
            << c.type << "/" << c.subtype << " under " << c.parent << " #" << c.index;
        // The decision is both returned and stored in the part. The two must agree, since a caller
        // may read the member later without asking again.
        EXPECT_EQ(c.expected, p.isAttachment);
    }
}

// One structure text and what reading it must leave behind: the result, the parts in the form
// partList() writes, and the attachment ids in the form attachmentList() writes.
struct BsCase {
    const char *name;
    const char *text;
    bool ok;
    const char *parts;
    const char *attachments;
};

TEST(ImapBodyStructure, WellFormedShapes) {
    // The ids follow IMAP section numbering: the outermost part has none, its children are 1, 2
    // and so on, and the children of 1 are 1.1 and 1.2. An embedded message is listed as one part
    // and its inner parts are not. In the literal case {7} covers q"r).gz, whose quote and
    // parenthesis are data; a reader that scanned for delimiters there would end the string and
    // the list too early.
    const BsCase cases[] = {
        {"single text", R"(("TEXT" "PLAIN" ("CHARSET" "US-ASCII") NIL NIL "7BIT" 42 3 NIL NIL NIL NIL))",
         true, "-=TEXT/PLAIN", ""},
        {"mixed text pdf",
         R"((("text" "plain" ("charset" "utf-8") NIL NIL "7bit" 10 1)("application" "pdf" ("name" "a.pdf") NIL NIL "base64" 300) "mixed"))",
         true, "-=multipart/mixed 1=text/plain 2=application/pdf", "2"},
        {"mixed(alternative, png)",
         R"(((("text" "plain" NIL NIL NIL "7bit" 1 1)("text" "html" NIL NIL NIL "7bit" 1 1) "alternative")("image" "png" NIL NIL NIL "base64" 9) "mixed"))",
         true, "-=multipart/mixed 1=multipart/alternative 1.1=text/plain 1.2=text/html 2=image/png", "2"},
        {"full extension data with nested disposition lists",
         R"((("text" "plain" ("charset" "us-ascii") NIL NIL "7bit" 5 1 NIL NIL NIL NIL)("application" "octet-stream" ("name" "d.bin") NIL NIL "base64" 44 NIL ("attachment" ("filename" "d.bin")) NIL NIL) "mixed" ("boundary" "b") ("inline" ("x" "y")) ("en" "de") "loc" ext1 (1 (2 3))))",
         true, "-=multipart/mixed 1=text/plain 2=application/octet-stream", "2"},
        {"embedded message lists only itself",
         R"((("text" "plain" NIL NIL NIL "7bit" 2 1)("message" "rfc822" NIL NIL NIL "7bit" 300 ("Thu, 28 Dec 2023 09:00:00 +0000" "Inner" (("Dave" NIL "dave" "example.test")) NIL NIL (("Carol" NIL "carol" "example.test")) NIL NIL NIL NIL) (("text" "plain" NIL NIL NIL "7bit" 11 1)("text" "html" NIL NIL NIL "7bit" 11 1) "alternative") 9) "mixed"))",
         true, "-=multipart/mixed 1=text/plain 2=message/rfc822", "2"},
        {"literal strings",
         "((\"text\" \"plain\" NIL NIL NIL \"7bit\" 1 1)(\"application\" {5}\r\nx-y-z (\"name\" "
         "{7}\r\nq\"r).gz) NIL NIL \"base64\" 3) \"mixed\")",
         true, "-=multipart/mixed 1=text/plain 2=application/x-y-z", "2"},
        {"disposition NIL right before the close", R"(("image" "gif" NIL NIL NIL "base64" 9 NIL NIL))", true,
         "-=image/gif", ""},
        {"message/rfc822 with NIL in place of the envelope: nothing embedded is read",
         R"((("message" "rfc822" NIL NIL NIL "7bit" 3 NIL NIL) "mixed"))", true,
         "-=multipart/mixed 1=message/rfc822", "1"},
    };
    for (const BsCase &c : cases) {
        ImapMsgSummary s;
        TestLog log;
        log.verbose = true;
        EXPECT_EQ(c.ok, parseBs(c.text, s, log)) << c.name << "\n" << log.text();
        EXPECT_EQ(c.parts, partList(s)) << c.name;
        EXPECT_EQ(c.attachments, attachmentList(s)) << c.name;
    }
}

TEST(ImapBodyStructure, FieldsOfParts) {
    // Three children, one per way of writing a name: a percent-encoded "filename*" in the
    // disposition, two encoded words with two spaces between them in the type's parameters, and a
    // quoted string with an escaped quote.
    const std::string text =
        R"((("text" "plain" ("charset" "utf-8") NIL NIL "quoted-printable" 23 1 NIL ("attachment" ("filename*" "utf-8''r%C3%A9sum%C3%A9.txt")) NIL NIL)("application" "octet-stream" ("name" "=?UTF-8?Q?a?=  =?UTF-8?Q?b?=") NIL NIL "base64" 120 NIL ("inline" NIL) NIL NIL)("text" "plain" ("name" "x\"y.txt") NIL NIL "7bit" 1 1) "mixed"))";
    ImapMsgSummary s;
    TestLog log;
    ASSERT_TRUE(parseBs(text, s, log)) << log.text();
    ASSERT_EQ(4, s.getNumParts());
    const ImapMsgPart *p1 = s.partAt(1);
    // The charset prefix is dropped and %C3%A9 becomes the two bytes C3 A9. This part has no name
    // among its type parameters, so the disposition's name has to fill the general filename as
    // well.
    EXPECT_STREQ("r\xC3\xA9sum\xC3\xA9.txt", p1->filename.getString());
    EXPECT_STREQ("r\xC3\xA9sum\xC3\xA9.txt", p1->dispositionFilename.getString());
    EXPECT_STREQ("attachment", p1->disposition.getString());
    EXPECT_STREQ("quoted-printable", p1->encoding.getString());
    EXPECT_STREQ("23", p1->size.getString());
    const ImapMsgPart *p2 = s.partAt(2);
    // Encoded words stay undecoded here, but the blanks between two neighbouring ones are dropped:
    // "?=  =?" turns into "?==?". The name came from the type's parameters, so the disposition's
    // file name stays empty.
    EXPECT_STREQ("=?UTF-8?Q?a?==?UTF-8?Q?b?=", p2->filename.getString());
    EXPECT_STREQ("", p2->dispositionFilename.getString());
    EXPECT_STREQ("inline", p2->disposition.getString());
    EXPECT_STREQ("x\"y.txt", s.partAt(3)->filename.getString());
    // Parts 1 and 2 count, part 3 does not. Part 1 is the first text child and would be passed
    // over, but its disposition says "attachment"; part 2 is not text; part 3 is plain text with a
    // name alone, and a name does not make it an attachment.
    ASSERT_EQ(2, s.getNumAttachments());
    const ImapAttachment *a = static_cast<const ImapAttachment *>(s.attachments.elementAt(0));
    EXPECT_STREQ("1", a->partId.getString());
    EXPECT_STREQ("quoted-printable", a->encoding.getString());
    // The part keeps its size as the text "23" that the server sent, while the attachment record
    // holds it as a number.
    EXPECT_EQ(23u, a->size);
}

// The extended and continued forms of a file name: the pieces in the order
// of their numbers, an extended value winning over a plain one beside it.
TEST(ImapBodyStructure, ContinuedAndExtendedFilenames) {
    // The first row lists piece 1 before piece 0 and still expects "a b.txt". In the third, piece
    // 0 carries a second star and is percent-decoded, while piece 1 has none and is taken
    // literally, so both kinds can be mixed within one name.
    const struct {
        const char *params;
        const char *filename;
    } cases[] = {
        {R"(("filename*1" "b.txt" "filename*0" "a "))", "a b.txt"},
        {R"(("filename" "plain.txt" "filename*" "utf-8''ext.txt"))", "ext.txt"},
        {R"(("filename*0*" "utf-8''%E2%82%AC" "filename*1" " rate.txt"))", "\xE2\x82\xAC rate.txt"},
        {R"(("filename" "one.txt"))", "one.txt"},
    };
    for (const auto &c : cases) {
        // A sole part, not wrapped in a multipart. The 4 is its size and the NIL after it stands
        // in the MD5 place, so the parameters land in the disposition list.
        const std::string text =
            std::string(R"(("application" "octet-stream" NIL NIL NIL "base64" 4 NIL ("attachment" )") +
            c.params + ") NIL NIL)";
        ImapMsgSummary s;
        TestLog log;
        ASSERT_TRUE(parseBs(text, s, log)) << text << "\n" << log.text();
        ASSERT_GE(s.getNumParts(), 1) << text;
        EXPECT_STREQ(c.filename, s.partAt(s.getNumParts() - 1)->filename.getString()) << text;
    }
}

namespace {

// Wraps one text part in the given number of multiparts, so a full reading records one part more
// than that number. nested(1) is a single "mixed" with one child.
std::string nested(int multiparts) {
    std::string s;
    for (int i = 0; i < multiparts; ++i) s += "(";
    s += R"(("text" "plain" NIL NIL NIL "7bit" 1 1))";
    for (int i = 0; i < multiparts; ++i) s += " \"mixed\")";
    return s;
}

std::string nestedMessages(int levels) {
    // Each level is a message/rfc822 part whose embedded structure is the next.
    std::string s;
    // Writes the opening half of each level: the type, NIL parameters, the size and an envelope of
    // ten NILs. The closing loop adds the line count and the parenthesis, once per level, so the
    // text stays balanced for any number of levels.
    for (int i = 0; i < levels; ++i)
        s += R"(("message" "rfc822" NIL NIL NIL "7bit" 1 (NIL NIL NIL NIL NIL NIL NIL NIL NIL NIL) )";
    s += R"(("text" "plain" NIL NIL NIL "7bit" 1 1))";
    for (int i = 0; i < levels; ++i) s += " 1)";
    return s;
}

}  // namespace

// The limit is 40 levels, whether they are multiparts or messages inside messages. The embedded
// forms must use up the same allowance as multiparts; if each message started counting afresh, the
// nesting, and with it the recursion, would have no bound.
TEST(ImapBodyStructure, DepthBoundHoldsThroughEmbeddedMessages) {
    {
        ImapMsgSummary s;
        TestLog log;
        EXPECT_TRUE(parseBs(nested(40), s, log)) << log.text();
        EXPECT_EQ(41, s.getNumParts());
    }
    {
        ImapMsgSummary s;
        TestLog log;
        EXPECT_FALSE(parseBs(nested(41), s, log));
        EXPECT_NE(std::string::npos, log.text().find("parseBodyStructureError: 5"));
    }
    {
        ImapMsgSummary s;
        TestLog log;
        EXPECT_TRUE(parseBs(nestedMessages(40), s, log)) << log.text();
        // The 40 embedded levels are read but not recorded, so the outermost message is the one
        // part listed. The depth therefore cannot be told from the number of parts.
        EXPECT_EQ(1, s.getNumParts());
    }
    {
        ImapMsgSummary s;
        TestLog log;
        EXPECT_FALSE(parseBs(nestedMessages(41), s, log));
    }
    // Far beyond the bound: neither form may exhaust the stack.
    for (int n : {5000, 100000}) {
        ImapMsgSummary s1, s2;
        TestLog log;
        EXPECT_FALSE(parseBs(nested(n), s1, log));
        EXPECT_FALSE(parseBs(nestedMessages(n), s2, log));
    }
    // Extension lists nested without end.
    std::string deep = R"(("text" "plain" NIL NIL NIL "7bit" 1 1 NIL NIL NIL )";
    // The parentheses are opened where extension data is expected and are not closed. Skipping
    // such lists needs a depth limit as well, or a reader that recursed once per parenthesis could
    // run out of stack before it found the end of the text.
    for (int i = 0; i < 100000; ++i) deep += "(";
    ImapMsgSummary s;
    TestLog log;
    EXPECT_FALSE(parseBs(deep, s, log));
}

// One child more than the 500 that are kept. The result of the parse is not checked; the test pins
// down what is recorded, namely the first 500 children and not the last.
TEST(ImapBodyStructure, ChildLimit) {
    std::string s = "(";
    for (int i = 0; i < 501; ++i) s += R"(("text" "plain" NIL NIL NIL "7bit" 1 1))";
    s += " \"mixed\")";
    ImapMsgSummary sum;
    TestLog log;
    parseBs(s, sum, log);
    // Stops the test if fewer parts were recorded, because partAt(500) below needs that index to
    // exist. Index 0 is the multipart, so index 500 is child number 500.
    ASSERT_GE(sum.getNumParts(), 501);
    EXPECT_EQ(501, sum.getNumParts());  // the multipart and 500 children
    EXPECT_STREQ("500", sum.partAt(500)->partId.getString());
}

TEST(ImapBodyStructure, LiteralRules) {
    // A literal's count must fit the text that remains, must not be negative and must not wrap:
    // 4294967296 is 2^32, which would become 0 if cut to 32 bits. The closing brace has to come
    // soon after the opening one and be followed by CRLF, since the data starts right behind that
    // line break.
    struct Case {
        const char *name;
        std::string text;
        bool ok;
    } cases[] = {
        {"five-byte literal", "(\"text\" {5}\r\nplain NIL NIL NIL \"7bit\" 1 1)", true},
        {"count past the end", "(\"text\" {500}\r\nplain NIL NIL NIL \"7bit\" 1 1)", false},
        {"negative count", "(\"text\" {-5}\r\nplain NIL NIL NIL \"7bit\" 1 1)", false},
        {"count of 2^32", "(\"text\" {4294967296}\r\nplain NIL NIL NIL \"7bit\" 1 1)", false},
        {"braces too far apart", "(\"text\" {5              }\r\nplain NIL NIL NIL \"7bit\" 1 1)", false},
        {"no CRLF after the brace", "(\"text\" {5}plain NIL NIL NIL \"7bit\" 1 1)", false},
    };
    for (const Case &c : cases) {
        ImapMsgSummary s;
        TestLog log;
        EXPECT_EQ(c.ok, parseBs(c.text, s, log)) << c.name;
        // The subtype is looked at for a successful reading alone. It shows that the literal took
        // exactly 5 bytes and that reading went on behind them.
        if (c.ok) {
            ASSERT_EQ(1, s.getNumParts());
            EXPECT_STREQ("plain", s.partAt(0)->subtype.getString());
        }
    }
}

// Attachment names as servers send them: the RFC 2231 value as a literal and
// the parameter names in upper case (as the message has them), or quoted and
// in lower case. Every form gives the same decoded name.
TEST(ImapBodyStructure, AttachmentNameInEveryServerForm) {
    const std::string value = "utf-8''%C3%9Cbersicht%20%E2%82%AC.bin";
    // The count is taken from the value, here 37, so the value can be changed without breaking the
    // literal. It counts the encoded bytes as sent, not the decoded name.
    const std::string literal = "{" + std::to_string(value.size()) + "}\r\n" + value;
    const std::string quoted = "\"" + value + "\"";
    // Builds a whole answer with a text part before the attachment. The two arguments fill the
    // places where a name can stand, the type's parameters and the disposition, and each case puts
    // it in one of them and NIL in the other.
    auto message = [](const std::string &typeParams, const std::string &disposition) {
        return "((\"TEXT\" \"PLAIN\" (\"CHARSET\" \"us-ascii\") NIL NIL \"7BIT\" 5 1 NIL NIL NIL NIL)"
               "(\"APPLICATION\" \"OCTET-STREAM\" " +
               typeParams + " NIL NIL \"BASE64\" 8 NIL " + disposition +
               " NIL NIL) \"MIXED\" (\"BOUNDARY\" \"b1\") NIL NIL NIL)";
    };
    struct Case {
        const char *name;
        std::string text;
    } cases[] = {
        {"type name as a literal, upper case", message("(\"NAME*\" " + literal + ")", "NIL")},
        {"type name quoted, lower case", message("(\"name*\" " + quoted + ")", "NIL")},
        {"disposition filename as a literal",
         message("NIL", "(\"ATTACHMENT\" (\"FILENAME*\" " + literal + "))")},
        {"parameter name itself a literal", message("({5}\r\nNAME* " + quoted + ")", "NIL")},
        {"continued value, mixed case",
         message("(\"Name*0*\" \"utf-8''%C3%9Cbersicht\" \"NAME*1*\" \"%20%E2%82%AC.bin\")", "NIL")},
    };
    for (const Case &c : cases) {
        ImapMsgSummary s;
        TestLog log;
        ASSERT_TRUE(parseBs(c.text, s, log)) << c.name << "\n" << log.text();
        ASSERT_EQ(1, s.getNumAttachments()) << c.name;
        const ImapAttachment *a = static_cast<const ImapAttachment *>(s.attachments.elementAt(0));
        // The expected name is split after \x9C because a hex escape takes in all hex digits that
        // follow. Written in one piece, the "be" of "bersicht" would become part of the escape.
        EXPECT_STREQ(
            "\xC3\x9C"
            "bersicht \xE2\x82\xAC.bin",
            a->filename.getString())
            << c.name;
    }
}

// Answers that real servers have been seen to send, and truncations of good
// ones: each gives a clean failure or a partial result, never a crash or a
// read beyond the text (the sanitizer runs check the latter).
TEST(ImapBodyStructure, BrokenAnswersFailCleanly) {
    // Holds a nested alternative, a named attachment and an embedded message, so the cuts made
    // from it below end inside many different constructs. It is first read whole, to show that a
    // later failure comes from the cut and not from the text.
    const std::string good =
        R"(((("text" "plain" ("charset" "us-ascii") NIL NIL "7bit" 24 1 NIL NIL NIL NIL)("text" "html" ("charset" "us-ascii") NIL NIL "7bit" 64 1 NIL NIL NIL NIL) "alternative" ("boundary" "alt") NIL NIL NIL)("application" "octet-stream" ("name" "data.bin") NIL NIL "base64" 46 NIL ("attachment" ("filename" "data.bin")) NIL NIL)("message" "rfc822" NIL NIL NIL "7bit" 200 ("Thu, 28 Dec 2023" "Fwd" (("Dave" NIL "dave" "example.test")) (("Dave" NIL "dave" "example.test")) (("Dave" NIL "dave" "example.test")) (("Carol" NIL "carol" "example.test")) NIL NIL NIL NIL) ("text" "plain" ("charset" "us-ascii") NIL NIL "7bit" 12 1 NIL NIL NIL NIL) 6 NIL NIL NIL NIL) "mixed" ("boundary" "outer") NIL NIL NIL))";
    {
        ImapMsgSummary s;
        TestLog log;
        ASSERT_TRUE(parseBs(good, s, log)) << log.text();
        EXPECT_EQ(
            "-=multipart/mixed 1=multipart/alternative 1.1=text/plain 1.2=text/html "
            "2=application/octet-stream 3=message/rfc822",
            partList(s));
        EXPECT_EQ("2 3", attachmentList(s));
    }
    // The last entry passes its length of 40, because the constructor taking a plain literal would
    // stop at the zero byte and test a much shorter text.
    std::vector<std::string> corpus = {
        "",
        "(",
        ")",
        "NIL",
        "()",
        "(())",
        "(\"text\")",
        R"(("text" "plain" NIL NIL NIL "7bit" 1 1)",      // unbalanced: no close
        R"((("text" "plain" NIL NIL NIL "7bit" 1 1) ))",  // missing subtype
        R"((("text" "plain" NIL NIL NIL "7bit" 1 1)))",   // missing subtype, no blank
        R"(( "mixed"))",                                  // empty multipart
        R"((() "mixed"))",                                // empty child
        R"(("text" "pl"ain" NIL NIL NIL "7bit" 1 1))",    // unescaped quote
        R"(("text" "plain" ("name" "a"b.txt") NIL NIL "7bit" 1 1))",
        R"(("text" "plain" ("charset") NIL NIL "7bit" 1 1))",  // odd parameter list
        R"(("text" "plain" (charset us-ascii) NIL NIL "7bit" 1 1))",
        R"(("text" "plain" NIL NIL NIL NIL 1 1))",  // NIL encoding
        R"(("message" "rfc822" NIL NIL NIL "7bit" 1 (garbage) 1))",
        R"((("message" "rfc822" NIL NIL NIL "7bit" 3 NIL ("text" "plain" NIL NIL NIL "7bit" 1 1) 1) "mixed"))",
        R"(("message" "rfc822" NIL NIL NIL "7bit" 1 ("d" "s" ((NIL NIL "a" "b") NIL NIL NIL NIL NIL NIL NIL) 1))",
        R"(("image" "gif" NIL NIL NIL "base64" 9 NIL ("inline" ("filename")) NIL))",
        R"(("image" "gif" NIL NIL NIL "base64" 9 NIL (NOPE) NIL))",
        R"(("image" "gif" NIL NIL NIL "base64" 9 NIL NIX))",
        "(\"text\" \"plain\" NIL NIL NIL \"7bit\" 1 1 NIL NIL NIL NIL \\",
        "(\"text\" \"plain\" \"\\",
        std::string("(\"text\" \"pl\0ain\" NIL NIL NIL \"7bit\" 1 1)", 40),
    };
    // Adds the beginnings of the good text at every third length: 0, 3, 6 and so on. These end
    // within quoted strings, numbers and lists as well as between them.
    for (size_t cut = 0; cut < good.size(); cut += 3) corpus.push_back(good.substr(0, cut));
    for (const std::string &t : corpus) {
        ImapMsgSummary s;
        TestLog log;
        log.verbose = true;
        // The result is deliberately open: some entries may be accepted in part. What must hold is
        // that the call returns and that the recorded ids consist of digits and dots; an empty id,
        // as the outermost part has, passes too.
        parseBs(t, s, log);
        // Whatever was recorded is consistent: ids are section numbers.
        for (int32_t i = 0; i < s.getNumParts(); ++i) {
            const char *id = s.partAt(i)->partId.getString();
            for (const char *q = id; *q; ++q) EXPECT_TRUE((*q >= '0' && *q <= '9') || *q == '.') << t;
        }
    }
}

TEST(ImapMsgSummaryLookups, MainTextPartAndPartById) {
    struct Case {
        const char *text;
        // The id expected is that of the direct child of the outer multipart which holds the text,
        // so an alternative gives "1" and not "1.1". Text inside an embedded message is passed
        // over, which makes the first row "2", and a sole text part yields none.
        const char *mainText;  // null: none
    } cases[] = {
        {R"((("message" "rfc822" NIL NIL NIL "7bit" 3 (NIL NIL NIL NIL NIL NIL NIL NIL NIL NIL) ("text" "plain" NIL NIL NIL "7bit" 1 1) 1)("text" "plain" NIL NIL NIL "7bit" 1 1) "mixed"))",
         "2"},
        {R"(("text" "plain" NIL NIL NIL "7bit" 1 1))", nullptr},
        {R"(((("text" "plain" NIL NIL NIL "7bit" 1 1)("text" "html" NIL NIL NIL "7bit" 1 1) "alternative")("image" "png" NIL NIL NIL "base64" 9) "mixed"))",
         "1"},
        {R"((("image" "png" NIL NIL NIL "base64" 9)(("text" "html" NIL NIL NIL "7bit" 1 1) "related") "mixed"))",
         "2"},
    };
    for (const Case &c : cases) {
        ImapMsgSummary s;
        TestLog log;
        ASSERT_TRUE(parseBs(c.text, s, log)) << c.text;
        // Filled beforehand so that the test can tell whether a search without a result leaves the
        // caller's buffer alone.
        StringBuffer id("unchanged");
        ImapMsgPart *p = s.findMainTextPart(id);
        if (c.mainText) {
            ASSERT_NE(nullptr, p);
            EXPECT_STREQ(c.mainText, id.getString());
            // Compares pointers, not contents: both lookups must lead to the same part object
            // within the summary.
            EXPECT_EQ(p, s.findPartById(c.mainText));
        } else {
            EXPECT_EQ(nullptr, p);
            EXPECT_STREQ("unchanged", id.getString());
        }
    }
    ImapMsgSummary s;
    TestLog log;
    // A summary that was not filled has no parts; listing them must cope with that, and looking up
    // the empty id must give null.
    s.logMsgParts(log);
    EXPECT_EQ(nullptr, s.findPartById(""));
}
