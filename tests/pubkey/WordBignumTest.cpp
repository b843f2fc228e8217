// Word-array numbers: construction from bytes, bit access, shifts and masks, the MPI and SSH mpint
// forms, and the conversions to and from mp_int.
#include <gtest/gtest.h>

#include <memory>

#include "core/DataBuffer.h"
#include "pubkey/WordBignum.h"
#include "tests/pubkey/MpTestUtil.h"
#include "tests/support/Oracle.h"

namespace {

// Lets unique_ptr release number arrays through bnFree instead of delete[]. The deleter isn't run
// for a null pointer, so a Bn may hold a refused result.
struct BnDeleter {
    void operator()(uint32_t *p) const { bnFree(p); }
};
using Bn = std::unique_ptr<uint32_t[], BnDeleter>;

// Reads two hex digits per byte, so an odd count first gets a leading 0: "f" becomes "0f". The
// caller owns the result through Bn.
Bn fromHex(const std::string &hex) {
    std::string h = hex.size() % 2 ? "0" + hex : hex;
    std::vector<uint8_t> b;
    for (size_t i = 0; i < h.size(); i += 2) b.push_back((uint8_t)std::stoul(h.substr(i, 2), nullptr, 16));
    return Bn(bnFromBigEndianBytes(b.data(), (uint32_t)b.size()));
}

std::string hexOf(const DataBuffer &db) {
    return testsupport::toHex(db.getData(), db.getSize());
}

}  // namespace

TEST(WordBignum, FromBytesTrimsAndCounts) {
    // Five bytes would fill two words, but the four leading zeros are dropped. Element 0 holds the
    // word count and element 1 the lowest word, so both are 1 here.
    const uint8_t five[] = {0, 0, 0, 0, 1};
    Bn a(bnFromBigEndianBytes(five, 5));
    EXPECT_EQ(a[0], 1u);
    EXPECT_EQ(a[1], 1u);
    Bn empty(bnFromBigEndianBytes(five, 0));
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty[0], 0u);
    EXPECT_EQ(bnFromBigEndianBytes(nullptr, 4), nullptr);

    // 2^32 is the smallest value that needs a second word, hence 33 bits.
    Bn p32 = fromHex("0100000000");
    EXPECT_EQ(bnBitCount(p32.get()), 33u);
    EXPECT_EQ(bnBitCount(empty.get()), 0u);
    EXPECT_EQ(bnBitCount(nullptr), 0u);

    // The top word is zero, so this is still 5. Comparison must go by value and not by the stored
    // word count.
    const uint32_t twoWords[] = {2, 5, 0};
    const uint32_t oneWord[] = {1, 5};
    const uint32_t six[] = {1, 6};
    EXPECT_EQ(bnCompare(twoWords, oneWord), 0);
    EXPECT_EQ(bnCompare(oneWord, six), -1);
    EXPECT_EQ(bnCompare(p32.get(), six), 1);
    // A null operand also yields 0, so a result of 0 alone does not prove that two numbers are
    // equal.
    EXPECT_EQ(bnCompare(nullptr, six), 0);

    // Bytes count from the least significant end: 01 00 00 01 02 has 02 at index 0 and the leading
    // 01 at index 4. An index past the end reads as 0.
    Bn v = fromHex("0100000102");
    EXPECT_EQ(bnByte(v.get(), 4), 1);
    EXPECT_EQ(bnByte(v.get(), 1), 1);
    EXPECT_EQ(bnByte(v.get(), 0), 2);
    EXPECT_EQ(bnByte(v.get(), 40), 0);
    EXPECT_EQ(bnByte(nullptr, 0), 0);
}

TEST(WordBignum, BitsShiftsAndMasks) {
    // Two words cover bits 0 to 63. Bit 33 is bit 1 of the second word, which is why a[2] becomes
    // 2.
    Bn a(bnNew(2));
    bnSetBit(a.get(), 33, 1);
    bnSetBit(a.get(), 0, 1);
    bnSetBit(a.get(), 64, 1);  // beyond the words: ignored
    EXPECT_EQ(a[1], 1u);
    EXPECT_EQ(a[2], 2u);
    bnSetBit(a.get(), 0, 0);
    EXPECT_EQ(a[1], 0u);

    Bn p(bnPowerOfTwo(70));
    EXPECT_EQ(p[0], 3u);
    EXPECT_EQ(bnBitCount(p.get()), 71u);

    // The value is 2^32 + 5, which has 33 bits, so its mask is 33 ones: a full low word and a
    // single 1 above it.
    const uint32_t w[] = {2, 5, 1};
    Bn m(bnBitMask(w));
    EXPECT_EQ(m[1], 0xFFFFFFFFu);
    EXPECT_EQ(m[2], 1u);
    // The mask of zero keeps one word holding 0, instead of a word count of 0.
    const uint32_t zero[] = {1, 0};
    Bn mz(bnBitMask(zero));
    EXPECT_EQ(mz[0], 1u);
    EXPECT_EQ(mz[1], 0u);
    EXPECT_EQ(bnBitMask(nullptr), nullptr);

    // A 1024-bit odd number shifted by 1 has 1023 bits; by 32 it loses its lowest word.
    std::mt19937_64 rng(31);
    std::string hex = "f";
    for (int i = 0; i < 255; ++i) hex += "0123456789abcdef"[rng() % 16];
    hex.back() = '7';
    Bn big = fromHex(hex);
    Bn s1(bnShiftRight(big.get(), 1));
    EXPECT_EQ(bnBitCount(s1.get()), 1023u);
    Bn s32(bnShiftRight(big.get(), 32));
    ASSERT_EQ(s32[0], 31u);
    // Both sides index from 1 because element 0 is the word count, so s32[1] must equal big[2].
    for (uint32_t i = 1; i <= 31; ++i) EXPECT_EQ(s32[i], big[i + 1]);
    // 33 mixes a whole-word move with a one-bit shift. Doing the two in separate steps must give
    // the same value.
    Bn s33(bnShiftRight(big.get(), 33));
    Bn s1then32(bnShiftRight(s1.get(), 32));
    EXPECT_EQ(bnCompare(s33.get(), s1then32.get()), 0);
    Bn gone(bnShiftRight(big.get(), 1024));
    EXPECT_EQ(gone[0], 0u);
    Bn qm(bnBitMask(s1.get()));
    EXPECT_EQ(bnBitCount(qm.get()), 1023u);
}

TEST(WordBignum, MpiAndSshForms) {
    // 0x8001 has 16 bits, so the MPI form is the bit count 0010 followed by the bytes 80 01, four
    // bytes in all.
    Bn v = fromHex("8001");
    DataBuffer out;
    EXPECT_EQ(bnWriteMpi(v.get(), out), 4u);
    EXPECT_EQ(hexOf(out), "00108001");
    EXPECT_EQ(bnMpiLength(v.get()), 4u);
    WordBignum r = nullptr;
    EXPECT_EQ(bnReadMpi(out.getData(), 4, &r), 4);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(bnCompare(r, v.get()), 0);
    bnFree(r);
    // With three bytes, the header announces two value bytes but only one follows. A single byte
    // does not even hold the header. A null result pointer is allowed and only measures the form.
    EXPECT_EQ(bnReadMpi(out.getData(), 3, nullptr), -1);
    EXPECT_EQ(bnReadMpi(out.getData(), 1, nullptr), -1);
    EXPECT_EQ(bnReadMpi(out.getData(), 4, nullptr), 4);
    DataBuffer none;
    EXPECT_EQ(bnWriteMpi(nullptr, none), 0u);
    EXPECT_EQ(none.getSize(), 0u);

    struct Row {
        const char *value;
        const char *ssh;
    };
    // A zero byte goes in front when the top bit of the first byte is set, as an mpint is signed:
    // 80 becomes 0080, while 7f stays. Zero yields no bytes, and no length prefix is written.
    for (const Row &row : {Row{"80", "0080"}, Row{"7f", "7f"}, Row{"0100", "0100"}, Row{"00", ""},
                           Row{"ff00000000", "00ff00000000"}}) {
        Bn b = fromHex(row.value);
        DataBuffer ssh;
        bnToSshMpint(b.get(), ssh);
        EXPECT_EQ(hexOf(ssh), row.ssh) << row.value;
    }
    DataBuffer nothing;
    bnToSshMpint(nullptr, nothing);
    EXPECT_EQ(nothing.getSize(), 0u);
}

TEST(WordBignum, ConversionsWithMpInt) {
    std::mt19937_64 rng(32);
    for (int s : {1, 2, 10, 37, 80, 2400}) {  // 2400 digits: more bits than an MPI form can carry
        mp_int a = mptest::randomNumber(rng, s, false);
        Bn w(bnFromMpInt(&a));
        ASSERT_TRUE(w);
        EXPECT_EQ(bnBitCount(w.get()), (uint32_t)mp_int::countBits(&a));
        mp_int back;
        bnToMpInt(w.get(), &back);
        EXPECT_EQ(mptest::toHex(back), mptest::toHex(a));
    }
    // A zero mp_int converts to null, and converting null back leaves the target at 9. Copying
    // null, by contrast, gives a number with no words.
    mp_int zero, keep = mptest::make(9);
    EXPECT_EQ(bnFromMpInt(&zero), nullptr);
    bnToMpInt(nullptr, &keep);
    EXPECT_EQ(mptest::toHex(keep), "9");
    Bn c(bnCopy(nullptr));
    EXPECT_EQ(c[0], 0u);
}

TEST(WordBignum, OversizedBytesAreRefused) {
    // Only one byte backs these huge lengths, so the size has to be refused before the data is
    // read.
    static const uint8_t byte = 1;
    EXPECT_EQ(bnFromBigEndianBytes(&byte, 0xFFFFFFFFu), nullptr);
    EXPECT_EQ(bnFromBigEndianBytes(&byte, (1u << 26) + 1), nullptr);
}
