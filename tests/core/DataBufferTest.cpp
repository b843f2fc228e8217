/*
 * Exercises DataBuffer as a byte block with a size, a capacity and a flag for borrowed memory, and
 * pins how each operation changes these. The growth tests fill a block to the brim, append, and
 * compare the new capacity with a table. Later groups hand blocks between owners, edit and search
 * the bytes, transform them in place and convert them to text. Many checks compare block pointers,
 * because moving or keeping a block is part of the contract. The last tests cover sizes past 32
 * bits and an object whose guard value is broken.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/DataBuffer.h"
#include "core/StringBuffer.h"
#include "platform/CodePages.h"

namespace {

// Copies by length, so zero bytes inside the buffer survive. Comparing the result with a plain
// literal also checks the size, since the literal ends at its terminator.
std::string bytesOf(const DataBuffer &db) {
    return std::string(reinterpret_cast<const char *>(db.getData()), db.getSize());
}

// A buffer holding `size` bytes in a block of exactly `size` bytes.
void fillToFullCapacity(DataBuffer &db, uint32_t size) {
    // ensureBuffer allocates exactly what is asked, so the append below fits without invoking the
    // growth rule and leaves no spare byte. The next append in the caller must therefore grow. A
    // failed ASSERT leaves only this helper, not the calling test.
    ASSERT_TRUE(db.ensureBuffer(size));
    if (size > 0) {
        std::vector<uint8_t> bytes(size, 'x');
        ASSERT_TRUE(db.append(bytes.data(), size));
    }
    ASSERT_EQ(db.getSize(), size);
    ASSERT_EQ(db.getAllocSize(), size);
}

// One row of the growth table; capacity is the block size expected after the append.
struct GrowthCase {
    uint32_t size;  // bytes held, at full capacity
    uint32_t n;     // bytes appended
    uint32_t capacity;
};

class DataBufferGrowth : public ::testing::TestWithParam<GrowthCase> {};

TEST_P(DataBufferGrowth, StepRisesWithTheSize) {
    const GrowthCase &c = GetParam();
    DataBuffer db;
    fillToFullCapacity(db, c.size);
    // Old bytes are 'x' and new ones 'y', so the checks on the first and last byte tell whether
    // the old content was carried over and the new content landed at the end. With size 0 the
    // first byte is already a new one.
    std::vector<uint8_t> more(c.n, 'y');
    ASSERT_TRUE(db.append(more.data(), c.n));
    EXPECT_EQ(db.getSize(), c.size + c.n);
    EXPECT_EQ(db.getAllocSize(), c.capacity);
    // The bytes held before the growth survive it.
    EXPECT_EQ(db.getData()[0], c.size ? 'x' : 'y');
    EXPECT_EQ(db.lastByte(), 'y');
}

// Up to 64 MiB a full block grows by the larger of 256 and its size, and the result is raised to
// the bytes needed if that is more. So 100 + 256 = 356, and 49999 doubles to 99998. For 60000 +
// 60001 doubling gives only 120000, so the need of 120001 wins.
INSTANTIATE_TEST_SUITE_P(Steps, DataBufferGrowth,
                         ::testing::Values(GrowthCase{0, 1, 256},                  // a small first block
                                           GrowthCase{0, 300, 300},                // the need beats it
                                           GrowthCase{100, 1, 356},                //
                                           GrowthCase{100, 30000, 30100},          // the need beats the step
                                           GrowthCase{256, 1, 512},                // then doubling
                                           GrowthCase{49999, 1, 99998},            //
                                           GrowthCase{60000, 60001, 120001},       // n above the step
                                           GrowthCase{1000000, 16384, 2000000},    //
                                           GrowthCase{5000000, 10, 10000000},      //
                                           GrowthCase{12000000, 16384, 24000000},  //
                                           GrowthCase{12000000, 13000000, 25000000}));

// Past 64 MiB the capacity grows by half the size: a fixed step there made a
// large append copy the buffer over and over (quadratic time).
TEST(DataBuffer, LargeBuffersGrowByHalfTheirSize) {
    // The first row sits one byte below the threshold and still doubles: 67108863 becomes
    // 134217726. At exactly 64 MiB the step drops to half, so 67108864 + 33554432 = 100663296.
    struct {
        uint32_t size, capacity;
    } cases[] = {{(64u << 20) - 1, (128u << 20) - 2}, {64u << 20, 96u << 20}, {200000000u, 300000000u}};
    for (const auto &c : cases) {
        DataBuffer db;
        ASSERT_TRUE(db.ensureBuffer(c.size));
        // Claims the whole block as content without filling it. Only the last old byte is written,
        // which is enough to show that the growth copied the content right up to its end.
        db.setDataSize(c.size);
        db.getData()[c.size - 1] = 'x';
        ASSERT_TRUE(db.append("y", 1));
        EXPECT_EQ(db.getAllocSize(), c.capacity) << c.size;
        EXPECT_EQ(db.getData()[c.size - 1], 'x');
        EXPECT_EQ(db.lastByte(), 'y');
    }
}

TEST(DataBuffer, NoGrowthWhileTheBytesFit) {
    DataBuffer db;
    ASSERT_TRUE(db.append("abc", 3));
    // The first append made a 256-byte block, so 3 + 3 bytes fit and the address must not change.
    // Pointers into the buffer stay valid until an append has to grow it.
    uint8_t *block = db.getData();
    ASSERT_TRUE(db.append("def", 3));
    EXPECT_EQ(db.getData(), block);
    EXPECT_EQ(db.getAllocSize(), 256u);
    EXPECT_EQ(bytesOf(db), "abcdef");
}

TEST(DataBuffer, SingleByteAppendersAndExactAppends) {
    DataBuffer a;
    ASSERT_TRUE(a.appendChar('q'));
    EXPECT_EQ(a.getAllocSize(), 256u);  // the single-byte appenders grow by the same rule
    // 1001 bytes in total pass through 256 and 512 to 1024, so byte-wise appending moves the block
    // only a few times.
    for (int i = 0; i < 1000; ++i) ASSERT_TRUE(a.appendChar('q'));
    EXPECT_EQ(a.getAllocSize(), 1024u);

    DataBuffer b;
    ASSERT_TRUE(b.appendCharN('z', 5));
    EXPECT_EQ(b.getAllocSize(), 256u);
    EXPECT_EQ(bytesOf(b), "zzzzz");
    EXPECT_TRUE(b.appendCharN('z', 0));
    EXPECT_EQ(b.getSize(), 5u);
    // The need of 5 + 1000 = 1005 exceeds one step, so the capacity is exactly the need.
    ASSERT_TRUE(b.appendCharN('z', 1000));
    EXPECT_EQ(b.getAllocSize(), 1005u);

    DataBuffer c;
    EXPECT_EQ(c.appendUnicharUtf8(0x41), 1);
    EXPECT_EQ(c.getAllocSize(), 256u);

    // appendExact leaves no spare room: 4 bytes, then 4 + 2 = 6. A zero-length call on a buffer
    // without a block reports false, whereas a null source on a buffer that has a block reports
    // true and is no error.
    DataBuffer d;
    EXPECT_FALSE(d.appendExact("", 0));  // still no block
    ASSERT_TRUE(d.appendExact("abcd", 4));
    EXPECT_EQ(d.getAllocSize(), 4u);
    ASSERT_TRUE(d.appendExact("ef", 2));
    EXPECT_EQ(d.getAllocSize(), 6u);
    EXPECT_TRUE(d.appendExact(nullptr, 3));

    DataBuffer e;
    ASSERT_TRUE(e.append("12345678", 8));
    // Shrinks the 256-byte block to four bytes more than the 8 in use. ensureBuffer then raises it
    // to exactly the 100 asked for, without the 256-byte step.
    ASSERT_TRUE(e.minimizeMemoryUsage());
    EXPECT_EQ(e.getAllocSize(), 12u);
    EXPECT_EQ(bytesOf(e), "12345678");
    ASSERT_TRUE(e.ensureBuffer(100));
    EXPECT_EQ(e.getAllocSize(), 100u);
    ASSERT_TRUE(e.ensureBuffer(50));  // never shrinks
    EXPECT_EQ(e.getAllocSize(), 100u);
}

TEST(DataBuffer, NullOrEmptyAppendChangesNothing) {
    // A null source or a zero length counts as success and does not even allocate, so getData()
    // stays null. Callers can't take a true result as proof that a block exists.
    DataBuffer db;
    EXPECT_TRUE(db.append(nullptr, 10));
    EXPECT_TRUE(db.append("x", 0));
    EXPECT_EQ(db.getData(), nullptr);
    EXPECT_EQ(db.getAllocSize(), 0u);
    DataBuffer other;
    EXPECT_TRUE(db.appendDb(other));
    StringBuffer sb;
    EXPECT_TRUE(db.appendSb(sb));
    EXPECT_EQ(db.getData(), nullptr);
}

TEST(DataBuffer, AppendingItsOwnBytesAcrossAGrowth) {
    // The source lies in the block that the growth moves.
    DataBuffer db;
    // With no spare byte, the next append has to move the block while its source still points into
    // the old one. The source must be copied before the old block goes away.
    fillToFullCapacity(db, 3);
    std::memcpy(db.getData(), "abc", 3);
    ASSERT_TRUE(db.append(db.getData(), 3));
    EXPECT_EQ(bytesOf(db), "abcabc");
    // Here 6 + 6 bytes fit the block left by the growth (3 + 256 = 259), so this covers appending
    // a buffer to itself without a move. The length to copy must be the one before the append.
    ASSERT_TRUE(db.appendDb(db));
    EXPECT_EQ(bytesOf(db), "abcabcabcabc");

    DataBuffer ex;
    ASSERT_TRUE(ex.appendExact("xy", 2));
    ASSERT_TRUE(ex.appendExact(ex.getData(), 2));
    EXPECT_EQ(bytesOf(ex), "xyxy");

    DataBuffer pre;
    ASSERT_TRUE(pre.append("tail", 4));
    // The source "il" lies at offset 2, in the part that prepend shifts right by two. Copying it
    // after the shift would pick up "ta" instead and give "tatail", so it has to be saved first.
    pre.prepend(pre.getData() + 2, 2);
    EXPECT_EQ(bytesOf(pre), "iltail");
}

TEST(DataBuffer, AppendRangeAndPrepend) {
    DataBuffer src;
    ASSERT_TRUE(src.append("0123456789", 10));
    DataBuffer db;
    // The count is clipped to what the source holds: from index 7 of 10 bytes only "789" is left.
    // A start index equal to the size adds nothing.
    db.appendRange(src, 7, 100);
    EXPECT_EQ(bytesOf(db), "789");
    db.appendRange(src, 10, 1);
    db.appendRange(src, 2, 2);
    EXPECT_EQ(bytesOf(db), "78923");
    db.prepend("ab", 2);
    EXPECT_EQ(bytesOf(db), "ab78923");
    db.prepend(nullptr, 2);
    db.prepend("x", 0);
    EXPECT_EQ(bytesOf(db), "ab78923");

    DataBuffer le;
    // The lowest byte goes first, whatever the byte order of the machine.
    le.appendUint32Le(0x04030201);
    EXPECT_EQ(bytesOf(le), std::string("\x01\x02\x03\x04", 4));
}

TEST(DataBuffer, AppendUnicharUtf8) {
    // The rows sit on both sides of the length changes at 0x80 and 0x800. For 0xE9 the lead is
    // 0xC0 | (0xE9 >> 6) = 0xC3 and the tail 0x80 | (0xE9 & 0x3F) = 0xA9. Each 16-bit unit is
    // encoded alone, so surrogates are not paired here and three bytes is the maximum.
    struct Case {
        uint16_t unit;
        const char *bytes;
    } cases[] = {
        {0x0041, "\x41"},         {0x007F, "\x7F"},         {0x0080, "\xC2\x80"},
        {0x00E9, "\xC3\xA9"},     {0x07FF, "\xDF\xBF"},     {0x0800, "\xE0\xA0\x80"},
        {0x20AC, "\xE2\x82\xAC"}, {0xD800, "\xED\xA0\x80"},  // a lone surrogate by itself
        {0xFFFF, "\xEF\xBF\xBF"},
    };
    for (const Case &c : cases) {
        DataBuffer db;
        int32_t n = db.appendUnicharUtf8(c.unit);
        EXPECT_EQ(n, (int32_t)std::strlen(c.bytes)) << std::hex << c.unit;
        EXPECT_EQ(bytesOf(db), c.bytes) << std::hex << c.unit;
    }
    // Zero is tested apart from the table, whose expected length comes from strlen and would be 0.
    // The unit is written as one zero byte.
    DataBuffer zero;
    EXPECT_EQ(zero.appendUnicharUtf8(0), 1);
    EXPECT_EQ(zero.getSize(), 1u);
}

TEST(DataBuffer, Utf16AndUtf32TerminatedAppends) {
    DataBuffer db;
    // Two units plus a terminator make 6 bytes. A null pointer acts as an empty string and adds
    // just the two-byte terminator. Earlier terminators stay in place, so units 2 and 3 are both
    // zero.
    db.appendUtf16Z(u"ab");
    EXPECT_EQ(db.getSize(), 6u);
    db.appendUtf16Z(nullptr);
    EXPECT_EQ(db.getSize(), 8u);
    const char16_t *units = reinterpret_cast<const char16_t *>(db.getData());
    EXPECT_EQ(units[0], u'a');
    EXPECT_EQ(units[2], 0);
    EXPECT_EQ(units[3], 0);

    DataBuffer w;
    // The emoji is a single 32-bit unit, so two characters and the terminator take 12 bytes. Null
    // adds a four-byte terminator.
    w.appendUtf32Z(U"\U0001F600x");
    EXPECT_EQ(w.getSize(), 12u);
    w.appendUtf32Z(nullptr);
    EXPECT_EQ(w.getSize(), 16u);
}

// --- Borrowed and adopted memory ------------------------------------------------

TEST(DataBuffer, BorrowedMemoryIsWrittenInPlaceButNeverFreed) {
    uint8_t caller[4] = {1, 2, 3, 4};
    {
        // The inner scope runs the destructor before the last check on the array. The second
        // byteSwap21 undoes the first, which is why caller[0] is 1 again by then.
        DataBuffer db;
        db.borrowData(caller, 4);
        EXPECT_TRUE(db.isBorrowed());
        EXPECT_EQ(db.getData(), caller);
        EXPECT_EQ(db.getSize(), 4u);
        EXPECT_EQ(db.getAllocSize(), 4u);
        db.byteSwap21();  // writes into the caller's memory
        EXPECT_EQ(caller[0], 2);
        EXPECT_EQ(caller[1], 1);
        db.byteSwap21();
    }  // the destructor must not free the caller's (stack) memory
    EXPECT_EQ(caller[0], 1);

    DataBuffer db;
    db.borrowData(caller, 4);
    // Clearing a borrowed buffer lets go of the pointer and the flag and leaves the caller's bytes
    // alone. An owned block is kept by the same call, as ClearKeepsAnOwnBlockForReuse shows.
    db.clear();
    EXPECT_EQ(db.getData(), nullptr);
    EXPECT_EQ(db.getAllocSize(), 0u);
    EXPECT_FALSE(db.isBorrowed());
    EXPECT_EQ(caller[3], 4);
}

TEST(DataBuffer, GrowingABorrowedBufferCopiesIntoAnOwnBlock) {
    uint8_t caller[3] = {'a', 'b', 'c'};
    DataBuffer db;
    db.setBorrowedData(caller, 3);
    // Borrowed memory has a capacity equal to its size, so any append that adds bytes must grow.
    // The buffer then moves to a block of its own and stops writing to the caller's array.
    ASSERT_TRUE(db.append("d", 1));
    EXPECT_FALSE(db.isBorrowed());
    EXPECT_NE(db.getData(), caller);
    EXPECT_EQ(bytesOf(db), "abcd");
    EXPECT_EQ(caller[2], 'c');

    // Appending the borrowed bytes themselves while growing.
    DataBuffer self;
    self.borrowData(caller, 3);
    ASSERT_TRUE(self.append(self.getData(), 3));
    EXPECT_EQ(bytesOf(self), "abcabc");
    EXPECT_FALSE(self.isBorrowed());
}

TEST(DataBuffer, ClearKeepsAnOwnBlockForReuse) {
    DataBuffer db;
    ASSERT_TRUE(db.append("hello", 5));
    uint8_t *block = db.getData();
    // Resets the size only. The address and the 256-byte capacity stay, so a refill needs no
    // allocation.
    db.clear();
    EXPECT_EQ(db.getSize(), 0u);
    EXPECT_EQ(db.getData(), block);
    EXPECT_EQ(db.getAllocSize(), 256u);

    ASSERT_TRUE(db.append("secret", 6));
    // Unlike clear(), this also overwrites the bytes with zeros. The block is still allocated, so
    // reading it past the size of 0 is valid here.
    db.secureClear();
    EXPECT_EQ(db.getSize(), 0u);
    EXPECT_EQ(db.getAllocSize(), 256u);
    EXPECT_EQ(std::memcmp(db.getData(), "\0\0\0\0\0\0", 6), 0);

    db.clearWithDeallocate();
    EXPECT_EQ(db.getData(), nullptr);
    EXPECT_EQ(db.getAllocSize(), 0u);
}

TEST(DataBuffer, HandingBlocksOver) {
    DataBuffer a;
    ASSERT_TRUE(a.append("xyz", 3));
    uint8_t *block = a.getData();

    DataBuffer b;
    // Moving passes on the pointer and capacity without a copy and leaves the source empty, so
    // just one buffer will free the block.
    b.moveFrom(a);
    EXPECT_EQ(b.getData(), block);
    EXPECT_EQ(b.getAllocSize(), 256u);
    EXPECT_EQ(a.getData(), nullptr);
    EXPECT_EQ(a.getSize(), 0u);
    EXPECT_EQ(a.getAllocSize(), 0u);
    b.moveFrom(b);  // itself: nothing
    EXPECT_EQ(bytesOf(b), "xyz");

    // From here the caller owns the block. It comes from the malloc family, so it must end in
    // std::free or be given to another buffer, as takeData does next.
    uint8_t *taken = b.releaseData();
    EXPECT_EQ(taken, block);
    EXPECT_EQ(b.getData(), nullptr);

    DataBuffer c;
    // takeData knows only the length it is told, so the capacity reads 3 although the block was
    // allocated with 256 bytes. An append would grow it at once. setOwnedDataWithCapacity is the
    // way to keep the spare room: 4 + 2 bytes fit in 16, so the address stays.
    c.takeData(taken, 3);
    EXPECT_EQ(c.getAllocSize(), 3u);
    EXPECT_EQ(bytesOf(c), "xyz");

    uint8_t *own = static_cast<uint8_t *>(std::malloc(16));
    std::memcpy(own, "0123", 4);
    c.setOwnedDataWithCapacity(own, 4, 16);  // frees the earlier block
    EXPECT_EQ(c.getSize(), 4u);
    EXPECT_EQ(c.getAllocSize(), 16u);
    ASSERT_TRUE(c.append("45", 2));
    EXPECT_EQ(c.getData(), own);  // fits: no growth

    // The moved state includes the borrowed flag.
    static uint8_t outside[2] = {7, 8};
    DataBuffer d;
    d.borrowData(outside, 2);
    DataBuffer e;
    e.moveFrom(d);
    EXPECT_TRUE(e.isBorrowed());
    // A null source means "become empty". The buffer holds borrowed memory at this point, so the
    // pointer is dropped and nothing is freed.
    e.moveFromOrClear(nullptr);
    EXPECT_EQ(e.getData(), nullptr);

    // The constructor adopts the malloc block with its length as capacity. The bytes are
    // uninitialised, so only the sizes are checked.
    DataBuffer f(static_cast<uint8_t *>(std::malloc(5)), 5);
    EXPECT_EQ(f.getSize(), 5u);
    EXPECT_EQ(f.getAllocSize(), 5u);
}

TEST(DataBuffer, ReleasingBorrowedMemoryHandsOverACopy) {
    // The receiver frees what it gets; it must never get caller memory.
    uint8_t caller[3] = {9, 8, 7};
    DataBuffer db;
    db.borrowData(caller, 3);
    // An owned block is handed out as it is, but for borrowed memory a fresh copy is allocated.
    // The buffer gives up its claim in both cases, and the test has to free the copy.
    uint8_t *p = db.releaseData();
    ASSERT_NE(p, nullptr);
    EXPECT_NE(p, caller);
    EXPECT_EQ(std::memcmp(p, caller, 3), 0);
    std::free(p);
    EXPECT_EQ(db.getData(), nullptr);
    EXPECT_FALSE(db.isBorrowed());
}

TEST(DataBuffer, TakeStringBufferWithoutCopying) {
    StringBuffer inlineSb("abc");
    DataBuffer db;
    db.takeStringBuffer(inlineSb);
    EXPECT_EQ(bytesOf(db), "abc");
    EXPECT_EQ(db.getAllocSize(), 4u);  // inline text copied into length + 1 bytes
    EXPECT_EQ(inlineSb.getSize(), 0u);

    StringBuffer heapSb;
    std::string longText(300, 'k');
    ASSERT_TRUE(heapSb.append(longText.c_str()));
    // Address and capacity are noted beforehand, because the take empties the string buffer. Equal
    // pointers afterwards show that the heap block itself changed hands, while getString() on the
    // source still returns a valid empty string. The target already holds the bytes of the first
    // take, which this one replaces.
    const char *heapBlock = heapSb.getString();
    uint32_t capacity = heapSb.getCapacity();
    db.takeStringBuffer(heapSb);
    EXPECT_EQ(reinterpret_cast<const char *>(db.getData()), heapBlock);
    EXPECT_EQ(db.getSize(), 300u);
    EXPECT_EQ(db.getAllocSize(), capacity);
    EXPECT_EQ(heapSb.getSize(), 0u);
    EXPECT_STREQ(heapSb.getString(), "");
}

// --- Size edits -------------------------------------------------------------------

TEST(DataBuffer, RemoveChunkAndHead) {
    // Offset and count are signed; a negative value or a zero count makes the call do nothing. A
    // count past the end is clipped, so {5, 100} removes 10 - 5 = 5 bytes. In the last row offset
    // + n is 2147483648, which overflows int32_t, so the clipping can't rest on a 32-bit signed
    // sum.
    struct Case {
        int32_t offset, n;
        const char *left;
    } cases[] = {
        {5, 100, "01234"},      // past the end: cut at the offset
        {20, 1, "0123456789"},  // offset past the end: nothing
        {10, 1, "0123456789"},  // offset at the end: nothing
        {2, 3, "0156789"},      // inside
        {0, 10, ""},            // everything
        {-1, 3, "0123456789"},  // negative offset
        {3, 0, "0123456789"},   // nothing to remove
        {3, -2, "0123456789"},  //
        {8, 2, "01234567"},     // exactly to the end
        {2147483647, 2147483647, "0123456789"},
        {1, 2147483647, "0"},  // offset + n beyond 32 bits
    };
    for (const Case &c : cases) {
        DataBuffer db;
        ASSERT_TRUE(db.append("0123456789", 10));
        db.removeChunk(c.offset, c.n);
        EXPECT_EQ(bytesOf(db), c.left) << c.offset << "," << c.n;
    }

    DataBuffer h;
    ASSERT_TRUE(h.append("0123456789", 10));
    h.removeHead(3);
    EXPECT_EQ(bytesOf(h), "3456789");
    h.removeHead(7);
    EXPECT_EQ(h.getSize(), 0u);
    DataBuffer none;
    none.removeHead(5);
    none.shorten(5);
    EXPECT_EQ(none.getSize(), 0u);

    DataBuffer s;
    ASSERT_TRUE(s.append("abcdef", 6));
    s.shorten(2);
    EXPECT_EQ(bytesOf(s), "abcd");
    // Cutting more than the buffer holds empties it instead of wrapping the unsigned size.
    s.shorten(100);
    EXPECT_EQ(s.getSize(), 0u);
    s.setDataSize(50000);  // clamped to the capacity
    EXPECT_EQ(s.getSize(), 256u);
}

// --- Access, comparisons and searches -----------------------------------------------

TEST(DataBuffer, AccessAtTheEdges) {
    DataBuffer empty;
    EXPECT_EQ(empty.getDataAt(0), nullptr);
    // firstByte and lastByte return 0 when there is nothing to read, which can't be told from a
    // real zero byte; check the size first. An empty buffer counts as 7-bit.
    EXPECT_EQ(empty.firstByte(), 0);
    EXPECT_EQ(empty.lastByte(), 0);
    EXPECT_FALSE(empty.containsChar(0));
    EXPECT_TRUE(empty.is7bit(0));

    DataBuffer db;
    ASSERT_TRUE(db.append("abc", 3));
    EXPECT_EQ(db.getDataAt(3), nullptr);
    EXPECT_EQ(db.getDataAt(-1), nullptr);
    ASSERT_NE(db.getDataAt(2), nullptr);
    EXPECT_EQ(*db.getDataAt(2), 'c');
    EXPECT_EQ(db.firstByte(), 'a');
    EXPECT_EQ(db.lastByte(), 'c');
    EXPECT_TRUE(db.containsChar('b'));
    EXPECT_FALSE(db.containsChar(0));  // only the bytes in use count
}

TEST(DataBuffer, Comparisons) {
    DataBuffer a, b, empty1, empty2;
    ASSERT_TRUE(a.append("abc", 3));
    ASSERT_TRUE(b.append("abd", 3));
    EXPECT_TRUE(empty1.equals(empty2));
    EXPECT_FALSE(a.equals(b));
    // Turns "abd" into "abc" by way of shorten and append, so equality depends on the bytes in use
    // and not on how they got there.
    b.shorten(1);
    ASSERT_TRUE(b.append("c", 1));
    EXPECT_TRUE(a.equals(b));
    EXPECT_FALSE(a.equals(empty1));

    EXPECT_TRUE(a.equalsBytes("abc", 3));
    EXPECT_FALSE(a.equalsBytes("ab", 2));
    EXPECT_FALSE(a.equalsBytes(nullptr, 3));
    EXPECT_TRUE(empty1.equalsBytes(nullptr, 0));

    EXPECT_TRUE(a.beginsWith("ab", 2));
    EXPECT_TRUE(a.beginsWith("abc", 3));
    EXPECT_FALSE(a.beginsWith("abcd", 4));
    EXPECT_FALSE(a.beginsWith("b", 1));
    EXPECT_TRUE(a.beginsWith("", 0));
    // An empty prefix matches a buffer that has content but not one without a block, whereas
    // equalsBytes(nullptr, 0) accepts such a buffer.
    EXPECT_FALSE(empty1.beginsWith("", 0));  // no block
}

TEST(DataBuffer, FindBytes) {
    DataBuffer db;
    ASSERT_TRUE(db.append("abcabcx", 7));
    bool found = false;
    // Index 0 is both a valid hit and the value returned on a miss, so the result means something
    // only together with found.
    EXPECT_EQ(db.findBytesIdx("cab", 3, found), 2u);
    EXPECT_TRUE(found);
    EXPECT_EQ(db.findBytesIdx("cx", 2, found), 5u);
    EXPECT_TRUE(found);
    // The only 'x' is the last byte. A match starting there would need one byte more than the
    // buffer holds, so the search has to stop before it.
    EXPECT_EQ(db.findBytesIdx("xa", 2, found), 0u);
    EXPECT_FALSE(found);
    EXPECT_EQ(db.findBytesIdx("abcabcxy", 8, found), 0u);
    EXPECT_FALSE(found);
    EXPECT_EQ(db.findBytes("", 0), db.getData());
    EXPECT_EQ(db.findBytes("abcabcx", 7), db.getData());

    DataBuffer empty;
    EXPECT_EQ(empty.findBytes("a", 1), nullptr);
    empty.findBytesIdx("", 0, found);
    EXPECT_FALSE(found);

    // The search goes by length and not by terminators. The zero at index 1 is followed by 'y' and
    // rejected; the one at index 3 is followed by 'z' and matches.
    const char block[] = {'x', 0, 'y', 0, 'z'};
    EXPECT_EQ(DataBuffer::findBytesInBlock(block, 5, "\0z", 2), (const uint8_t *)block + 3);
    EXPECT_EQ(DataBuffer::findBytesInBlock(block, 2, "xyz", 3), nullptr);
    EXPECT_EQ(DataBuffer::findBytesInBlock(nullptr, 5, "x", 1), nullptr);
}

TEST(DataBuffer, FindSubstringFrom) {
    DataBuffer db;
    ASSERT_TRUE(db.append("GET /x HTTP\r\n\r\nbody", 19));
    // maxLen limits the window counted from start, and 0 means no limit. The blank line occupies
    // bytes 11 to 14, so a window from 0 needs 15 bytes to contain it. On a miss idx is set to
    // start, not left alone.
    struct Case {
        const char *s;
        uint32_t start, maxLen;
        bool found;
        uint32_t idx;
    } cases[] = {
        {"\r\n\r\n", 0, 0, true, 11},  {"\r\n\r\n", 12, 0, false, 12},  // starts after the match
        {"\r\n\r\n", 0, 14, false, 0},                                  // window too short
        {"\r\n\r\n", 0, 15, true, 11},                                  // window just long enough
        {"body", 15, 0, true, 15},     {"", 4, 0, true, 4},             // empty pattern matches at start
        {"x", 19, 0, false, 19},                                        // start at the size
        {"bodyy", 15, 0, false, 15},                                    // longer than the window
        {nullptr, 3, 0, false, 3},
    };
    for (const Case &c : cases) {
        // A value no row expects, so an idx that was never written shows up.
        uint32_t idx = 999;
        EXPECT_EQ(db.findSubstringFrom(c.s, c.start, c.maxLen, idx), c.found) << (c.s ? c.s : "null");
        EXPECT_EQ(idx, c.idx) << (c.s ? c.s : "null");
    }
    EXPECT_TRUE(db.containsSubstring("HTTP", 0));
    EXPECT_FALSE(db.containsSubstring("HTTP", 8));
    DataBuffer empty;
    uint32_t idx = 5;
    EXPECT_FALSE(empty.findSubstringFrom("", 0, 0, idx));
}

TEST(DataBuffer, Is7bit) {
    DataBuffer db;
    ASSERT_TRUE(db.append("abc\x80", 4));
    // The argument limits how many leading bytes are looked at; 0 means all, and a limit beyond
    // the size is cut to it. The high byte is at index 3, so only the limit of 3 avoids it.
    EXPECT_FALSE(db.is7bit(0));
    EXPECT_TRUE(db.is7bit(3));
    EXPECT_FALSE(db.is7bit(4));
    EXPECT_FALSE(db.is7bit(100));
}

// --- Transforms in place -------------------------------------------------------------

TEST(DataBuffer, ByteSwapsAndReversal) {
    // byteSwap4321 reverses groups of four, and a shorter group at the end is reversed within
    // itself: seven bytes become 4 3 2 1, then 7 6 5. byteSwap21 swaps pairs and leaves an odd
    // last byte where it is.
    struct Case {
        std::string in, swap4321, swap21, reversed;
    } cases[] = {
        {"", "", "", ""},
        {std::string("\x01", 1), std::string("\x01", 1), std::string("\x01", 1), std::string("\x01", 1)},
        {"\x01\x02", "\x02\x01", "\x02\x01", "\x02\x01"},
        {"\x01\x02\x03", "\x03\x02\x01", "\x02\x01\x03", "\x03\x02\x01"},
        {"\x01\x02\x03\x04", "\x04\x03\x02\x01", "\x02\x01\x04\x03", "\x04\x03\x02\x01"},
        {"\x01\x02\x03\x04\x05", "\x04\x03\x02\x01\x05", "\x02\x01\x04\x03\x05", "\x05\x04\x03\x02\x01"},
        {"\x01\x02\x03\x04\x05\x06\x07", "\x04\x03\x02\x01\x07\x06\x05", "\x02\x01\x04\x03\x06\x05\x07",
         "\x07\x06\x05\x04\x03\x02\x01"},
    };
    for (const Case &c : cases) {
        DataBuffer a, b, r;
        ASSERT_TRUE(a.append(c.in.data(), (uint32_t)c.in.size()));
        ASSERT_TRUE(b.append(c.in.data(), (uint32_t)c.in.size()));
        ASSERT_TRUE(r.append(c.in.data(), (uint32_t)c.in.size()));
        a.byteSwap4321();
        b.byteSwap21();
        r.reverseBytes();
        EXPECT_EQ(bytesOf(a), c.swap4321) << c.in.size();
        EXPECT_EQ(bytesOf(b), c.swap21) << c.in.size();
        EXPECT_EQ(bytesOf(r), c.reversed) << c.in.size();
    }
}

TEST(DataBuffer, XorOf) {
    DataBuffer a, b, out;
    ASSERT_TRUE(a.append("\x0F\xF0\xAA", 3));
    ASSERT_TRUE(b.append("\xFF\xFF\x0A", 3));
    ASSERT_TRUE(out.xorOf(a, b));
    EXPECT_EQ(bytesOf(out), "\xF0\x0F\xA0");
    ASSERT_TRUE(a.xorOf(a, b));  // into one of the inputs
    EXPECT_EQ(bytesOf(a), "\xF0\x0F\xA0");

    DataBuffer shorter;
    ASSERT_TRUE(shorter.append("\x01", 1));
    // Inputs of different length are refused, and the output keeps its earlier content. Two empty
    // inputs succeed and empty the output.
    EXPECT_FALSE(out.xorOf(a, shorter));
    EXPECT_EQ(bytesOf(out), "\xF0\x0F\xA0");

    DataBuffer e1, e2;
    EXPECT_TRUE(out.xorOf(e1, e2));
    EXPECT_EQ(out.getSize(), 0u);
}

TEST(DataBuffer, ReplaceAllOccurances) {
    // Matches are taken from left to right and each consumes its bytes: in "aaa" the first "aa"
    // becomes "b" and one 'a' is left, giving "ba". An empty pattern matches nothing. Patterns and
    // data go by length, so a zero byte can be replaced as well.
    struct Case {
        std::string in, pat, rep;
        int32_t count;
        std::string out;
    } cases[] = {
        {"a--b--c", "--", "", 2, "abc"},     {"a--b--c", "--", "+", 2, "a+b+c"},
        {"--", "--", "longer", 1, "longer"}, {"aaaa", "aa", "b", 2, "bb"},  // occurrences do not overlap
        {"aaa", "aa", "b", 1, "ba"},         {"xyz", "q", "r", 0, "xyz"},
        {"xyz", "", "r", 0, "xyz"},          {std::string("a\0b\0", 4), std::string("\0", 1), "-", 2, "a-b-"},
    };
    for (const Case &c : cases) {
        DataBuffer db;
        ASSERT_TRUE(db.append(c.in.data(), (uint32_t)c.in.size()));
        EXPECT_EQ(db.replaceAllOccurances(c.pat.data(), (uint32_t)c.pat.size(), c.rep.data(),
                                          (uint32_t)c.rep.size()),
                  c.count)
            << c.in;
        EXPECT_EQ(bytesOf(db), c.out) << c.in;
    }
    // A null replacement removes; the pattern may point into the buffer itself.
    DataBuffer db;
    ASSERT_TRUE(db.append("abXYabXY", 8));
    // The pattern "XY" lies in bytes that the replacement rewrites, yet both occurrences must be
    // found. The length 5 passed with the null replacement is ignored.
    EXPECT_EQ(db.replaceAllOccurances(db.getData() + 2, 2, nullptr, 5), 2);
    EXPECT_EQ(bytesOf(db), "abab");
    DataBuffer empty;
    EXPECT_EQ(empty.replaceAllOccurances("a", 1, "b", 1), 0);
}

// Returns a new buffer that the caller must delete; the tests hold it in a unique_ptr. The units
// are stored in the machine's byte order, without a terminator.
DataBuffer *utf16Buffer(const std::u16string &units) {
    DataBuffer *db = new DataBuffer();
    db->append(units.data(), (uint32_t)(units.size() * 2));
    return db;
}

TEST(DataBuffer, Unit16Edits) {
    std::u16string withTerminator(u"key=value");
    withTerminator.push_back(0);
    std::unique_ptr<DataBuffer> db(utf16Buffer(withTerminator));
    EXPECT_TRUE(db->chopAtUnit16(u'='));
    EXPECT_EQ(db->getSize(), 8u);  // "key" and a new terminator
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t *>(db->getData())), u"key");

    std::unique_ptr<DataBuffer> none(utf16Buffer(u"abc"));
    // Seven bytes are three units and a stray byte. The stray byte is dropped even though the unit
    // isn't found, which gives size 6.
    none->appendChar('!');  // an odd trailing byte
    EXPECT_FALSE(none->chopAtUnit16(u'z'));
    EXPECT_EQ(none->getSize(), 6u);
    EXPECT_FALSE(none->chopAtUnit16(0));

    std::unique_ptr<DataBuffer> rm(utf16Buffer(u"a-b-c-"));
    rm->appendChar('x');
    rm->removeUnit16Occurrences(u'-');
    EXPECT_EQ(rm->getSize(), 6u);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t *>(rm->getData()), 3), u"abc");
    rm->removeUnit16Occurrences(0);
    EXPECT_EQ(rm->getSize(), 6u);

    std::unique_ptr<DataBuffer> rep(utf16Buffer(u"a.b.c"));
    rep->replaceUnit16(u'.', u'/');
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t *>(rep->getData()), 5), u"a/b/c");
    // A zero replacement is ignored, because it would end the text early for readers that stop at
    // a terminator.
    rep->replaceUnit16(u'/', 0);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t *>(rep->getData()), 5), u"a/b/c");

    // Ten units: eight letters and spaces plus a surrogate pair. Case changes work on one unit at
    // a time, so the length stays the same.
    std::unique_ptr<DataBuffer> cs(utf16Buffer(u"Señor ÉΣ\U0001F600"));
    cs->toUpperUtf16();  // surrogate units have no mapping and stay
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t *>(cs->getData()), 10), u"SEÑOR ÉΣ\U0001F600");
    cs->toLowerUtf16();
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t *>(cs->getData()), 10), u"señor éσ\U0001F600");
}

// --- Text conversions --------------------------------------------------------------------

TEST(DataBuffer, HexEncodeUpper) {
    StringBuffer out;
    out.append("pre:");
    // Appends to the output, unlike cvUnicodeToUtf8 below, which replaces it. A null source adds
    // nothing.
    DataBuffer::hexEncodeUpper("\x01\xAB\xff\x00", 4, out);
    EXPECT_STREQ(out.getString(), "pre:01ABFF00");
    DataBuffer::hexEncodeUpper(nullptr, 4, out);
    EXPECT_STREQ(out.getString(), "pre:01ABFF00");

    // Longer than one 500-character piece.
    std::vector<uint8_t> bytes(777);
    // Since 7 is odd, i * 7 modulo 256 runs through all 256 byte values within the first 256
    // steps, so each digit pair is checked.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = (uint8_t)(i * 7);
    DataBuffer db;
    ASSERT_TRUE(db.append(bytes.data(), (uint32_t)bytes.size()));
    StringBuffer hex;
    db.toHexString(hex);
    ASSERT_EQ(hex.getSize(), 1554u);
    static const char digits[] = "0123456789ABCDEF";
    for (size_t i = 0; i < bytes.size(); ++i) {
        ASSERT_EQ(hex.getString()[2 * i], digits[bytes[i] >> 4]);
        ASSERT_EQ(hex.getString()[2 * i + 1], digits[bytes[i] & 15]);
    }
}

TEST(DataBuffer, CvUnicodeToUtf8ReadsLittleEndianUtf16) {
    DataBuffer db;
    // The '=' is the byte 0x3D, so the last four bytes are the units D83D and DE00. They combine
    // to 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    ASSERT_TRUE(db.append("h\0\xE9\0\xAC\x20=\xD8\x00\xDE", 10));  // h é € U+1F600
    StringBuffer out;
    out.append("old");
    db.cvUnicodeToUtf8(out);
    EXPECT_STREQ(out.getString(), "h\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
    DataBuffer empty;
    empty.cvUnicodeToUtf8(out);
    EXPECT_EQ(out.getSize(), 0u);
}

TEST(DataBuffer, IsProbablyUtf8) {
    // The answer is true only if the bytes fail to convert from the code page and a C2 or C3 is
    // followed by a high byte. All rows with 1200 have an odd byte count, so there the lead byte
    // test alone decides.
    struct Case {
        std::string bytes;
        uint32_t codePage;
        bool expected;
    } cases[] = {
        {"\xC3\xA9", 65001, false},     // valid UTF-8 converts fine
        {"\xC3\xA9", 1252, false},      // so do both bytes in 1252
        {"\xC3\xA9\xFF", 1200, true},   // an odd byte count fails as UTF-16
        {"plain", 1200, false},         // no C2/C3 lead
        {"\xC3", 1200, false},          // a single byte
        {"ab\xC3", 1200, false},        // the lead is the last byte
        {"\xC2\x41\x42", 1200, false},  // not followed by a high byte
    };
    for (const Case &c : cases) {
        DataBuffer db;
        ASSERT_TRUE(db.append(c.bytes.data(), (uint32_t)c.bytes.size()));
        EXPECT_EQ(db.isProbablyUtf8(c.codePage), c.expected) << c.bytes << " " << c.codePage;
    }
}

// --- Sizes that do not fit ------------------------------------------------------------------

TEST(DataBuffer, SizesBeyond32BitsAreRefusedWithoutWrapping) {
    // A buffer that claims almost 4 GiB (borrowed, so no such block exists):
    // growing it must fail before any byte is written.
    static uint8_t tiny[16];
    DataBuffer db;
    // In 32 bits 0xFFFFFFF0 + 32 wraps to 16, which would look like a size that fits. The sum must
    // be checked before it is used. prepend returns nothing here to test, so the unchanged size
    // and pointer stand for its refusal.
    db.borrowData(tiny, 0xFFFFFFF0u);
    std::vector<uint8_t> more(32, 1);
    EXPECT_FALSE(db.append(more.data(), 32));
    EXPECT_FALSE(db.appendExact(more.data(), 32));
    EXPECT_FALSE(db.appendCharN('a', 32));
    db.prepend(more.data(), 32);
    EXPECT_EQ(db.getSize(), 0xFFFFFFF0u);
    EXPECT_EQ(db.getData(), tiny);
    db.clear();
}

TEST(DataBufferDeathTest, AGuardedOperationOnABrokenObjectStopsTheProcess) {
    DataBuffer db;
    // The block runs in a child process, so the guard value is broken only there and the db of
    // this process is destroyed normally. The text must match what the child prints to stderr
    // before it dies.
    EXPECT_DEATH(
        {
            db.testSetMagic(0);
            db.append("x", 1);
        },
        "DataBuffer");
}

}  // namespace
