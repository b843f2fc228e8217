// LIST and LSUB answers whose names and delimiters sit at the edges of the
// grammar (an empty literal, an atom that ends in "}", literal data that
// ends like a literal's announcement, quoted strings that end in an escaped
// backslash), read from the scripted server: each name is read as sent,
// nothing is joined with the line after it, and the session stays in step.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/XString.h"
#include "imap/ClsImap.h"
#include "imap/ClsMailboxes.h"
#include "tests/imap/ClientTestText.h"
#include "tests/imap/ScriptedServer.h"

using imaptest::lastError;
using imaptest::xs;

TEST(ListNames, EdgesOfTheGrammar) {
    struct Case {
        const char *answer;  // the untagged lines of the answer, as sent
        std::vector<std::string> names;
        const char *separator;  // SeparatorChar afterwards, "." before
        bool subscribed = false;
    } cases[] = {
        // Answers as the common servers give them read as before.
        {"* LIST (\\HasNoChildren) \".\" INBOX.Drafts\r\n"
         "* LIST (\\Unmarked \\HasNoChildren) \".\" \"INBOX.Sent Items\"\r\n",
         {"INBOX.Drafts", "INBOX.Sent Items"},
         "."},
        {"* LIST (\\HasNoChildren \\Sent) \"/\" Sent\r\n* LIST () \"/\" {9}\r\nWith Spc/\r\n",
         {"Sent", "With Spc"},
         "/"},
        // An empty literal is an empty name, also right before the tagged line.
        {"* LIST () \"/\" {0}\r\n\r\n* LIST () \"/\" INBOX\r\n", {"", "INBOX"}, "/"},
        {"* LIST (\\HasNoChildren) \"/\" {0}\r\n\r\n", {""}, "/"},
        // An atom may end in "}": it announces no literal.
        {"* LIST () \"/\" Baz}\r\n", {"Baz}"}, "/"},
        {"* LSUB () \".\" x}\r\n* LSUB () \".\" {2}\r\ny}\r\n", {"x}", "y}"}, ".", true},
        // Literal data that ends like an announcement is data.
        {"* LIST () \".\" {4}\r\na{3}\r\n* LIST () \".\" next\r\n", {"a{3}", "next"}, "."},
        {"* LIST () \".\" {3}\r\n{0}\r\n", {"{0}"}, "."},
        // An escaped backslash before the closing quote ends the string.
        {"* LIST () \"/\" \"Trail\\\\\"\r\n", {"Trail\\"}, "/"},
        {"* LIST () \"/\" \"\\\\\"\r\n* LIST () \"/\" \"a\\\\\\\"b\\\\\"\r\n", {"\\", "a\\\"b\\"}, "/"},
        // The delimiter is a quoted string too: "\\" is one backslash.
        {"* LIST (\\Noselect) \"\\\\\" Top\r\n* LIST () \"\\\\\" \"Top\\\\Sub\"\r\n",
         {"Top", "Top\\Sub"},
         "\\"},
        {"* LIST () \"\\\"\" \"q\"\r\n", {"q"}, "\""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.answer);
        const char *verb = c.subscribed ? "LSUB" : "LIST";
        ScriptedServer srv;
        srv.send("* OK IMAP4rev1\r\n")
            .readLine()
            .send("aaab OK LOGIN Completed\r\n")
            .readLine()
            .send(std::string(c.answer) + "aaac OK " + verb + " completed\r\n")
            .readLine()
            .send("aaad OK NOOP completed\r\n")
            .untilClientCloses();
        const int port = srv.start();
        ASSERT_NE(0, port);
        ClsImap imap;
        imap.put_Port(port);
        imap.put_ReadTimeout(5);
        XString host, user, pw, ref, pattern;
        ASSERT_TRUE(imap.Connect(xs(host, "127.0.0.1"), nullptr)) << lastError(imap);
        ASSERT_TRUE(imap.Login(xs(user, "alice"), xs(pw, "secret1"), nullptr)) << lastError(imap);
        ClsMailboxes list;
        xs(ref, "");
        xs(pattern, "*");
        const bool listed = c.subscribed ? imap.ListSubscribed(ref, pattern, list, nullptr)
                                         : imap.ListMailboxes(ref, pattern, list, nullptr);
        ASSERT_TRUE(listed) << lastError(imap);
        std::vector<std::string> got;
        for (int i = 0; i < list.get_Count(); ++i) {
            XString name;
            list.GetName(i, name);
            got.push_back(name.getUtf8());
        }
        EXPECT_EQ(c.names, got);
        XString sep;
        imap.get_SeparatorChar(sep);
        EXPECT_STREQ(c.separator, sep.getUtf8());
        // The tagged line ended the answer, and nothing more was read.
        EXPECT_TRUE(imap.Noop(nullptr)) << lastError(imap);
        imap.Disconnect(nullptr);
        srv.finish();
    }
}
