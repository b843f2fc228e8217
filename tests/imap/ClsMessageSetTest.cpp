// The message set: its compact text both ways, the chunked form used by
// header fetches, and the id list operations.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/ExtIntArray.h"
#include "core/ExtPtrArray.h"
#include "core/StringBuffer.h"
#include "core/XString.h"
#include "imap/ClsMessageSet.h"

namespace {

void fill(ClsMessageSet &set, const std::vector<int32_t> &ids) {
    ExtIntArray a;
    for (int32_t id : ids) a.append(id);
    set.replaceIds(a, set.get_HasUids());
}

std::vector<int32_t> idsOf(const ClsMessageSet &set) {
    std::vector<int32_t> v;
    for (int32_t i = 0; i < set.get_Count(); ++i) v.push_back(set.GetId(i));
    return v;
}

std::string compact(const ClsMessageSet &set) {
    XString x;
    EXPECT_TRUE(set.ToCompactString(x));
    return x.getUtf8();
}

}  // namespace

TEST(MessageSet, CompactTextOfIds) {
    struct Case {
        std::vector<int32_t> ids;
        const char *text;
    } cases[] = {
        {{1, 2, 3, 4}, "1:4"},
        {{1, 3, 5}, "1,3,5"},
        {{7}, "7"},
        {{4, 5, 9, 10, 11, 2}, "4:5,9:11,2"},
        {{3, 3}, "3,3"},
        {{3, 2, 1}, "3,2,1"},
        {{}, "-1"},
        {{5, 6}, "5:6"},
        {{1, 2, 3, 5}, "1:3,5"},
        {{-3, -2, 0}, "-3:-2,0"},
        // No run crosses the top of the 32-bit range.
        {{2147483646, 2147483647, -2147483647 - 1}, "2147483646:2147483647,-2147483648"},
    };
    for (const Case &c : cases) {
        ClsMessageSet set;
        fill(set, c.ids);
        EXPECT_EQ(c.text, compact(set));
        XString x;
        set.Serialize(x);
        EXPECT_STREQ(c.text, x.getUtf8());
    }
}

TEST(MessageSet, ReadingCompactText) {
    struct Case {
        const char *text;
        bool ok;
        std::vector<int32_t> ids;
    } cases[] = {
        {"1:4", true, {1, 2, 3, 4}},
        {"1:4,7", true, {1, 2, 3, 4, 7}},
        {" 2 , 5:6 ", true, {2, 5, 6}},
        {"\t2\r\n,\n5 : 6", true, {2, 5, 6}},
        {"-1", true, {}},
        {"", true, {}},
        {"5:3", false, {}},
        {"1:3;4", false, {1, 2, 3}},
        {"5;6", false, {}},
        {"1,x", true, {1}},
        {"1,1", true, {1, 1}},
        {"3,", true, {3}},
        {"3, ", true, {3}},
        {"1:", false, {}},
        {"7,1:2,7", true, {7, 1, 2, 7}},
        {"4:4", true, {4}},
    };
    for (const Case &c : cases) {
        ClsMessageSet set;
        fill(set, {99});
        XString x;
        x.setFromUtf8(c.text);
        EXPECT_EQ(c.ok, set.FromCompactString(x)) << c.text;
        EXPECT_EQ(c.ids, idsOf(set)) << c.text;
    }
}

TEST(MessageSet, RangeWidthLimit) {
    ClsMessageSet set;
    XString x;
    x.setFromUtf8("1:500001");
    EXPECT_TRUE(set.FromCompactString(x));
    ASSERT_EQ(500001, set.get_Count());
    EXPECT_EQ(1, set.GetId(0));
    EXPECT_EQ(500001, set.GetId(500000));
    x.setFromUtf8("1:500002");
    EXPECT_FALSE(set.FromCompactString(x));
    EXPECT_EQ(0, set.get_Count());
    // A wide range near the top of the number space is still refused.
    x.setFromUtf8("0:4294967295");
    EXPECT_FALSE(set.Unserialize(x));
    EXPECT_EQ(0, set.get_Count());
}

TEST(MessageSet, RoundTripKeepsIdsAndHasUids) {
    ClsMessageSet a;
    a.put_HasUids(false);
    fill(a, {10, 11, 12, 40, 7, 8, 100});
    XString text;
    a.Serialize(text);
    ClsMessageSet b;
    b.put_HasUids(false);
    EXPECT_TRUE(b.Unserialize(text));
    EXPECT_EQ(idsOf(a), idsOf(b));
    EXPECT_FALSE(b.get_HasUids());
    ClsMessageSet empty;
    empty.Serialize(text);
    EXPECT_TRUE(b.Unserialize(text));
    EXPECT_EQ(0, b.get_Count());
    EXPECT_FALSE(b.get_HasUids());
}

TEST(MessageSet, IdOperations) {
    ClsMessageSet set;
    EXPECT_TRUE(set.get_HasUids());
    XString x;
    x.setFromUtf8("1,1");
    set.FromCompactString(x);
    EXPECT_EQ(2, set.get_Count());
    set.InsertId(1);
    EXPECT_EQ(2, set.get_Count());
    set.InsertId(5);
    set.InsertId(3);
    EXPECT_EQ((std::vector<int32_t>{1, 1, 5, 3}), idsOf(set));
    EXPECT_TRUE(set.ContainsId(5));
    set.RemoveId(1);
    EXPECT_EQ((std::vector<int32_t>{5, 3}), idsOf(set));
    EXPECT_FALSE(set.ContainsId(1));
    EXPECT_EQ(-1, set.GetId(-1));
    EXPECT_EQ(-1, set.GetId(set.get_Count()));
    set.ToString(x);
    EXPECT_STREQ("5,3", x.getUtf8());
    ClsMessageSet empty;
    empty.ToString(x);
    EXPECT_STREQ("", x.getUtf8());
}

TEST(MessageSet, ChunkedCompactSets) {
    struct Case {
        int32_t from, to;
        uint32_t n;
        std::vector<std::string> chunks;
    } cases[] = {
        {1, 5, 2, {"1:2", "3:4", "5"}},
        {1, 2500, 1000, {"1:1000", "1001:2000", "2001:2500"}},
        {1, 1000, 1000, {"1:1000"}},
        {1, 0, 10, {}},
    };
    for (const Case &c : cases) {
        ClsMessageSet set;
        std::vector<int32_t> ids;
        for (int32_t i = c.from; i <= c.to; ++i) ids.push_back(i);
        fill(set, ids);
        ExtPtrArray out;
        out.setOwnsObjects(true);
        set.getCompactSets(c.n, out);
        std::vector<std::string> got;
        for (int32_t i = 0; i < out.getSize(); ++i) got.push_back(out.sbAt(i)->getString());
        EXPECT_EQ(c.chunks, got) << c.n;
    }
    // Runs do not cross chunk boundaries, broken runs stay apart.
    ClsMessageSet set;
    fill(set, {1, 2, 3, 9, 10});
    ExtPtrArray out;
    out.setOwnsObjects(true);
    set.getCompactSets(2, out);
    ASSERT_EQ(3, out.getSize());
    EXPECT_STREQ("1:2", out.sbAt(0)->getString());
    EXPECT_STREQ("3,9", out.sbAt(1)->getString());
    EXPECT_STREQ("10", out.sbAt(2)->getString());
}
