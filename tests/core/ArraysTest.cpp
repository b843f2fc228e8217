// Pointer and integer arrays: growth steps, insertion and removal at the
// edges, owning versus borrowing, and the string helpers.
#include <gtest/gtest.h>

#include <vector>

#include "core/ExtIntArray.h"
#include "core/ExtPtrArray.h"
#include "core/StringBuffer.h"
#include "core/VelbrinInt.h"
#include "runtime/LogBase.h"

namespace {

// Counts its own destructions, to show who deletes what.
struct Counted : VelbrinObject {
    explicit Counted(int *counter) : counter(counter) {}
    ~Counted() override { ++*counter; }
    // Points at a tally owned by the test, which must outlive this object because the destructor
    // writes through it.
    int *counter;
};

// Null slots show up as -999, so a gap can be told from a stored value. The cast is unchecked: use
// this only on arrays holding VelbrinInt objects.
std::vector<int> values(const ExtPtrArray &a) {
    std::vector<int> v;
    for (int32_t i = 0; i < a.getSize(); ++i) {
        VelbrinInt *p = static_cast<VelbrinInt *>(a.elementAt(i));
        v.push_back(p ? p->value : -999);
    }
    return v;
}

std::vector<int> values(const ExtIntArray &a) {
    std::vector<int> v;
    for (int32_t i = 0; i < a.getSize(); ++i) v.push_back(a.elementAt(i));
    return v;
}

}  // namespace

TEST(ExtPtrArray, EmptyArrayAndGrowthSteps) {
    ExtPtrArray a;
    EXPECT_EQ(a.getSize(), 0);
    EXPECT_EQ(a.getCapacity(), 0);
    // Reads and removals on an array without storage return null instead of touching memory.
    EXPECT_EQ(a.elementAt(0), nullptr);
    EXPECT_EQ(a.lastElement(), nullptr);
    EXPECT_EQ(a.pop(), nullptr);
    EXPECT_EQ(a.removeAt(0), nullptr);
    // The capacity after each append that grows it: 5, 10, 20, 40, ...
    std::vector<int32_t> caps;
    VelbrinInt dummy(0);
    // 81 appends are just enough to overflow 80 slots and show the step to 160. The same stack
    // object can fill every slot because the array does not own its elements.
    for (int i = 0; i < 81; ++i) {
        int32_t before = a.getCapacity();
        ASSERT_TRUE(a.appendPtr(&dummy));
        if (a.getCapacity() != before) caps.push_back(a.getCapacity());
    }
    EXPECT_EQ(caps, (std::vector<int32_t>{5, 10, 20, 40, 80, 160}));

    // The step follows the capacity up to 100,000 slots, then stays there.
    ExtPtrArray big;
    std::vector<int32_t> bigCaps;
    // Doubling from 5 reaches 163840. That is above the limit, so the next growths add 100,000
    // each: 263840, then 363840. 270000 appends are needed to pass the second of these.
    for (int i = 0; i < 270000; ++i) {
        int32_t before = big.getCapacity();
        ASSERT_TRUE(big.appendPtr(nullptr));
        if (big.getCapacity() != before) bigCaps.push_back(big.getCapacity());
    }
    ASSERT_GE(bigCaps.size(), 3u);
    EXPECT_EQ(bigCaps[bigCaps.size() - 3], 163840);
    EXPECT_EQ(bigCaps[bigCaps.size() - 2], 263840);
    EXPECT_EQ(bigCaps.back(), 363840);
}

// Room made ahead: one growth to the exact size, the elements kept, the
// step following the new capacity; nothing changes for what is refused.
TEST(ExtPtrArray, ReserveMore) {
    VelbrinInt a(1), b(2);
    ExtPtrArray arr;
    EXPECT_TRUE(arr.reserveMore(3));  // the first storage is 5 slots anyway
    EXPECT_EQ(arr.getCapacity(), 5);
    EXPECT_EQ(arr.getSize(), 0);
    ASSERT_TRUE(arr.appendPtr(&a));
    ASSERT_TRUE(arr.appendPtr(&b));
    // Two elements are present, so room for 998 more means a capacity of exactly 1000, not the
    // next doubling.
    EXPECT_TRUE(arr.reserveMore(998));
    EXPECT_EQ(arr.getCapacity(), 1000);
    EXPECT_EQ(values(arr), (std::vector<int>{1, 2}));
    for (int i = 2; i < 1000; ++i) ASSERT_TRUE(arr.appendPtr(&a));
    EXPECT_EQ(arr.getCapacity(), 1000);
    // The element after a full 1000 triggers growth by the new step, also 1000, which gives 2000.
    ASSERT_TRUE(arr.appendPtr(&b));
    EXPECT_EQ(arr.getCapacity(), 2000);
    EXPECT_EQ(arr.elementAt(1000), &b);
    EXPECT_TRUE(arr.reserveMore(0));
    EXPECT_FALSE(arr.reserveMore(-1));
    // 1001 elements plus 0x7FFFFFFF does not fit a signed 32-bit count. The request is refused
    // before capacity, size or contents change.
    EXPECT_FALSE(arr.reserveMore(0x7FFFFFFF));  // past the 32-bit count
    EXPECT_EQ(arr.getCapacity(), 2000);
    EXPECT_EQ(arr.getSize(), 1001);
    EXPECT_EQ(arr.elementAt(0), &a);
}

TEST(ExtPtrArray, InsertSetRemove) {
    VelbrinInt a(1), b(2), p(9);
    // Each case starts from {1, 2} and inserts 9. A negative index is treated as the front and an
    // index past the end as an append, so no insertion is lost.
    struct Insert {
        int32_t index;
        std::vector<int> result;
    };
    const Insert inserts[] = {
        {-3, {9, 1, 2}}, {0, {9, 1, 2}}, {1, {1, 9, 2}}, {2, {1, 2, 9}}, {99, {1, 2, 9}}};
    for (const Insert &in : inserts) {
        ExtPtrArray arr;
        arr.appendPtr(&a);
        arr.appendPtr(&b);
        arr.insertAt(in.index, &p);
        EXPECT_EQ(values(arr), in.result) << in.index;
    }

    ExtPtrArray s;
    // Setting past the end extends the array to index + 1 and fills the gap with null. A negative
    // index is ignored, unlike in insertAt.
    s.setAt(4, &p);
    EXPECT_EQ(s.getSize(), 5);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(s.elementAt(i), nullptr);
    EXPECT_EQ(s.elementAt(4), &p);
    s.setAt(-1, &a);
    EXPECT_EQ(s.getSize(), 5);
    s.setAt(1, &a);  // replaces without growing
    EXPECT_EQ(s.getSize(), 5);
    EXPECT_EQ(s.elementAt(1), &a);

    VelbrinInt c(3);
    ExtPtrArray r;
    r.appendPtr(&a);
    r.appendPtr(&b);
    r.appendPtr(&c);
    // The index equal to the size is already out of range. Such a call returns null and leaves the
    // three elements in place.
    EXPECT_EQ(r.removeAt(3), nullptr);
    EXPECT_EQ(r.removeAt(-1), nullptr);
    EXPECT_EQ(r.getSize(), 3);
    // The removed pointer goes back to the caller, and the later elements move down in order.
    EXPECT_EQ(r.removeAt(0), &a);
    EXPECT_EQ(values(r), (std::vector<int>{2, 3}));
    EXPECT_EQ(r.pop(), &c);
    EXPECT_EQ(r.lastElement(), &b);
}

TEST(ExtPtrArray, OwningAndBorrowing) {
    // Declared before keep1 and keep2, so it is still alive when their destructors add to it at
    // the end of the test.
    int deleted = 0;
    Counted keep1(&deleted), keep2(&deleted);
    {
        ExtPtrArray borrowing;
        borrowing.appendPtr(&keep1);
        borrowing.appendPtr(&keep2);
    }
    EXPECT_EQ(deleted, 0);
    {
        ExtPtrArray owning;
        // Ownership is off by default, as the block above shows. Once it is on, the array's
        // destructor deletes the elements, so they must come from new. The null slot is skipped
        // and the tally rises by two.
        owning.setOwnsObjects(true);
        owning.appendPtr(new Counted(&deleted));
        owning.appendPtr(nullptr);
        owning.appendPtr(new Counted(&deleted));
    }
    EXPECT_EQ(deleted, 2);

    ExtPtrArray a;
    a.appendPtr(new Counted(&deleted));
    a.appendPtr(new Counted(&deleted));
    // Deletes the elements although ownership was never turned on, taking the tally from 2 to 4.
    // Don't call it on an array of borrowed pointers.
    a.removeAllObjects();
    EXPECT_EQ(deleted, 4);
    EXPECT_EQ(a.getSize(), 0);
    EXPECT_EQ(a.getCapacity(), 5);  // the storage stays

    // Emptying without deleting, then appending, reuses the storage.
    ExtPtrArray reuse;
    // Seven appends bring the capacity to 10. The elements live on the stack, so the emptying call
    // below must drop the pointers without deleting them.
    for (int i = 0; i < 7; ++i) reuse.appendPtr(&keep1);
    int32_t cap = reuse.getCapacity();
    reuse.removeAllNoDelete();
    for (int i = 0; i < 7; ++i) reuse.appendPtr(&keep2);
    EXPECT_EQ(reuse.getCapacity(), cap);
    EXPECT_EQ(deleted, 4);
}

namespace {

struct RecordingLog : LogBase {
    std::vector<std::string> entries;
    bool logData(const char *tag, const char *value) override {
        entries.push_back(std::string(tag) + "=" + value);
        return true;
    }
};

}  // namespace

// The second argument of containsString asks for a comparison that ignores case. A null or empty
// search string matches nothing, and a null slot is passed over both in the search and in the log.
TEST(ExtPtrArray, StringHelpers) {
    ExtPtrArray a;
    a.setOwnsObjects(true);
    a.appendPtr(StringBuffer::createNewSBFromStr("abc"));
    a.appendPtr(nullptr);
    a.appendPtr(StringBuffer::createNewSBFromStr("Second"));
    EXPECT_TRUE(a.containsString("Abc", true));
    EXPECT_FALSE(a.containsString("Abc", false));
    EXPECT_TRUE(a.containsString("abc", false));
    EXPECT_FALSE(a.containsString(nullptr, true));
    EXPECT_FALSE(a.containsString("", true));
    RecordingLog log;
    a.logStrings(log, "item");
    EXPECT_EQ(log.entries, (std::vector<std::string>{"item=abc", "item=Second"}));
    a.removeAllSbs();
    EXPECT_EQ(a.getSize(), 0);
    ExtPtrArray empty;
    EXPECT_FALSE(empty.containsString("x", false));
    // An empty array logs nothing, so the count stays at the two entries made earlier.
    empty.logStrings(log, "none");
    EXPECT_EQ(log.entries.size(), 2u);
}

TEST(ExtIntArray, GrowthAndInit) {
    ExtIntArray a;
    EXPECT_EQ(a.findInt(3), -1);
    // Zero stands for "no element" here, so a caller that may have stored zeros must check getSize
    // first.
    EXPECT_EQ(a.elementAt(0), 0);
    EXPECT_EQ(a.lastElement(), 0);
    EXPECT_EQ(a.pop(), 0);
    std::vector<int32_t> caps;
    // The first storage holds 50 values and then doubles. The 401st append overflows 400 and
    // brings it to 800.
    for (int i = 0; i < 401; ++i) {
        int32_t before = a.getCapacity();
        ASSERT_TRUE(a.append(i));
        if (a.getCapacity() != before) caps.push_back(a.getCapacity());
    }
    EXPECT_EQ(caps, (std::vector<int32_t>{50, 100, 200, 400, 800}));
    EXPECT_EQ(a.elementAt(400), 400);

    // The step follows the capacity up to 500,000 values, then stays there.
    ExtIntArray big;
    std::vector<int32_t> bigCaps;
    // 50 doubles up to 819200, beyond the limit, and then grows by 500,000 to 1319200 and 1819200.
    // 1400000 appends pass both.
    for (int i = 0; i < 1400000; ++i) {
        int32_t before = big.getCapacity();
        ASSERT_TRUE(big.append(i));
        if (big.getCapacity() != before) bigCaps.push_back(big.getCapacity());
    }
    ASSERT_GE(bigCaps.size(), 3u);
    EXPECT_EQ(bigCaps[bigCaps.size() - 3], 819200);
    EXPECT_EQ(bigCaps[bigCaps.size() - 2], 1319200);
    EXPECT_EQ(bigCaps.back(), 1819200);
    EXPECT_EQ(big.elementAt(1399999), 1399999);

    ExtIntArray b;
    // A requested capacity of 0 is raised to 2, while the step of 15 is taken as given.
    EXPECT_TRUE(b.initArray(0, 15));
    EXPECT_EQ(b.getCapacity(), 2);
    EXPECT_EQ(b.getGrowStep(), 15);
    EXPECT_TRUE(b.initArray(100, 7));  // storage exists: only the step changes
    EXPECT_EQ(b.getCapacity(), 2);
    EXPECT_EQ(b.getGrowStep(), 7);

    ExtIntArray x;
    // The given step serves only until the capacity overtakes it: 6 + 15 = 21, then 21 + 21 = 42,
    // then 84 for the 50 values.
    x.initArray(6, 15);
    std::vector<int32_t> xcaps{x.getCapacity()};
    for (int i = 0; i < 50; ++i) {
        int32_t before = x.getCapacity();
        x.append(i);
        if (x.getCapacity() != before) xcaps.push_back(x.getCapacity());
    }
    EXPECT_EQ(xcaps, (std::vector<int32_t>{6, 21, 42, 84}));
}

TEST(ExtIntArray, RemovingAndCopying) {
    ExtIntArray a;
    for (int v : {7, 1, 7, 2}) a.append(v);
    // Every occurrence goes, not just the first, and the rest keep their order.
    a.removeVal(7);
    EXPECT_EQ(values(a), (std::vector<int>{1, 2}));
    // Positions outside the array are ignored, so the size is still 2 afterwards.
    a.removeAt(5);
    a.removeAt(-1);
    EXPECT_EQ(a.getSize(), 2);
    a.removeAt(0);
    EXPECT_EQ(values(a), (std::vector<int>{2}));
    EXPECT_EQ(a.findInt(2), 0);
    EXPECT_EQ(a.pop(), 2);
    EXPECT_EQ(a.getSize(), 0);

    ExtIntArray src;
    for (int i = 0; i < 120; ++i) src.append(i * 3);
    ExtIntArray dst;
    dst.append(-1);
    // The old -1 is replaced, not kept in front. Capacity and growth step are taken over too, so
    // both arrays will grow alike; the last value is 119 * 3 = 357.
    ASSERT_TRUE(dst.copyFrom(src));
    EXPECT_EQ(dst.getSize(), 120);
    EXPECT_EQ(dst.getCapacity(), src.getCapacity());
    EXPECT_EQ(dst.elementAt(119), 357);
    EXPECT_EQ(dst.getGrowStep(), src.getGrowStep());
}
