// Known answers for the raw AES and DES engines and their mode loops, and the
// compile-time tables against the published ones.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cipher/AesEngine.h"
#include "cipher/AesTables.h"
#include "cipher/DesEngine.h"
#include "cipher/DesTables.h"
#include "tests/cipher/CipherTestUtil.h"

using ciphertest::hex;
using ciphertest::unhex;

namespace {

// The published AES S-box (FIPS-197 figure 7), row by row, and its inverse
// through the defining property.
const char *kPublishedSbox[16] = {"637c777bf26b6fc53001672bfed7ab76", "ca82c97dfa5947f0add4a2af9ca472c0",
                                  "b7fd9326363ff7cc34a5e5f171d83115", "04c723c31896059a071280e2eb27b275",
                                  "09832c1a1b6e5aa0523bd6b329e32f84", "53d100ed20fcb15b6acbbe394a4c58cf",
                                  "d0efaafb434d338545f9027f503c9fa8", "51a3408f929d38f5bcb6da2110fff3d2",
                                  "cd0c13ec5f974417c4a77e3d645d1973", "60814fdc222a908846eeb814de5e0bdb",
                                  "e0323a0a4906245cc2d3ac629195e479", "e7c8376d8dd54ea96c56f4ea657aae08",
                                  "ba78252e1ca6b4c6e8dd741f4bbd8b8a", "703eb5664803f60e613557b986c11d9e",
                                  "e1f8981169d98e949b1e87e9ce5528df", "8ca1890dbfe6426841992d0fb054bb16"};

TEST(AesTables, MatchPublishedSbox) {
    const auto &t = aes_tables::kTables;
    for (int row = 0; row < 16; ++row) EXPECT_EQ(hex(t.sbox + 16 * row, 16), kPublishedSbox[row]) << row;
    EXPECT_EQ(hex(t.invSbox, 16), "52096ad53036a538bf40a39e81f3d7fb");
    for (int i = 0; i < 256; ++i) ASSERT_EQ(t.invSbox[t.sbox[i]], i);
    // Round tables: the MixColumns column (2s, s, s, 3s) and its rotations.
    EXPECT_EQ(t.te[0][0], 0xc66363a5u);
    EXPECT_EQ(t.te[1][0], 0xa5c66363u);
    EXPECT_EQ(t.te[0][255], 0x2c16163au);
    EXPECT_EQ(t.td[0][0], 0x51f4a750u);
    EXPECT_EQ(t.imc[0][1], 0x0e090d0bu);
    const uint32_t rcon[10] = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0x1b, 0x36};
    for (int i = 0; i < 10; ++i) EXPECT_EQ(t.rcon[i], rcon[i] << 24);
}

TEST(DesTables, MergedTablesFollowSboxes) {
    const auto &t = des_tables::kTables;
    // S1 row 0 column 0 is 14 (binary 1110); P moves S1's bits to 9, 17, 23, 31.
    EXPECT_EQ(t.sp[0][0], 0x00808200u);
    for (int b = 0; b < 8; ++b)
        for (int v = 1; v < 256; v <<= 1) {
            // Each single bit goes to one single bit, and FP undoes IP.
            uint64_t x = t.ip[b][v];
            ASSERT_EQ(x & (x - 1), 0u);
            uint64_t back = 0;
            for (int c = 0; c < 8; ++c) back |= t.fp[c][(x >> (56 - 8 * c)) & 0xff];
            ASSERT_EQ(back, uint64_t(v) << (56 - 8 * b));
        }
}

struct AesKat {
    const char *name;
    const char *key;
    const char *plain;
    const char *cipher;
};

// FIPS-197 appendices B and C.
const AesKat kFips197[] = {
    {"B", "2b7e151628aed2a6abf7158809cf4f3c", "3243f6a8885a308d313198a2e0370734",
     "3925841d02dc09fbdc118597196a0b32"},
    {"C.1", "000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff",
     "69c4e0d86a7b0430d8cdb78070b4c55a"},
    {"C.2", "000102030405060708090a0b0c0d0e0f1011121314151617", "00112233445566778899aabbccddeeff",
     "dda97ca4864cdfe06eaf70a0ec0d7191"},
    {"C.3", "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
     "00112233445566778899aabbccddeeff", "8ea2b7ca516745bfeafc49904b496089"},
};

TEST(AesEngine, Fips197BlocksBothDirections) {
    for (const AesKat &k : kFips197) {
        SCOPED_TRACE(k.name);
        auto key = unhex(k.key);
        auto pt = unhex(k.plain);
        std::vector<uint8_t> out(16);
        AesEngine enc, dec;
        ASSERT_TRUE(enc.setKey(key.data(), key.size(), true));
        ASSERT_TRUE(dec.setKey(key.data(), key.size(), false));
        enc.encryptBlock(pt.data(), out.data());
        EXPECT_EQ(hex(out), k.cipher);
        dec.decryptBlock(out.data(), out.data());
        EXPECT_EQ(hex(out), k.plain);
    }
}

TEST(AesEngine, RefusesOtherKeySizes) {
    uint8_t key[33] = {};
    AesEngine e;
    for (size_t n : {0u, 8u, 15u, 17u, 20u, 31u, 33u}) {
        EXPECT_FALSE(e.setKey(key, n, true)) << n;
        EXPECT_FALSE(e.ready());
    }
    EXPECT_FALSE(e.setKey(nullptr, 16, true));
}

TEST(AesEngine, CounterCarriesAcrossCallsAndWraps) {
    auto key = unhex("2b7e151628aed2a6abf7158809cf4f3c");
    AesEngine e;
    ASSERT_TRUE(e.setKey(key.data(), 16, true));
    std::vector<uint8_t> whole(100, 0x5a), pieces = whole;
    uint8_t c1[16], c2[16], k1[16] = {}, k2[16] = {};
    std::memset(c1, 0xff, 16);
    std::memcpy(c2, c1, 16);
    uint32_t p1 = 0, p2 = 0;
    e.ctrCrypt(whole.data(), whole.size(), c1, k1, p1);
    size_t cuts[] = {0, 1, 15, 16, 17, 31, 20};
    size_t off = 0;
    for (size_t c : cuts) {
        e.ctrCrypt(pieces.data() + off, c, c2, k2, p2);
        off += c;
    }
    e.ctrCrypt(pieces.data() + off, pieces.size() - off, c2, k2, p2);
    EXPECT_EQ(whole, pieces);
    EXPECT_EQ(p1, p2);
    EXPECT_EQ(hex(c1, 16), hex(c2, 16));
    // Seven blocks used from all-ones: the counter wrapped to zero and went on to 6.
    EXPECT_EQ(hex(c1, 16), "00000000000000000000000000000006");
}

struct DesKat {
    const char *name;
    const char *key;
    const char *plain;
    const char *cipher;
};

// The classic single-DES worked example, the first variable-plaintext and
// variable-key entries of the NIST known-answer tables, and the TDEA example of
// SP 800-67 (three keys) with its two-key form built from K1, K2.
const DesKat kDes[] = {
    {"classic", "133457799bbcdff1", "0123456789abcdef", "85e813540f0ab405"},
    {"varying text", "0101010101010101", "8000000000000000", "95f8a5e5dd31d900"},
    {"varying key", "8001010101010101", "0000000000000000", "95a8d72813daa94d"},
    {"tdea 3 keys", "0123456789abcdef23456789abcdef01456789abcdef0123",
     "54686520717566636b2062726f776e20666f78206a756d70", "a826fd8ce53b855fcce21c8112256fe668d5c05dd9b6b900"},
};

TEST(DesEngine, KnownAnswersBothDirections) {
    for (const DesKat &k : kDes) {
        SCOPED_TRACE(k.name);
        auto key = unhex(k.key);
        auto pt = unhex(k.plain);
        std::vector<uint8_t> out(pt.size());
        DesEngine d;
        ASSERT_TRUE(d.setKey(key.data(), key.size()));
        d.ecbEncrypt(pt.data(), pt.size(), out.data());
        EXPECT_EQ(hex(out), k.cipher);
        d.ecbDecrypt(out.data(), out.size(), out.data());
        EXPECT_EQ(hex(out), k.plain);
    }
}

TEST(DesEngine, DegenerateTripleKeysEqualSingleDes) {
    auto k1 = unhex("133457799bbcdff1");
    auto twoKey = unhex("133457799bbcdff1133457799bbcdff1");
    auto pt = unhex("0123456789abcdef");
    uint8_t a[8], b[8];
    DesEngine single, triple;
    ASSERT_TRUE(single.setKey(k1.data(), 8));
    ASSERT_TRUE(triple.setKey(twoKey.data(), 16));
    EXPECT_TRUE(triple.isTriple());
    single.encryptBlock(pt.data(), a);
    triple.encryptBlock(pt.data(), b);
    EXPECT_EQ(hex(a, 8), hex(b, 8));
    // Parity bits are ignored: flipping every low bit keeps the key.
    auto flipped = k1;
    for (auto &c : flipped) c ^= 1;
    ASSERT_TRUE(single.setKey(flipped.data(), 8));
    single.encryptBlock(pt.data(), b);
    EXPECT_EQ(hex(a, 8), hex(b, 8));
    EXPECT_FALSE(single.setKey(k1.data(), 7));
}

}  // namespace
