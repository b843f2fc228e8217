// A log keeps the entries of its cleared tree and of closed empty contexts
// for the next lines; whatever was logged before, the renderings of the new
// tree must be exactly those of a fresh log given the same lines.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/StringBuffer.h"
#include "runtime/ErrorLog.h"
#include "runtime/Logger.h"

namespace {

using Script = std::function<void(ErrorLog &)>;

// The name goes into failure messages. Each script is run as the earlier tree, as the later one
// and again after a clear, so a script must log the same lines on every run and keep no state of
// its own.
struct Case {
    const char *name;
    Script run;
};

// Joins the three renderings into one string, so a single comparison covers all of them and a
// difference in any one fails it.
std::string render(ErrorLog &log) {
    StringBuffer t, x, h;
    log.getErrorText(t);
    log.getErrorXml(x);
    log.getErrorHtml(h);
    return std::string(t.getString()) + "|" + x.getString() + "|" + h.getString();
}

// These live at namespace scope, so the lambdas use them without a capture and their c_str()
// pointers stay valid while a script runs.
const std::string kLong(100, 'L');
const std::string kHuge(3000, 'H');

std::vector<Case> cases() {
    return {
        {"nothing", [](ErrorLog &) {}},
        {"method frame",
         [](ErrorLog &l) {
             l.enterContext("FetchSingleAsMime");
             l.logData("DllDate", "Dec 27 2026");
             l.logData("msgId", "5");
             l.enterContext("fetchComplete");
             l.enterContext("getCompleteFetchResponse");
             // This context and its parent are both closed with nothing in them, so both vanish
             // from the tree and leave entries for the lines that follow.
             l.leaveContext();
             l.leaveContext();
             l.enterContext("fetchSingleComplete");
             l.logData("autoDownloadAttachments", "1");
             l.leaveContext();
             l.logInfo("Success.");
             l.leaveContext();
         }},
        {"long and huge values, long tag",
         [](ErrorLog &l) {
             l.enterContext(kLong.c_str());
             l.logData(kLong.c_str(), kHuge.c_str());
             l.logError(kHuge.c_str());
             l.logInfo(kLong.c_str());
             l.logData("short", "");
             l.leaveContext();
         }},
        {"values that need quoting",
         [](ErrorLog &l) {
             l.enterContext("q");
             l.logData("a", "x]]>y<z&\n");
             l.logError("<b>");
             l.leaveContext();
         }},
        {"deep nesting left open",
         [](ErrorLog &l) {
             // None of the 40 contexts is closed, so the depth ends at 41 counting the root.
             // clearErrorLog has to unwind that stack too, or the next tree would start deep
             // inside the old one.
             for (int i = 0; i < 40; ++i) {
                 l.enterContext("level");
                 l.logData("i", std::to_string(i).c_str());
             }
         }},
        {"more lines than one context takes",
         [](ErrorLog &l) {
             l.enterContext("Big");
             // Each seventh value, from i = 0, is the long one. The loop passes the 10,000
             // children a context takes, so the last 50 lines are dropped.
             for (int i = 0; i < 10050; ++i) l.logData("n", i % 7 ? "v" : kLong.c_str());
             l.leaveContext();
             l.logInfo("after");
         }},
        {"many empty contexts",
         [](ErrorLog &l) {
             l.enterContext("M");
             // Closing f empty leaves e empty as well, so 500 rounds give back 1,000 entries and M
             // ends up with just the k line.
             for (int i = 0; i < 500; ++i) {
                 l.enterContext("e");
                 l.enterContext("f");
                 l.leaveContext();
                 l.leaveContext();
             }
             l.logData("k", "v");
             l.leaveContext();
         }},
    };
}

}  // namespace

TEST(LogReuse, TreeAfterAnyEarlierTreeRendersLikeAFreshLog) {
    const std::vector<Case> all = cases();
    for (const Case &before : all) {
        // Seven scripts give 49 ordered pairs, including each script after itself.
        for (const Case &after : all) {
            ErrorLog fresh;
            after.run(fresh);
            ErrorLog reused;
            before.run(reused);
            reused.clearErrorLog();
            after.run(reused);
            EXPECT_EQ(render(fresh), render(reused)) << before.name << " then " << after.name;
            EXPECT_EQ(fresh.stackDepth(), reused.stackDepth()) << before.name << " then " << after.name;
            // A second round over the kept entries.
            reused.clearErrorLog();
            after.run(reused);
            EXPECT_EQ(render(fresh), render(reused)) << before.name << " twice, then " << after.name;
        }
    }
}

// Tags that need no cleaning take a shorter way; the recorded tag must be the
// same as by trimming and joining blanks.
TEST(LogReuse, TagCleaningTable) {
    const struct {
        const char *tag;
        const char *recorded;  // null: refused
    } rows[] = {
        {"tag", "tag"},       {" my tag ", "my_tag"},
        {"a b c", "a_b_c"},   {"\ttab", "tab"},
        {"end\r\n", "end"},   {"in\tside", "in\tside"},
        {"x", "x"},           {"", nullptr},
        {" \t\r\n", nullptr}, {"  two  blanks ", "two__blanks"},
    };
    for (const auto &r : rows) {
        Logger log;
        // A tag that is empty after trimming makes logData return false, and the expected text
        // then has no line between root header and footer.
        EXPECT_EQ(r.recorded != nullptr, log.logData(r.tag, "v")) << r.tag;
        StringBuffer out;
        log.getLastErrorText(out);
        std::string expect = "VelbrinLog:\r\n";
        if (r.recorded) expect += std::string("  ") + r.recorded + ": v\r\n";
        expect += "--VelbrinLog\r\n";
        EXPECT_EQ(expect, out.getString()) << r.tag;
    }
}
