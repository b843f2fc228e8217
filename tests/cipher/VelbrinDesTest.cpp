// The DES object: variant by key bits, the refusal of short keys, whole-buffer
// lengths and chaining, and the plain single-block use of the NTLM login.
#include <gtest/gtest.h>

#include <memory>

#include "cipher/DesEngine.h"
#include "cipher/VelbrinDes.h"
#include "tests/cipher/CipherTestUtil.h"
#include "tests/support/Oracle.h"

using namespace ciphertest;

namespace {

const char *kKey24 = "0123456789abcdef23456789abcdef01456789abcdef0123";

TEST(VelbrinDes, KeyBitsChooseTheVariant) {
    const struct {
        int bits;
        int variant;
    } cases[] = {{-1, 56},   {0, 56},    {40, 56},   {56, 56},   {64, 56},   {111, 56},
                 {112, 112}, {128, 112}, {167, 112}, {168, 168}, {192, 168}, {256, 168}};
    DataBuffer key;
    fillHex(key, kKey24);
    for (auto c : cases) {
        VelbrinDes des;
        RecordingLog log;
        EXPECT_TRUE(des.setKey(key, c.bits, log)) << c.bits;
        EXPECT_EQ(des.getKeyBits(), c.variant) << c.bits;
    }
    // The two-key variant is three-key with K3 = K1.
    DataBuffer k2, k3, in;
    fillHex(k2, "0123456789abcdef23456789abcdef01");
    fillHex(k3, "0123456789abcdef23456789abcdef010123456789abcdef");
    fillHex(in, "4e6f772069732074");
    VelbrinDes a, b;
    RecordingLog log;
    a.setKey(k2, 128, log);
    b.setKey(k3, 192, log);
    std::unique_ptr<DataBuffer> ra(a.encryptAll(in, log)), rb(b.encryptAll(in, log));
    ASSERT_TRUE(ra && rb);
    EXPECT_EQ(hex(*ra), hex(*rb));
}

// A key shorter than its variant needs is refused (it is not filled with zero
// bytes); the caller's key keeps its length.
TEST(VelbrinDes, ShortKeyIsRefused) {
    DataBuffer key, in;
    fillHex(key, "0123456789abcdef23456789abcdef01");
    fillHex(in, "0011223344556677");
    VelbrinDes des;
    RecordingLog log;
    EXPECT_FALSE(des.setKey(key, 168, log));
    EXPECT_TRUE(log.hasError("The DES key is shorter than the key length."));
    EXPECT_EQ(key.getSize(), 16u);
    EXPECT_EQ(des.encryptAll(in, log), nullptr);
    EXPECT_TRUE(log.hasError("No usable DES key has been set."));
}

TEST(VelbrinDes, WholeBufferLengthsAndChaining) {
    DataBuffer key, iv, eight;
    fillHex(key, "133457799bbcdff1");
    fillHex(iv, "1122334455667788");
    fillHex(eight, "0123456789abcdef");
    RecordingLog log;
    {
        // Scheme 0 on 8 bytes: a whole block of 08s follows.
        VelbrinDes des;
        des.setKey(key, 64, log);
        des.setCipherMode(1);
        des.setPaddingScheme(0);
        std::unique_ptr<DataBuffer> out(des.encryptAll(eight, log));
        ASSERT_TRUE(out);
        ASSERT_EQ(out->getSize(), 16u);
        EXPECT_EQ(hex(*out).substr(0, 16), "85e813540f0ab405");
        DesEngine raw;
        raw.setKey(key.getData(), 8);
        uint8_t pad[8], enc[8];
        std::memset(pad, 8, 8);
        raw.encryptBlock(pad, enc);
        EXPECT_EQ(hex(*out).substr(16), hex(enc, 8));
        std::unique_ptr<DataBuffer> back(des.decryptAll(*out, log));
        ASSERT_TRUE(back);
        EXPECT_EQ(hex(*back), "0123456789abcdef");
        EXPECT_EQ(hex(eight), "0123456789abcdef");
    }
    for (uint32_t mode : {0u, 1u, 2u}) {
        // CBC and CFB continue the chain from call to call; ECB repeats itself.
        VelbrinDes des;
        des.setKey(key, 64, log);
        des.setCipherMode(mode);
        des.setPaddingScheme(3);
        des.setIV(iv);
        std::unique_ptr<DataBuffer> a(des.encryptAll(eight, log)), b(des.encryptAll(eight, log));
        ASSERT_TRUE(a && b);
        EXPECT_EQ(hex(*a) == hex(*b), mode == 1) << mode;
    }
    {
        // 13 bytes: CBC decrypts 8 and ignores the rest; CFB zero-extends to 16.
        auto data = testsupport::randomBytes(9, 13);
        DataBuffer in;
        fill(in, data);
        for (uint32_t mode : {0u, 2u}) {
            VelbrinDes des;
            des.setKey(key, 64, log);
            des.setCipherMode(mode);
            des.setPaddingScheme(3);
            des.setIV(iv);
            std::unique_ptr<DataBuffer> out(des.decryptAll(in, log));
            ASSERT_TRUE(out);
            EXPECT_EQ(out->getSize(), mode == 0 ? 8u : 16u);
            EXPECT_EQ(bytes(in), data);
        }
    }
    {
        // A short IV leaves the IV alone; clearIV zeroes it.
        VelbrinDes des;
        DataBuffer shortIv;
        fillHex(shortIv, "aabbcc");
        des.setIV(iv);
        des.setIV(shortIv);
        EXPECT_EQ(hex(des.getIV(), 8), "1122334455667788");
        des.clearIV();
        EXPECT_EQ(hex(des.getIV(), 8), "0000000000000000");
    }
}

TEST(VelbrinDes, BadPaddingIsAFailure) {
    DataBuffer key, block;
    fillHex(key, "133457799bbcdff1");
    fillHex(block, "4142434445460203");
    VelbrinDes des;
    RecordingLog log;
    des.setKey(key, 56, log);
    des.setCipherMode(1);
    des.setPaddingScheme(3);
    std::unique_ptr<DataBuffer> enc(des.encryptAll(block, log));
    ASSERT_TRUE(enc);
    des.setPaddingScheme(0);
    EXPECT_EQ(des.decryptAll(*enc, log), nullptr);
    std::unique_ptr<DataBuffer> raw;
    des.setPaddingScheme(3);
    raw.reset(des.decryptAll(*enc, log));
    ASSERT_TRUE(raw);
    EXPECT_EQ(hex(*raw), "4142434445460203");
}

TEST(VelbrinDes, EmptyInputsGiveEmptyBuffers) {
    DataBuffer key, empty, chain;
    fillHex(key, kKey24);
    VelbrinDes des;
    RecordingLog log;
    des.setKey(key, 192, log);
    des.setCipherMode(0);
    uint8_t dchain[8] = {};
    std::unique_ptr<DataBuffer> r[] = {
        std::unique_ptr<DataBuffer>(des.encryptAll(empty, log)),
        std::unique_ptr<DataBuffer>(des.decryptAll(empty, log)),
        std::unique_ptr<DataBuffer>(des.encryptFirstChunk(empty, chain, log)),
        std::unique_ptr<DataBuffer>(des.encryptLastChunk(empty, chain, log)),
        std::unique_ptr<DataBuffer>(des.decryptFirstChunk(empty, dchain, log)),
        std::unique_ptr<DataBuffer>(des.decryptLastChunk(empty, dchain, log)),
    };
    for (auto &x : r) {
        ASSERT_TRUE(x);
        EXPECT_EQ(x->getSize(), 0u);
    }
}

// The NTLM computation: a fresh object, CBC from the zero IV, zero padding,
// 56 key bits and one block amount to one plain DES block encryption.
TEST(VelbrinDes, NtlmSingleBlockUse) {
    for (int i = 0; i < 8; ++i) {
        auto k = testsupport::randomBytes(40 + i, 8);
        auto p = testsupport::randomBytes(80 + i, 8);
        DataBuffer key, in;
        fill(key, k);
        fill(in, p);
        VelbrinDes des;
        RecordingLog log;
        ASSERT_TRUE(des.setKey(key, 56, log));
        des.setCipherMode(0);
        des.setPaddingScheme(3);
        std::unique_ptr<DataBuffer> out(des.encryptAll(in, log));
        ASSERT_TRUE(out);
        DesEngine raw;
        raw.setKey(k.data(), 8);
        uint8_t e[8];
        raw.encryptBlock(p.data(), e);
        EXPECT_EQ(hex(*out), hex(e, 8));
    }
}

}  // namespace
