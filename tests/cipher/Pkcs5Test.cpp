// PBKDF1, PBKDF2, PBES1 and PBES2, and the crypt object's hash names, HMAC and
// password modes: published vectors, Python's hashlib on random inputs, and
// OpenSSL decrypting what the schemes encrypt under independently derived keys.
#include <gtest/gtest.h>

#include <cstdlib>

#include "cipher/ClsCrypt2.h"
#include "cipher/Pkcs5.h"
#include "tests/cipher/CipherTestUtil.h"
#include "tests/support/Oracle.h"

using namespace ciphertest;
using testsupport::randomBytes;

namespace {

// The key derivation functions are run on fixed vectors and beside Python's hashlib, with results
// compared as hex. The two PBES schemes take a longer path: Python derives the key, OpenSSL
// decrypts our ciphertext with it, and our own decryption must give the same text back. The crypt
// object is checked last, for hash names, HMAC, password modes and its errors, partly by comparing
// it with a direct scheme call. Small helpers run the outside programs, and checks that need them
// are skipped when they are absent.
std::string pbkdf2Hex(const std::string &password, const std::string &hash, const std::string &salt,
                      uint32_t iterations, uint32_t dkLen) {
    DataBuffer s, out;
    // The salt is added with its full size, so zero bytes in it survive, whereas the password goes
    // on as a C string and ends at its first zero.
    s.append(salt.data(), static_cast<uint32_t>(salt.size()));
    RecordingLog log;
    EXPECT_TRUE(Pbkdf2(password.c_str(), hash.c_str(), s, iterations, dkLen, out, log));
    return hex(out);
}

// Runs a Python snippet that reads hex arguments from stdin lines and prints hex.
std::string python(const std::string &script, const std::string &input) {
    auto r = testsupport::runPython(script, testsupport::toBytes(input));
    EXPECT_EQ(r.exitCode, 0);
    std::string s = testsupport::toString(r.out);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

// The program check comes first, so no shell command is run without openssl. Single DES then
// serves as the probe because OpenSSL offers it through the legacy provider.
bool legacyOpenssl() {
    if (!testsupport::haveProgram("openssl")) return false;
    auto r = testsupport::runOracle(
        "openssl enc -des-cbc -K 0123456789abcdef -iv 0000000000000000 -provider legacy -provider default "
        "2>/dev/null",
        testsupport::toBytes("x"));
    return r.exitCode == 0;
}

}  // namespace

TEST(Pbkdf2, PublishedVectors) {
    // The lengths cover three shapes of output: 20 bytes is one whole SHA-1 block, 25 takes a
    // second block and keeps 5 bytes of it, and 64 joins two SHA-256 blocks. Both spellings of the
    // SHA-256 name must be accepted.
    struct Case {
        const char *password, *hash, *salt;
        uint32_t iterations, dkLen;
        const char *dk;
    } cases[] = {
        {"password", "sha1", "salt", 1, 20, "0c0420aeb2698345cf5eac70bf2d83c965ad8ee6"},
        {"password", "sha1", "salt", 2, 20, "ea600e44311f192490414fa62d3027f05da0c066"},
        {"password", "sha1", "salt", 4096, 20, "4b26e5f19ecd8cad1b1bff6b7839d8b12183b633"},
        {"passwordPASSWORDpassword", "sha1", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096, 25,
         "3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038"},
        {"passwd", "sha256", "salt", 1, 64,
         "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc49ca9cccf179b645991664b39d77ef317c7"
         "1b845b"
         "1e30bd509112041d3a19783"},
        {"Password", "SHA-256", "NaCl", 80000, 64,
         "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56a1d425a1225833549adb841b51c9b3176a2"
         "72bde"
         "bba1d078478f62b397f33c8d"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(pbkdf2Hex(c.password, c.hash, c.salt, c.iterations, c.dkLen), c.dk) << c.password;
}

TEST(Pbkdf2, EdgeCases) {
    EXPECT_EQ(pbkdf2Hex("password", "sha1", "salt", 1, 0), "");
    EXPECT_EQ(pbkdf2Hex("password", "sha1", "salt", 0, 20), pbkdf2Hex("password", "sha1", "salt", 1, 20));
    // Unknown hash names are SHA-1.
    EXPECT_EQ(pbkdf2Hex("password", "whirlpool", "salt", 2, 20), "ea600e44311f192490414fa62d3027f05da0c066");
    // A password holding a zero byte is cut there: "pass\0word" derives as "pass".
    const std::string salt("sa\0lt", 5);
    // The explicit lengths 9 and 5 keep the zero bytes inside the std::string objects; a plain
    // literal would stop at the first one. The password is then cut by c_str() in the helper, the
    // salt is not.
    EXPECT_EQ(pbkdf2Hex(std::string("pass\0word", 9), "sha1", salt, 4096, 16),
              pbkdf2Hex("pass", "sha1", salt, 4096, 16));
    // The constant is the RFC 6070 result for the uncut nine-byte password, which the shortened
    // one must not produce.
    EXPECT_NE(pbkdf2Hex("pass", "sha1", salt, 4096, 16), "56fa6aa75548099dcc37d7f03425e0c3");
    if (testsupport::haveProgram("python3")) {
        EXPECT_EQ(
            python("import hashlib;print(hashlib.pbkdf2_hmac('sha1',b'pass',b'sa\\0lt',4096,16).hex())", ""),
            pbkdf2Hex("pass", "sha1", salt, 4096, 16));
    }
    // A derived key longer than several blocks, the last one cut.
    EXPECT_EQ(pbkdf2Hex("p", "sha512", "s", 3, 150).size(), 300u);
}

TEST(Pbkdf2, MatchesHashlibOnRandomInputs) {
    if (!testsupport::haveProgram("python3")) GTEST_SKIP() << "python3 not installed";
    const char *hashes[] = {"sha1", "sha256", "sha384", "sha512", "md5"};
    const int rounds = std::getenv("VELBRIN_SANITIZED") ? 10 : 40;
    std::string input, ours;
    for (int i = 0; i < rounds; ++i) {
        // Password lengths range from 0 to 79. Above 64 bytes a password exceeds the HMAC block of
        // MD5, SHA-1 and SHA-256 and has to be hashed first, so the range reaches both paths.
        const auto r = randomBytes(300 + i, 4);
        std::string pw;
        // Password bytes 1..255 (no zero byte: the zero ends the password).
        for (uint8_t b : randomBytes(400 + i, r[0] % 80)) pw += static_cast<char>(b % 255 + 1);
        const auto saltv = randomBytes(500 + i, r[1] % 40);
        const std::string salt(saltv.begin(), saltv.end());
        const uint32_t iterations = 1 + r[2] % 300;
        // The range is 0 to 129 bytes: with SHA-1 the longest key takes seven blocks, 6 * 20 + 9,
        // and 0 asks for an empty one.
        const uint32_t dkLen = r[3] % 130;
        const char *hash = hashes[i % 5];
        std::vector<uint8_t> pwv(pw.begin(), pw.end());
        // An 'x' in front keeps empty fields apart.
        input += std::string(hash) + " x" + hex(pwv) + " x" + hex(saltv) + " " + std::to_string(iterations) +
                 " " + std::to_string(dkLen) + "\n";
        ours += pbkdf2Hex(pw, hash, salt, iterations, dkLen) + "\n";
    }
    // hashlib refuses a length of 0, so the script prints an empty line there, which keeps its
    // lines level with ours.
    const std::string theirs = python(
        "import sys,hashlib\n"
        "for line in sys.stdin:\n"
        "  h,p,s,c,n=line.split()\n"
        "  print(hashlib.pbkdf2_hmac(h,bytes.fromhex(p[1:]),bytes.fromhex(s[1:]),int(c),int(n)).hex() if "
        "int(n) else '')\n",
        input);
    ours.pop_back();
    EXPECT_EQ(theirs, ours);
}

TEST(Pbkdf1, DigestChainAndLength) {
    DataBuffer salt, out;
    salt.append("saltsalt", 8);
    // PBKDF1 cannot give more than one digest: 32 bytes are asked for, the call succeeds, and 20
    // come back.
    EXPECT_TRUE(pbkdf1("password", "sha1", salt, 1000, 32, out));
    EXPECT_EQ(out.getSize(), 20u);
    if (testsupport::haveProgram("python3")) {
        // The digest of password and salt counts as the first iteration, so 999 more make 1000. A
        // hash that Python lacks yields a single dash in place of its line.
        const std::string expect = python(
            "import hashlib\n"
            "for h,n in (('sha1',16),('md5',16),('md2',8)):\n"
            "  try: d=hashlib.new(h,b'passwordsaltsalt').digest()\n"
            "  except ValueError: print('-'); continue\n"
            "  for i in range(999): d=hashlib.new(h,d).digest()\n"
            "  print(d[:n].hex())\n",
            "");
        std::string ours;
        for (auto hn : {std::make_pair("sha1", 16u), std::make_pair("md5", 16u), std::make_pair("md2", 8u)}) {
            // The buffer still holds the key from the call before, so the comparison also requires
            // pbkdf1 to replace its contents.
            pbkdf1("password", hn.first, salt, 1000, hn.second, out);
            ours += hex(out) + "\n";
        }
        const auto lines = ours.substr(0, ours.size() - 1);
        // Python may lack MD2; compare the lines it gave.
        std::string a = expect, b = lines;
        // Both texts are walked line by line. At the last line find returns npos, substr then
        // takes the rest, and the loop ends only after that line has been compared.
        for (size_t pa = 0, pb = 0;;) {
            const size_t ea = a.find('\n', pa), eb = b.find('\n', pb);
            const std::string la = a.substr(pa, ea - pa), lb = b.substr(pb, eb - pb);
            if (la != "-") EXPECT_EQ(la, lb);
            if (ea == std::string::npos || eb == std::string::npos) break;
            pa = ea + 1;
            pb = eb + 1;
        }
    }
    // Iteration count 0 acts as 1.
    DataBuffer a, b;
    pbkdf1("pw", "md5", salt, 0, 16, a);
    pbkdf1("pw", "md5", salt, 1, 16, b);
    EXPECT_EQ(hex(a), hex(b));
}

namespace {

// Key and IV by PBKDF1 in Python, decryption by OpenSSL: an implementation of
// the scheme that shares nothing with ours.
std::string opensslPbes1Decrypt(const char *cipher, const char *hash, const std::string &pw,
                                const std::vector<uint8_t> &salt, uint32_t iterations, const DataBuffer &ct) {
    // Python repeats the digest iterations - 1 times, so iterations must be at least 1; 0 would
    // wrap to 4294967295. The password is pasted into a quoted Python literal and must hold no
    // quote or backslash.
    const std::string dk =
        python(std::string("import hashlib\nd=hashlib.new('") + hash + "',b'" + pw + "'+bytes.fromhex('" +
                   hex(salt) + "')).digest()\nfor i in range(" + std::to_string(iterations - 1) +
                   "): d=hashlib.new('" + hash + "',d).digest()\nprint(d[:16].hex())\n",
               "");
    // The 16 derived bytes are 32 hex digits: the first 16 digits are the 8-byte key, the rest the
    // 8-byte IV.
    auto r = testsupport::runOracle(std::string("openssl enc -d -") + cipher + " -K " + dk.substr(0, 16) +
                                        " -iv " + dk.substr(16, 16) +
                                        " -provider legacy -provider default 2>/dev/null",
                                    bytes(ct));
    EXPECT_EQ(r.exitCode, 0);
    return hex(r.out);
}

std::string opensslPbes2Decrypt(const char *cipher, const char *hash, const std::string &pw,
                                const std::vector<uint8_t> &salt, uint32_t iterations, uint32_t keyBytes,
                                const std::string &ivHex, const DataBuffer &ct) {
    // PBKDF2 gives only the key here, so all keyBytes go to -K and the IV has to come from the
    // caller.
    const std::string dk =
        python(std::string("import hashlib\nprint(hashlib.pbkdf2_hmac('") + hash + "',b'" + pw +
                   "',bytes.fromhex('" + hex(salt) + "')," + std::to_string(iterations) + "," +
                   std::to_string(keyBytes) + ").hex())\n",
               "");
    auto r = testsupport::runOracle(std::string("openssl enc -d -") + cipher + " -K " + dk + " -iv " + ivHex +
                                        " -provider legacy -provider default 2>/dev/null",
                                    bytes(ct));
    EXPECT_EQ(r.exitCode, 0);
    return hex(r.out);
}

}  // namespace

TEST(Pbes, SchemesAgainstIndependentDerivationAndOpenssl) {
    if (!legacyOpenssl() || !testsupport::haveProgram("python3")) GTEST_SKIP() << "oracles missing";
    const auto salt = randomBytes(600, 8);
    DataBuffer s, in, out, back;
    fill(s, salt);
    fill(in, randomBytes(601, 45));
    RecordingLog log;

    // PBES1: DES, and RC2 with 64 effective bits; "3des" is single DES, "aes" becomes RC2.
    struct P1 {
        const char *name, *hash, *openssl;
        bool rc2Note;
    } p1[] = {{"des", "md5", "des-cbc", false},
              {"3des", "sha1", "des-cbc", false},
              {"rc2", "sha1", "rc2-64-cbc", false},
              {"aes", "md5", "rc2-64-cbc", true}};
    for (const P1 &c : p1) {
        SCOPED_TRACE(c.name);
        // The note about RC2 is expected in the last row alone, so messages of earlier rows must
        // be gone.
        log.reset();
        ASSERT_TRUE(pbes1Encrypt("secret", c.hash, c.name, s, 2048, in, out, log)) << log.errors;
        EXPECT_EQ(log.has("Using RC2.  Underlying encryption algorithm for PBES1 must be either DES or RC2."),
                  c.rc2Note);
        EXPECT_EQ(opensslPbes1Decrypt(c.openssl, c.hash, "secret", salt, 2048, out), hex(in));
        ASSERT_TRUE(pbes1Decrypt("secret", c.hash, c.name, s, 2048, out, back, log)) << log.errors;
        EXPECT_EQ(hex(back), hex(in));
    }

    // PBES2: the key length picks the cipher variant.
    DataBuffer iv;
    fillHex(iv, "00112233445566778899aabbccddeeff");
    // One 16-byte IV serves every row. The ciphers with 8-byte blocks use its first half, which is
    // why their ivHex stops at 77. The derived key size is bits / 8, such as 192 / 8 = 24 for
    // three-key triple DES.
    struct P2 {
        const char *name, *hash, *openssl;
        int bits;
        const char *ivHex;
    } p2[] = {{"des", "sha1", "des-cbc", 64, "0011223344556677"},
              {"3des", "sha256", "des-ede3-cbc", 192, "0011223344556677"},
              {"aes", "sha512", "aes-256-cbc", 256, "00112233445566778899aabbccddeeff"},
              {"rc2", "sha1", "rc2-cbc", 128, "0011223344556677"}};
    for (const P2 &c : p2) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(pbes2Encrypt("secret", c.hash, c.name, c.bits, 128, s, 1000, iv, in, out, log))
            << log.errors;
        EXPECT_EQ(opensslPbes2Decrypt(c.openssl, c.hash, "secret", salt, 1000,
                                      static_cast<uint32_t>(c.bits / 8), c.ivHex, out),
                  hex(in));
        ASSERT_TRUE(pbes2Decrypt("secret", c.hash, c.name, c.bits, 128, s, 1000, iv, out, back, log))
            << log.errors;
        EXPECT_EQ(hex(back), hex(in));
    }
}

TEST(Pbes, WrongPasswordIsAFailure) {
    DataBuffer s, in, out, back;
    s.append("saltsalt", 8);
    fill(in, randomBytes(602, 40));
    RecordingLog log;
    DataBuffer iv;
    ASSERT_TRUE(pbes2Encrypt("right", "sha1", "aes", 128, 128, s, 100, iv, in, out, log));
    // With strict unpadding almost every wrong key fails; try a few passwords
    // and require that none of them returns the plaintext as success.
    int failures = 0;
    for (const char *pw : {"wrong", "Right", "right ", "", "r"}) {
        log.reset();
        if (!pbes2Decrypt(pw, "sha1", "aes", 128, 128, s, 100, iv, out, back, log)) {
            ++failures;
            EXPECT_TRUE(log.hasError("Failed to decrypt data"));
            EXPECT_EQ(back.getSize(), 0u);
        } else {
            // A wrong key can by chance leave valid padding, about once in 256 tries through a
            // final byte of 1. Such a result counts as a success, but its bytes must differ.
            EXPECT_NE(hex(back), hex(in));
        }
    }
    // One lucky padding among the five passwords is tolerated.
    EXPECT_GE(failures, 4);
}

// --- The crypt object's hash names, HMAC and password modes ---------------------

TEST(CryptHash, NamesAndIds) {
    // The rows fix the lookup rules: case, hyphens and outer spaces do not matter, but an inner
    // space does, so "sha 256" is unknown. A name that merely contains "gost" gives 13, and an
    // unknown or empty name falls back to 1, SHA-1. The name read back is a fixed form, not the
    // text that was set.
    struct Case {
        const char *name;
        uint32_t id;
        const char *back;
    } cases[] = {{"SHA-256", 7, "sha256"},
                 {"sha256", 7, "sha256"},
                 {" Sha-1 ", 1, "sha1"},
                 {"md5", 5, "md5"},
                 {"MD2", 4, "md2"},
                 {"md4", 8, "md4"},
                 {"sha384", 2, "sha384"},
                 {"SHA512", 3, "sha512"},
                 {"haval", 6, "haval"},
                 {"ripemd160", 10, "ripemd160"},
                 {"RIPEMD-320", 12, "ripemd320"},
                 {"GOST R 34.11-94", 13, "GOST R 34.11-94"},
                 {"xGoStx", 13, "GOST R 34.11-94"},
                 {"whirlpool", 1, "sha1"},
                 {"sha 256", 1, "sha1"},
                 {"", 1, "sha1"}};
    for (const Case &c : cases) {
        ClsCrypt2 crypt;
        crypt.put_HashAlgorithm(c.name);
        EXPECT_EQ(crypt.getHashAlgorithmId(), c.id) << c.name;
        StringBuffer out;
        crypt.get_HashAlgorithm(out);
        EXPECT_STREQ(out.getString(), c.back) << c.name;
    }
    StringBuffer sb;
    // An unknown id returns false but still writes sha1, so the output holds a valid name either
    // way.
    EXPECT_FALSE(ClsCrypt2::hashIdToName(99, sb));
    EXPECT_STREQ(sb.getString(), "sha1");
}

TEST(CryptHash, HmacVectors) {
    struct Case {
        const char *hash, *keyHex, *data, *mac;
    } cases[] = {
        {nullptr, "0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "Hi There",
         "b617318655057264e28bc0b6fb378c8ef146be00"},
        {nullptr, "4a656665", "what do ya want for nothing?", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
        {"md5", "0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "Hi There", "9294727a3638bb1c13f48ef8158bfc9d"},
        {"md5", "4a656665", "what do ya want for nothing?", "750c783e6ab0b503eaa86e310a5db738"},
        {"sha256", "4a656665", "what do ya want for nothing?",
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
    };
    for (const Case &c : cases) {
        ClsCrypt2 crypt;
        // Rows without a hash leave the property alone and carry SHA-1 results, which pins the
        // default.
        if (c.hash) crypt.put_HashAlgorithm(c.hash);
        DataBuffer key, in, out;
        fillHex(key, c.keyHex);
        in.append(c.data, static_cast<uint32_t>(std::strlen(c.data)));
        // The old bytes must be gone afterwards: HmacBytes has to replace the buffer's contents,
        // not add to them.
        out.append("old", 3);
        crypt.SetHmacKeyBytes(key);
        EXPECT_TRUE(crypt.HmacBytes(in, out));
        EXPECT_EQ(hex(out), c.mac);
    }
}

TEST(CryptPbes, DefaultsRoundTripAndSettings) {
    const auto data = randomBytes(700, 61);
    DataBuffer in, ct, back;
    fill(in, data);
    RecordingLog log;
    // Defaults: "des" with KeyLength 128 (two-key triple DES), empty password and salt.
    for (const char *alg : {"pbes1", "pbes2"}) {
        ClsCrypt2 c;
        c.put_CryptAlgorithm(alg);
        ASSERT_TRUE(c.encryptBytes(in, ct, log, false)) << alg << log.errors;
        ASSERT_TRUE(c.decryptBytes(ct, back, log)) << alg << log.errors;
        EXPECT_EQ(hex(back), hex(data));
    }
    // The crypt object's PBES2 equals the scheme with its settings.
    ClsCrypt2 c;
    c.put_CryptAlgorithm("pbes2");
    c.put_PbesPassword("p\xc3\xa4ss");
    c.put_PbesAlgorithm("aes");
    c.put_KeyLength(256);
    c.put_HashAlgorithm("sha256");
    c.put_IterationCount(500);
    DataBuffer salt, iv;
    fillHex(salt, "0102030405060708");
    fillHex(iv, "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf");
    c.SetSalt(salt);
    c.SetIV(iv);
    ASSERT_TRUE(c.encryptBytes(in, ct, log, false)) << log.errors;
    DataBuffer direct;
    // The password is converted to the charset (the ANSI code page here).
    XString pw;
    pw.setFromUtf8("p\xc3\xa4ss");
    const char *ansi = pw.getAnsi();
    // The arguments repeat by hand the settings made above, so a change on one side needs the same
    // change on the other. As pbes2Encrypt is itself checked against OpenSSL, equal ciphertext
    // also ties the crypt object to that check.
    ASSERT_TRUE(pbes2Encrypt(ansi, "sha256", "aes", 256, 128, salt, 500, iv, in, direct, log));
    EXPECT_EQ(hex(ct), hex(direct));
    // After the reset the log holds only what decryptBytes writes, so the three log checks below
    // say nothing about encryption.
    log.reset();
    ASSERT_TRUE(c.decryptBytes(ct, back, log));
    EXPECT_EQ(hex(back), hex(data));
    EXPECT_TRUE(log.has("algorithm=pbes2"));
    EXPECT_TRUE(log.has("pbesAlgorithm=aes"));
    EXPECT_FALSE(log.has("p\xc3\xa4ss"));
}

TEST(CryptPki, FailsWithClearErrors) {
    ClsCrypt2 c;
    c.put_CryptAlgorithm("pki");
    DataBuffer in, out;
    in.append("not der", 7);
    RecordingLog log;
    // No certificate was set, so encryption has to stop with its own error, while decryption fails
    // on input that is no PKCS#7 message. Both calls share one log, which works because the two
    // messages differ.
    EXPECT_FALSE(c.encryptBytes(in, out, log, false));
    EXPECT_TRUE(log.hasError("No encryption certificates were specified."));
    EXPECT_FALSE(c.decryptBytes(in, out, log));
    EXPECT_TRUE(log.hasError("Failed to unenvelope PKCS7 message"));
}
