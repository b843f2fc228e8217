// Differential tests of Twofish (every key size), Blowfish (8- to 56-byte keys)
// and RC2 (any effective key bits) against libnettle, called from Python
// through ctypes, on random keys and blocks.
#include <gtest/gtest.h>

#include <cstdlib>

#include "cipher/BlowfishEngine.h"
#include "cipher/ClsCrypt2.h"
#include "cipher/TwofishKey.h"
#include "cipher/VelbrinRc2.h"
#include "tests/cipher/CipherTestUtil.h"
#include "tests/support/Oracle.h"

using namespace ciphertest;
using testsupport::randomBytes;

namespace {

// Reads lines "cipher keyhex blockhex [ekb]" and prints nettle's ECB encryption
// of the block; "none" when the library is missing.
const char *kScript = R"PY(
import sys, ctypes, ctypes.util
name = ctypes.util.find_library('nettle')
if not name:
    print('none'); sys.exit(0)
n = ctypes.CDLL(name)
ctx = ctypes.create_string_buffer(8192)
for line in sys.stdin:
    f = line.split()
    k = bytes.fromhex(f[1]); p = bytes.fromhex(f[2]); o = ctypes.create_string_buffer(len(p))
    if f[0] == 'tf':
        n.nettle_twofish_set_key(ctx, len(k), k); n.nettle_twofish_encrypt(ctx, len(p), o, p)
    elif f[0] == 'bf':
        n.nettle_blowfish_set_key(ctx, len(k), k); n.nettle_blowfish_encrypt(ctx, len(p), o, p)
    else:
        n.nettle_arctwo_set_key_ekb(ctx, len(k), k, int(f[3])); n.nettle_arctwo_encrypt(ctx, len(p), o, p)
    print(o.raw.hex())
)PY";

}  // namespace

// Every round appends three lines to the script's input and the matching three to ours, in the
// order Twofish, Blowfish, RC2. A single Python process then answers the whole batch, so the two
// texts can only agree if both are extended in step.
TEST(NettleDiff, TwofishBlowfishAndRc2Blocks) {
    if (!testsupport::haveProgram("python3")) GTEST_SKIP() << "python3 not installed";
    const int rounds = std::getenv("VELBRIN_SANITIZED") ? 20 : 60;
    std::string input, ours;
    for (int i = 0; i < rounds; ++i) {
        // r[0] sets the Blowfish key length, r[1] the RC2 key length, and r[2] and r[3] together
        // the effective bits.
        const auto r = randomBytes(2000 + i, 4);
        // Twofish: 16, 24 or 32 key bytes, four blocks.
        {
            const size_t keyLen = 16 + 8 * (i % 3);
            const auto key = randomBytes(2100 + i, keyLen);
            const auto plain = randomBytes(2200 + i, 64);
            TwofishKey k;
            k.init(key.data(), key.size(), static_cast<int>(keyLen * 8));
            std::vector<uint8_t> out(64);
            // All four blocks go in one call and must come out unchained, as nettle encrypts them
            // block by block.
            k.encryptBlocks(1, nullptr, plain.data(), plain.size(), out.data());
            input += "tf " + hex(key) + " " + hex(plain) + "\n";
            ours += hex(out) + "\n";
        }
        // Blowfish: 8 to 56 key bytes.
        {
            // The remainder is 0 to 48: r[0] = 200 gives 200 % 49 = 4, so a 12-byte key.
            const size_t keyLen = 8 + r[0] % 49;
            const auto key = randomBytes(2300 + i, keyLen);
            const auto plain = randomBytes(2400 + i, 32);
            BlowfishEngine e(false);
            e.schedule(key.data(), key.size(), key.size());
            std::vector<uint8_t> out(32);
            e.ecbEncrypt(plain.data(), plain.size(), out.data());
            input += "bf " + hex(key) + " " + hex(plain) + "\n";
            ours += hex(out) + "\n";
        }
        // RC2: 1 to 128 key bytes, 1 to 1024 effective bits.
        {
            const size_t keyLen = 1 + r[1] % 128;
            // Two bytes form a number whose remainder is 0 to 1023: r[2] = 4 and r[3] = 0 give
            // 1024 % 1024 = 0, so 1 bit. The value does not depend on the key length, so short
            // keys can meet large bit counts and the reverse.
            const uint32_t ekb = 1 + ((uint32_t(r[2]) << 8 | r[3]) % 1024);
            const auto key = randomBytes(2500 + i, keyLen);
            const auto plain = randomBytes(2600 + i, 24);
            VelbrinRc2 rc2;
            DataBuffer k;
            fill(k, key);
            rc2.setKey(k, static_cast<uint32_t>(keyLen), ekb);
            std::vector<uint8_t> out(24);
            for (size_t b = 0; b < 24; b += 8) rc2.encryptBlock(plain.data() + b, out.data() + b);
            // Only the RC2 line has a fourth field; the script takes any tag other than tf and bf
            // for RC2.
            input += "rc2 " + hex(key) + " " + hex(plain) + " " + std::to_string(ekb) + "\n";
            ours += hex(out) + "\n";
        }
    }
    auto r = testsupport::runPython(kScript, testsupport::toBytes(input));
    ASSERT_EQ(r.exitCode, 0);
    const std::string theirs = testsupport::toString(r.out);
    // Without the library the script prints none and exits with 0, so the exit code check above
    // still passes and the missing library leads to a skip, not a failure.
    if (theirs == "none\n") GTEST_SKIP() << "libnettle not installed";
    EXPECT_EQ(theirs, ours);
}

// Twofish CBC through the crypt object against nettle's blocks chained by hand.
TEST(NettleDiff, TwofishCbcThroughTheCryptObject) {
    if (!testsupport::haveProgram("python3")) GTEST_SKIP() << "python3 not installed";
    const auto key = randomBytes(2700, 32);
    const auto iv = randomBytes(2701, 16);
    const auto plain = randomBytes(2702, 100);
    ClsCrypt2 c;
    c.put_CryptAlgorithm("twofish");
    c.put_KeyLength(256);
    DataBuffer k, v, in, out;
    fill(k, key);
    fill(v, iv);
    fill(in, plain);
    c.SetSecretKey(k);
    c.SetIV(v);
    RecordingLog log;
    // Neither the mode nor the padding scheme was set, so this test pins the defaults to CBC with
    // PKCS#7.
    ASSERT_TRUE(c.encryptBytes(in, out, log, false)) << log.errors;
    // PKCS#7 padding to 112 bytes, then CBC over nettle's block function.
    std::vector<uint8_t> padded = plain;
    // 100 = 6 * 16 + 4, so the last block is 12 bytes short, and PKCS#7 fills it with 12 bytes of
    // value 12.
    padded.insert(padded.end(), 12, 12);
    // nettle_twofish_encrypt does no chaining, so the script XORs each block with the ciphertext
    // before it, starting with the IV. It reads o.raw because .value would end at the first zero
    // byte.
    const std::string script = std::string(R"PY(
import sys, ctypes, ctypes.util
name = ctypes.util.find_library('nettle')
if not name:
    print('none'); sys.exit(0)
n = ctypes.CDLL(name)
ctx = ctypes.create_string_buffer(8192)
k, iv, p = [bytes.fromhex(x) for x in sys.stdin.read().split()]
n.nettle_twofish_set_key(ctx, len(k), k)
chain = iv; out = b''
for i in range(0, len(p), 16):
    x = bytes(a ^ b for a, b in zip(p[i:i+16], chain)); o = ctypes.create_string_buffer(16)
    n.nettle_twofish_encrypt(ctx, 16, o, x); chain = o.raw; out += chain
print(out.hex())
)PY");
    auto r =
        testsupport::runPython(script, testsupport::toBytes(hex(key) + " " + hex(iv) + " " + hex(padded)));
    ASSERT_EQ(r.exitCode, 0);
    const std::string theirs = testsupport::toString(r.out);
    if (theirs == "none\n") GTEST_SKIP() << "libnettle not installed";
    EXPECT_EQ(theirs, hex(out) + "\n");
}
