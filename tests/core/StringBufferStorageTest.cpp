// Storage of the byte string: inline room, growth steps, hand-over,
// trailing-zero rules, aliasing sources and the validity check.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/RawText.h"
#include "core/StringBuffer.h"

namespace {

std::string text(const StringBuffer &sb) {
    return std::string(sb.getString(), sb.getSize());
}

}  // namespace

TEST(StringBufferStorage, NewObjectIsEmptyInline) {
    StringBuffer sb;
    EXPECT_TRUE(sb.isValidObject());
    EXPECT_EQ(sb.getSize(), 0u);
    EXPECT_STREQ(sb.getString(), "");
    EXPECT_FALSE(sb.isOnHeap());
    EXPECT_EQ(sb.getCapacity(), 0u);
    EXPECT_EQ(sb.getGrowBy(), 202u);
    EXPECT_EQ(sb.charAt(0), 0);
    EXPECT_EQ(sb.lastChar(), 0);
}

// Each row appends `add` bytes to what the earlier rows built; the capacity
// and growBy after it follow the growth rule (first heap block: text +
// request + growBy + 1; later ones also set growBy to half the capacity).
struct GrowthStep {
    uint32_t add;
    bool onHeap;
    uint32_t capacity;
    uint32_t growBy;
};

TEST(StringBufferStorage, GrowthStepsFromDefaultGrowBy) {
    const GrowthStep steps[] = {
        {81, false, 0, 202},      // 81 bytes still fit inline
        {1, true, 285, 202},      // the 82nd moves to a heap block of 82 + 202 + 1
        {202, true, 285, 202},    // 284 bytes + terminator fill it exactly
        {1, true, 488, 244},      // 285 + 202 + 1, growBy = 488 / 2
        {1000, true, 1530, 765},  // 1285 + 244 + 1
    };
    StringBuffer sb;
    uint32_t total = 0;
    for (const GrowthStep &s : steps) {
        ASSERT_TRUE(sb.appendCharN('x', s.add));
        total += s.add;
        SCOPED_TRACE(total);
        EXPECT_EQ(sb.getSize(), total);
        EXPECT_EQ(sb.isOnHeap(), s.onHeap);
        EXPECT_EQ(sb.getCapacity(), s.capacity);
        EXPECT_EQ(sb.getGrowBy(), s.growBy);
        EXPECT_EQ(sb.getString()[total], 0);
    }
}

TEST(StringBufferStorage, DocumentedExampleSequence) {
    // 100, then 300, then 400 more bytes: capacities 303, 603, 1102.
    const GrowthStep steps[] = {{100, true, 303, 202}, {300, true, 603, 301}, {400, true, 1102, 551}};
    StringBuffer sb;
    for (const GrowthStep &s : steps) {
        std::string chunk(s.add, 'q');
        ASSERT_TRUE(sb.append(chunk.c_str()));
        EXPECT_EQ(sb.getCapacity(), s.capacity);
        EXPECT_EQ(sb.getGrowBy(), s.growBy);
    }
}

TEST(StringBufferStorage, GrowByIsCappedAt500000) {
    StringBuffer *sb = StringBuffer::createNewSBGrowBy(400000);
    ASSERT_NE(sb, nullptr);
    ASSERT_TRUE(sb->appendCharN('a', 100));
    EXPECT_EQ(sb->getCapacity(), 400101u);  // first move keeps growBy
    EXPECT_EQ(sb->getGrowBy(), 400000u);
    ASSERT_TRUE(sb->appendCharN('b', 400001));
    EXPECT_EQ(sb->getCapacity(), 800102u);
    EXPECT_EQ(sb->getGrowBy(), 400051u);
    ASSERT_TRUE(sb->appendCharN('c', 400051));
    EXPECT_EQ(sb->getCapacity(), 1200204u);
    EXPECT_EQ(sb->getGrowBy(), 500000u);  // half the capacity would be 800102
    delete sb;

    // A growBy already at or above the cap is never recomputed.
    sb = StringBuffer::createNewSBGrowBy(600000);
    ASSERT_TRUE(sb->appendCharN('a', 100));
    ASSERT_TRUE(sb->appendCharN('a', 600001));
    EXPECT_EQ(sb->getGrowBy(), 600000u);
    delete sb;
}

TEST(StringBufferStorage, GrowthBeyond32BitsIsRefused) {
    StringBuffer sb("abc");
    EXPECT_FALSE(sb.expectNumBytes(0xFFFFFFFFu));
    EXPECT_FALSE(sb.expectNumBytes(0xFFFFFFFDu));
    EXPECT_EQ(text(sb), "abc");
    EXPECT_FALSE(sb.isOnHeap());
    // Appenders refuse such growth and leave the text as it was.
    EXPECT_FALSE(sb.appendCharN('x', 0xFFFFFFFDu));  // 3 + n reaches 2^32
    EXPECT_EQ(text(sb), "abc");
    StringBuffer heap;
    heap.appendCharN('h', 1000);
    EXPECT_FALSE(heap.appendCharN('x', 0xFFFFFC18u));  // 1000 + n reaches 2^32
    EXPECT_EQ(heap.getSize(), 1000u);
    EXPECT_EQ(heap.getString()[1000], 0);
}

TEST(StringBufferStorage, TrailingZeroRules) {
    struct Case {
        std::string bytes;
        uint32_t length;
    };
    const Case cases[] = {
        {std::string("ab\0\0", 4), 2},
        {std::string("a\0b", 3), 3},
        {std::string("\0\0\0", 3), 0},
        {std::string("x\0", 2), 1},
    };
    for (const Case &c : cases) {
        StringBuffer sb;
        EXPECT_TRUE(sb.appendN(c.bytes.data(), static_cast<uint32_t>(c.bytes.size())));
        EXPECT_EQ(sb.getSize(), c.length) << c.bytes.size();
        EXPECT_EQ(sb.getString()[sb.getSize()], 0);
    }
    // A zero byte appended with appendChar stays, and the next appendN drops
    // every zero at the end of the whole text.
    StringBuffer sb("a");
    sb.appendChar(0);
    EXPECT_EQ(sb.getSize(), 2u);
    sb.appendN("\0", 1);
    EXPECT_EQ(sb.getSize(), 1u);
}

TEST(StringBufferStorage, NullAndEmptyArgumentsChangeNothing) {
    StringBuffer sb("keep");
    EXPECT_TRUE(sb.append(nullptr));
    EXPECT_TRUE(sb.append(""));
    EXPECT_TRUE(sb.prepend(nullptr));
    EXPECT_TRUE(sb.prepend(""));
    EXPECT_TRUE(sb.appendN(nullptr, 5));
    EXPECT_TRUE(sb.appendN("x", 0));
    EXPECT_TRUE(sb.appendCharN('z', 0));
    EXPECT_EQ(text(sb), "keep");
}

TEST(StringBufferStorage, SmallAppendersAndPrepend) {
    StringBuffer sb;
    sb.appendChar('a');
    sb.appendChar2('b', 'c');
    sb.appendChar3('d', 'e', 'f');
    sb.append3("g", nullptr, "hi");
    EXPECT_EQ(text(sb), "abcdefghi");
    sb.prepend("01");
    EXPECT_EQ(text(sb), "01abcdefghi");
    StringBuffer empty;
    empty.prepend("x");
    EXPECT_EQ(text(empty), "x");
    // A prepend that moves the text to the heap.
    std::string longText(100, 'L');
    sb.prepend(longText.c_str());
    EXPECT_EQ(text(sb), longText + "01abcdefghi");
}

TEST(StringBufferStorage, SourcesInsideOwnTextSurviveGrowth) {
    // Inline text appended to itself across the move to the heap.
    StringBuffer sb;
    sb.appendCharN('a', 60);
    ASSERT_TRUE(sb.appendN(sb.getString(), sb.getSize()));
    EXPECT_EQ(text(sb), std::string(120, 'a'));
    // Heap text appended to itself when the heap block must be replaced.
    uint32_t cap = sb.getCapacity();
    while (sb.getSize() * 2 + 1 <= cap) sb.appendChar('b');
    std::string before = text(sb);
    ASSERT_TRUE(sb.appendSb(sb));
    EXPECT_EQ(text(sb), before + before);
    // Prepending a piece of itself.
    StringBuffer p("hello world");
    ASSERT_TRUE(p.prepend(p.pCharAt(6)));
    EXPECT_EQ(text(p), "worldhello world");
}

TEST(StringBufferStorage, SetStringAndSetFromSb) {
    StringBuffer sb("abcdefgh");
    EXPECT_TRUE(sb.setString(sb.pCharAt(3)));
    EXPECT_EQ(text(sb), "defgh");
    EXPECT_TRUE(sb.setString(nullptr));
    EXPECT_EQ(sb.getSize(), 0u);

    StringBuffer big;
    big.appendCharN('x', 500);
    uint32_t cap = big.getCapacity();
    EXPECT_TRUE(big.setString("short"));
    EXPECT_EQ(text(big), "short");
    EXPECT_TRUE(big.isOnHeap());  // the heap block stays
    EXPECT_EQ(big.getCapacity(), cap);

    StringBuffer self("same");
    EXPECT_TRUE(self.setFromSb(self));
    EXPECT_EQ(text(self), "same");
    StringBuffer other("other");
    EXPECT_TRUE(self.setFromSb(other));
    EXPECT_EQ(text(self), "other");
}

TEST(StringBufferStorage, ClearKeepsHeapClearAndFreeReleasesIt) {
    StringBuffer sb;
    sb.appendCharN('x', 300);
    uint32_t cap = sb.getCapacity();
    sb.clear();
    EXPECT_EQ(sb.getSize(), 0u);
    EXPECT_EQ(sb.getCapacity(), cap);
    EXPECT_STREQ(sb.getString(), "");
    sb.append("again");
    EXPECT_EQ(sb.getCapacity(), cap);
    sb.clearAndFree();
    EXPECT_EQ(sb.getCapacity(), 0u);
    EXPECT_FALSE(sb.isOnHeap());
    EXPECT_EQ(sb.getGrowBy(), 202u);
    sb.appendCharN('y', 200);
    sb.secureClear();
    EXPECT_EQ(sb.getSize(), 0u);
    EXPECT_FALSE(sb.isOnHeap());
    EXPECT_STREQ(sb.getString(), "");
}

TEST(StringBufferStorage, TakeSbMovesHeapAndInlineTexts) {
    StringBuffer src;
    src.appendCharN('h', 200);
    const char *block = src.getString();
    uint32_t cap = src.getCapacity();
    StringBuffer dst("old");
    dst.takeSb(src);
    EXPECT_EQ(dst.getString(), block);  // no copy
    EXPECT_EQ(dst.getCapacity(), cap);
    EXPECT_EQ(dst.getSize(), 200u);
    EXPECT_TRUE(src.isValidObject());
    EXPECT_EQ(src.getSize(), 0u);
    EXPECT_FALSE(src.isOnHeap());
    EXPECT_TRUE(src.append("reuse"));
    EXPECT_EQ(text(src), "reuse");

    StringBuffer dst2;
    dst2.appendCharN('z', 500);
    dst2.takeSb(src);  // inline source
    EXPECT_EQ(text(dst2), "reuse");
    EXPECT_FALSE(dst2.isOnHeap());
    EXPECT_EQ(src.getSize(), 0u);
}

TEST(StringBufferStorage, ExtractStringAndBuffer) {
    StringBuffer sb("abc");
    uint32_t len = 99;
    char *p = sb.extractString(&len);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(len, 3u);
    EXPECT_EQ(std::memcmp(p, "abc", 4), 0);
    freeBytes(p);
    EXPECT_EQ(sb.getSize(), 0u);

    sb.appendCharN('k', 150);
    const char *heap = sb.getString();
    uint32_t cap = sb.getCapacity();
    uint32_t alloc = 0;
    p = sb.extractBuffer(len, alloc);
    EXPECT_EQ(p, heap);
    EXPECT_EQ(len, 150u);
    EXPECT_EQ(alloc, cap);
    EXPECT_FALSE(sb.isOnHeap());
    EXPECT_EQ(sb.getGrowBy(), 202u);
    freeBytes(p);

    sb.append("hi");
    p = sb.extractBuffer(len, alloc);
    EXPECT_EQ(alloc, 3u);
    freeBytes(p);
}

TEST(StringBufferStorage, MinimizeMemoryUsage) {
    struct Case {
        uint32_t growBy;    // chosen to give the first heap block its capacity
        uint32_t length;    // text length when shrinking
        uint32_t capAfter;  // 0: back inline
    };
    const Case cases[] = {
        {202, 100, 303},  // spare room 202 <= 256: unchanged
        {299, 100, 101},  // capacity 400: reallocated to exactly length + 1
        {202, 50, 0},     // short text moves back inline
        {202, 82, 285},   // 82 bytes: spare 202 stays
    };
    for (const Case &c : cases) {
        StringBuffer *sb = StringBuffer::createNewSBGrowBy(c.growBy);
        sb->appendCharN('m', c.length > 82 ? c.length : 82);
        sb->shorten(sb->getSize() - c.length);
        sb->minimizeMemoryUsage();
        EXPECT_EQ(sb->getCapacity(), c.capAfter) << c.growBy << "/" << c.length;
        EXPECT_EQ(sb->isOnHeap(), c.capAfter != 0);
        EXPECT_EQ(text(*sb), std::string(c.length, 'm'));
        delete sb;
    }
}

TEST(StringBufferStorage, Factories) {
    std::string hundred(100, 'f');
    StringBuffer *a = StringBuffer::createNewSBFromStr(hundred.c_str());
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->getCapacity(), 101u);
    EXPECT_EQ(a->getGrowBy(), 202u);
    StringBuffer *b = StringBuffer::createNewSBCopy(*a);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->getCapacity(), 101u);
    EXPECT_TRUE(b->equalsSb(*a));
    StringBuffer *c = StringBuffer::createNewSBFromStr("tiny");
    EXPECT_FALSE(c->isOnHeap());
    StringBuffer *d = StringBuffer::createNewSBGrowBy(7);
    EXPECT_EQ(d->getGrowBy(), 7u);
    delete a;
    delete b;
    delete c;
    delete d;
}

TEST(StringBufferStorageDeathTest, WrongValidityByteStopsTheProcess) {
    EXPECT_DEATH(
        {
            StringBuffer sb;
            sb.setValidityByteForTest(0x55);
            sb.append("x");
        },
        "validity byte");
}
