// Differential tests against `openssl enc`: random keys, IVs and lengths through
// the crypt object, compared with OpenSSL's output, and OpenSSL's ciphertext
// decrypted by the crypt object.
#include <gtest/gtest.h>

#include <cstdlib>

#include "cipher/ClsCrypt2.h"
#include "tests/cipher/CipherTestUtil.h"
#include "tests/support/Oracle.h"

using namespace ciphertest;
using testsupport::randomBytes;

namespace {

struct DiffCase {
    const char *opensslName;
    const char *alg;
    uint32_t keyBytes;
    uint32_t mode;
    uint32_t ivBytes;  // 0: no IV
    bool legacy;       // single DES needs OpenSSL's legacy provider
    bool padded;       // OpenSSL pads (PKCS#7) in this mode
};

const DiffCase kCases[] = {
    {"aes-128-ecb", "aes", 16, 1, 0, false, true},    {"aes-192-ecb", "aes", 24, 1, 0, false, true},
    {"aes-256-ecb", "aes", 32, 1, 0, false, true},    {"aes-128-cbc", "aes", 16, 0, 16, false, true},
    {"aes-192-cbc", "aes", 24, 0, 16, false, true},   {"aes-256-cbc", "aes", 32, 0, 16, false, true},
    {"aes-128-cfb1", "aes", 16, 2, 16, false, false}, {"aes-192-cfb1", "aes", 24, 2, 16, false, false},
    {"aes-256-cfb1", "aes", 32, 2, 16, false, false}, {"aes-128-ctr", "aes", 16, 3, 16, false, false},
    {"aes-192-ctr", "aes", 24, 3, 16, false, false},  {"aes-256-ctr", "aes", 32, 4, 16, false, false},
    {"des-ecb", "des", 8, 1, 0, true, true},          {"des-cbc", "des", 8, 0, 8, true, true},
    {"des-cfb", "des", 8, 2, 8, true, false},         {"des-ede-ecb", "3des", 16, 1, 0, false, true},
    {"des-ede-cbc", "3des", 16, 0, 8, false, true},   {"des-ede-cfb", "3des", 16, 2, 8, false, false},
    {"des-ede3-ecb", "3des", 24, 1, 0, false, true},  {"des-ede3-cbc", "3des", 24, 0, 8, false, true},
    {"des-ede3-cfb", "3des", 24, 2, 8, false, false},
};

std::string opensslCommand(const DiffCase &c, const std::vector<uint8_t> &key, const std::vector<uint8_t> &iv,
                           bool decrypt, bool nopad) {
    std::string cmd = "openssl enc -";
    cmd += c.opensslName;
    if (decrypt) cmd += " -d";
    if (nopad) cmd += " -nopad";
    cmd += " -K " + hex(key);
    if (c.ivBytes) cmd += " -iv " + hex(iv);
    if (c.legacy) cmd += " -provider legacy -provider default";
    return cmd + " 2>/dev/null";
}

bool legacyAvailable() {
    auto r = testsupport::runOracle(
        "openssl enc -des-ecb -K 0123456789abcdef -provider legacy -provider default 2>/dev/null",
        testsupport::toBytes("x"));
    return r.exitCode == 0;
}

TEST(OpensslDiff, EncryptAndDecryptBothWays) {
    if (!testsupport::haveProgram("openssl")) GTEST_SKIP() << "openssl not installed";
    const bool legacy = legacyAvailable();
    const int rounds = std::getenv("VELBRIN_SANITIZED") ? 3 : 8;
    uint64_t seed = 1000;
    for (const DiffCase &c : kCases) {
        if (c.legacy && !legacy) continue;
        for (int round = 0; round < rounds; ++round) {
            ++seed;
            const auto key = randomBytes(seed * 3, c.keyBytes);
            const auto iv = randomBytes(seed * 3 + 1, c.ivBytes);
            // Lengths around the block boundaries, then random ones up to 1000.
            const size_t block = c.ivBytes ? c.ivBytes : (std::string(c.alg) == "aes" ? 16 : 8);
            const size_t fixed[] = {0, 1, block - 1, block, block + 1, 3 * block};
            size_t len = round < 6 ? fixed[round] : randomBytes(seed * 3 + 2, 2)[0] * 4 + round;
            // One-bit CFB is slow at 128 block encryptions per block.
            if (c.mode == 2 && std::string(c.alg) == "aes") len %= 200;
            // Streams (CFB, CTR) are compared over whole blocks padded with zeros
            // by scheme 3, so both sides see the same plaintext.
            const bool stream = !c.padded;
            auto plain = randomBytes(seed * 3 + 3, len);
            if (stream && c.mode != 3 && c.mode != 4) plain.resize((len + block - 1) / block * block, 0);
            SCOPED_TRACE(testing::Message() << c.opensslName << " len " << plain.size());

            ClsCrypt2 crypt;
            crypt.put_CryptAlgorithm(c.alg);
            DataBuffer k, v, in, ours, back;
            fill(k, key);
            crypt.SetSecretKey(k);
            crypt.put_KeyLength(c.keyBytes * 8);
            crypt.put_CipherMode(c.mode);
            crypt.put_PaddingScheme(stream ? 3 : 0);
            if (c.ivBytes) {
                fill(v, iv);
                crypt.SetIV(v);
            }
            fill(in, plain);
            RecordingLog log;
            ASSERT_TRUE(crypt.encryptBytes(in, ours, log, false)) << log.errors;
            if (plain.empty()) {
                // No lone padding block for an empty input (OpenSSL writes one).
                EXPECT_EQ(ours.getSize(), 0u);
                continue;
            }
            auto theirs = testsupport::runOracle(opensslCommand(c, key, iv, false, stream), plain);
            ASSERT_EQ(theirs.exitCode, 0);
            ASSERT_EQ(hex(ours), hex(theirs.out));

            // OpenSSL's ciphertext decrypts with ours, and ours with OpenSSL.
            DataBuffer t;
            fill(t, theirs.out);
            ASSERT_TRUE(crypt.decryptBytes(t, back, log)) << log.errors;
            ASSERT_EQ(hex(back), hex(plain));
            auto again = testsupport::runOracle(opensslCommand(c, key, iv, true, stream), bytes(ours));
            ASSERT_EQ(again.exitCode, 0);
            ASSERT_EQ(hex(again.out), hex(plain));
        }
    }
}

}  // namespace
