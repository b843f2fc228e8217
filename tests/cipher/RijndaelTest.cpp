// The AES cipher object: key-length rule, whole-buffer sizes per padding scheme,
// refusals that must be failures (short key, unchecked padding, modes a loop does
// not run), chunks, counter mode.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "cipher/AesEngine.h"
#include "cipher/Rijndael.h"
#include "tests/cipher/CipherTestUtil.h"
#include "tests/support/Oracle.h"

using namespace ciphertest;

namespace {

const char *kKey128 = "2b7e151628aed2a6abf7158809cf4f3c";
const char *kIv = "000102030405060708090a0b0c0d0e0f";

void setUp(Rijndael &aes, const char *keyHex, int bits, uint32_t mode, uint32_t scheme) {
    DataBuffer key, iv;
    fillHex(key, keyHex);
    fillHex(iv, kIv);
    aes.setKeyLength(bits);
    aes.setKey(key);
    aes.setIV(iv);
    aes.m_mode = mode;
    aes.m_paddingScheme = scheme;
}

TEST(Rijndael, KeyLengthRounding) {
    const struct {
        int in, out;
    } cases[] = {{-5, 128},  {0, 128},   {100, 128}, {128, 128}, {129, 192},
                 {160, 192}, {192, 192}, {193, 256}, {256, 256}, {300, 256}};
    Rijndael aes;
    EXPECT_EQ(aes.getKeyLength(), 256);
    for (auto c : cases) EXPECT_EQ(aes.setKeyLength(c.in), c.out) << c.in;
}

// Sizes of whole-buffer results by scheme and input length; the input buffer is
// unchanged afterwards and decryption gives it back.
TEST(Rijndael, WholeBufferSizesBySchemeAndRoundTrip) {
    const struct {
        uint32_t scheme;
        uint32_t len;
        uint32_t outLen;
    } cases[] = {{0, 1, 16},  {0, 15, 16}, {0, 16, 32}, {0, 17, 32}, {1, 16, 32}, {1, 5, 16},
                 {2, 16, 16}, {2, 17, 32}, {3, 16, 16}, {3, 17, 32}, {4, 31, 32}, {4, 32, 32}};
    for (uint32_t mode : {0u, 1u, 2u}) {
        for (auto c : cases) {
            SCOPED_TRACE(testing::Message() << "mode " << mode << " scheme " << c.scheme << " len " << c.len);
            Rijndael aes;
            setUp(aes, kKey128, 128, mode, c.scheme);
            auto plain = testsupport::randomBytes(c.len * 7 + mode, c.len);
            DataBuffer in;
            fill(in, plain);
            RecordingLog log;
            std::unique_ptr<DataBuffer> enc(aes.encryptAll(in, log));
            ASSERT_TRUE(enc);
            EXPECT_EQ(enc->getSize(), c.outLen);
            EXPECT_EQ(bytes(in), plain);
            std::unique_ptr<DataBuffer> dec(aes.decryptAll(*enc, log));
            ASSERT_TRUE(dec);
            std::vector<uint8_t> back = bytes(*dec);
            // Schemes 2 to 4 leave their padding in place.
            ASSERT_GE(back.size(), plain.size());
            back.resize(c.scheme <= 1 ? back.size() : plain.size());
            EXPECT_EQ(back, plain);
            if (c.scheme == 3) {
                for (size_t i = c.len; i < dec->getSize(); ++i) EXPECT_EQ(dec->getData()[i], 0);
            }
        }
    }
}

TEST(Rijndael, EmptyInputsGiveEmptyResults) {
    Rijndael aes;
    setUp(aes, kKey128, 128, 0, 0);
    DataBuffer empty;
    RecordingLog log;
    std::unique_ptr<DataBuffer> e(aes.encryptAll(empty, log));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->getSize(), 0u);
    std::unique_ptr<DataBuffer> d(aes.decryptAll(empty, log));
    ASSERT_TRUE(d);
    EXPECT_EQ(d->getSize(), 0u);
    EXPECT_TRUE(log.has("I:Input data size is 0."));
    DataBuffer out;
    fillHex(out, "aabb");
    EXPECT_TRUE(aes.encryptInto(empty, out, log));
    EXPECT_EQ(hex(out), "aabb");
}

// A key shorter than the key length is refused, not filled with zeros; a longer
// key uses its leading bytes.
TEST(Rijndael, ShortKeyFailsLongKeyIsCut) {
    DataBuffer in;
    fillHex(in, "00112233445566778899aabbccddeeff");
    {
        Rijndael aes;
        DataBuffer key;
        fillHex(key, "0102030405");
        aes.setKeyLength(128);
        aes.setKey(key);
        RecordingLog log;
        EXPECT_EQ(aes.encryptAll(in, log), nullptr);
        EXPECT_TRUE(log.hasError("shorter than the key length"));
        EXPECT_EQ(aes.decryptAll(in, log), nullptr);
    }
    {
        // FIPS-197 C.3 key followed by 8 more bytes, as AES-256 in ECB.
        Rijndael aes;
        DataBuffer key;
        fillHex(key, "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1fdeadbeefdeadbeef");
        aes.setKeyLength(256);
        aes.setKey(key);
        aes.m_mode = 1;
        aes.m_paddingScheme = 3;
        RecordingLog log;
        std::unique_ptr<DataBuffer> out(aes.encryptAll(in, log));
        ASSERT_TRUE(out);
        EXPECT_EQ(hex(*out), "8ea2b7ca516745bfeafc49904b496089");
    }
}

TEST(Rijndael, IvIsZeroPaddedOrCut) {
    Rijndael a, b;
    DataBuffer iv5, iv16, iv20;
    fillHex(iv5, "0102030405");
    fillHex(iv16, "01020304050000000000000000000000");
    fillHex(iv20, "0102030405000000000000000000000099999999");
    a.setIV(iv5);
    b.setIV(iv20);
    EXPECT_EQ(hex(a.getIV(), 16), hex(iv16.getData(), 16));
    EXPECT_EQ(hex(b.getIV(), 16), hex(iv16.getData(), 16));
}

// Decryption: a trailing partial block is ignored; padding that does not check
// is a failure (never a silently shortened result).
TEST(Rijndael, DecryptionChecksPadding) {
    Rijndael aes;
    setUp(aes, kKey128, 128, 0, 0);
    RecordingLog log;
    DataBuffer plain;
    fill(plain, testsupport::randomBytes(1, 20));
    std::unique_ptr<DataBuffer> enc(aes.encryptAll(plain, log));
    ASSERT_TRUE(enc && enc->getSize() == 32);
    enc->appendChar(0x77);
    std::unique_ptr<DataBuffer> dec(aes.decryptAll(*enc, log));
    ASSERT_TRUE(dec);
    EXPECT_EQ(bytes(*dec), bytes(plain));

    // A block of sixteen 16s is all padding: an empty result, with the sizes logged.
    Rijndael ecb;
    setUp(ecb, kKey128, 128, 1, 3);
    DataBuffer sixteen;
    sixteen.appendCharN(16, 16);
    std::unique_ptr<DataBuffer> block(ecb.encryptAll(sixteen, log));
    ASSERT_TRUE(block);
    ecb.m_paddingScheme = 0;
    log.reset();
    std::unique_ptr<DataBuffer> none(ecb.decryptAll(*block, log));
    ASSERT_TRUE(none);
    EXPECT_EQ(none->getSize(), 0u);
    EXPECT_TRUE(log.has("outSizeBeforeUnpadding=16"));
    EXPECT_TRUE(log.has("outSizeAfterUnpadding=0"));

    // Bad pad bytes: a wrong last byte (0, 17) and a run that does not match.
    const char *badTails[] = {"00", "11", "0203"};
    for (const char *tail : badTails) {
        SCOPED_TRACE(tail);
        DataBuffer p;
        p.appendCharN(0x41, 16 - static_cast<uint32_t>(std::strlen(tail)) / 2);
        DataBuffer t;
        fillHex(t, tail);
        p.appendDb(t);
        ecb.m_paddingScheme = 3;
        std::unique_ptr<DataBuffer> c(ecb.encryptAll(p, log));
        ASSERT_TRUE(c);
        ecb.m_paddingScheme = 0;
        log.reset();
        EXPECT_EQ(ecb.decryptAll(*c, log), nullptr);
        EXPECT_TRUE(log.hasError("AES decryption failed"));
        DataBuffer out;
        fillHex(out, "cafe");
        EXPECT_FALSE(ecb.decryptInto(*c, out, log));
        EXPECT_EQ(hex(out), "cafe");
    }
}

TEST(Rijndael, CounterModesAndUnknownModesFailWholeBuffers) {
    DataBuffer in;
    fill(in, testsupport::randomBytes(2, 40));
    for (uint32_t mode : {3u, 4u, 7u}) {
        Rijndael aes;
        setUp(aes, kKey128, 128, mode, 0);
        RecordingLog log;
        EXPECT_EQ(aes.encryptAll(in, log), nullptr) << mode;
        EXPECT_TRUE(log.hasError("AES encryption failed"));
        log.reset();
        EXPECT_EQ(aes.decryptAll(in, log), nullptr);
        EXPECT_TRUE(log.hasError("AES decryption failed"));
        if (mode != 7) {
            EXPECT_TRUE(log.hasError("AES invalid mode"));
        }
    }
}

// A scheme that pads nothing cannot encrypt a partial block: failing is the only
// result that neither drops nor leaks the tail.
TEST(Rijndael, UnknownSchemeNeedsWholeBlocks) {
    Rijndael aes;
    setUp(aes, kKey128, 128, 0, 9);
    RecordingLog log;
    DataBuffer in;
    fill(in, testsupport::randomBytes(3, 20));
    EXPECT_EQ(aes.encryptAll(in, log), nullptr);
    in.shorten(4);
    std::unique_ptr<DataBuffer> ok(aes.encryptAll(in, log));
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->getSize(), 16u);
}

// 48 bytes as chunks of 32 and 16 give whole-buffer encryption; decryption in
// chunks of 16, 16 and 32 gives them back. CFB refuses chunks.
TEST(Rijndael, ChunksMatchWholeBuffer) {
    DataBuffer plain;
    fill(plain, testsupport::randomBytes(4, 48));
    RecordingLog log;
    Rijndael whole;
    setUp(whole, kKey128, 128, 0, 0);
    std::unique_ptr<DataBuffer> expect(whole.encryptAll(plain, log));
    ASSERT_TRUE(expect && expect->getSize() == 64);

    Rijndael aes;
    setUp(aes, kKey128, 128, 0, 0);
    DataBuffer first, second, chain;
    first.append(plain.getData(), 32);
    second.append(plain.getData() + 32, 16);
    std::unique_ptr<DataBuffer> c1(aes.encryptFirstChunk(first, log));
    ASSERT_TRUE(c1);
    chain.append(c1->getData() + 16, 16);
    std::unique_ptr<DataBuffer> c2(aes.encryptLastChunk(second, chain, log));
    ASSERT_TRUE(c2);
    DataBuffer joined;
    joined.appendDb(*c1);
    joined.appendDb(*c2);
    EXPECT_EQ(hex(joined), hex(*expect));

    // Encryption chunks load the chain into the IV field; set it again.
    setUp(aes, kKey128, 128, 0, 0);
    uint8_t dchain[16];
    DataBuffer p1, p2, p3;
    p1.append(expect->getData(), 16);
    p2.append(expect->getData() + 16, 16);
    p3.append(expect->getData() + 32, 32);
    std::unique_ptr<DataBuffer> d1(aes.decryptFirstChunk(p1, dchain, log));
    std::unique_ptr<DataBuffer> d2(aes.decryptNextChunk(p2, dchain, log));
    std::unique_ptr<DataBuffer> d3(aes.decryptLastChunk(p3, dchain, log));
    ASSERT_TRUE(d1 && d2 && d3);
    DataBuffer back;
    back.appendDb(*d1);
    back.appendDb(*d2);
    back.appendDb(*d3);
    EXPECT_EQ(hex(back), hex(plain));

    Rijndael cfb;
    setUp(cfb, kKey128, 128, 2, 0);
    log.reset();
    EXPECT_EQ(cfb.encryptFirstChunk(first, log), nullptr);
    EXPECT_EQ(cfb.decryptFirstChunk(first, dchain, log), nullptr);
    EXPECT_TRUE(log.hasError("Invalid AES mode"));
}

TEST(Rijndael, CounterModeSplitsAndZeroCount) {
    Rijndael aes;
    setUp(aes, kKey128, 128, 3, 0);
    RecordingLog log;
    ASSERT_TRUE(aes.prepareCounterMode(3, log));
    auto data = testsupport::randomBytes(5, 16);
    auto a = data, b = data;
    uint8_t ca[16], cb[16], ka[16] = {}, kb[16] = {};
    std::memset(ca, 0xff, 16);
    std::memset(cb, 0xff, 16);
    uint32_t pa = 0, pb = 0;
    EXPECT_TRUE(aes.counterModeCrypt(a.data(), 16, ca, 16, ka, &pa));
    EXPECT_TRUE(aes.counterModeCrypt(b.data(), 10, cb, 16, kb, &pb));
    EXPECT_TRUE(aes.counterModeCrypt(b.data() + 10, 6, cb, 16, kb, &pb));
    EXPECT_EQ(a, b);
    EXPECT_EQ(hex(ca, 16), hex(cb, 16));
    EXPECT_EQ(hex(ca, 16), "00000000000000000000000000000000");
    EXPECT_EQ(pa, 0u);
    uint32_t p = 7;
    EXPECT_TRUE(aes.counterModeCrypt(b.data(), 0, cb, 16, kb, &p));
    EXPECT_EQ(p, 7u);
    Rijndael cold;
    EXPECT_FALSE(cold.counterModeCrypt(b.data(), 4, cb, 16, kb, &p));
}

}  // namespace

namespace {

// Inputs of 2^28 bytes and more (beyond a 32-bit count of bits) encrypt like
// any other: lengths are byte counts in 64 bits.
TEST(Rijndael, InputsBeyondTwoTo28Bytes) {
    const uint32_t n = std::getenv("VELBRIN_SANITIZED") ? (1u << 20) + 16 : (1u << 28) + 16;
    DataBuffer in;
    ASSERT_TRUE(in.ensureBuffer(n));
    for (uint32_t i = 0; i < n; i += 4096)
        in.appendCharN(static_cast<uint8_t>(i >> 12), n - i < 4096 ? n - i : 4096);
    ASSERT_EQ(in.getSize(), n);
    Rijndael aes;
    DataBuffer key;
    fillHex(key, "2b7e151628aed2a6abf7158809cf4f3c");
    aes.setKeyLength(128);
    aes.setKey(key);
    aes.m_mode = 1;
    aes.m_paddingScheme = 3;
    RecordingLog log;
    std::unique_ptr<DataBuffer> out(aes.encryptAll(in, log));
    ASSERT_TRUE(out) << log.errors;
    ASSERT_EQ(out->getSize(), n);
    // Spot-check blocks at the start, in the middle and at the very end.
    AesEngine raw;
    raw.setKey(key.getData(), 16, true);
    for (uint64_t off : {uint64_t(0), uint64_t(n / 2) & ~uint64_t(15), uint64_t(n) - 32, uint64_t(n) - 16}) {
        uint8_t e[16];
        raw.encryptBlock(in.getData() + off, e);
        ASSERT_EQ(hex(e, 16), hex(out->getData() + off, 16)) << off;
    }
}

}  // namespace
