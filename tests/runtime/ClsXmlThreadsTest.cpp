/*
 * Six threads each build, write out and query XML documents of their own while also reading one
 * shared document, and every wrong result is counted. The shared document is loaded before the
 * threads start and outlives them, since all are joined before the count is checked.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/StringBuffer.h"
#include "core/XString.h"
#include "runtime/ClsXml.h"

namespace {

// Documents of their own on every thread share nothing but the node
// allocator and the object serial counter; one handle is also read from all
// threads through its locked operations.
TEST(ClsXmlThreads, SeparateDocumentsAndOneSharedReader) {
    ClsXml shared;
    ASSERT_TRUE(shared.loadXml("<r n=\"5\"><a>1</a><b>2</b></r>", true, *shared.getLog()));
    const int rounds = getenv("VELBRIN_SANITIZED") ? 50 : 300;
    // Atomic because all six threads may add to it at once.
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        // t is copied because the loop goes on changing it. What is captured by reference lives
        // until after the joins.
        threads.emplace_back([&, t] {
            for (int i = 0; i < rounds; ++i) {
                ClsXml own;
                std::string text =
                    "<doc id=\"" + std::to_string(t) + "\"><item>" + std::to_string(i) + "</item></doc>";
                if (!own.loadXml(text.c_str(), true, *own.getLog())) ++failures;
                ClsXml *child = own.newChild("extra", "x&y");
                delete child;
                StringBuffer out;
                own.getXml(out);
                if (!out.containsSubstring("<extra>x&amp;y</extra>")) ++failures;
                XString path, value;
                // This path yields the content of item, which must be the number of the current
                // round.
                path.appendUtf8("item|*");
                if (!own.xmlPath(path, value) || std::to_string(i) != value.getUtf8()) ++failures;
                if (shared.get_NumChildren() != 2 || shared.getAttrValueInt("n") != 5) ++failures;
                XString p2, v2;
                p2.appendUtf8("b|*");
                if (!shared.xmlPath(p2, v2) || std::string(v2.getUtf8()) != "2") ++failures;
            }
        });
    }
    for (auto &th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
}

}  // namespace
