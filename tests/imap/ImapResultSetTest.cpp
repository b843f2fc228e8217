// Tests of the questions asked of a collected response: the OK test, SEARCH
// numbers, UIDs, flags, and the FETCH summary parsers.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/ExtIntArray.h"
#include "core/StringBuffer.h"
#include "imap/Imap.h"
#include "imap/ImapAttachment.h"
#include "imap/ImapFlags.h"
#include "imap/ImapMsgPart.h"
#include "imap/ImapMsgSummary.h"
#include "imap/ImapResultSet.h"
#include "tests/imap/ImapTestLog.h"
#include "tests/support/Oracle.h"

namespace {

// Puts the entries straight into the result set's array, in place of a collector. An entry may
// hold line breaks of its own, as a response with a literal does, and stays one entry; appendN()
// keeps its exact byte count. Each buffer is handed to the array and not deleted here.
void fill(ImapResultSet &rs, const char *command, const char *tag, const std::vector<std::string> &lines) {
    rs.setCommand(command);
    rs.setTag(tag);
    for (const std::string &l : lines) {
        StringBuffer *sb = StringBuffer::createNewSB();
        sb->appendN(l.data(), static_cast<uint32_t>(l.size()));
        rs.getArray().appendPtr(sb);
    }
}

// Copies the numbers into a vector, so that one comparison covers count, order and values and a
// failure prints both lists.
std::vector<int32_t> ints(const ExtIntArray &a) {
    std::vector<int32_t> v;
    for (int32_t i = 0; i < a.getSize(); ++i) v.push_back(a.elementAt(i));
    return v;
}

}  // namespace

TEST(ImapResultSetOk, TaggedStatus) {
    // The tag has to be followed by at least one space and then OK. "aaab OK" without a line end
    // is the shortest form that passes, 4 bytes of tag and 3 more, while "aaabOK" fails. An
    // untagged "* OK" does not count, and a response without a tagged line is reported differently
    // from one whose tagged line says NO or BAD.
    struct Case {
        const char *name;
        const char *tag;
        std::vector<std::string> lines;
        bool ok;
        const char *logged;
    } cases[] = {
        {"tagged OK", "aaab", {"* 3 EXISTS\r\n", "aaab OK done\r\n"}, true, ""},
        {"tagged NO", "aaab", {"aaab NO [NONEXISTENT] no\r\n"}, false, "Failed to find OK line in response."},
        {"no tagged line", "aaab", {"* OK hi\r\n"}, false, "NoLineAtIndex: -1"},
        {"exactly tag + 3 bytes", "aaab", {"aaab OK"}, true, ""},
        {"tag directly followed by OK, short",
         "aaab",
         {"aaabOK"},
         false,
         "Failed to find OK line in response."},
        {"several spaces", "aaab", {"aaab   OK\r\n"}, true, ""},
        {"tag not set", "", {"aaab OK\r\n"}, false, "Internal Error: tag not set for IMAP result set."},
        {"untagged OK does not count",
         "aaab",
         {"* OK [ALERT] x\r\n", "aaab BAD x\r\n"},
         false,
         "Failed to find OK line in response."},
    };
    for (const Case &c : cases) {
        ImapResultSet rs;
        fill(rs, "X", c.tag, c.lines);
        TestLog log;
        EXPECT_EQ(c.ok, rs.isOK(log)) << c.name;
        EXPECT_TRUE(log.has(c.logged)) << c.name << "\n" << log.text();
    }
    ImapResultSet rs;
    // A tagged OK can come together with an untagged NO, so a caller that wants to know about such
    // a warning has to ask for it separately.
    fill(rs, "STORE", "aaac", {"* NO [ALERT] quota\r\n", "aaac OK\r\n"});
    EXPECT_TRUE(rs.hasUntaggedNO());
}

TEST(ImapResultSetQueries, SearchNumbersUidsAndFlags) {
    {
        ImapResultSet rs;
        // The numbers of several SEARCH lines are gathered in order into one list. The 0 and the
        // 4294967295 are left out while their neighbours 17, 4 and 9 stay, and a SEARCH line
        // without numbers adds nothing.
        fill(rs, "SEARCH", "aaab",
             {"* SEARCH 0 17 4\r\n", "* SEARCH\r\n", "* SEARCH 4294967295 9\r\n", "aaab OK\r\n"});
        ExtIntArray a;
        rs.getSearchMessageSet(a);
        EXPECT_EQ((std::vector<int32_t>{17, 4, 9}), ints(a));
    }
    {
        ImapResultSet rs;
        // The lines are a valid search answer but the command set is FETCH. The command decides,
        // so nothing is read; setCommand() has to match the question asked later.
        fill(rs, "FETCH", "aaab", {"* SEARCH 1 2\r\n", "aaab OK\r\n"});
        ExtIntArray a;
        rs.getSearchMessageSet(a);
        EXPECT_EQ(0, a.getSize());
    }
    {
        ImapResultSet rs;
        fill(rs, "FETCH", "aaab",
             {"* 3 FETCH (FLAGS (\\Seen) UID 812)\r\n", "* 4 FETCH (UID 3000000000 FLAGS ())\r\n",
              "* 5 FETCH (FLAGS ())\r\n", "aaab OK\r\n"});
        ExtIntArray a;
        rs.getFetchUidsMessageSet(a);
        ASSERT_EQ(2, a.getSize());
        EXPECT_EQ(812, a.elementAt(0));
        // UIDs are unsigned 32-bit numbers but the array holds signed ones. 3000000000 is above
        // the signed maximum of 2147483647, so it comes out negative and must be cast back before
        // it is compared or shown.
        EXPECT_EQ(3000000000u, static_cast<uint32_t>(a.elementAt(1)));
        StringBuffer flags;
        // Two other responses carry empty flag lists; the string returned is that of the first
        // one. The third response has no UID, which is why the list above has two entries.
        EXPECT_TRUE(rs.getFlagsString(flags));
        EXPECT_STREQ("\\Seen", flags.getString());
    }
    {
        ImapResultSet rs;
        fill(rs, "FETCH", "aaab", {"* 1 FETCH (UID 5)\r\n", "aaab OK\r\n"});
        ImapFlags f;
        // An old flag is set to show that a response without a FLAGS item clears the list. This
        // counts as success with no flags, not as a failure.
        f.setFromText("old");
        EXPECT_TRUE(rs.getFlags(f));
        EXPECT_EQ(0, f.getNumFlags());
    }
}

TEST(ImapResultSetSummary, ItemByItem) {
    const std::string header = "Subject: hi\r\nFrom: a@b\r\n\r\n";
    const std::string bs =
        R"((("text" "plain" NIL NIL NIL "7bit" 2 1)("application" "pdf" NIL NIL NIL "base64" 9) "mixed"))";
    ImapResultSet rs;
    // The literal's count is computed from the header, 26 bytes here, so it includes the blank
    // line that ends the header. The parenthesis after it belongs to the response.
    fill(rs, "FETCH", "aaab",
         {"* 1 FETCH (UID 3000000001 FLAGS (\\Seen $Junk) RFC822.SIZE 1234 BODYSTRUCTURE " + bs +
              " BODY[HEADER] {" + std::to_string(header.size()) + "}\r\n" + header + ")\r\n",
          "aaab OK\r\n"});
    ImapMsgSummary s;
    TestLog log;
    // The request names BODY.PEEK[HEADER] and the response BODY[HEADER], since a server answers
    // without the PEEK. The reader has to treat the two as the same item.
    ASSERT_TRUE(rs.parseSummary(s, "(UID FLAGS RFC822.SIZE BODYSTRUCTURE BODY.PEEK[HEADER])", log))
        << log.text();
    EXPECT_EQ(3000000001u, s.uid);
    EXPECT_TRUE(s.isUid);
    EXPECT_EQ(1234u, s.totalSize);
    EXPECT_EQ(header, s.header.getString());
    EXPECT_TRUE(s.flags.hasFlag("$junk"));
    // The multipart itself is counted along with its two children. The pdf is the one attachment.
    EXPECT_EQ(3, s.getNumParts());
    EXPECT_EQ(1, s.getNumAttachments());

    // Items in another order than asked for are read just as well.
    ImapResultSet rs2;
    // The structure comes before the UID here although the request asks for the UID first. The
    // items must be recognised by name and not by their position in the request.
    fill(rs2, "FETCH", "aaab", {"* 1 FETCH (BODYSTRUCTURE " + bs + " UID 7)\r\n", "aaab OK\r\n"});
    ImapMsgSummary s2;
    EXPECT_TRUE(rs2.parseSummary(s2, "(UID BODYSTRUCTURE)", log));
    EXPECT_EQ(7u, s2.uid);
}

TEST(ImapResultSetSummary, FailuresLogTheirReason) {
    // Each failure logs the summary reader's own text and, where the
    // response grammar's reader stopped it, that reader's reason too.
    struct Case {
        const char *name;
        std::string response;
        const char *items;
        const char *logged;
        // Null where the test expects no second message. Where it is set, both texts must be in
        // the log: the general one tells which item failed, this one tells what was wrong with the
        // response.
        const char *reason;
    } cases[] = {
        {"no paren", "* 1 FETCH UID 5\r\n", "(UID)",
         "Failed to find first open paren in IMAP FETCH response.", nullptr},
        {"fewer items than asked", "* 1 FETCH (UID 5)\r\naaab OK\r\n", "(UID FLAGS)",
         "Unrecognized parse item.", "The FETCH response lacks an item asked for."},
        {"uid not a number", "* 1 FETCH (UID x)\r\n", "(UID)", "Expected UID number", nullptr},
        {"header count past the end", "* 1 FETCH (BODY[HEADER] {5000}\r\nSubject: x\r\n)\r\n",
         "(BODY[HEADER])", "summaryParseError: 101", "A literal runs past the end of the response."},
        {"header as a list", "* 1 FETCH (BODY[HEADER] (x))\r\n", "(BODY[HEADER])",
         "Expected the header as a string.", nullptr},
        {"flags without paren", "* 1 FETCH (FLAGS \\Seen)\r\n", "(FLAGS)", "Expected FLAGS open paren",
         nullptr},
        {"flags unclosed", "* 1 FETCH (FLAGS (\\Seen\r\n", "(FLAGS)", "Expected FLAGS close paren",
         "A list of a FETCH response is not closed."},
        {"text ends", "* 1 FETCH (UID 5 ", "(UID FLAGS)", "Unexpected end of IMAP response",
         "A FETCH response ends before its closing parenthesis."},
        {"bad structure", "* 1 FETCH (BODYSTRUCTURE (\"text\" {99}\r\nx))\r\n", "(BODYSTRUCTURE)",
         "Error parsing BODYSTRUCTURE.", "A literal runs past the end of the response."},
    };
    for (const Case &c : cases) {
        ImapResultSet rs;
        // The whole response goes in as one entry, even where it contains line breaks, as a
        // collector that understands literals would deliver it. That is how a count such as {5000}
        // comes to run past the end of the text.
        fill(rs, "FETCH", "aaab", {c.response});
        ImapMsgSummary s;
        TestLog log;
        EXPECT_FALSE(rs.parseSummary(s, c.items, log)) << c.name;
        EXPECT_TRUE(log.has(c.logged)) << c.name << "\n" << log.text();
        if (c.reason) EXPECT_TRUE(log.has(c.reason)) << c.name << "\n" << log.text();
    }
}

TEST(ImapResultSetSummary, ManyResponses) {
    const std::string h1 = "Subject: one\r\n\r\n";
    // The second header holds a line that looks like the start of a FETCH
    // response; the joining collector keeps literal lines inside the entry.
    const std::string h2 = "Subject: two\r\n";
    ImapResultSet rs;
    // The first count fits its header, the second claims 9999 bytes where far fewer follow. The
    // lines before and after, EXISTS and the tagged OK, must neither become summaries nor count as
    // errors.
    fill(rs, "FETCH", "aaab",
         {"* 4 EXISTS\r\n",
          "* 1 FETCH (UID 11 RFC822.SIZE 100 FLAGS (\\Seen) BODYSTRUCTURE (\"text\" \"plain\" NIL NIL NIL "
          "\"7bit\" 2 1) "
          "BODY[HEADER] {" +
              std::to_string(h1.size()) + "}\r\n" + h1 + ")\r\n",
          "* 2 FETCH (UID 12 RFC822.SIZE 200 FLAGS () BODYSTRUCTURE ((\"text\" \"plain\" NIL NIL NIL "
          "\"7bit\" 2 1)"
          "(\"image\" \"png\" NIL NIL NIL \"base64\" 9) \"mixed\") BODY[HEADER] {9999}\r\n" +
              h2 + ")\r\n",
          "aaab OK done\r\n"});
    ExtPtrArray list;
    // The array takes ownership of the summaries put into it, so the test deletes none of them and
    // the pointers it takes from the array are good for as long as the array lives.
    list.setOwnsObjects(true);
    TestLog log;
    // The EXISTS entry is no message; the second response, whose header
    // count runs beyond its text, is left out and logged, the first stays.
    EXPECT_FALSE(rs.parseMultipleSummaries(list, log));
    EXPECT_TRUE(log.has("A literal runs past the end of the response.")) << log.text();
    ASSERT_EQ(1, list.getSize());
    auto at = [&](int i) { return static_cast<ImapMsgSummary *>(list.elementAt(i)); };
    EXPECT_EQ(11u, at(0)->uid);
    // The sequence number comes from the "* 1" in front of FETCH and is separate from the UID,
    // which is 11 for the same message.
    EXPECT_EQ(1u, at(0)->seqNum);
    EXPECT_EQ(100u, at(0)->totalSize);
    EXPECT_EQ(h1, at(0)->header.getString());
    EXPECT_TRUE(at(0)->flags.hasFlag("\\seen"));
    EXPECT_EQ(1, at(0)->getNumParts());
}

// A message one of whose responses breaks the grammar is left out by every
// reader of its data, whatever its other responses hold: what the broken one
// said (its newer flags, here) is not known. The other messages stay.
TEST(ImapResultSetSummary, AMessageWithAnUnreadableResponseIsLeftOut) {
    const std::string bs = "BODYSTRUCTURE (\"text\" \"plain\" NIL NIL NIL \"7bit\" 2 1)";
    ImapResultSet rs;
    // Message 11 has a complete response first and then one that lacks its closing parenthesis.
    // Taking the first alone would report the message as unread although the server had just begun
    // to say it is \Seen.
    fill(rs, "FETCH", "aaab",
         {"* 1 FETCH (UID 10 FLAGS () RFC822.SIZE 5 " + bs + " BODY[HEADER] {3}\r\nA\r\n)\r\n",
          "* 2 FETCH (UID 11 FLAGS () RFC822.SIZE 7 " + bs + " BODY[HEADER] {3}\r\nB\r\n)\r\n",
          "* 2 FETCH (UID 11 FLAGS (\\Seen)\r\n", "aaab OK done\r\n"});
    const char items[] = "(UID FLAGS RFC822.SIZE BODYSTRUCTURE BODY.PEEK[HEADER])";
    TestLog log;
    ExtPtrArray list;
    list.setOwnsObjects(true);
    // The items asked for are given here, and true says that messages are told apart by UID. That
    // is how the two responses naming UID 11 are recognised as one message.
    EXPECT_FALSE(rs.parseMultipleSummaries(list, items, true, log));
    ASSERT_EQ(1, list.getSize()) << log.text();
    EXPECT_EQ(10u, static_cast<ImapMsgSummary *>(list.elementAt(0))->uid);
    EXPECT_TRUE(log.has("the message is left out")) << log.text();
    ImapMsgSummary s10, s11;
    EXPECT_TRUE(rs.parseSummaryFor(10, true, s10, items, log)) << log.text();
    EXPECT_FALSE(rs.parseSummaryFor(11, true, s11, items, log));
    EXPECT_TRUE(log.has("A FETCH response of the message asked for cannot be read.")) << log.text();
    StringBuffer flags;
    // Message 10 has an empty flag list, and that is still a success. False is kept for message
    // 11, whose flags are not known, so a caller can tell "no flags" from "cannot say".
    EXPECT_TRUE(rs.getFlagsFor(10, true, flags));
    EXPECT_FALSE(rs.getFlagsFor(11, true, flags));
    // The total is 5 and not 12: the 7 bytes of message 11 are left out as well, although the
    // response that gave its size was readable.
    EXPECT_EQ(5u, rs.sumRfc822Sizes(true));
}

// Answers captured from Dovecot (tests/imap/data/dovecot_*.txt), read through
// both collectors and the parsers without a server.
namespace {

// Returns the captured bytes, or an empty string if the file cannot be opened, so a caller should
// check for empty before parsing. Binary mode keeps each CRLF as it is; literal counts include
// both bytes and would be off if they were translated.
std::string fixture(const char *name) {
    std::string path = testsupport::sourcePath(std::string("tests/imap/data/") + name);
    FILE *f = std::fopen(path.c_str(), "rb");
    std::string s;
    if (!f) return s;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    std::fclose(f);
    return s;
}

}  // namespace

TEST(ImapCapturedAnswers, SummariesOfTheSeededMailbox) {
    const std::string text = fixture("dovecot_summaries.txt");
    ASSERT_FALSE(text.empty());
    // Runs the same bytes through both collectors, with a new connection object and result set
    // each time, and expects the same outcome from either.
    for (bool join : {true, false}) {
        Imap imap;
        // Puts the captured answer where received data would be, so the collectors run unchanged
        // without a connection.
        imap.injectReceivedForTest(reinterpret_cast<const uint8_t *>(text.data()),
                                   static_cast<uint32_t>(text.size()));
        ImapResultSet rs;
        rs.setTag("aaab");
        rs.setCommand("FETCH");
        TestLog log;
        ASSERT_TRUE(join ? imap.getCompleteResponse2("aaab", rs.getArray(), log, nullptr)
                         : imap.getCompleteResponse("aaab", rs.getArray(), log, nullptr))
            << log.text();
        // One entry per message (literal-aware in both forms) and the tagged line.
        ASSERT_EQ(5, rs.getNumLines());
        EXPECT_TRUE(rs.isOK(log));
        ExtPtrArray sums;
        sums.setOwnsObjects(true);
        ASSERT_TRUE(rs.parseMultipleSummaries(sums, log));
        ASSERT_EQ(4, sums.getSize());
        const char *parts[] = {
            "-=text/plain",
            "-=text/plain",
            "-=multipart/mixed 1=multipart/alternative 1.1=text/plain 1.2=text/html "
            "2=application/octet-stream "
            "3=text/plain 4=message/rfc822",
            "-=multipart/related 1=text/html 2=image/gif",
        };
        for (int i = 0; i < 4; ++i) {
            const ImapMsgSummary *s = static_cast<ImapMsgSummary *>(sums.elementAt(i));
            EXPECT_EQ(static_cast<uint32_t>(i + 1), s->uid);
            std::string list;
            for (int32_t k = 0; k < s->getNumParts(); ++k) {
                const ImapMsgPart *p = s->partAt(k);
                if (!list.empty()) list += ' ';
                list += std::string(p->partId.getSize() ? p->partId.getString() : "-") + "=" +
                        p->type.getString() + "/" + p->subtype.getString();
            }
            EXPECT_EQ(parts[i], list);
            // The blank line that ends the header has to be there, which shows that the literal
            // was neither cut short nor stripped.
            EXPECT_TRUE(s->header.endsWith("\r\n\r\n")) << i;
        }
        const ImapMsgSummary *m3 = static_cast<ImapMsgSummary *>(sums.elementAt(2));
        // Of the seven parts three are attachments. Part 3 is plain text, but text that follows an
        // alternative under "mixed" counts as one.
        EXPECT_EQ(3, m3->getNumAttachments());
        EXPECT_TRUE(static_cast<ImapMsgSummary *>(sums.elementAt(2))->flags.hasFlag("\\Flagged"));
        EXPECT_EQ(302u, static_cast<ImapMsgSummary *>(sums.elementAt(0))->totalSize);
        StringBuffer flags;
        EXPECT_TRUE(rs.getFlagsString(flags));
        EXPECT_STREQ("\\Seen \\Recent", flags.getString());
    }
    // The same answer as one summary, item by item.
    ImapResultSet one;
    one.setTag("aaab");
    one.setCommand("FETCH");
    // Finds the end of the first message's answer. Adding 2 keeps its CRLF and leaves out the
    // start of the second answer, so the single-summary reader gets exactly one response.
    const size_t second = text.find("\r\n* 2 FETCH");
    one.addLine(text.substr(0, second + 2).c_str());
    ImapMsgSummary s;
    TestLog log;
    ASSERT_TRUE(one.parseSummary(s, "(UID FLAGS RFC822.SIZE BODYSTRUCTURE BODY.PEEK[HEADER])", log))
        << log.text();
    EXPECT_EQ(1u, s.uid);
    EXPECT_TRUE(s.header.beginsWith("Return-Path: <bob@example.test>\r\n"));
}

TEST(ImapCapturedAnswers, SearchResponse) {
    const std::string text = fixture("dovecot_search.txt");
    // The search answer goes through the collector that does not join lines, and then through the
    // same two steps a caller takes: the OK test with the tag of this command, and the reading of
    // the numbers.
    Imap imap;
    imap.injectReceivedForTest(reinterpret_cast<const uint8_t *>(text.data()),
                               static_cast<uint32_t>(text.size()));
    ImapResultSet rs;
    rs.setTag("aaac");
    rs.setCommand("SEARCH");
    TestLog log;
    ASSERT_TRUE(imap.getCompleteResponse("aaac", rs.getArray(), log, nullptr));
    EXPECT_TRUE(rs.isOK(log));
    ExtIntArray nums;
    rs.getSearchMessageSet(nums);
    ASSERT_EQ(4, nums.getSize());
    EXPECT_EQ(4, nums.elementAt(3));
}

// The size query's total: the RFC822.SIZE item of each message, read by the
// response grammar; a message is told apart by its UID in a UID command and
// by its number, followed through EXPUNGEs, otherwise.
TEST(ImapResultSetFetch, SumOfSizes) {
    // Three messages at the numbers 1, 1 and 2, because the EXPUNGE moves the later ones down.
    // Without following it, the second "* 1 FETCH" would pass for a newer size of the first
    // message and the total by number would be 6000 instead of 7000.
    const std::vector<std::string> expunged = {"* 1 FETCH (UID 10 RFC822.SIZE 1000)\r\n", "* 1 EXPUNGE\r\n",
                                               "* 1 FETCH (UID 11 RFC822.SIZE 2000)\r\n",
                                               "* 2 FETCH (UID 12 RFC822.SIZE 4000)\r\n"};
    struct Case {
        std::vector<std::string> lines;
        // True if the answer belongs to a UID command. Otherwise numbers decide, corrected for
        // each EXPUNGE: after "* 1 EXPUNGE" the message seen at 2 is the one now at 1, so its size
        // counts once, and the one seen at 3 is now at 2, so a later "* 3 FETCH" is another
        // message and 4 + 8 gives 12.
        bool uid;
        uint32_t sum;
    } cases[] = {
        {{"* 1 FETCH (RFC822.SIZE 100)\r\n", "* 2 FETCH (rfc822.size  200)\r\n",
          "* 3 FETCH (RFC822.SIZE 300)\r\n"},
         false,
         600},
        {{}, false, 0},
        // A size that is no number adds nothing; the others still count.
        {{"* 1 FETCH (RFC822.SIZE x)\r\n", "* 2 FETCH (RFC822.SIZE 5)\r\n"}, false, 5},
        // A message answered twice counts once; a size in a header does not.
        {{"* 1 FETCH (RFC822.SIZE 7)\r\n", "* 1 FETCH (FLAGS () RFC822.SIZE 7)\r\n",
          "* 2 FETCH (BODY[HEADER] {20}\r\nX: RFC822.SIZE 900\r\n RFC822.SIZE 3)\r\n"},
         false,
         10},
        // The total saturates, never wraps.
        {{"* 1 FETCH (RFC822.SIZE 4294967295)\r\n", "* 2 FETCH (RFC822.SIZE 10)\r\n"}, false, 0xFFFFFFFFu},
        {{"* 1 FETCH (RFC822.SIZE 99999999999999999999999)\r\n"}, false, 0},
        // An EXPUNGE amid the answer: the messages after it have new numbers
        // and are still messages of their own, by UID or by number.
        {expunged, true, 7000},
        {expunged, false, 7000},
        {{"* 1 FETCH (RFC822.SIZE 1000)\r\n", "* 1 EXPUNGE\r\n", "* 1 FETCH (RFC822.SIZE 2000)\r\n"},
         false,
         3000},
        // One message at two numbers, an EXPUNGE between: counted once.
        {{"* 2 FETCH (UID 11 RFC822.SIZE 5)\r\n", "* 1 EXPUNGE\r\n", "* 1 FETCH (UID 11 RFC822.SIZE 5)\r\n"},
         true,
         5},
        {{"* 2 FETCH (UID 11 RFC822.SIZE 5)\r\n", "* 1 EXPUNGE\r\n", "* 1 FETCH (UID 11 RFC822.SIZE 5)\r\n"},
         false,
         5},
        // A size sent again is the message's newer one.
        {{"* 1 FETCH (UID 10 RFC822.SIZE 7)\r\n", "* 1 FETCH (UID 10 RFC822.SIZE 9)\r\n"}, true, 9},
        // Another message's size at the same number before an EXPUNGE of a
        // message below it is not this one's.
        {{"* 3 FETCH (UID 12 RFC822.SIZE 4)\r\n", "* 1 EXPUNGE\r\n", "* 3 FETCH (UID 13 RFC822.SIZE 8)\r\n"},
         false,
         12},
    };
    for (const Case &c : cases) {
        ImapResultSet rs;
        // The entries hold no tagged line, so the total does not depend on the command having
        // finished with OK. An empty response gives 0.
        fill(rs, "FETCH", "aaab", c.lines);
        EXPECT_EQ(c.sum, rs.sumRfc822Sizes(c.uid))
            << (c.lines.empty() ? "" : c.lines[0]) << " uid " << c.uid << " lines " << c.lines.size();
    }
}
