// Master secret, key block and Finished data checked against an independent
// implementation in Python (hmac/hashlib): the TLS 1.0 PRF of RFC 2246 and the
// SSL 3.0 constructions.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "runtime/LogNull.h"
#include "tests/support/Oracle.h"
#include "tests/tls/TlsTestUtil.h"
#include "tls/TlsFinished.h"
#include "tls/TlsRawRecord.h"
#include "tls/TlsSecurityParams.h"

using namespace testsupport;

namespace {

// The script takes the minor version in argv[1] and the handshake messages on stdin, and prints
// eight hex lines: master secret, key block, client and server Finished data, then four bare PRF
// outputs. Its randoms and pre-master secret are fixed patterns that have to equal what
// tlstest::prepare sets, or the comparisons fail. prf splits the secret into halves that share the
// middle byte when the length is odd: 47 bytes give half = 24, so bytes 0-23 and 23-46. ssl3
// prefixes its blocks with 'A', 'BB', 'CCC' and so on, 16 bytes a block, so 3 blocks make the
// 48-byte master secret and 16 make 256 bytes of key block.
const char *kPython = R"PY(
import hashlib, hmac, sys
def p_hash(h, secret, seed, n):
    out = b''; a = seed
    while len(out) < n:
        a = hmac.new(secret, a, h).digest()
        out += hmac.new(secret, a + seed, h).digest()
    return out[:n]
def prf(secret, label, seed, n):
    half = (len(secret) + 1) // 2
    s1, s2 = secret[:half], secret[len(secret) - half:]
    a = p_hash(hashlib.md5, s1, label + seed, n)
    b = p_hash(hashlib.sha1, s2, label + seed, n)
    return bytes(x ^ y for x, y in zip(a, b))
def ssl3(secret, r1, r2, blocks):
    out = b''
    for i in range(blocks):
        pre = bytes([65 + i]) * (i + 1)
        out += hashlib.md5(secret + hashlib.sha1(pre + secret + r1 + r2).digest()).digest()
    return out
def pat(start, n): return bytes((start + i * 7) & 255 for i in range(n))
minor = int(sys.argv[1])
cr, sr, pms = pat(1, 32), pat(100, 32), bytearray(pat(200, 48))
pms[0] = 3; pms[1] = minor; pms = bytes(pms)
msgs = sys.stdin.buffer.read()
if minor:
    ms = prf(pms, b'master secret', cr + sr, 48)
    kb = prf(ms, b'key expansion', sr + cr, 256)
    hs = hashlib.md5(msgs).digest() + hashlib.sha1(msgs).digest()
    fc = prf(ms, b'client finished', hs, 12)
    fs = prf(ms, b'server finished', hs, 12)
else:
    ms = ssl3(pms, cr, sr, 3)
    kb = ssl3(ms, sr, cr, 16)
    def fin(sender):
        m = hashlib.md5(ms + b'\x5c' * 48 + hashlib.md5(msgs + sender + ms + b'\x36' * 48).digest()).digest()
        s = hashlib.sha1(ms + b'\x5c' * 40 + hashlib.sha1(msgs + sender + ms + b'\x36' * 40).digest()).digest()
        return m + s
    fc, fs = fin(b'CLNT'), fin(b'SRVR')
for x in (ms, kb, fc, fs): print(x.hex())
# PRF over odd secret lengths and short outputs.
for n, outLen in ((47, 48), (1, 12), (0, 20), (48, 100)):
    print(prf(pat(9, n), b'test label', pat(50, 13), outLen).hex())
)PY";

// A line counts only once its '\n' is seen, so text after the last newline is dropped. Python's
// print ends each value with one, which gives exactly eight entries and no empty ninth.
std::vector<std::string> lines(const Bytes &out) {
    std::vector<std::string> v;
    std::string s(out.begin(), out.end()), cur;
    for (char c : s) {
        if (c == '\n') {
            v.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    return v;
}

std::string hexOf(const DataBuffer &b) {
    return toHex(b.getData(), b.getSize());
}

// One suite with the sizes its key block is cut by. minor 0 selects the SSL 3.0 constructions and
// 1 the TLS 1.0 PRF; ivBytes is also the expected block size, 0 for a suite without an IV.
struct KeyCase {
    uint32_t minor;
    uint8_t suite;
    uint32_t macBytes, keyBytes, ivBytes;
};

class TlsKeys : public ::testing::TestWithParam<KeyCase> {};

TEST_P(TlsKeys, MatchIndependentDerivation) {
    if (!haveProgram("python3")) GTEST_SKIP() << "python3 missing";
    const KeyCase c = GetParam();
    // The same bytes reach the script on stdin and updateHandshakeHashes below, so both sides hash
    // one transcript.
    const Bytes msgs = randomBytes(77, 700);
    // runPython passes no arguments; the script is given the version in argv.
    std::string script =
        std::string("import sys\nsys.argv = ['x', '") + std::to_string(c.minor) + "']\n" + kPython;
    OracleResult r = runPython(script, msgs);
    ASSERT_EQ(r.exitCode, 0);
    std::vector<std::string> want = lines(r.out);
    // Four handshake values and four PRF outputs; the indexes into want below rely on this count
    // and order.
    ASSERT_EQ(want.size(), 8u);

    LogNull log;
    TlsProtocol e;
    tlstest::prepare(e, c.minor, c.suite);
    ASSERT_TRUE(e.computeMasterSecret(log));
    // Deriving the master secret must also empty the pre-master secret.
    EXPECT_EQ(e.preMasterSecret.getSize(), 0u);
    EXPECT_EQ(hexOf(e.masterSecret), want[0]);

    ASSERT_TRUE(e.derive_keys(log));
    const std::string kb = want[1];
    // Offsets and lengths are in bytes, two hex digits each. The block holds client MAC secret,
    // server MAC secret, client key, server key, client IV, server IV. For suite 0x35 (20, 32, 16)
    // the MAC secrets start at 0 and 20, the keys at 40 and 72, the IVs at 104 and 120. The tested
    // side is the client, so its write parameters take the client parts.
    auto slice = [&](uint32_t off, uint32_t n) { return kb.substr(off * 2, n * 2); };
    EXPECT_EQ(hexOf(e.pendingWriteParams->macSecret), slice(0, c.macBytes));
    EXPECT_EQ(hexOf(e.pendingReadParams->macSecret), slice(c.macBytes, c.macBytes));
    DataBuffer iv;
    if (c.ivBytes) {
        ASSERT_TRUE(e.pendingWriteParams->crypt.getIV(iv));
        EXPECT_EQ(toHex(iv.getData(), c.ivBytes), slice(2 * c.macBytes + 2 * c.keyBytes, c.ivBytes));
        // Emptied so that the client's IV cannot be what the second comparison reads.
        iv.clear();
        ASSERT_TRUE(e.pendingReadParams->crypt.getIV(iv));
        EXPECT_EQ(toHex(iv.getData(), c.ivBytes),
                  slice(2 * c.macBytes + 2 * c.keyBytes + c.ivBytes, c.ivBytes));
    }
    EXPECT_EQ(e.pendingWriteParams->blockSize, c.ivBytes);
    EXPECT_EQ(e.pendingWriteParams->cipherActive, 1);

    e.updateHandshakeHashes(msgs.data(), (uint32_t)msgs.size());
    // Room for the longer SSL 3.0 form, an MD5 digest and a SHA-1 digest (16 + 20 bytes); TLS 1.0
    // fills only 12.
    uint8_t vd[36];
    uint32_t n = 0;
    ASSERT_TRUE(e.computeFinishedVerifyData(true, log, vd, n));
    EXPECT_EQ(n, c.minor ? 12u : 36u);
    EXPECT_EQ(toHex(vd, n), want[2]);
    ASSERT_TRUE(e.computeFinishedVerifyData(false, log, vd, n));
    EXPECT_EQ(toHex(vd, n), want[3]);
    // The running hashes go on unchanged: computing again gives the same data.
    ASSERT_TRUE(e.buildFinished(log));
    EXPECT_EQ(toHex(e.clientFinished->verifyData, e.clientFinished->verifyDataLen), want[2]);

    // The PRF on its own: odd and empty secrets, outputs cut inside a block.
    const int lens[4][2] = {{47, 48}, {1, 12}, {0, 20}, {48, 100}};
    for (int i = 0; i < 4; ++i) {
        std::vector<uint8_t> secret = tlstest::pattern(9, lens[i][0]), seed = tlstest::pattern(50, 13);
        std::vector<uint8_t> out(lens[i][1]);
        ASSERT_TRUE(TlsProtocol::tls1Prf(secret.data(), (uint32_t)secret.size(), "test label", seed.data(),
                                         13, out.data(), (uint32_t)out.size()));
        EXPECT_EQ(toHex(out.data(), out.size()), want[4 + i]) << "secret " << lens[i][0];
    }
}

// Both versions run with a suite that has an IV and one that has none. A row needs 2 * (macBytes +
// keyBytes + ivBytes) bytes of key block, 136 for the largest here, and the script supplies 256.
INSTANTIATE_TEST_SUITE_P(Suites, TlsKeys,
                         ::testing::Values(KeyCase{1, 0x35, 20, 32, 16}, KeyCase{1, 0x2F, 20, 16, 16},
                                           KeyCase{1, 0x0A, 20, 24, 8}, KeyCase{1, 0x04, 16, 16, 0},
                                           KeyCase{0, 0x05, 20, 16, 0}, KeyCase{0, 0x0A, 20, 24, 8}));

TEST(TlsKeysErrors, RefusedInputs) {
    LogNull log;
    TlsProtocol e;
    EXPECT_FALSE(e.computeMasterSecret(log));  // no ServerHello
    // The master secret does not depend on the suite, so it is still derived; the refusal comes
    // from derive_keys, which must leave both pending directions without an active cipher.
    tlstest::prepare(e, 1, 0x09);
    ASSERT_TRUE(e.computeMasterSecret(log));
    EXPECT_FALSE(e.derive_keys(log));  // suite not supported
    EXPECT_EQ(e.pendingReadParams->cipherActive, 0);
    EXPECT_EQ(e.pendingWriteParams->cipherActive, 0);

    TlsProtocol f;
    uint8_t vd[36];
    uint32_t n = 7;
    EXPECT_FALSE(f.computeFinishedVerifyData(true, log, vd, n));  // no master secret
    EXPECT_FALSE(f.computeFinishedVerifyData(true, log, nullptr, n));
    tlstest::prepare(f, 1, 0x2F);
    // A server random that has lost its full length must stop the derivation.
    f.serverHello->random.shorten(1);
    EXPECT_FALSE(f.computeMasterSecret(log));

    // Label and seed beyond the PRF's bound are refused, output zeroed.
    uint8_t seed[100] = {0}, out[8];
    // The non-zero fill makes the zeros checked below proof that the refusing call wrote them.
    // Label and seed come to 12 + 100 = 112 bytes here.
    memset(out, 0xAA, sizeof(out));
    EXPECT_FALSE(TlsProtocol::tls1Prf(seed, 10, "twelve chars", seed, 100, out, 8));
    for (uint8_t b : out) EXPECT_EQ(b, 0);
}

}  // namespace

namespace {

TEST(TlsSessionState, VersionCodesAndReset) {
    TlsProtocol e;
    EXPECT_EQ(e.majorVersion, 3u);
    EXPECT_EQ(e.minorVersion, 1u);
    // Only code 30 selects minor version 0; the others, unknown ones included, give 1. One object
    // takes them in turn, so 31 after 30 also shows that the minor version is set back.
    const uint32_t codes[][2] = {{30, 0}, {31, 1}, {32, 1}, {33, 1}, {20, 1}, {0, 1}};
    for (const auto &c : codes) {
        e.setProtocolVersion(c[0]);
        EXPECT_EQ(e.minorVersion, c[1]) << c[0];
        EXPECT_EQ(e.majorVersion, 3u);
    }
    LogNull log;
    EXPECT_EQ(e.getClientRandom(), nullptr);
    EXPECT_EQ(e.getServerRandom(log), nullptr);
    // Fills the state first, so that the checks after the reset see it cleared and not merely
    // never set.
    tlstest::prepare(e, 1, 0x2F);
    ASSERT_TRUE(e.computeMasterSecret(log));
    e.partialHandshake.append("\x0b\x00", 2);
    e.closeNotifyReceived = 1;
    e.resetTlsState(true);
    EXPECT_EQ(e.masterSecret.getSize(), 0u);
    EXPECT_EQ(e.partialHandshake.getSize(), 0u);
    EXPECT_EQ(e.serverHello, nullptr);
    EXPECT_EQ(e.closeNotifyReceived, 0);
    // Resetting with true leaves new read parameters with no active cipher. This has to be an
    // ASSERT because the next line dereferences the pointer.
    ASSERT_NE(e.readParams, nullptr);
    EXPECT_EQ(e.readParams->cipherActive, 0);
    // Dropped without new parameters: records are refused, not crashed on.
    e.resetTlsState(false);
    DataBuffer rec;
    EXPECT_FALSE(e.sealRecord((const uint8_t *)"x", 1, 23, 3, 1, rec, log));
    TlsRawRecord raw;
    uint32_t used = 0;
    // A complete record: type 23, version 3.1, length 1 and one byte of body. The refusal
    // therefore cannot be put down to input that is too short.
    const uint8_t plain[6] = {23, 3, 1, 0, 1, 'x'};
    EXPECT_FALSE(e.takeRecordFromBytes(plain, 6, used, raw, log));
}

}  // namespace
