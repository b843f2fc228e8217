// The crypt object over whole buffers: algorithm names, the published AES, DES
// and triple-DES vectors through its settings, and the failures that must be
// failures (no key, short key, unknown id).
#include <gtest/gtest.h>

#include <memory>

#include "cipher/ClsCrypt2.h"
#include "tests/cipher/CipherTestUtil.h"
#include "tests/support/Oracle.h"

using namespace ciphertest;

namespace {

// Checks the static name lookup first, then what one crypt object reports after its algorithm is
// switched several times.
TEST(CryptObject, AlgorithmNames) {
    // Matching ignores case, outer spaces and hyphens, and rc4 is found even inside a longer word
    // such as xxrc4yy. DES and triple DES share id 7, so the name does not separate them. Names
    // that are not recognized, such as serpent and des3, end up as id 2, the same as aes, and not
    // as an error.
    const struct {
        const char *name;
        uint32_t id;
    } cases[] = {{"aes", 2},       {"AES", 2},        {"aes-128", 2},    {"Rijndael", 2}, {"rjindael", 2},
                 {"3DES", 7},      {"TripleDES", 7},  {"Triple-DES", 7}, {"tdes", 7},     {" DES ", 7},
                 {"RC4", 9},       {"arcfour128", 9}, {"rc4-md5", 9},    {"xxrc4yy", 9},  {"Blowfish", 3},
                 {"Blowfish2", 6}, {"twofish", 4},    {"rc2", 8},        {"pbes1", 10},   {"PBES2", 11},
                 {"pki", 1},       {"NONE", 5},       {"serpent", 2},    {"", 2},         {"des3", 2}};
    for (auto c : cases) EXPECT_EQ(ClsCrypt2::cipherNameToId(c.name), c.id) << c.name;
    ClsCrypt2 crypt;
    crypt.put_CryptAlgorithm(" Triple-DES ");
    StringBuffer name;
    crypt.get_CryptAlgorithm(name);
    // The getter returns the normalized name, trimmed, in lower case and without the hyphen, and
    // not the text that was set.
    EXPECT_STREQ(name.getString(), "tripledes");
    EXPECT_EQ(crypt.getAlgorithmId(), 7u);
    EXPECT_EQ(crypt.getBlockSize(), 8u);
    EXPECT_TRUE(crypt.isBlockCipher());
    crypt.put_CryptAlgorithm("arcfour");
    // A stream cipher reports a block size of 1 and the "none" algorithm reports 0, so code that
    // divides by the block size has to deal with "none" first.
    EXPECT_EQ(crypt.getBlockSize(), 1u);
    EXPECT_FALSE(crypt.isBlockCipher());
    crypt.put_CryptAlgorithm("none");
    EXPECT_EQ(crypt.getBlockSize(), 0u);
    // Modes 3 and 9 read back as ecb just like mode 1, so the name alone does not tell these
    // numbers apart.
    const struct {
        uint32_t mode;
        const char *name;
    } modes[] = {{0, "cbc"}, {1, "ecb"}, {2, "cfb"}, {3, "ecb"}, {9, "ecb"}};
    for (auto m : modes) {
        crypt.put_CipherMode(m.mode);
        EXPECT_STREQ(crypt.get_CipherMode(), m.name);
    }
}

// Four AES blocks, 64 bytes, shared by the ECB, CBC and CTR rows. The CFB1 rows use only its first
// two bytes, 6bc1.
const char *kSpPlain =
    "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710";

// One published vector, with all byte values as lower-case hex because the results are compared as
// text from hex(). Counter-mode rows use mode 3 or mode 4, so both numbers are exercised.
struct ModeVector {
    const char *name;
    const char *key;
    uint32_t mode;  // crypt object cipher mode
    // Null for ECB rows, which makes configure leave the object's IV alone.
    const char *iv;
    const char *plain;
    const char *cipher;
};

// SP 800-38A appendix F: ECB (F.1), CBC (F.2), CFB1 (F.3.1, .3, .5: 16 bits) and
// CTR (F.5), for the three key sizes.
const ModeVector kSp80038a[] = {
    {"ECB-AES128", "2b7e151628aed2a6abf7158809cf4f3c", 1, nullptr, kSpPlain,
     "3ad77bb40d7a3660a89ecaf32466ef97f5d3d58503b9699de785895a96fdbaaf"
     "43b1cd7f598ece23881b00e3ed0306887b0c785e27e8ad3f8223207104725dd4"},
    {"ECB-AES192", "8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b", 1, nullptr, kSpPlain,
     "bd334f1d6e45f25ff712a214571fa5cc974104846d0ad3ad7734ecb3ecee4eef"
     "ef7afd2270e2e60adce0ba2face6444e9a4b41ba738d6c72fb16691603c18e0e"},
    {"ECB-AES256", "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4", 1, nullptr, kSpPlain,
     "f3eed1bdb5d2a03c064b5a7e3db181f8591ccb10d410ed26dc5ba74a31362870"
     "b6ed21b99ca6f4f9f153e7b1beafed1d23304b7a39f9f3ff067d8d8f9e24ecc7"},
    {"CBC-AES128", "2b7e151628aed2a6abf7158809cf4f3c", 0, "000102030405060708090a0b0c0d0e0f", kSpPlain,
     "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
     "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7"},
    {"CBC-AES192", "8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b", 0, "000102030405060708090a0b0c0d0e0f",
     kSpPlain,
     "4f021db243bc633d7178183a9fa071e8b4d9ada9ad7dedf4e5e738763f69145a"
     "571b242012fb7ae07fa9baac3df102e008b0e27988598881d920a9e64f5615cd"},
    {"CBC-AES256", "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4", 0,
     "000102030405060708090a0b0c0d0e0f", kSpPlain,
     "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
     "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b"},
    {"CFB1-AES128", "2b7e151628aed2a6abf7158809cf4f3c", 2, "000102030405060708090a0b0c0d0e0f", "6bc1",
     "68b3"},
    {"CFB1-AES192", "8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b", 2, "000102030405060708090a0b0c0d0e0f",
     "6bc1", "9359"},
    {"CFB1-AES256", "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4", 2,
     "000102030405060708090a0b0c0d0e0f", "6bc1", "9029"},
    {"CTR-AES128", "2b7e151628aed2a6abf7158809cf4f3c", 3, "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff", kSpPlain,
     "874d6191b620e3261bef6864990db6ce9806f66b7970fdff8617187bb9fffdff"
     "5ae4df3edbd5d35e5b4f09020db03eab1e031dda2fbe03d1792170a0f3009cee"},
    {"CTR-AES192", "8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b", 4, "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff",
     kSpPlain,
     "1abc932417521ca24f2b0459fe7e6e0b090339ec0aa6faefd5ccc2c6f4ce8e94"
     "1e36b26bd1ebc670d1bd1d665620abf74f78a7f6d29809585a97daec58c6b050"},
    {"CTR-AES256", "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4", 3,
     "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff", kSpPlain,
     "601ec313775789a5b7a7f504bbf3d228f443e3ca4d62b59aca84e990cacaf5c5"
     "2b0930daa23de94ce87017ba2d84988ddfc9c58db67aada613c2dd08457941a6"},
};

// Brings a crypt object to a known state for one case. The key length is derived from the key, so
// a caller that wants another length must call put_KeyLength after this function, or its value is
// overwritten.
void configure(ClsCrypt2 &c, const char *alg, const std::string &keyHex, uint32_t mode, const char *ivHex,
               uint32_t scheme) {
    c.put_CryptAlgorithm(alg);
    DataBuffer key;
    fillHex(key, keyHex);
    c.SetSecretKey(key);
    // One hex digit holds 4 bits: a key of 32 digits gives 128, one of 64 digits gives 256.
    c.put_KeyLength(static_cast<uint32_t>(keyHex.size() * 4));
    c.put_CipherMode(mode);
    c.put_PaddingScheme(scheme);
    if (ivHex) {
        DataBuffer iv;
        fillHex(iv, ivHex);
        c.SetIV(iv);
    }
}

// Decrypts the object's own output and not the vector's cipher text, since for CFB1 that output
// carries padding that the vector lacks.
TEST(CryptObject, Sp80038aVectorsBothDirections) {
    for (const ModeVector &v : kSp80038a) {
        SCOPED_TRACE(v.name);
        ClsCrypt2 c;
        // Scheme 3 adds nothing to whole blocks; CFB1 is a bit stream, so the
        // first two bytes of its padded output are those of the vector.
        configure(c, "aes", v.key, v.mode, v.iv, 3);
        DataBuffer in, out, back;
        fillHex(in, v.plain);
        RecordingLog log;
        ASSERT_TRUE(c.encryptBytes(in, out, log, false)) << log.errors;
        // The cut counts hex digits, not bytes: a CFB1 row compares four digits, the other rows
        // 128.
        std::string got = hex(out).substr(0, std::strlen(v.cipher));
        EXPECT_EQ(got, v.cipher);
        ASSERT_TRUE(c.decryptBytes(out, back, log)) << log.errors;
        // The decrypted text is cut to the vector's length as well, so fill bytes that may remain
        // after a CFB1 row do not count.
        EXPECT_EQ(hex(back).substr(0, std::strlen(v.plain)), v.plain);
    }
}

// Holds a key length apart from the key, because the same 8-byte DES key is tried with 64, 56 and
// 40 bits.
struct DesVector {
    const char *name;
    const char *alg;
    uint32_t keyBits;
    const char *key;
    const char *plain;
    const char *cipher;
};

// The classic DES example, NIST known answers, and the SP 800-67 TDEA example;
// the two-key row is three-key triple DES with K3 = K1, computed from the DES
// definition (E K1, D K2, E K1) by the raw engine test's degenerate case.
const DesVector kDesVectors[] = {
    {"classic", "des", 64, "133457799bbcdff1", "0123456789abcdef", "85e813540f0ab405"},
    {"varying text", "des", 56, "0101010101010101", "8000000000000000", "95f8a5e5dd31d900"},
    {"varying key", "des", 40, "8001010101010101", "0000000000000000", "95a8d72813daa94d"},
    {"tdea 3 keys", "3des", 192, "0123456789abcdef23456789abcdef01456789abcdef0123",
     "54686520717566636b2062726f776e20666f78206a756d70", "a826fd8ce53b855fcce21c8112256fe668d5c05dd9b6b900"},
    {"tdea K1=K2", "tdes", 128, "133457799bbcdff1133457799bbcdff1", "0123456789abcdef", "85e813540f0ab405"},
};

TEST(CryptObject, DesAndTripleDesKnownAnswers) {
    for (const DesVector &v : kDesVectors) {
        SCOPED_TRACE(v.name);
        ClsCrypt2 c;
        // Mode 1 is ECB, so no IV is needed. The plain texts are whole blocks of 8 bytes, to which
        // scheme 3 adds nothing.
        configure(c, v.alg, v.key, 1, nullptr, 3);
        // Replaces the length that configure took from the key. An 8-byte key gives 64 there, and
        // the "varying key" row then lowers it to 40.
        c.put_KeyLength(v.keyBits);
        DataBuffer in, out, back;
        fillHex(in, v.plain);
        RecordingLog log;
        ASSERT_TRUE(c.encryptBytes(in, out, log, false)) << log.errors;
        // The row with K1=K2 must give the same cipher text as the classic row, 85e813540f0ab405.
        // Decrypting with K2 undoes the encryption with K1, which leaves one DES encryption.
        EXPECT_EQ(hex(out), v.cipher);
        ASSERT_TRUE(c.decryptBytes(out, back, log));
        EXPECT_EQ(hex(back), v.plain);
    }
}

// After construction: AES-128, CBC, zero IV, PKCS#7, with the IV warning.
TEST(CryptObject, DefaultsEncryptAes128CbcZeroIv) {
    // Deliberately not passed to configure: the key is the only thing set, so all else comes from
    // the constructor.
    ClsCrypt2 c;
    DataBuffer key, in, out;
    fillHex(key, "000102030405060708090a0b0c0d0e0f");
    c.SetSecretKey(key);
    fillHex(in, "616263");
    RecordingLog log;
    ASSERT_TRUE(c.encryptBytes(in, out, log, false));
    // Three bytes of text and 13 bytes of padding make one block of 16.
    EXPECT_EQ(out.getSize(), 16u);
    // The warning arrives through logError although the call returns true, so text in the error
    // log does not by itself mean failure.
    EXPECT_TRUE(log.hasError("Warning: IV length is less than the algorithm's block size"));
    // The oracle gets the cipher, key and IV spelled out, so a changed default would show as a bad
    // exit code or a different text.
    auto r = testsupport::runOracle(
        "openssl enc -d -aes-128-cbc -K 000102030405060708090a0b0c0d0e0f -iv "
        "00000000000000000000000000000000",
        bytes(out));
    ASSERT_EQ(r.exitCode, 0);
    EXPECT_EQ(testsupport::toString(r.out), "abc");
}

TEST(CryptObject, EmptyInputAndMissingKey) {
    ClsCrypt2 c;
    DataBuffer empty, out, in;
    // A known byte in the output, so that "left alone" can be told from "cleared".
    fillHex(out, "01");
    RecordingLog log;
    // No key: a failure that leaves the output alone; "none" still copies.
    fillHex(in, "414243");
    EXPECT_FALSE(c.encryptBytes(in, out, log, false));
    EXPECT_TRUE(
        log.hasError("No secret key has been set.  Need a secret key for symmetric encryption algorithms"));
    EXPECT_TRUE(log.hasError("Failed to encrypt data"));
    EXPECT_EQ(hex(out), "01");
    EXPECT_FALSE(c.decryptBytes(in, out, log));
    EXPECT_EQ(hex(out), "01");
    // Still the same object without a key: changing the algorithm is enough, because "none" does
    // not ask for one.
    c.put_CryptAlgorithm("none");
    ASSERT_TRUE(c.encryptBytes(in, out, log, false));
    EXPECT_EQ(hex(out), "414243");
    // An empty input with a key: true and an empty output, no padding block.
    for (const char *alg : {"aes", "des"}) {
        ClsCrypt2 k;
        // The 16-byte key gives a length of 128 bits, which for "des" means two-key triple DES.
        configure(k, alg, "00112233445566778899aabbccddeeff", 0, nullptr, 0);
        fillHex(out, "01");
        // Ordinary PKCS#7 padding would turn an empty input into one full block of padding.
        // Callers here get nothing instead, and the old byte 01 must be gone.
        EXPECT_TRUE(k.encryptBytes(empty, out, log, false)) << alg;
        EXPECT_EQ(out.getSize(), 0u);
    }
}

TEST(CryptObject, IvSettersAndGetter) {
    ClsCrypt2 c;
    DataBuffer iv;
    EXPECT_TRUE(c.getIV(iv));
    // An IV that was never set reads as empty, not as sixteen zeros, and the getter still returns
    // true.
    EXPECT_EQ(iv.getSize(), 0u);
    const uint8_t eight[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    c.SetIVBytes(eight, 8);
    c.getIV(iv);
    // Once set, the IV reads back as 16 bytes whatever length went in: these 8 are followed by 8
    // zeros.
    EXPECT_EQ(hex(iv), "01020304050607080000000000000000");
    uint8_t twenty[20];
    // The bytes run from a0 to b3. Only a0 to af survive below; the last four are dropped.
    for (int i = 0; i < 20; ++i) twenty[i] = static_cast<uint8_t>(0xa0 + i);
    c.SetIVBytes(twenty, 20);
    c.getIV(iv);
    EXPECT_EQ(hex(iv), "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf");
}

// A key shorter than KeyLength is a failure, for AES and DES alike; a longer one
// is cut without a word.
TEST(CryptObject, ShortKeyIsRefusedLongKeyIsCut) {
    // The needed bytes are bits / 8. AES with 256 bits wants 32 and has 16, and 3des with 192
    // wants 24 and has 16, so both are refused. DES with 64 bits wants 8 and has 10, so the
    // trailing aabb is ignored.
    const struct {
        const char *alg;
        uint32_t bits;
        const char *key;
        bool ok;
    } cases[] = {{"aes", 256, "000102030405060708090a0b0c0d0e0f", false},
                 {"aes", 128, "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", true},
                 {"des", 128, "133457799bbcdff1", false},
                 {"3des", 192, "133457799bbcdff1133457799bbcdff1", false},
                 {"des", 64, "133457799bbcdff1aabb", true}};
    for (auto c : cases) {
        SCOPED_TRACE(testing::Message() << c.alg << " " << c.bits);
        ClsCrypt2 crypt;
        configure(crypt, c.alg, c.key, 1, nullptr, 0);
        // Has to follow configure, which sets a length that fits the key; without this line no row
        // would have a mismatch.
        crypt.put_KeyLength(c.bits);
        DataBuffer in, out;
        fillHex(in, "0011223344556677");
        RecordingLog log;
        EXPECT_EQ(crypt.encryptBytes(in, out, log, false), c.ok);
        // Ties the message to the outcome: it must appear in the refused rows and must be absent
        // when a long key is cut.
        EXPECT_EQ(log.hasError("Secret key size is less than the specified key length"), !c.ok);
    }
}

TEST(CryptObject, UnknownAlgorithmIdFails) {
    ClsCrypt2 c;
    // A usable key is set first, so the failure comes from the id and not from a missing key.
    configure(c, "aes", "000102030405060708090a0b0c0d0e0f", 0, nullptr, 0);
    // The names tested above reach up to id 11, so 12 belongs to none of them.
    c.setAlgorithmId(12);
    DataBuffer in, out;
    fillHex(in, "41");
    RecordingLog log;
    EXPECT_FALSE(c.encryptBytes(in, out, log, false));
    EXPECT_TRUE(log.hasError("Unrecognized encryption method"));
    // Decryption reports the same condition in different words, so the two directions need
    // separate checks.
    EXPECT_FALSE(c.decryptBytes(in, out, log));
    EXPECT_TRUE(log.hasError("Algorithm ID is unrecognized"));
}

// A wrong key shows as a failed decryption (the padding check), not as true
// with an empty or shortened output.
TEST(CryptObject, WrongKeyIsAFailure) {
    ClsCrypt2 a, b;
    configure(a, "aes", "000102030405060708090a0b0c0d0e0f", 0, "0f0e0d0c0b0a09080706050403020100", 0);
    // Differs from the first object only in the key's first byte, ff in place of 00; the IV is the
    // same.
    configure(b, "aes", "ff0102030405060708090a0b0c0d0e0f", 0, "0f0e0d0c0b0a09080706050403020100", 0);
    int failures = 0;
    for (int i = 0; i < 20; ++i) {
        DataBuffer in, enc, out;
        fill(in, testsupport::randomBytes(100 + i, 37));
        RecordingLog log;
        ASSERT_TRUE(a.encryptBytes(in, enc, log, false));
        // Reset in each round, because a round that happens to pass the check replaces the output.
        fillHex(out, "99");
        // A decryption that succeeds is not an error in itself, so rounds are counted and judged
        // together after the loop.
        if (!b.decryptBytes(enc, out, log)) {
            ++failures;
            EXPECT_EQ(hex(out), "99");
            EXPECT_TRUE(log.hasError("Failed to decrypt data"));
        }
    }
    // A random last block passes the check about once in 256 tries.
    EXPECT_GE(failures, 18);
}

// The last argument of encryptBytes turns the parameter log on. The settings must then be listed,
// but not the key, the IV or the plain text.
TEST(CryptObject, VerboseParameterLogKeepsSecretsOut) {
    ClsCrypt2 c;
    configure(c, "aes", "000102030405060708090a0b0c0d0e0f", 0, "a1a2a3a4a5a6a7a8a9aaabacadaeafb0", 0);
    DataBuffer in, out;
    fillHex(in, "c0c1c2c3");
    RecordingLog log;
    ASSERT_TRUE(c.encryptBytes(in, out, log, true));
    EXPECT_TRUE(log.has("algorithm=aes"));
    EXPECT_TRUE(log.has("keyLength=128"));
    EXPECT_TRUE(log.has("cipherMode=cbc"));
    EXPECT_TRUE(log.has("encodingMode=base64"));
    // The size logged is that of the input before padding: 4, not 16.
    EXPECT_TRUE(log.has("inDataNumBytes=4"));
    EXPECT_TRUE(log.has("encryptedData="));
    // Short prefixes are searched for, so a partial dump is caught too. The IV and the plain text
    // contain hex letters and are looked for in both cases; the key prefix is digits only.
    for (const char *secret : {"000102030405", "A1A2A3A4", "a1a2a3a4", "C0C1C2C3", "c0c1c2c3"})
        EXPECT_FALSE(log.has(secret)) << secret;
}

}  // namespace
