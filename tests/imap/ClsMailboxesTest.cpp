// The mailbox list and its queries, filled by the client's LIST parser.
#include <gtest/gtest.h>

#include <string>

#include "core/XString.h"
#include "imap/ClsImap.h"
#include "imap/ClsMailboxes.h"
#include "imap/ImapMailbox.h"
#include "imap/ImapResultSet.h"
#include "tests/imap/ImapTestLog.h"

namespace {

ImapMailbox *entry(const char *name, std::initializer_list<const char *> attrs) {
    ImapMailbox *mb = ImapMailbox::createNew();
    mb->name.setFromUtf8(name);
    for (const char *a : attrs) mb->addAttribute(a);
    return mb;
}

std::string nameAt(ClsMailboxes &list, int i) {
    XString x;
    x.setFromUtf8("stale");
    bool ok = list.GetName(i, x);
    std::string s = x.getUtf8();
    return ok ? s : "<none:" + s + ">";
}

}  // namespace

TEST(Mailboxes, AttributeQueries) {
    ClsMailboxes list;
    list.appendMailbox(entry("A", {"\\HasNoChildren", "\\Noselect"}));
    list.appendMailbox(entry("B", {}));
    list.appendMailbox(entry("C", {"\\NOSELECT", "\\marked", "\\NoInferiors"}));
    list.appendMailbox(entry("D", {"\\NoselectX", "\\Marked2"}));
    ASSERT_EQ(4, list.get_Count());
    struct Row {
        bool selectable, inferiors, marked;
    } rows[] = {{false, true, false}, {true, true, false}, {false, false, true}, {true, true, false}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(rows[i].selectable, list.IsSelectable(i)) << i;
        EXPECT_EQ(rows[i].inferiors, list.HasInferiors(i)) << i;
        EXPECT_EQ(rows[i].marked, list.IsMarked(i)) << i;
    }
    for (int bad : {-1, 4, 1000}) {
        EXPECT_EQ("<none:>", nameAt(list, bad));
        EXPECT_FALSE(list.IsSelectable(bad));
        EXPECT_FALSE(list.HasInferiors(bad));
        EXPECT_FALSE(list.IsMarked(bad));
    }
    EXPECT_EQ("C", nameAt(list, 2));
}

TEST(Mailboxes, DuplicateAttributesKeptOnce) {
    ImapMailbox *mb = entry("x", {"\\Marked", "\\MARKED", "\\marked", "\\Other"});
    EXPECT_EQ(2, mb->attributes.getSize());
    delete mb;
}

TEST(Mailboxes, TakeMailboxesMovesEntries) {
    ClsMailboxes a, b;
    a.appendMailbox(entry("old1", {}));
    a.appendMailbox(entry("old2", {}));
    b.appendMailbox(entry("new1", {"\\Noselect"}));
    b.appendMailbox(entry("new2", {}));
    a.takeMailboxes(b);
    EXPECT_EQ(0, b.get_Count());
    ASSERT_EQ(2, a.get_Count());
    EXPECT_EQ("new1", nameAt(a, 0));
    EXPECT_EQ("new2", nameAt(a, 1));
    EXPECT_FALSE(a.IsSelectable(0));
}

// LIST answers as servers send them, parsed into entries and the separator.
TEST(Mailboxes, ListLinesParsed) {
    struct Case {
        std::vector<std::string> lines;
        std::vector<std::string> names;
        const char *separator;  // after parsing, starting from "."
    } cases[] = {
        {{"* LIST (\\HasNoChildren) \"/\" \"INBOX/Sent\""}, {"INBOX/Sent"}, "/"},
        {{"* LIST (\\Noselect) NIL \"Top\""}, {"Top"}, "."},
        {{"* LIST () \".\" Entw&APw-rfe"}, {"Entw\xC3\xBCrfe"}, "."},
        {{"* LIST () \"/\" \"Folder/\""}, {"Folder"}, "/"},
        {{"* LIST (\\HasNoChildren) \"/\" {9}", "with\"q\\uo", "* LIST () \"/\" INBOX"},
         {"with\"q\\uo", "INBOX"},
         "/"},
        {{"* LIST () \"/\" {7}", "a space", "* LSUB () \"/\" \"b\\\\c\""}, {"a space", "b\\c"}, "/"},
        {{"* list () \".\" lower", "* OTHER () \".\" no", "aaab OK done"}, {"lower"}, "."},
        {{"* LIST () \"/\" \"q\\\"uote\""}, {"q\"uote"}, "/"},
        // The collector reads a literal into its line: the name is its bytes,
        // quotes and backslashes as they are, blanks kept, and a name that
        // ends in "}" starts no literal.
        {{"* LIST () \"/\" {20}\r\nQuote \"q\" back\\slash\r\n"}, {"Quote \"q\" back\\slash"}, "/"},
        {{"* LIST () \".\" {4}\r\na{3}\r\n", "* LIST () \".\" next"}, {"a{3}", "next"}, "."},
        {{"* LSUB () \"/\" {5}\r\n two \r\n"}, {" two "}, "/"},
        {{"* LIST () \"/\" {9}\r\nshort\r\n"}, {"{9}"}, "/"},
    };
    for (const Case &c : cases) {
        ClsImap imap;
        XString sep;
        sep.setFromUtf8(".");
        imap.put_SeparatorChar(sep);
        ImapResultSet rs;
        for (const std::string &l : c.lines) rs.addLine(l.c_str());
        ClsMailboxes list;
        TestLog log;
        EXPECT_TRUE(imap.processListResults(rs, list, log));
        std::vector<std::string> got;
        for (int i = 0; i < list.get_Count(); ++i) got.push_back(nameAt(list, i));
        EXPECT_EQ(c.names, got) << c.lines[0];
        imap.get_SeparatorChar(sep);
        EXPECT_STREQ(c.separator, sep.getUtf8()) << c.lines[0];
    }
}
