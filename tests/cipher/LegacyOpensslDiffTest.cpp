// Differential tests of ARC4, RC2 and Blowfish against `openssl enc` (legacy
// provider): random keys, IVs and lengths through the crypt object, both ways.
#include <gtest/gtest.h>

#include <cstdlib>

#include "cipher/ClsCrypt2.h"
#include "tests/cipher/CipherTestUtil.h"
#include "tests/support/Oracle.h"

using namespace ciphertest;
using testsupport::randomBytes;

namespace {

// Each table row pairs an OpenSSL cipher name with settings for the crypt object, and the main
// test runs it for several rounds of seeded keys, IVs and texts. Ciphertexts are compared byte for
// byte, then each side decrypts the other's output. A probe skips both tests where the legacy
// provider does not work. The second test borrows one row to check the older Blowfish byte order.
struct DiffCase {
    const char *opensslName;
    const char *alg;
    uint32_t keyBytes;
    uint32_t rc2Bits;  // RC2 effective key bits
    uint32_t mode;
    uint32_t ivBytes;  // 0: no IV
    bool stream;       // no padding on OpenSSL's side
};

// Rows are also addressed by position: the second test uses index 6, bf-ecb, so inserting a row
// before it changes what that test compares.
const DiffCase kCases[] = {
    {"rc4", "arc4", 16, 0, 0, 0, true},          {"rc4-40", "rc4", 5, 0, 0, 0, true},
    {"rc2-ecb", "rc2", 16, 128, 1, 0, false},    {"rc2-cbc", "rc2", 16, 128, 0, 8, false},
    {"rc2-40-cbc", "rc2", 5, 40, 0, 8, false},   {"rc2-64-cbc", "rc2", 8, 64, 0, 8, false},
    {"bf-ecb", "blowfish2", 16, 0, 1, 0, false}, {"bf-cbc", "blowfish2", 16, 0, 0, 8, false},
    {"bf-cfb", "blowfish2", 16, 0, 2, 8, true},
};

// The raw key and IV go in through -K and -iv, so OpenSSL derives nothing from a password and
// writes no salt header. Naming a provider turns off the automatic loading of the default one,
// hence both are listed.
std::string command(const DiffCase &c, const std::vector<uint8_t> &key, const std::vector<uint8_t> &iv,
                    bool decrypt, bool nopad) {
    std::string cmd = std::string("openssl enc -") + c.opensslName + (decrypt ? " -d" : "") +
                      (nopad ? " -nopad" : "") + " -K " + hex(key);
    if (c.ivBytes) cmd += " -iv " + hex(iv);
    return cmd + " -provider legacy -provider default 2>/dev/null";
}

bool legacyAvailable() {
    auto r = testsupport::runOracle(
        "openssl enc -rc4 -K 00112233445566778899aabbccddeeff -provider legacy "
        "-provider default 2>/dev/null",
        testsupport::toBytes("x"));
    return r.exitCode == 0 && r.out.size() == 1;
}

}  // namespace

TEST(LegacyOpensslDiff, EncryptAndDecryptBothWays) {
    if (!testsupport::haveProgram("openssl")) GTEST_SKIP() << "openssl not installed";
    if (!legacyAvailable()) GTEST_SKIP() << "OpenSSL's legacy provider is not available";
    const int rounds = std::getenv("VELBRIN_SANITIZED") ? 4 : 9;
    // Spaced seeds keep key, IV, length and text apart: seed 7001 uses 35005 to 35008, and the
    // next round starts at 35010.
    uint64_t seed = 7000;
    for (const DiffCase &c : kCases) {
        for (int round = 0; round < rounds; ++round) {
            ++seed;
            const auto key = randomBytes(seed * 5, c.keyBytes);
            const auto iv = randomBytes(seed * 5 + 1, c.ivBytes);
            const size_t fixed[] = {1, 7, 8, 9, 24};
            // A sanitized run has 4 rounds and stops at length 9; a full run adds 24 and four
            // lengths of 4 * byte + round, at most 4 * 255 + 8 = 1028.
            size_t len = round < 5 ? fixed[round] : randomBytes(seed * 5 + 2, 2)[0] * 4 + round;
            auto plain = randomBytes(seed * 5 + 3, len);
            // CFB is compared over whole blocks, zero-padded by scheme 3 on our side.
            const bool blockStream = c.stream && c.mode == 2;
            if (blockStream) plain.resize((len + 7) / 8 * 8, 0);
            SCOPED_TRACE(testing::Message() << c.opensslName << " len " << plain.size());

            ClsCrypt2 crypt;
            crypt.put_CryptAlgorithm(c.alg);
            DataBuffer k, v, in, ours, back, t;
            fill(k, key);
            crypt.SetSecretKey(k);
            crypt.put_KeyLength(c.keyBytes * 8);
            if (c.rc2Bits) crypt.put_Rc2EffectiveKeyLength(c.rc2Bits);
            crypt.put_CipherMode(c.mode);
            crypt.put_PaddingScheme(blockStream ? 3 : 0);
            if (c.ivBytes) {
                fill(v, iv);
                crypt.SetIV(v);
            }
            fill(in, plain);
            RecordingLog log;
            ASSERT_TRUE(crypt.encryptBytes(in, ours, log, false)) << log.errors;
            auto theirs = testsupport::runOracle(command(c, key, iv, false, c.stream), plain);
            ASSERT_EQ(theirs.exitCode, 0);
            ASSERT_EQ(hex(ours), hex(theirs.out));
            fill(t, theirs.out);
            ASSERT_TRUE(crypt.decryptBytes(t, back, log)) << log.errors;
            ASSERT_EQ(hex(back), hex(plain));
            auto again = testsupport::runOracle(command(c, key, iv, true, c.stream), bytes(ours));
            ASSERT_EQ(again.exitCode, 0);
            ASSERT_EQ(hex(again.out), hex(plain));
        }
    }
}

// The old Blowfish variant against OpenSSL's Blowfish on blocks whose 4-byte
// halves are byte-reversed on the way in and out.
TEST(LegacyOpensslDiff, OldBlowfishIsSwappedHalves) {
    if (!testsupport::haveProgram("openssl")) GTEST_SKIP() << "openssl not installed";
    if (!legacyAvailable()) GTEST_SKIP() << "OpenSSL's legacy provider is not available";
    auto swap = [](std::vector<uint8_t> v) {
        // Bytes 0 1 2 3 become 3 2 1 0 in each full group of four.
        for (size_t i = 0; i + 4 <= v.size(); i += 4) {
            std::swap(v[i], v[i + 3]);
            std::swap(v[i + 1], v[i + 2]);
        }
        return v;
    };
    for (uint64_t seed = 1; seed <= 4; ++seed) {
        const auto key = randomBytes(900 + seed, 16);
        // Sizes run from 16 to 64 bytes, at least two 8-byte blocks. No cipher mode is set, yet
        // the result is held against ECB, so chaining between blocks would show as a mismatch.
        const auto plain = randomBytes(910 + seed, 16 * seed);
        ClsCrypt2 crypt;
        crypt.put_CryptAlgorithm("blowfish");
        DataBuffer k, in, ours;
        fill(k, key);
        crypt.SetSecretKey(k);
        crypt.put_PaddingScheme(3);
        fill(in, plain);
        RecordingLog log;
        ASSERT_TRUE(crypt.encryptBytes(in, ours, log, false)) << log.errors;
        DiffCase ecb = kCases[6];
        // The input is whole blocks, so -nopad keeps OpenSSL from adding a padding block that
        // scheme 3 does not add. The empty IV is not read because the row's ivBytes is 0.
        auto theirs = testsupport::runOracle(command(ecb, key, {}, false, true), swap(plain));
        ASSERT_EQ(theirs.exitCode, 0);
        EXPECT_EQ(hex(ours), hex(swap(theirs.out)));
    }
}
