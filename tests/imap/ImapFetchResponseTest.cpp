// The one reader of FETCH responses: items in any order, each value an atom,
// NIL, a quoted string (escapes undone, line ends inside kept), a literal or
// a list (literals and strings inside kept as sent), section names with
// blanks and a partial fetch's origin; and the responses it refuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/DataBuffer.h"
#include "imap/ImapFetchResponse.h"
#include "tests/imap/ImapTestLog.h"

namespace {

// Each item as NAME=kind:value, joined by " | ".
std::string itemsOf(const ImapFetchResponse &r) {
    std::string out;
    for (int32_t i = 0; i < r.numItems(); ++i) {
        const ImapFetchResponse::Item &item = *r.itemAt(i);
        // Indexed by the numeric value of the item's kind, so the letters must stay in the enum's
        // order: atom, NIL, string, list. Quoted strings and literals both show as S, because the
        // reader gives them the same kind.
        const char kinds[] = {'A', 'N', 'S', 'L'};
        if (i) out += " | ";
        out += std::string(item.name.getString()) + "=" + kinds[static_cast<int>(item.kind)] + ":" +
               std::string(reinterpret_cast<const char *>(item.value.getData()), item.value.getSize());
    }
    return out;
}

// Hands over the text as a range whose end lies one past the last byte, so the reader finds the
// end by position and not by a terminator.
bool parse(const std::string &text, ImapFetchResponse &r, TestLog &log) {
    return r.parseText(text.data(), text.data() + text.size(), log);
}

}  // namespace

TEST(ImapFetchResponse, ReadsEveryFormOfValue) {
    // A uid of 0 stands for a response that names none. Item names are expected in upper case even
    // where the text has them in lower case, and a partial fetch's origin is not part of the name:
    // BODY[]<0> is held as BODY[].
    struct Case {
        const char *name;
        std::string text;
        uint32_t seq, uid;
        std::string items;
    } cases[] = {
        {"items before and after a literal",
         "* 3 FETCH (FLAGS (\\Seen $Label1) INTERNALDATE \"17-Jul-1996 02:44:25 -0700\" BODY[] {5}\r\nhello "
         "UID 7)\r\n",
         3, 7,
         "FLAGS=L:(\\Seen $Label1) | INTERNALDATE=S:17-Jul-1996 02:44:25 -0700 | BODY[]=S:hello | UID=A:7"},
        {"a quoted string, its escapes undone", "* 1 FETCH (BODY[HEADER] \"a \\\"b\\\" \\\\ c\")\r\n", 1, 0,
         "BODY[HEADER]=S:a \"b\" \\ c"},
        {"NIL and the empty string", "* 1 FETCH (BODY[1] NIL BODY[1.MIME] \"\" X nil)\r\n", 1, 0,
         "BODY[1]=N: | BODY[1.MIME]=S: | X=N:"},
        {"a partial fetch's origin", "* 1 FETCH (BODY[]<0> {3}\r\nabc)\r\n", 1, 0, "BODY[]=S:abc"},
        {"a section with blanks and parentheses",
         "* 1 FETCH (BODY[HEADER.FIELDS (SUBJECT DATE)] {4}\r\nS: x)\r\n", 1, 0,
         "BODY[HEADER.FIELDS (SUBJECT DATE)]=S:S: x"},
        {"a list with a literal and strings inside",
         "* 1 FETCH (BODYSTRUCTURE (\"text\" {5}\r\nplain (\"a\" \"b)\") NIL))\r\n", 1, 0,
         "BODYSTRUCTURE=L:(\"text\" {5}\r\nplain (\"a\" \"b)\") NIL)"},
        {"names and the verb in lower case", "* 1 fetch (uid 9 rfc822.size  10)\r\n", 1, 9,
         "UID=A:9 | RFC822.SIZE=A:10"},
        {"a quoted string over a line end", "* 2 FETCH (BODY[] \"a\r\nb\" UID 4)\r\n", 2, 4,
         "BODY[]=S:a\r\nb | UID=A:4"},
        {"an empty literal", "* 1 FETCH (BODY[] {0}\r\n FLAGS ())\r\n", 1, 0, "BODY[]=S: | FLAGS=L:()"},
        {"the literal-plus form", "* 1 FETCH (BODY[2] {2+}\r\nab)\r\n", 1, 0, "BODY[2]=S:ab"},
    };
    for (const Case &c : cases) {
        ImapFetchResponse r;
        TestLog log;
        ASSERT_TRUE(parse(c.text, r, log)) << c.name << "\n" << log.text();
        EXPECT_EQ(c.seq, r.seqNum()) << c.name;
        EXPECT_EQ(c.uid, r.uid()) << c.name;
        // In the list case the five bytes after {5} have to be skipped by count, and the
        // parenthesis inside "b)" must not close the list. Otherwise the value would end too early
        // and the comparison would show it.
        EXPECT_EQ(c.items, itemsOf(r)) << c.name;
    }
}

TEST(ImapFetchResponse, RefusesWhatBreaksTheGrammar) {
    // Each text breaks one rule, and the message tells which check stopped the reader. For {9}, 6
    // bytes are left after the count's line end: abc, the parenthesis, CR and LF. {-1} fails for
    // want of digits, {12 for want of its closing brace.
    struct Case {
        const char *name;
        std::string text;
        const char *logged;
    } cases[] = {
        {"no head", "* 1 FETCH UID 5\r\n", "Not the head of a FETCH response."},
        {"number 0", "* 0 FETCH (UID 5)\r\n", "Not the head of a FETCH response."},
        {"ends inside the items", "* 1 FETCH (UID 5 ",
         "A FETCH response ends before its closing parenthesis."},
        {"line ends inside the items", "* 1 FETCH (UID 5\r\n",
         "A FETCH response ends before its closing parenthesis."},
        {"list not closed", "* 1 FETCH (FLAGS (\\Seen\r\n", "A list of a FETCH response is not closed."},
        {"literal past the end", "* 1 FETCH (BODY[] {9}\r\nabc)\r\n",
         "A literal runs past the end of the response."},
        {"literal count not at a line end", "* 1 FETCH (BODY[] {3}abc)\r\n",
         "A literal's count is not followed by its line end."},
        {"negative count", "* 1 FETCH (BODY[] {-1}\r\n", "A literal in a FETCH response has no count."},
        {"count not closed", "* 1 FETCH (BODY[] {12\r\n",
         "A literal's count in a FETCH response is not closed."},
        {"quoted string not closed", "* 1 FETCH (BODY[] \"abc)\r\n",
         "A quoted string of a FETCH response is not closed."},
        {"an item without a value", "* 1 FETCH (BODY[])\r\n", "A FETCH item has no value."},
    };
    for (const Case &c : cases) {
        ImapFetchResponse r;
        TestLog log;
        EXPECT_FALSE(parse(c.text, r, log)) << c.name;
        // The "E: " is part of the text searched for, so the message has to be logged under that
        // mark and not merely appear somewhere.
        EXPECT_TRUE(log.has(std::string("E: ") + c.logged)) << c.name << "\n" << log.text();
    }
}

// Which message a response answers, and what it carries.
TEST(ImapFetchResponse, AnswersAndContent) {
    // With bUid false the id is compared with the sequence number, so id 2 is answered by message
    // 2 although its UID is 11. With bUid true the UID decides, and 12 is not answered by UID 11.
    struct Case {
        std::string text;
        uint32_t id;
        bool bUid, answers, content;
    } cases[] = {
        {"* 2 FETCH (FLAGS (\\Seen $ReplyUID) UID 11)\r\n", 11, true, true, false},
        {"* 2 FETCH (FLAGS (\\Seen) UID 11)\r\n", 2, false, true, false},
        {"* 2 FETCH (UID 11 FLAGS (\\Seen))\r\n", 12, true, false, false},
        // A UID fetch's answer that names no UID is taken by its content,
        // a flag update without a UID never.
        {"* 5 FETCH (BODY[] {1}\r\nx)\r\n", 12, true, true, true},
        {"* 5 FETCH (FLAGS (\\Deleted))\r\n", 12, true, false, false},
        {"* 5 FETCH (RFC822.SIZE 4)\r\n", 5, false, true, false},
        {"* 5 FETCH (RFC822 {1}\r\nx)\r\n", 5, false, true, true},
        {"* 5 FETCH (BODYSTRUCTURE (\"text\" \"plain\" NIL NIL NIL \"7bit\" 1 1))\r\n", 5, false, true, true},
    };
    for (const Case &c : cases) {
        ImapFetchResponse r;
        TestLog log;
        ASSERT_TRUE(parse(c.text, r, log)) << c.text << log.text();
        EXPECT_EQ(c.answers, r.answers(c.id, c.bUid)) << c.text;
        // Content is judged by the item's name: RFC822 and BODYSTRUCTURE count, while RFC822.SIZE,
        // FLAGS and UID do not.
        EXPECT_EQ(c.content, r.hasContent()) << c.text;
    }
    ImapFetchResponse r;
    TestLog log;
    ASSERT_TRUE(parse("* 1 FETCH (BODY[HEADER] NIL BODY[1] \"x\" FLAGS (\\A \\B))\r\n", r, log));
    StringBuffer flags;
    // The flags come back without the parentheses of the list.
    EXPECT_TRUE(r.flagsText(flags));
    EXPECT_STREQ("\\A \\B", flags.getString());
    DataBuffer bytes;
    // Bytes left from earlier use show that the buffer is emptied. A NIL section is still a
    // section that was found, so the call gives true with no bytes, unlike BODY[2], which is
    // absent and gives false.
    bytes.append("stale", 5);
    EXPECT_TRUE(r.takeSection("BODY[HEADER]", bytes));
    EXPECT_EQ(0u, bytes.getSize());
    EXPECT_TRUE(r.takeSection("BODY[1]", bytes));
    EXPECT_EQ(1u, bytes.getSize());
    EXPECT_FALSE(r.takeSection("BODY[2]", bytes));
    // FLAGS is held by this response, but it is no body section and can't be taken as one.
    EXPECT_FALSE(r.takeSection("FLAGS", bytes));
}

// A later response of the same message merged in: an item of a name held
// already is replaced in its place, the others join in their order, and the
// number is the later one's; a merge that would pass the bound on items
// takes nothing.
TEST(ImapFetchResponse, AbsorbsALaterResponse) {
    // The responses are merged in the order listed. In the second case FLAGS, BODY[] and UID keep
    // the places the first response gave them, "new" takes the place of "old", and UID 11 stays
    // although the later responses don't name it.
    struct Case {
        const char *name;
        std::vector<std::string> responses;
        uint32_t seq;
        std::string items;
    } cases[] = {
        {"flags, then the rest",
         {"* 2 FETCH (UID 11 FLAGS (\\Flagged))\r\n",
          "* 2 FETCH (UID 11 RFC822.SIZE 9 BODY[HEADER] {3}\r\nabc)\r\n"},
         2,
         "UID=A:11 | FLAGS=L:(\\Flagged) | RFC822.SIZE=A:9 | BODY[HEADER]=S:abc"},
        {"a later flag list and body section replace the earlier",
         {"* 2 FETCH (FLAGS (\\Seen) BODY[] {3}\r\nold UID 11)\r\n", "* 2 FETCH (BODY[] \"new\")\r\n",
          "* 2 FETCH (FLAGS ())\r\n"},
         2,
         "FLAGS=L:() | BODY[]=S:new | UID=A:11"},
        {"the number follows the later response",
         {"* 3 FETCH (UID 11 FLAGS ())\r\n", "* 2 FETCH (UID 11 BODY[1] NIL)\r\n"},
         2,
         "UID=A:11 | FLAGS=L:() | BODY[1]=N:"},
    };
    for (const Case &c : cases) {
        TestLog log;
        ImapFetchResponse merged;
        for (const std::string &text : c.responses) {
            ImapFetchResponse r;
            ASSERT_TRUE(parse(text, r, log)) << c.name << log.text();
            ASSERT_TRUE(merged.absorb(r)) << c.name;
            // The items are moved, not copied: after a merge that succeeds the source holds none.
            EXPECT_EQ(0, r.numItems()) << c.name;
        }
        EXPECT_EQ(c.seq, merged.seqNum()) << c.name;
        EXPECT_EQ(c.items, itemsOf(merged)) << c.name;
    }
    // Sections of new names past the bound: nothing of that response is
    // taken; one more of a name held still is.
    auto sections = [](uint32_t from, uint32_t n) {
        std::string t = "* 1 FETCH (";
        for (uint32_t i = 0; i < n; ++i) t += (i ? " BODY[" : "BODY[") + std::to_string(from + i) + "] NIL";
        return t + ")\r\n";
    };
    TestLog log;
    ImapFetchResponse merged, first, more, again;
    // A response with exactly kMaxItems items is still accepted, and it fills the merged one to
    // its bound.
    ASSERT_TRUE(parse(sections(1, ImapFetchResponse::kMaxItems), first, log)) << log.text();
    ASSERT_TRUE(merged.absorb(first));
    // The first of these two sections has a name that is held already, the second is new and would
    // make the total one too many. The merge is refused as a whole: the merged response keeps its
    // count and the source keeps both items.
    ASSERT_TRUE(parse(sections(ImapFetchResponse::kMaxItems, 2), more, log)) << log.text();
    EXPECT_FALSE(merged.absorb(more));
    EXPECT_EQ(static_cast<int32_t>(ImapFetchResponse::kMaxItems), merged.numItems());
    EXPECT_EQ(2, more.numItems());
    // BODY[7] is among the names held, so this replaces a value and the count does not grow.
    // Taking the section afterwards gives "seven" where the first response had NIL.
    ASSERT_TRUE(parse("* 1 FETCH (BODY[7] \"seven\")\r\n", again, log)) << log.text();
    EXPECT_TRUE(merged.absorb(again));
    EXPECT_EQ(static_cast<int32_t>(ImapFetchResponse::kMaxItems), merged.numItems());
    DataBuffer seven;
    EXPECT_TRUE(merged.takeSection("BODY[7]", seven));
    EXPECT_EQ("seven", std::string(reinterpret_cast<const char *>(seven.getData()), seven.getSize()));
}
