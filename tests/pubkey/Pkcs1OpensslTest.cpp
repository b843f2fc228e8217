// PKCS#1 blocks through raw RSA (our exptmod) against openssl pkeyutl with a key openssl made: our
// blocks are accepted by openssl, and openssl's blocks are accepted by our decoders.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/DataBuffer.h"
#include "digest/HashAlgorithm.h"
#include "pubkey/Pkcs1Padding.h"
#include "runtime/Logger.h"
#include "tests/pubkey/MpTestUtil.h"
#include "tests/support/Oracle.h"

using testsupport::Bytes;

namespace {

// One key serves the whole suite, as generating it is slow. The suite setup fills dir, key, n, e
// and d and sets ready last, so an early return leaves ready false and SetUp then skips each test.
class Pkcs1Openssl : public ::testing::Test {
protected:
    static std::string dir, key;
    static mp_int n, e, d;
    static bool ready;

    static void SetUpTestSuite() {
        ready = false;
        if (!testsupport::haveProgram("openssl") || !mptest::havePython()) return;
        dir = testsupport::makeTempDir("pkcs1-openssl");
        key = dir + "/k.pem";
        if (testsupport::runOracle("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out " +
                                   key + " 2>/dev/null")
                .exitCode != 0)
            return;
        // The traditional form is the PKCS#1 RSAPrivateKey sequence, whose integers come in a
        // fixed order: version, modulus, public exponent, private exponent, and then the primes.
        testsupport::OracleResult parsed =
            testsupport::runOracle("openssl pkey -in " + key + " -traditional | openssl asn1parse");
        // Index 0 is the version, so the values wanted are at 1, 2 and 3. If the parse fails,
        // Python prints nothing usable and the extraction below returns early.
        testsupport::OracleResult ints = testsupport::runPython(
            "import sys, re\n"
            "v = re.findall(r'INTEGER\\s*:([0-9A-F]+)', sys.stdin.read())\n"
            "print(v[1], v[2], v[3])\n",
            parsed.out);
        std::istringstream is(testsupport::toString(ints.out));
        std::string nh, eh, dh;
        if (!(is >> nh >> eh >> dh)) return;
        mptest::fromHex(n, nh);
        mptest::fromHex(e, eh);
        mptest::fromHex(d, dh);
        // The helpers and tests below hard-code 256-byte blocks, which is right only for a modulus
        // of exactly 2048 bits.
        ready = mp_int::countBits(&n) == 2048;
    }

    void SetUp() override {
        if (!ready) GTEST_SKIP() << "openssl or python3 unavailable";
    }

    // Raw RSA with our arithmetic: block^exp mod n as k = 256 bytes.
    static Bytes raw(const uint8_t *p, size_t len, const mp_int &exp) {
        mp_int m, c;
        mp_int::readUnsignedBin(&m, p, (int32_t)len);
        EXPECT_EQ(mp_int::exptmod(&m, &exp, &n, &c), MP_OK);
        DataBuffer out;
        mp_int::toUnsignedBin(&c, out);
        // toUnsignedBin drops leading zero bytes, but RSA blocks have a fixed width. A 255-byte
        // result gets one zero byte in front. The subtraction can't wrap, because a result below n
        // needs at most 256 bytes.
        Bytes b(256 - out.getSize(), 0);
        b.insert(b.end(), out.getData(), out.getData() + out.getSize());
        return b;
    }
    static Bytes raw(const DataBuffer &db, const mp_int &exp) { return raw(db.getData(), db.getSize(), exp); }

    static std::string writeFile(const std::string &name, const Bytes &b) {
        std::string path = dir + "/" + name;
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before openssl is started on it. Reusing a name overwrites the earlier content.
        std::ofstream(path, std::ios::binary).write((const char *)b.data(), (std::streamsize)b.size());
        return path;
    }

    static Bytes pkeyutl(const std::string &args, const Bytes &in) {
        testsupport::OracleResult r =
            testsupport::runOracle("openssl pkeyutl -inkey " + key + " " + args, in);
        // This has to be EXPECT, since ASSERT can't be used in a function that returns a value.
        // After a failure the test goes on with whatever output there was.
        EXPECT_EQ(r.exitCode, 0) << args;
        return r.out;
    }
};

std::string Pkcs1Openssl::dir, Pkcs1Openssl::key;
mp_int Pkcs1Openssl::n, Pkcs1Openssl::e, Pkcs1Openssl::d;
bool Pkcs1Openssl::ready = false;

}  // namespace

TEST_F(Pkcs1Openssl, OurEncryptionBlocksDecryptWithOpenssl) {
    struct Row {
        const char *name;
        int padding;  // 1 v1.5, 2 OAEP
        uint32_t hash;
        const char *opts;
        size_t len;
    };
    // The long rows sit at the limits for k = 256: v1.5 takes 256 - 11 = 245 bytes, and OAEP with
    // SHA-1 takes 256 - 2 * 20 - 2 = 214. The short and empty rows cover the other end.
    const Row rows[] = {
        {"v1.5", 1, 0, "", 245},
        {"v1.5 short", 1, 0, "", 1},
        {"oaep sha1", 2, 1, "-pkeyopt rsa_padding_mode:oaep -pkeyopt rsa_oaep_md:sha1", 214},
        {"oaep sha1 empty", 2, 1, "-pkeyopt rsa_padding_mode:oaep -pkeyopt rsa_oaep_md:sha1", 0},
        {"oaep sha256", 2, 7,
         "-pkeyopt rsa_padding_mode:oaep -pkeyopt rsa_oaep_md:sha256 -pkeyopt rsa_mgf1_md:sha256", 100},
    };
    for (const Row &r : rows) {
        Logger log;
        Bytes msg = testsupport::randomBytes(r.len + 7, r.len);
        // An empty vector may return a null data(), which the encoders refuse, so an empty message
        // is passed as a pointer to "".
        const uint8_t *mp = msg.empty() ? (const uint8_t *)"" : msg.data();
        DataBuffer block;
        bool ok = r.padding == 1
                      ? pkcs1_5_encode(mp, (uint32_t)msg.size(), 2, 2048, block, log)
                      : oaep_encode(mp, (uint32_t)msg.size(), nullptr, 0, 2048, r.hash, block, log);
        ASSERT_TRUE(ok) << r.name;
        // Encryption is the encoded block raised to the public exponent. openssl then undoes it
        // with the private key and strips the padding by its own rules.
        Bytes c = raw(block, e);
        std::string path = writeFile("c.bin", c);
        Bytes plain = pkeyutl(std::string("-decrypt -in ") + path + " " + r.opts, {});
        EXPECT_EQ(testsupport::toHex(plain), testsupport::toHex(msg)) << r.name;
    }
}

TEST_F(Pkcs1Openssl, OpensslEncryptionBlocksDecodeWithUs) {
    struct Row {
        const char *name;
        int padding;
        uint32_t hash;
        const char *opts;
    };
    const Row rows[] = {
        {"v1.5", 1, 0, ""},
        {"oaep sha1", 2, 1, "-pkeyopt rsa_padding_mode:oaep -pkeyopt rsa_oaep_md:sha1"},
        {"oaep sha256", 2, 7,
         "-pkeyopt rsa_padding_mode:oaep -pkeyopt rsa_oaep_md:sha256 -pkeyopt rsa_mgf1_md:sha256"},
    };
    for (const Row &r : rows) {
        // 48 bytes fit every row; the tightest is OAEP with SHA-256, which allows 256 - 64 - 2 =
        // 190.
        Bytes msg = testsupport::randomBytes(99, 48);
        Bytes c = pkeyutl(std::string("-encrypt ") + r.opts, msg);
        ASSERT_EQ(c.size(), 256u) << r.name;
        Bytes block = raw(c.data(), c.size(), d);
        Logger log;
        DataBuffer out;
        bool ok;
        if (r.padding == 1) {
            // The raw result carries no leading zero byte.
            ok = Pkcs1_5_decode(block.data() + 1, 255, 2, 2048, out, log);
        } else {
            // Unlike the v1.5 decoder, the OAEP decoder needs the full 256 bytes, because it
            // checks the leading zero byte itself.
            ok = oaep_decode(block.data(), 256, nullptr, 0, 2048, r.hash, out, log);
        }
        ASSERT_TRUE(ok) << r.name;
        EXPECT_EQ(testsupport::toHex(out.getData(), out.getSize()), testsupport::toHex(msg)) << r.name;
    }
}

TEST_F(Pkcs1Openssl, SignatureBlocksBothWays) {
    Bytes hash = testsupport::randomBytes(5, 36);  // the raw TLS MD5+SHA-1 hash
    Logger log;
    DataBuffer block;
    // Block type 1 pads with 0xFF. The 36 hash bytes leave 256 - 3 - 36 = 217 of them. No
    // DigestInfo is wrapped round the hash, which matches pkeyutl when no digest option is given.
    ASSERT_TRUE(pkcs1_5_encode(hash.data(), 36, 1, 2048, block, log));
    Bytes sig = raw(block, d);
    std::string sigPath = writeFile("sig.bin", sig);
    // The signature has to be a file, because standard input already carries the hash that it is
    // checked against.
    testsupport::OracleResult v = testsupport::runOracle(
        "openssl pkeyutl -verify -inkey " + key + " -sigfile " + sigPath + " -pkeyopt rsa_padding_mode:pkcs1",
        hash);
    EXPECT_EQ(v.exitCode, 0) << testsupport::toString(v.out);

    Bytes theirs = pkeyutl("-sign -pkeyopt rsa_padding_mode:pkcs1", hash);
    ASSERT_EQ(theirs.size(), 256u);
    EXPECT_EQ(testsupport::toHex(theirs), testsupport::toHex(sig));  // v1.5 signing is deterministic
    Bytes opened = raw(theirs.data(), theirs.size(), e);
    DataBuffer recovered;
    // raw restores the leading zero byte, and this call steps over it, so the decoder starts at
    // the block type byte.
    ASSERT_TRUE(Pkcs1_5_decode(opened.data() + 1, 255, 1, 2048, recovered, log));
    EXPECT_EQ(testsupport::toHex(recovered.getData(), recovered.getSize()), testsupport::toHex(hash));
}

TEST_F(Pkcs1Openssl, PssBlocksVerifyWithOpenssl) {
    struct Row {
        uint32_t hash;
        const char *md;
    };
    for (const Row &r : {Row{7, "sha256"}, Row{1, "sha1"}, Row{3, "sha512"}}) {
        // pkeyutl takes a finished digest as input, so random bytes will do as long as their
        // length matches the hash.
        Bytes mHash = testsupport::randomBytes(r.hash, (size_t)hashDigestLength(r.hash));
        Logger log;
        DataBuffer em;
        ASSERT_TRUE(pss_encode(mHash.data(), (uint32_t)mHash.size(), r.hash, 2048, em, log));
        Bytes sig = raw(em, d);
        std::string sigPath = writeFile("pss.bin", sig);
        // The salt is random and its length is chosen by pss_encode, so openssl is told to work
        // the length out from the block. The digest option must name the same hash as the encoder,
        // or the recomputed hash differs.
        testsupport::OracleResult v = testsupport::runOracle(
            "openssl pkeyutl -verify -inkey " + key + " -sigfile " + sigPath + " -pkeyopt digest:" + r.md +
                " -pkeyopt rsa_padding_mode:pss -pkeyopt rsa_pss_saltlen:auto",
            mHash);
        EXPECT_EQ(v.exitCode, 0) << r.md << " " << testsupport::toString(v.out);
    }
}

TEST_F(Pkcs1Openssl, RawOperationMatches) {
    Bytes in = testsupport::randomBytes(77, 256);
    // With no padding, openssl needs exactly 256 bytes holding a value below n. A 2048-bit n has
    // its top bit set, so a zero first byte guarantees that.
    in[0] = 0x00;  // below n
    in[1] &= 0x7F;
    Bytes c = pkeyutl("-encrypt -pkeyopt rsa_padding_mode:none", in);
    EXPECT_EQ(testsupport::toHex(raw(in.data(), in.size(), e)), testsupport::toHex(c));
    // The decrypted number is shorter than 256 bytes because in starts with a zero byte, so this
    // also checks that raw puts the leading zeros back.
    EXPECT_EQ(testsupport::toHex(raw(c.data(), c.size(), d)), testsupport::toHex(in));
}
