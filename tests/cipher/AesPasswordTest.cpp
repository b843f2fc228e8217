// Password-keyed AES: the password key, the stored-secret form and its text form,
// and the XML object's AesCrypt, checked against Python's MD5 and OpenSSL.
#include <gtest/gtest.h>

#include "cipher/AesCrypt.h"
#include "cipher/AesPassword.h"
#include "core/StringBuffer.h"
#include "tests/cipher/CipherTestUtil.h"
#include "tests/support/Oracle.h"

using namespace ciphertest;

namespace {

// The digest comes back as 32 lowercase hex digits, 16 bytes, which is also the form the openssl
// command takes for an AES-128 key after -K.
std::string md5Hex(const std::string &s) {
    auto r = testsupport::runPython(
        "import sys,hashlib; sys.stdout.write(hashlib.md5(sys.stdin.buffer.read()).hexdigest())",
        testsupport::toBytes(s));
    return testsupport::toString(r.out);
}

// The 32-byte key is two digests end to end: for "abc", MD5 of "abc" and then MD5 of its base64
// text "YWJj".
TEST(AesPassword, KeyIsMd5OfPasswordAndOfItsBase64) {
    const struct {
        const char *password;
        const char *base64;
    } cases[] = {{"abc", "YWJj"}, {"", ""}, {"secret password", "c2LitvL8XIQxg4O0u1Sz"}};
    for (auto c : cases) {
        DataBuffer key;
        aesKeyFromPassword(c.password, key);
        ASSERT_EQ(key.getSize(), 32u);
        EXPECT_EQ(hex(key), md5Hex(c.password) + md5Hex(c.base64)) << c.password;
        DataBuffer pw, key2;
        // strlen leaves out the terminating NUL, so both entry points hash the same bytes and have
        // to agree.
        pw.append(c.password, static_cast<uint32_t>(std::strlen(c.password)));
        aesKeyFromPasswordBytes(pw, key2);
        EXPECT_EQ(hex(key2), hex(key));
    }
    // The empty password: MD5 of nothing, twice.
    DataBuffer key;
    // A null pointer counts as the empty password. Base64 of nothing is again nothing, so both
    // halves are the same digest.
    aesKeyFromPassword(nullptr, key);
    EXPECT_EQ(hex(key), "d41d8cd98f00b204e9800998ecf8427ed41d8cd98f00b204e9800998ecf8427e");
}

TEST(AesPassword, StoredFormSizesRoundTripAndOpensslReadsIt) {
    const uint32_t sizes[] = {0, 1, 5, 15, 16, 17, 31, 32, 100};
    const char *pw = "Tr0ub4dor&3";
    // The 128-bit stored form uses just the MD5 of the password, the first half of the 32-byte
    // key.
    const std::string key = md5Hex(pw);
    for (uint32_t n : sizes) {
        SCOPED_TRACE(n);
        auto secret = testsupport::randomBytes(n + 50, n);
        DataBuffer enc, dec;
        ASSERT_TRUE(aesPasswordEncrypt(128, pw, secret.data(), n, enc));
        // Two paddings are applied, each adding 1 to 16 bytes. 5 bytes grow to 16 and then 32; 16
        // bytes grow to 32 and then 48. An empty secret gives empty output, with no padding block.
        EXPECT_EQ(enc.getSize(), n ? 16 * (n / 16 + 2) : 0u);
        RecordingLog log;
        ASSERT_TRUE(aesPasswordDecrypt(128, pw, enc.getData(), enc.getSize(), dec, log));
        EXPECT_EQ(bytes(dec), secret);
        // An empty secret has no ciphertext for OpenSSL to read.
        if (!n) continue;
        // OpenSSL removes the outer padding; the inner one is left to remove.
        auto r = testsupport::runOracle(
            "openssl enc -d -aes-128-cbc -K " + key + " -iv 00000000000000000000000000000000", bytes(enc));
        ASSERT_EQ(r.exitCode, 0);
        ASSERT_EQ(r.out.size() % 16, 0u);
        // back() below needs at least one byte.
        ASSERT_FALSE(r.out.empty());
        // The last byte is the inner padding length: for a 5-byte secret 16 bytes are left, the
        // last is 11, and 16 - 11 = 5.
        r.out.resize(r.out.size() - r.out.back());
        EXPECT_EQ(r.out, secret);
    }
}

TEST(AesPassword, RefusalsAndWrongPassword) {
    const uint8_t data[5] = {1, 2, 3, 4, 5};
    DataBuffer out;
    EXPECT_FALSE(aesPasswordEncrypt(128, "", data, 5, out));
    EXPECT_FALSE(aesPasswordEncrypt(128, nullptr, data, 5, out));
    EXPECT_FALSE(aesPasswordEncrypt(128, "pw", nullptr, 5, out));
    ASSERT_TRUE(aesPasswordEncrypt(128, "right", data, 5, out));
    int failures = 0;
    for (int i = 0; i < 20; ++i) {
        std::string wrong = "wrong" + std::to_string(i);
        DataBuffer dec;
        RecordingLog log;
        if (!aesPasswordDecrypt(128, wrong.c_str(), out.getData(), out.getSize(), dec, log)) ++failures;
    }
    // A wrong key leaves noise that passes for valid padding about once in 256 tries, so one
    // accidental success in 20 is tolerated.
    EXPECT_GE(failures, 19);
    // A truncated ciphertext is refused as well.
    DataBuffer dec;
    RecordingLog log;
    // 5 bytes encrypt to 32, so 16 is still a whole block: the refusal cannot come from a length
    // that is no multiple of 16.
    EXPECT_FALSE(aesPasswordDecrypt(128, "right", out.getData(), 16, dec, log));
}

TEST(AesPassword, Base64TextForm) {
    RecordingLog log;
    StringBuffer text;
    // Empty text is a success and stays empty.
    EXPECT_TRUE(aesPasswordEncryptToBase64("pw", text, log));
    EXPECT_EQ(text.getSize(), 0u);
    text.append("six by");
    ASSERT_TRUE(aesPasswordEncryptToBase64("pw", text, log));
    // 6 bytes encrypt to 32. Base64 turns these into 11 groups of 4 characters, and the last group
    // holds 2 bytes, hence exactly one '='.
    EXPECT_EQ(text.getSize(), 44u);
    EXPECT_EQ(text.getString()[43], '=');
    EXPECT_NE(text.getString()[42], '=');
    ASSERT_TRUE(aesPasswordDecryptFromBase64("pw", text, log));
    EXPECT_STREQ(text.getString(), "six by");
    // Trailing NUL bytes of the secret do not come back.
    const uint8_t withNul[] = {'a', 'b', 0, 0};
    DataBuffer enc;
    ASSERT_TRUE(aesPasswordEncrypt(128, "pw", withNul, 4, enc));
    StringBuffer b64;
    enc.encodeDb("base64", b64);
    ASSERT_TRUE(aesPasswordDecryptFromBase64("pw", b64, log));
    EXPECT_EQ(b64.getSize(), 2u);
    EXPECT_STREQ(b64.getString(), "ab");
    // A failed encryption leaves no plaintext behind.
    StringBuffer secret;
    secret.append("do not keep");
    // The buffer is both input and output, so a caller who needs the text after a failure must
    // keep a copy.
    EXPECT_FALSE(aesPasswordEncryptToBase64("", secret, log));
    EXPECT_EQ(secret.getSize(), 0u);
}

TEST(AesCrypt, Aes128CbcUnderMd5OfPassword) {
    AesCrypt a;
    a.setPassword("xml secret");
    const auto plain = testsupport::randomBytes(77, 16);
    DataBuffer in, enc, dec;
    fill(in, plain);
    ASSERT_TRUE(a.encrypt(in, enc));
    // One padding here, unlike the stored form: 16 bytes gain one full block, and OpenSSL's output
    // needs no further trimming.
    EXPECT_EQ(enc.getSize(), 32u);
    EXPECT_EQ(bytes(in), plain);
    auto r = testsupport::runOracle(
        "openssl enc -d -aes-128-cbc -K " + md5Hex("xml secret") + " -iv 00000000000000000000000000000000",
        bytes(enc));
    ASSERT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, plain);
    ASSERT_TRUE(a.decrypt(enc, dec));
    EXPECT_EQ(bytes(dec), plain);
    // Empty input: the output stays as it was.
    DataBuffer empty, keep;
    fillHex(keep, "abcd");
    EXPECT_TRUE(a.encrypt(empty, keep));
    EXPECT_EQ(hex(keep), "abcd");
}

TEST(AesCrypt, EmptyPasswordRefusesToEncrypt) {
    AesCrypt a;
    DataBuffer in, out;
    fillHex(in, "0102030405");
    fillHex(out, "77");
    // No password set, an empty one and a null one are all refused, and the marker byte shows that
    // the output is not touched.
    EXPECT_FALSE(a.encrypt(in, out));
    EXPECT_EQ(hex(out), "77");
    a.setPassword("");
    EXPECT_FALSE(a.encrypt(in, out));
    a.setPassword(nullptr);
    EXPECT_FALSE(a.encrypt(in, out));
    // Decryption with a bad padding is reported and leaves the output alone.
    AesCrypt b;
    b.setPassword("p");
    DataBuffer enc, dec;
    ASSERT_TRUE(b.encrypt(in, enc));
    AesCrypt c;
    c.setPassword("q");
    int failures = 0;
    for (int i = 0; i < 10; ++i) {
        std::string pw = "q" + std::to_string(i);
        c.setPassword(pw.c_str());
        // Set the marker again on each pass, since a decryption that happens to succeed may
        // replace it.
        fillHex(dec, "55");
        if (!c.decrypt(enc, dec)) {
            ++failures;
            EXPECT_EQ(hex(dec), "55");
        }
    }
    // As above, one chance hit on valid padding is allowed.
    EXPECT_GE(failures, 9);
}

}  // namespace
