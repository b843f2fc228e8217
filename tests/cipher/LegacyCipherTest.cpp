// Known answers and edge cases of the ARC4, RC2, Blowfish and Twofish objects,
// and checks of their constant tables against the published values.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <thread>

#include "cipher/Blowfish2.h"
#include "cipher/BlowfishEngine.h"
#include "cipher/BlowfishOld.h"
#include "cipher/BlowfishTables.h"
#include "cipher/ClsCrypt2.h"
#include "cipher/Rc2Tables.h"
#include "cipher/TwoFish.h"
#include "cipher/TwofishKey.h"
#include "cipher/TwofishTables.h"
#include "cipher/VelbrinArc4.h"
#include "cipher/VelbrinRc2.h"
#include "tests/cipher/CipherTestUtil.h"
#include "tests/support/Oracle.h"

using namespace ciphertest;
using testsupport::randomBytes;

namespace {

// Takes ownership of a result that the cipher objects return by raw pointer and frees it once the
// hex string is built. A null result becomes a text that no hex string can equal, so a comparison
// fails with a readable message instead of a crash.
std::string take(DataBuffer *p) {
    std::unique_ptr<DataBuffer> owned(p);
    return p ? hex(*p) : std::string("<null>");
}

// Encrypting zero bytes exposes the bare keystream, since ARC4 only XORs it onto the input.
// keyBytes is passed apart from the key so that a test can ask for a length the key does not have.
// The discard comes after setKey because it advances the state that setKey builds.
std::string arc4Stream(const std::string &keyHex, uint32_t keyBytes, bool discard, size_t n) {
    VelbrinArc4 a;
    DataBuffer key, zeros;
    fillHex(key, keyHex);
    a.setKey(key, keyBytes);
    if (discard) EXPECT_TRUE(a.discard1536());
    zeros.appendCharN(0, static_cast<uint32_t>(n));
    return take(a.cryptBuffer(zeros));
}

}  // namespace

// --- ARC4 ----------------------------------------------------------------------

TEST(Arc4, KeystreamVectorsAtOffsetZeroAnd1536) {
    struct Case {
        const char *key;
        const char *at0;
        const char *at1536;
    } cases[] = {
        {"0102030405", "b2396305f03dc027ccc3524a0a1118a8", "d8729db41882259bee4f825325f5a130"},
        {"0102030405060708090a0b0c0d0e0f10", "9ac7cc9a609d1ef7b2932899cde41b97",
         "ffa0b514647ec04f6306b892ae661181"},
    };
    for (const Case &c : cases) {
        // Two hex digits make one byte, so the keys count as 5 and 16 bytes.
        const uint32_t n = static_cast<uint32_t>(std::strlen(c.key) / 2);
        EXPECT_EQ(arc4Stream(c.key, n, false, 16), c.at0) << c.key;
        EXPECT_EQ(arc4Stream(c.key, n, true, 16), c.at1536) << c.key;
    }
}

// Keys and plaintexts are plain text here, not hex, and strlen leaves the terminating zero out of
// both. The keys have 3, 4 and 6 bytes, so the key schedule has to repeat them to fill its 256
// steps.
TEST(Arc4, ClassicTextVectors) {
    struct Case {
        const char *key, *plain, *cipher;
    } cases[] = {{"Key", "Plaintext", "bbf316e8d940af0ad3"},
                 {"Wiki", "pedia", "1021bf0420"},
                 {"Secret", "Attack at dawn", "4543cb48deea40ac797757fb1333"}};
    for (const Case &c : cases) {
        VelbrinArc4 a;
        DataBuffer key, in;
        key.append(c.key, static_cast<uint32_t>(std::strlen(c.key)));
        in.append(c.plain, static_cast<uint32_t>(std::strlen(c.plain)));
        a.setKey(key, key.getSize());
        EXPECT_EQ(take(a.cryptBuffer(in)), c.cipher);
    }
}

// Covers the limits of the key length, 1 to 256 bytes, and the stream position that an object
// keeps between cryptBuffer calls.
TEST(Arc4, KeyLengthClampsAndStreamContinues) {
    DataBuffer key;
    fill(key, randomBytes(5, 300));
    VelbrinArc4 a;
    a.setKey(key, 0);
    EXPECT_EQ(a.getKeyLength(), 1u);
    a.setKey(key, 300);
    EXPECT_EQ(a.getKeyLength(), 256u);
    // A key length of 0 is the first byte alone.
    DataBuffer one;
    one.append(key.getData(), 1);
    // Both sides hold the same single byte; only the requested length differs, 0 against 1. Equal
    // streams show that the clamped length is the one used for the key schedule.
    EXPECT_EQ(arc4Stream(hex(key).substr(0, 2), 0, false, 32), arc4Stream(hex(one), 1, false, 32));

    // 5 + 7 bytes equal 12 at once; an empty input does not advance the stream.
    const auto data = randomBytes(6, 12);
    VelbrinArc4 whole, parts;
    whole.setKey(key, 16);
    parts.setKey(key, 16);
    DataBuffer all, a5, a7, empty;
    fill(all, data);
    a5.append(data.data(), 5);
    a7.append(data.data() + 5, 7);
    const std::string expect = take(whole.cryptBuffer(all));
    // An empty input gives an empty buffer and not null, so a null result keeps its meaning of
    // failure.
    std::unique_ptr<DataBuffer> e(parts.cryptBuffer(empty));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->getSize(), 0u);
    // This call needs a statement of its own. The operands of + may be evaluated in either order,
    // and the 7-byte piece must not take the keystream bytes that belong to the first 5.
    const std::string first5 = take(parts.cryptBuffer(a5));
    EXPECT_EQ(first5 + take(parts.cryptBuffer(a7)), expect);

    // A fresh object with the same key turns the output back.
    VelbrinArc4 back;
    // Decryption is the same XOR, but the keystream must start again at byte 0. The objects used
    // above have already moved on by 12 bytes.
    back.setKey(key, 16);
    DataBuffer ct;
    fillHex(ct, expect);
    EXPECT_EQ(take(back.cryptBuffer(ct)), hex(data));
}

// Two objects differ only in the discard setting, so a difference in output comes from the dropped
// keystream. The dropped bytes do not show up in the output size, which stays at 40.
TEST(Arc4, DiscardSettingChangesCryptObjectOutput) {
    DataBuffer key, in, plain, dropped;
    fillHex(key, "0102030405060708090a0b0c0d0e0f10");
    fill(in, randomBytes(7, 40));
    ClsCrypt2 tls, ssh;
    for (ClsCrypt2 *c : {&tls, &ssh}) {
        c->put_CryptAlgorithm("arcfour128");
        c->SetSecretKey(key);
        c->put_KeyLength(128);
    }
    ssh.put_Arc4Discard1536(true);
    RecordingLog log;
    ASSERT_TRUE(tls.encryptBytes(in, plain, log, false)) << log.errors;
    ASSERT_TRUE(ssh.encryptBytes(in, dropped, log, false)) << log.errors;
    EXPECT_NE(hex(plain), hex(dropped));
    EXPECT_EQ(plain.getSize(), in.getSize());
    // The discarded stream is the keystream from byte 1536 on.
    const std::string ks = arc4Stream(hex(key), 16, true, 40);
    DataBuffer ksb;
    fillHex(ksb, ks);
    DataBuffer x;
    // Rebuilds the expected ciphertext by hand: 40 input bytes XORed with keystream bytes 1536 to
    // 1575. arc4Stream counts its key length in bytes, 16, where put_KeyLength above counts 128
    // bits.
    x.xorOf(in, ksb);
    EXPECT_EQ(hex(dropped), hex(x));
}

// --- RC2 -----------------------------------------------------------------------

TEST(Rc2, TablesArePublishedPermutation) {
    // A set drops duplicates, so 256 members out of 256 bytes mean that each byte value occurs
    // exactly once. The fixed entries below catch a table that is a permutation but the wrong one.
    std::set<int> seen(rc2_tables::kPiTable, rc2_tables::kPiTable + 256);
    EXPECT_EQ(seen.size(), 256u);
    EXPECT_EQ(rc2_tables::kPiTable[0], 0xd9);
    EXPECT_EQ(rc2_tables::kPiTable[1], 0x78);
    EXPECT_EQ(rc2_tables::kPiTable[255], 0xad);
}

// Key size and effective bits are separate inputs: the same 16-byte key gives different results at
// 64 and at 128 bits. Lengths of 63 and 129 do not fill a byte, so the expansion has to mask one:
// 63 bits use 8 bytes with mask 0x7f, and 129 use 17 bytes with mask 0x01.
TEST(Rc2, KeyExpansionVectorsOfTheStandard) {
    struct Case {
        const char *key;
        uint32_t bits;
        const char *plain, *cipher;
    } cases[] = {
        {"0000000000000000", 63, "0000000000000000", "ebb773f993278eff"},
        {"ffffffffffffffff", 64, "ffffffffffffffff", "278b27e42e2f0d49"},
        {"3000000000000000", 64, "1000000000000001", "30649edf9be7d2c2"},
        {"88", 64, "0000000000000000", "61a8a244adacccf0"},
        {"88bca90e90875a", 64, "0000000000000000", "6ccf4308974c267f"},
        {"88bca90e90875a7f0f79c384627bafb2", 64, "0000000000000000", "1a807d272bbe5db1"},
        {"88bca90e90875a7f0f79c384627bafb2", 128, "0000000000000000", "2269552ab0f85ca6"},
        {"88bca90e90875a7f0f79c384627bafb216f80a6f85920584c42fceb0be255daf1e", 129, "0000000000000000",
         "5b78d3a43dfff1f1"},
    };
    for (const Case &c : cases) {
        VelbrinRc2 rc2;
        DataBuffer key;
        fillHex(key, c.key);
        rc2.setKey(key, key.getSize(), c.bits);
        auto p = unhex(c.plain);
        uint8_t out[8], back[8];
        rc2.encryptBlock(p.data(), out);
        EXPECT_EQ(hex(out, 8), c.cipher) << c.key << " " << c.bits;
        rc2.decryptBlock(out, back);
        EXPECT_EQ(hex(back, 8), c.plain);
    }
}

TEST(Rc2, ClampingAndBufferShapes) {
    DataBuffer key;
    fill(key, randomBytes(9, 200));
    VelbrinRc2 rc2;
    // The two zeros are clamped to opposite ends: a key length of 0 becomes the minimum of 1 byte,
    // but 0 effective bits become the maximum of 1024.
    rc2.setKey(key, 0, 0);
    EXPECT_EQ(rc2.getKeyLength(), 1u);
    EXPECT_EQ(rc2.getEffectiveBits(), 1024u);
    rc2.setKey(key, 200, 5000);
    EXPECT_EQ(rc2.getKeyLength(), 128u);
    EXPECT_EQ(rc2.getEffectiveBits(), 1024u);
    rc2.setKey(key, 16, 128);

    RecordingLog log;
    DataBuffer in16, in20, in12, empty;
    fill(in16, randomBytes(10, 16));
    fill(in20, randomBytes(11, 20));
    fill(in12, randomBytes(12, 12));
    const auto before = bytes(in16);
    std::unique_ptr<DataBuffer> ct(rc2.encryptAll(in16, log));
    ASSERT_TRUE(ct);
    // Under the default scheme 16 bytes already fill two blocks, so a whole block of padding
    // follows and makes 24. An empty input is the exception below and stays empty.
    EXPECT_EQ(ct->getSize(), 24u);
    EXPECT_EQ(bytes(in16), before);
    std::unique_ptr<DataBuffer> e(rc2.encryptAll(empty, log));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->getSize(), 0u);

    // Decryption takes whole blocks only; 20 bytes decrypt as 16 (no padding check).
    rc2.setPaddingScheme(3);
    std::unique_ptr<DataBuffer> d(rc2.decryptAll(in20, log));
    ASSERT_TRUE(d);
    EXPECT_EQ(d->getSize(), 16u);

    DataBuffer chain;
    // Only a last chunk can be padded, so a first chunk of 12 bytes, one block and a half, has no
    // valid ending and returns null.
    EXPECT_EQ(rc2.encryptFirstChunk(in12, chain, log), nullptr);
    EXPECT_TRUE(log.hasError("RC2 first chunk should be a multiple of 8 bytes."));
}

TEST(Rc2, CryptObjectCfbRunsCbc) {
    DataBuffer key, iv, in, cfb, cbc;
    fillHex(key, "88bca90e90875a7f0f79c384627bafb2");
    fillHex(iv, "0001020304050607");
    fill(in, randomBytes(13, 37));
    RecordingLog log;
    // Each mode gets its own object, so the second run starts from the IV and not from anything
    // the first left behind. The 37 input bytes end in a partial block, which makes the comparison
    // cover the padding too.
    for (uint32_t mode : {2u, 0u}) {
        ClsCrypt2 c;
        c.put_CryptAlgorithm("rc2");
        c.SetSecretKey(key);
        c.SetIV(iv);
        c.put_CipherMode(mode);
        ASSERT_TRUE(c.encryptBytes(in, mode == 2 ? cfb : cbc, log, false)) << log.errors;
    }
    EXPECT_EQ(hex(cfb), hex(cbc));
}

// --- Blowfish ------------------------------------------------------------------

namespace {

// The fractional hexadecimal digits of pi by Machin's formula in fixed point, as
// an independent check of every word of the initial P-array and S-boxes.
std::vector<uint32_t> piWords(size_t n) {
    // Each vector is one big number: word 0 is the integer part and the later words are the
    // fraction, 32 bits each, most significant first. The four extra words absorb the rounding
    // errors of several thousand truncated divisions, which would otherwise reach the last words
    // returned.
    const size_t len = n + 4;
    std::vector<uint32_t> acc(len + 1, 0);
    // Adds mult * arctan(1/x) to acc, or subtracts it, by the series 1/x - 1/(3x^3) + 1/(5x^5) and
    // so on. p holds mult / x^(2k+1), and t is that power divided by 2k + 1.
    auto arctan = [&](uint32_t x, uint32_t mult, bool subtract) {
        std::vector<uint32_t> p(len + 1, 0), t(len + 1);
        p[0] = mult;
        // Long division in base 2^32. The remainder stays below d, so each quotient digit fits in
        // 32 bits, and d must stay below 2^32 or the shift would lose bits. Each word is read
        // before it is written, so v and out may be the same vector.
        auto divide = [&](std::vector<uint32_t> &v, std::vector<uint32_t> &out, uint64_t d, size_t from) {
            uint64_t r = 0;
            for (size_t i = from; i <= len; ++i) {
                const uint64_t cur = (r << 32) | v[i];
                out[i] = static_cast<uint32_t>(cur / d);
                r = cur % d;
            }
        };
        divide(p, p, x, 0);
        // Index of the first nonzero word of p. It only grows, because p shrinks with each term,
        // and skipping the zero words leaves later terms less to divide. The series ends when p is
        // zero throughout.
        size_t start = 0;
        for (uint64_t k = 0;; ++k) {
            while (start <= len && p[start] == 0) ++start;
            if (start > len) break;
            // divide() writes only from start on, so without this the words before start would
            // keep digits of an earlier, larger term.
            std::fill(t.begin(), t.end(), 0);
            divide(p, t, 2 * k + 1, start);
            // Odd terms are negative, and subtract flips all signs. For the arctan(1/239) series
            // term 0 is therefore subtracted and term 1 added.
            const bool sub = ((k & 1) != 0) != subtract;
            int64_t carry = 0;
            // Runs from the least significant word up so that the carry moves the right way.
            // Subtracting 1 from a zero word gives s = -1, which is stored as 0xffffffff with a
            // borrow of -1 for the next word; a sum of 2^32 stores 0 and carries 1.
            for (size_t i = len + 1; i-- > 0;) {
                int64_t s = int64_t(acc[i]) + (sub ? -int64_t(t[i]) : int64_t(t[i])) + carry;
                carry = s < 0 ? -1 : (s >> 32);
                acc[i] = static_cast<uint32_t>(s);
            }
            divide(p, p, uint64_t(x) * x, start);
        }
    };
    // Pi is 16 arctan(1/5) - 4 arctan(1/239). The result skips word 0, which holds the 3, so its
    // first word is 0x243F6A88.
    arctan(5, 16, false);
    arctan(239, 4, true);
    return std::vector<uint32_t>(acc.begin() + 1, acc.begin() + 1 + n);
}

// Encrypts one block and also checks that decryption restores it, so each vector that goes through
// here tests both directions. littleEndian selects the byte order in which the engine reads and
// writes the two halves.
std::string blowfishBlock(const std::string &keyHex, const std::string &plainHex, bool littleEndian) {
    BlowfishEngine e(littleEndian);
    auto key = unhex(keyHex);
    e.schedule(key.data(), key.size(), key.size());
    auto p = unhex(plainHex);
    uint8_t out[8], back[8];
    e.encryptBlock(p.data(), out);
    e.decryptBlock(out, back);
    EXPECT_EQ(hex(back, 8), plainHex);
    return hex(out, 8);
}

// Reverses the byte order of each 4-byte half of an 8-byte hex block.
std::string swapHalves(const std::string &h) {
    // For example 0011223344556677 becomes 3322110077665544. Applying it twice gives the input
    // back, so the same function serves on the way in and on the way out.
    auto b = unhex(h);
    std::swap(b[0], b[3]);
    std::swap(b[1], b[2]);
    std::swap(b[4], b[7]);
    std::swap(b[5], b[6]);
    return hex(b);
}

}  // namespace

TEST(Blowfish, InitialTablesAreThePiDigits) {
    // The 18 P words come first and the four S-boxes follow without a gap, so S[s][i] is digit
    // word 18 + 256 * s + i. The last one, S[3][255], is word 1041 of the 1042 requested.
    const auto pi = piWords(18 + 1024);
    for (int i = 0; i < 18; ++i) ASSERT_EQ(blowfish_tables::kInitialP[i], pi[i]) << "P " << i;
    for (int s = 0; s < 4; ++s)
        for (int i = 0; i < 256; ++i) ASSERT_EQ(blowfish_tables::kInitialS[s][i], pi[18 + 256 * s + i]);
    EXPECT_EQ(blowfish_tables::kInitialP[0], 0x243F6A88u);
    EXPECT_EQ(blowfish_tables::kInitialS[0][0], 0xD1310BA6u);
    EXPECT_EQ(blowfish_tables::kInitialS[3][255], 0x3AC372E6u);
}

TEST(Blowfish, PublishedEcbVectorsAndOldVariantByteOrder) {
    struct Case {
        const char *key, *plain, *cipher;
    } cases[] = {
        {"0000000000000000", "0000000000000000", "4ef997456198dd78"},
        {"ffffffffffffffff", "ffffffffffffffff", "51866fd5b85ecb8a"},
        {"3000000000000000", "1000000000000001", "7d856f9a613063f2"},
        {"0123456789abcdef", "1111111111111111", "61f9c3802281b096"},
        {"fedcba9876543210", "0123456789abcdef", "0aceab0fc6a0a28d"},
        // Keys of 1, 2 and 3 bytes from the variable-key-length table.
        {"f0", "fedcba9876543210", "f9ad597c49db005e"},
        {"f0e1", "fedcba9876543210", "e91d21c1d961a6d6"},
        {"f0e1d2", "fedcba9876543210", "e9c2b70a1bc65cf3"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(blowfishBlock(c.key, c.plain, false), c.cipher) << c.key;
        // The old variant is the published cipher on byte-swapped halves.
        EXPECT_EQ(blowfishBlock(c.key, c.plain, true),
                  swapHalves(blowfishBlock(c.key, swapHalves(c.plain), false)));
    }
}

// Lengths are rounded down to whole bytes, so 129 becomes 128, and are then held between a minimum
// and 448. The minimum is 32 bits for the new object and 40 for the old one, which is why 36 gives
// 32 in one and 40 in the other.
TEST(Blowfish, KeyLengthsAndShortKeys) {
    Blowfish2 b2;
    BlowfishOld old;
    struct Case {
        int in, new2, oldv;
    } cases[] = {{0, 32, 40}, {-7, 32, 40}, {500, 448, 448}, {129, 128, 128}, {36, 32, 40}, {448, 448, 448}};
    for (const Case &c : cases) {
        EXPECT_EQ(b2.setKeyLength(c.in), c.new2) << c.in;
        EXPECT_EQ(old.setKeyLength(c.in), c.oldv) << c.in;
    }
    // With 128 bits and a 10-byte key the schedule cycles the 10 bytes and 6 zeros.
    DataBuffer key10, key16, in;
    fillHex(key10, "00112233445566778899");
    fillHex(key16, "00112233445566778899000000000000");
    fill(in, randomBytes(14, 8));
    RecordingLog log;
    // The cipher object itself accepts a key shorter than its set length and fills it up with
    // zeros. The crypt object refuses such a key before it gets this far.
    Blowfish2 a, b;
    a.setKeyLength(128);
    b.setKeyLength(128);
    a.setKey(key10);
    b.setKey(key16);
    EXPECT_EQ(take(a.encryptAll(in, log)), take(b.encryptAll(in, log)));
}

// The padding unit is 16 bytes although a Blowfish block has 8. Under scheme 0, 8 bytes grow to 16
// and 16 bytes to 32, and the padding comes off again. Schemes 3 and 4 keep it, so 20 bytes come
// back as 32. Empty input stays empty.
TEST(Blowfish, OldVariantPadsToSixteen) {
    DataBuffer key;
    fillHex(key, "0123456789abcdeffedcba9876543210");
    RecordingLog log;
    struct Case {
        uint32_t scheme, len, outLen, backLen;
    } cases[] = {{0, 8, 16, 8}, {0, 16, 32, 16}, {4, 20, 32, 32}, {3, 1, 16, 16}, {0, 0, 0, 0}};
    for (const Case &c : cases) {
        BlowfishOld old;
        old.setKey(key);
        old.setPaddingScheme(c.scheme);
        DataBuffer in;
        fill(in, randomBytes(15 + c.len, c.len));
        const auto before = bytes(in);
        std::unique_ptr<DataBuffer> ct(old.encryptAll(in, log));
        ASSERT_TRUE(ct) << log.errors;
        EXPECT_EQ(ct->getSize(), c.outLen);
        EXPECT_EQ(bytes(in), before);
        std::unique_ptr<DataBuffer> back(old.decryptAll(*ct, log));
        ASSERT_TRUE(back) << log.errors;
        EXPECT_EQ(back->getSize(), c.backLen);
        // Only the first len bytes can be compared, because the decrypted buffer may still end in
        // padding.
        EXPECT_EQ(hex(back->getData(), c.len), hex(before));
        // The 20-byte case comes back with 12 spaces after the data.
        if (c.scheme == 4 && c.backLen > c.len) {
            EXPECT_EQ(std::string(reinterpret_cast<const char *>(back->getData()) + c.len, c.backLen - c.len),
                      std::string(c.backLen - c.len, ' '));
        }
    }
}

TEST(Blowfish, Blowfish2IvAndPartialBlocks) {
    DataBuffer key, iv5, iv8, in;
    fillHex(key, "0123456789abcdeffedcba9876543210");
    fillHex(iv5, "0102030405");
    fillHex(iv8, "0102030405000000");
    fill(in, randomBytes(16, 29));
    RecordingLog log;
    Blowfish2 a, b;
    for (Blowfish2 *x : {&a, &b}) {
        x->setKey(key);
        x->setCbcMode();
    }
    a.setIV(iv5);
    b.setIV(iv8);
    const std::string first = take(a.encryptAll(in, log));
    // Whole-buffer calls do not move the IV; a 5-byte IV is zero-filled.
    EXPECT_EQ(take(a.encryptAll(in, log)), first);
    EXPECT_EQ(take(b.encryptAll(in, log)), first);

    DataBuffer twelve;
    fill(twelve, randomBytes(17, 12));
    // Blowfish2 rejects input that is not whole blocks, unlike the RC2 and Twofish objects, whose
    // decryptAll drops the incomplete block at the end.
    EXPECT_EQ(a.decryptAll(twelve, log), nullptr);
    EXPECT_TRUE(log.hasError("Blowfish2 input size not a multiple of 8 (the blowfish block size)"));
    EXPECT_TRUE(log.has("inputSizeInBytes"));
}

// --- Twofish -------------------------------------------------------------------

TEST(Twofish, TablesMatchTheDefinition) {
    const uint8_t q0[8] = {0xa9, 0x67, 0xb3, 0xe8, 0x04, 0xfd, 0xa3, 0x76};
    const uint8_t q1[8] = {0x75, 0xf3, 0xc6, 0xf4, 0xdb, 0x7b, 0xfb, 0xc8};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(twofish_tables::kTables.q[0][i], q0[i]);
        EXPECT_EQ(twofish_tables::kTables.q[1][i], q1[i]);
    }
    // Eight fixed entries alone would miss a fault further on. The sets show that each table is a
    // permutation of all 256 byte values.
    std::set<int> s0(twofish_tables::kTables.q[0], twofish_tables::kTables.q[0] + 256);
    std::set<int> s1(twofish_tables::kTables.q[1], twofish_tables::kTables.q[1] + 256);
    EXPECT_EQ(s0.size(), 256u);
    EXPECT_EQ(s1.size(), 256u);
    // The MDS matrix's first column times 1 is the column itself: 01 5B EF EF.
    EXPECT_EQ(twofish_tables::kTables.mds[0][1], 0xEFEF5B01u);
}

TEST(Twofish, KnownAnswersForEveryKeySize) {
    struct Case {
        const char *key, *cipher;
    } cases[] = {
        {"00000000000000000000000000000000", "9f589f5cf6122c32b6bfec2f2ae8c35a"},
        {"0123456789abcdeffedcba98765432100011223344556677", "cfd1d2e5a9be9cdf501f13b892bd2248"},
        {"0123456789abcdeffedcba987654321000112233445566778899aabbccddeeff",
         "37527be0052334b89f0cfccae87cfa20"},
    };
    for (const Case &c : cases) {
        auto key = unhex(c.key);
        TwofishKey k;
        k.init(key.data(), key.size(), static_cast<int>(key.size() * 8));
        uint8_t zero[16] = {}, out[16], back[16];
        k.encryptBlock(zero, out);
        EXPECT_EQ(hex(out, 16), c.cipher) << c.key;
        k.decryptBlock(out, back);
        EXPECT_EQ(hex(back, 16), hex(zero, 16));
    }
    // The iterated table of the 128-bit key: the key is the block before last,
    // the plaintext the last ciphertext; after 49 steps the published value.
    uint8_t keyb[16] = {}, pt[16] = {}, ct[16];
    // Key and plaintext both start at zero, so step 1 repeats the first case above. Step 2 still
    // has the zero key but takes 9f589f5c... as plaintext, and step 3 is the first to use that
    // block as its key.
    for (int i = 0; i < 49; ++i) {
        TwofishKey k;
        k.init(keyb, 16, 128);
        k.encryptBlock(pt, ct);
        // The old plaintext must move into the key before the ciphertext overwrites it.
        std::memcpy(keyb, pt, 16);
        std::memcpy(pt, ct, 16);
    }
    EXPECT_EQ(hex(ct, 16), "5d9d4eeffa9151575524f115815a12e0");
}

// Key lengths are rounded up to 128, 192 or 256 bits, so 129 gives 192, while Blowfish rounds
// down. Anything below 128, negative values included, gives 128, and anything above 256 gives 256.
TEST(Twofish, KeyLengthsPaddingAndChunks) {
    TwoFish tf;
    struct Case {
        int in;
        uint32_t out;
    } cases[] = {{-5, 128}, {0, 128}, {100, 128}, {128, 128}, {129, 192}, {192, 192}, {193, 256}, {300, 256}};
    for (const Case &c : cases) EXPECT_EQ(tf.setKeyLength(c.in), c.out) << c.in;

    RecordingLog log;
    DataBuffer k5, k16, in17;
    fillHex(k5, "0102030405");
    fillHex(k16, "01020304050000000000000000000000");
    fill(in17, randomBytes(18, 17));
    TwoFish a, b;
    a.setKeyLength(128);
    b.setKeyLength(128);
    // The 5-byte key is filled with zeros to 16 bytes, which makes it equal to k16. The 17 input
    // bytes take 15 bytes of padding to reach two blocks.
    a.setKey(k5);
    b.setKey(k16);
    const auto before = bytes(in17);
    std::unique_ptr<DataBuffer> ca(a.encryptAll(in17, log)), cb(b.encryptAll(in17, log));
    ASSERT_TRUE(ca && cb);
    EXPECT_EQ(ca->getSize(), 32u);
    EXPECT_EQ(hex(*ca), hex(*cb));
    EXPECT_EQ(bytes(in17), before);

    // Scheme 3 ends the plaintext in 15 zero bytes.
    a.setPaddingScheme(3);
    std::unique_ptr<DataBuffer> z(a.encryptAll(in17, log));
    ASSERT_TRUE(z);
    std::unique_ptr<DataBuffer> zb(a.decryptAll(*z, log));
    ASSERT_TRUE(zb);
    EXPECT_EQ(hex(*zb), hex(before) + std::string(30, '0'));

    // 48 bytes as chunks of 32 and 16 equal encryptAll; decrypted as 32 + 32.
    a.setPaddingScheme(0);
    DataBuffer in48, p32, p16, chain;
    fill(in48, randomBytes(19, 48));
    p32.append(in48.getData(), 32);
    p16.append(in48.getData() + 32, 16);
    const std::string whole = take(a.encryptAll(in48, log));
    // The first chunk leaves its last ciphertext block in chain and the last chunk continues from
    // it, so the two calls must run in this order and share the buffer. Only the last chunk pads,
    // which turns 48 bytes into 64.
    const std::string head = take(a.encryptFirstChunk(p32, chain, log));
    const std::string chunked = head + take(a.encryptLastChunk(p16, chain, log));
    EXPECT_EQ(chunked, whole);
    DataBuffer c1, c2;
    auto wb = unhex(whole);
    c1.append(wb.data(), 32);
    c2.append(wb.data() + 32, 32);
    // Decryption passes its chain through a plain 16-byte array of the caller, not a DataBuffer.
    // The ciphertext splits as 32 + 32 because the second half also holds the padding block.
    uint8_t chain16[16];
    const std::string plainHead = take(a.decryptFirstChunk(c1, chain16, log));
    EXPECT_EQ(plainHead + take(a.decryptLastChunk(c2, chain16, log)), hex(in48));
    // A null chain block: the first chunk decrypts from the IV as usual.
    EXPECT_EQ(take(a.decryptFirstChunk(c1, nullptr, log)), hex(p32));

    // In ECB the first chunk's chain is 16 zero bytes; decryptAll ignores a partial block.
    a.setEcbMode();
    // The result is only freed here. The buffer still holds a chain block from the CBC run above,
    // so zeros show that ECB overwrites it.
    take(a.encryptFirstChunk(p32, chain, log));
    EXPECT_EQ(hex(chain), std::string(32, '0'));
    DataBuffer in33;
    fill(in33, randomBytes(20, 33));
    // Scheme 3 again leaves the output unstripped, so 33 random bytes must give exactly two
    // blocks.
    a.setPaddingScheme(3);
    std::unique_ptr<DataBuffer> d33(a.decryptAll(in33, log));
    ASSERT_TRUE(d33);
    EXPECT_EQ(d33->getSize(), 32u);
}

TEST(Twofish, CryptObjectCfbAndCounterRunCbc) {
    DataBuffer key, iv, in, cbc, cfb;
    fillHex(key, "0123456789abcdeffedcba987654321000112233445566778899aabbccddeeff");
    fillHex(iv, "000102030405060708090a0b0c0d0e0f");
    fill(in, randomBytes(21, 50));
    RecordingLog log;
    for (uint32_t mode : {0u, 2u}) {
        ClsCrypt2 c;
        c.put_CryptAlgorithm("twofish");
        c.put_KeyLength(256);
        c.SetSecretKey(key);
        c.SetIV(iv);
        c.put_CipherMode(mode);
        ASSERT_TRUE(c.encryptBytes(in, mode == 0 ? cbc : cfb, log, false)) << log.errors;
    }
    EXPECT_EQ(hex(cbc), hex(cfb));
    // 50 bytes padded to the next multiple of 16.
    EXPECT_EQ(cbc.getSize(), 64u);
    // Counter mode stays AES only.
    ClsCrypt2 c;
    c.put_CryptAlgorithm("twofish");
    c.put_KeyLength(256);
    c.SetSecretKey(key);
    c.SetIV(iv);
    c.put_CipherMode(3);
    DataBuffer out;
    EXPECT_FALSE(c.encryptBytes(in, out, log, false));
    EXPECT_TRUE(log.hasError("Invalid algorithm for CTR mode."));
}

// --- Through the crypt object ----------------------------------------------------

TEST(LegacyCryptObject, KnownAnswersThroughTheSettings) {
    struct Case {
        const char *alg;
        uint32_t keyBits, rc2Bits;
        const char *key, *plain, *cipher;
    } cases[] = {
        {"rc2", 128, 128, "88bca90e90875a7f0f79c384627bafb2", "0000000000000000", "2269552ab0f85ca6"},
        {"rc2", 64, 64, "ffffffffffffffff", "ffffffffffffffff", "278b27e42e2f0d49"},
        {"rc2", 8, 64, "88", "0000000000000000", "61a8a244adacccf0"},
        {"blowfish2", 64, 0, "0123456789abcdef", "1111111111111111", "61f9c3802281b096"},
        {"blowfish2", 64, 0, "fedcba9876543210", "0123456789abcdef", "0aceab0fc6a0a28d"},
        {"twofish", 128, 0, "00000000000000000000000000000000", "00000000000000000000000000000000",
         "9f589f5cf6122c32b6bfec2f2ae8c35a"},
        {"twofish", 192, 0, "0123456789abcdeffedcba98765432100011223344556677",
         "00000000000000000000000000000000", "cfd1d2e5a9be9cdf501f13b892bd2248"},
        {"twofish", 256, 0, "0123456789abcdeffedcba987654321000112233445566778899aabbccddeeff",
         "00000000000000000000000000000000", "37527be0052334b89f0cfccae87cfa20"},
        {"arcfour", 40, 0, "0102030405", "00000000000000000000000000000000",
         "b2396305f03dc027ccc3524a0a1118a8"},
        {"rc4", 128, 0, "0102030405060708090a0b0c0d0e0f10", "00000000000000000000000000000000",
         "9ac7cc9a609d1ef7b2932899cde41b97"},
    };
    // Each row passes through the settings in ECB mode, so no IV enters the result and a single
    // block can be compared directly. An rc2Bits of 0 leaves the effective key length unset, for
    // the ciphers that have none.
    for (const Case &c : cases) {
        ClsCrypt2 crypt;
        crypt.put_CryptAlgorithm(c.alg);
        crypt.put_KeyLength(c.keyBits);
        if (c.rc2Bits) crypt.put_Rc2EffectiveKeyLength(c.rc2Bits);
        crypt.put_CipherMode(1);
        // Zero padding adds nothing to a whole block, so the output is the block.
        crypt.put_PaddingScheme(3);
        DataBuffer key, in, out, back;
        fillHex(key, c.key);
        fillHex(in, c.plain);
        crypt.SetSecretKey(key);
        RecordingLog log;
        ASSERT_TRUE(crypt.encryptBytes(in, out, log, false)) << c.alg << log.errors;
        EXPECT_EQ(hex(out), c.cipher) << c.alg << " " << c.key;
        ASSERT_TRUE(crypt.decryptBytes(out, back, log)) << log.errors;
        EXPECT_EQ(hex(back), c.plain);
    }
}

// Ten key bytes are 80 bits against the 128 requested, so the crypt object refuses before any
// output is written.
TEST(LegacyCryptObject, ShortKeysRefusedAndBadPaddingFails) {
    RecordingLog log;
    for (const char *alg : {"rc2", "blowfish", "blowfish2", "twofish", "arc4"}) {
        SCOPED_TRACE(alg);
        ClsCrypt2 c;
        c.put_CryptAlgorithm(alg);
        c.put_KeyLength(128);
        DataBuffer shortKey, in, out;
        fillHex(shortKey, "00112233445566778899");
        c.SetSecretKey(shortKey);
        fill(in, randomBytes(60, 20));
        // The log is shared by the whole loop. Without the reset, the error of one algorithm would
        // satisfy the check for the next.
        log.reset();
        EXPECT_FALSE(c.encryptBytes(in, out, log, false));
        EXPECT_TRUE(log.hasError("Secret key size is less than the specified key length"));
        EXPECT_EQ(out.getSize(), 0u);
    }
    // A wrong key under PKCS#7 padding is reported, not returned as data.
    for (const char *alg : {"rc2", "blowfish", "blowfish2", "twofish"}) {
        SCOPED_TRACE(alg);
        int failures = 0;
        for (uint64_t seed = 0; seed < 6; ++seed) {
            ClsCrypt2 a, b;
            DataBuffer k1, k2, in, ct, out;
            fill(k1, randomBytes(70 + seed, 16));
            fill(k2, randomBytes(80 + seed, 16));
            fill(in, randomBytes(90 + seed, 30));
            for (ClsCrypt2 *c : {&a, &b}) c->put_CryptAlgorithm(alg);
            a.SetSecretKey(k1);
            b.SetSecretKey(k2);
            ASSERT_TRUE(a.encryptBytes(in, ct, log, false));
            if (!b.decryptBytes(ct, out, log)) ++failures;
        }
        // Not all six must fail. A wrong key can produce valid padding by chance, since a last
        // byte of 01 is enough, about once in 256 tries. The seeds are fixed, so the count does
        // not change between runs.
        EXPECT_GE(failures, 4);
    }
}

// Threads t and t + 4 run the same algorithm with the same key and data, each on its own object,
// so their results must match. State shared between objects would show up as a difference.
TEST(LegacyCipherThreads, IndependentObjectsShareOnlyConstantTables) {
    const auto data = randomBytes(100, 4096);
    // Sized before the threads start, so each thread writes only its own element and the vector
    // never reallocates under them.
    std::vector<std::string> results(8);
    std::vector<std::thread> threads;
    const char *algs[] = {"twofish", "blowfish2", "rc2", "arc4"};
    for (int t = 0; t < 8; ++t) {
        // t is captured by value because the loop goes on changing it while the thread runs; the
        // other captures outlive the threads, which are joined below.
        threads.emplace_back([&, t] {
            ClsCrypt2 c;
            c.put_CryptAlgorithm(algs[t % 4]);
            DataBuffer key, in, out;
            fillHex(key, "0123456789abcdeffedcba9876543210");
            c.SetSecretKey(key);
            fill(in, data);
            RecordingLog log;
            for (int i = 0; i < 20; ++i) c.encryptBytes(in, out, log, false);
            results[t] = hex(out);
        });
    }
    // Joining comes before the results are read, and a std::thread destroyed while still joinable
    // would end the program.
    for (auto &th : threads) th.join();
    for (int t = 0; t < 4; ++t) EXPECT_EQ(results[t], results[t + 4]) << algs[t];
}
