// PBES1 and PBES2 data written by another PKCS #5 implementation: OpenSSL's
// encrypted PKCS#8 keys, whose salt, iteration count, IV and ciphertext a small
// DER walk takes out, decrypt with our schemes to OpenSSL's unencrypted key.
#include <gtest/gtest.h>

#include "cipher/Pkcs5.h"
#include "tests/cipher/CipherTestUtil.h"
#include "tests/support/Oracle.h"

using namespace ciphertest;

namespace {

// The tag is the whole identifier octet, class bits included; the value is the content without its
// length octets.
struct Primitive {
    uint8_t tag;
    std::vector<uint8_t> value;
};

// The primitive items of a DER encoding in document order (definite lengths).
bool walk(const std::vector<uint8_t> &der, size_t pos, size_t end, std::vector<Primitive> &out) {
    // Every level keeps pos at or below end, so the unsigned differences below cannot wrap. A
    // nested call gets its parent's content end as its own end, and an item running past it fails
    // the whole walk.
    while (pos < end) {
        if (end - pos < 2) return false;
        const uint8_t tag = der[pos++];
        size_t len = der[pos++];
        // Long form: the low seven bits count the length octets that follow, so 82 01 0a means 266
        // bytes. A count of 0 would be the indefinite form, which DER forbids; more than 4 is
        // refused, which keeps the length within 32 bits.
        if (len & 0x80) {
            const size_t n = len & 0x7f;
            if (n == 0 || n > 4 || end - pos < n) return false;
            len = 0;
            for (size_t i = 0; i < n; ++i) len = (len << 8) | der[pos++];
        }
        if (len > end - pos) return false;
        // Bit 0x20 marks a constructed item such as a SEQUENCE. Its content is walked in place
        // into the same list, which flattens the nesting but keeps the order.
        if (tag & 0x20) {
            if (!walk(der, pos, pos + len, out)) return false;
        } else {
            out.push_back({tag, std::vector<uint8_t>(der.begin() + pos, der.begin() + pos + len)});
        }
        pos += len;
    }
    return true;
}

// Removes the test's throwaway directory however the test ends.
struct TempDir {
    explicit TempDir(const std::string &tag) : path(testsupport::makeTempDir(tag)) {}
    ~TempDir() {
        // The name check guards the recursive delete: an empty or unexpected path is left alone.
        if (path.find("/velbrin-") != std::string::npos) testsupport::runOracle("rm -rf '" + path + "'");
    }
    std::string path;
};

// The exit code is not looked at. A file that cannot be read gives no bytes, which the walk
// accepts as an empty list, so the test stops at the count of octet strings.
std::vector<uint8_t> readFile(const std::string &path) {
    auto r = testsupport::runOracle("cat '" + path + "'");
    return r.out;
}

}  // namespace

TEST(Pkcs8Interop, OpensslEncryptedKeysDecrypt) {
    if (!testsupport::haveProgram("openssl")) GTEST_SKIP() << "openssl not installed";
    const TempDir temp("pbes-interop");
    ASSERT_FALSE(temp.path.empty());
    const std::string &dir = temp.path;
    const std::string key = dir + "/k.pem";
    // OpenSSL 3 keeps RC2 and single DES in its legacy provider. Naming one provider stops the
    // default from loading by itself, so both are named.
    const std::string legacy = " -provider legacy -provider default";
    ASSERT_EQ(testsupport::runOracle("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out '" +
                                     key + "' 2>/dev/null")
                  .exitCode,
              0);
    // This unencrypted DER form is the plaintext inside each encrypted file, so one copy serves
    // every case.
    auto plain =
        testsupport::runOracle("openssl pkcs8 -topk8 -nocrypt -outform DER -in '" + key + "' 2>/dev/null");
    ASSERT_EQ(plain.exitCode, 0);

    // keyBits is passed on for PBES2 alone; the PBES1 rows hold 0 because that call takes no key
    // length. DES sizes count the parity bits: 64 and 192.
    struct Case {
        const char *opensslArgs;
        bool pbes2;
        const char *hash, *cipher;
        int keyBits;
    } cases[] = {
        {"-v1 PBE-SHA1-RC2-64", false, "sha1", "rc2", 0},
        {"-v1 PBE-MD5-DES", false, "md5", "des", 0},
        {"-v1 PBE-SHA1-DES", false, "sha1", "des", 0},
        {"-v1 PBE-MD5-RC2-64", false, "md5", "rc2", 0},
        {"-v2 aes-256-cbc -v2prf hmacWithSHA1", true, "sha1", "aes", 256},
        {"-v2 aes-128-cbc -v2prf hmacWithSHA256", true, "sha256", "aes", 128},
        {"-v2 des3 -v2prf hmacWithSHA1", true, "sha1", "3des", 192},
        {"-v2 des-cbc -v2prf hmacWithSHA512", true, "sha512", "des", 64},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.opensslArgs);
        const std::string out = dir + "/e" + std::to_string(n++) + ".der";
        auto made = testsupport::runOracle(std::string("openssl pkcs8 -topk8 ") + c.opensslArgs +
                                           " -passout pass:pw -outform DER -in '" + key + "' -out '" + out +
                                           "'" + legacy + " 2>/dev/null");
        // A non-fatal failure and continue let the remaining algorithms still run.
        if (made.exitCode != 0) {
            ADD_FAILURE() << "openssl could not write the key";
            continue;
        }
        const auto der = readFile(out);
        std::vector<Primitive> items;
        ASSERT_TRUE(walk(der, 0, der.size(), items));
        // Salt, iteration count, (IV,) ciphertext: the OCTET STRINGs and the first INTEGER.
        std::vector<std::vector<uint8_t>> octets;
        uint32_t iterations = 0;
        bool haveIter = false;
        for (const Primitive &p : items) {
            if (p.tag == 0x04) octets.push_back(p.value);
            // The first INTEGER is the count, read big-endian: 08 00 gives 2048. The flag keeps a
            // later INTEGER, such as an optional key length, from overwriting it.
            if (p.tag == 0x02 && !haveIter) {
                for (uint8_t b : p.value) iterations = (iterations << 8) | b;
                haveIter = true;
            }
        }
        // PBES1 derives its IV from the password, so its files hold two octet strings; PBES2
        // stores the IV between salt and ciphertext. This must be fatal, since the lines below
        // index the list.
        ASSERT_EQ(octets.size(), c.pbes2 ? 3u : 2u);
        DataBuffer salt, iv, ct, result;
        fill(salt, octets[0]);
        fill(ct, octets.back());
        if (c.pbes2) fill(iv, octets[1]);
        RecordingLog log;
        const bool ok = c.pbes2 ? pbes2Decrypt("pw", c.hash, c.cipher, c.keyBits, 128, salt, iterations, iv,
                                               ct, result, log)
                                : pbes1Decrypt("pw", c.hash, c.cipher, salt, iterations, ct, result, log);
        ASSERT_TRUE(ok) << log.errors;
        EXPECT_EQ(hex(result), hex(plain.out));
        // A wrong password does not give the key back as success.
        DataBuffer wrong;
        const bool wrongOk = c.pbes2 ? pbes2Decrypt("px", c.hash, c.cipher, c.keyBits, 128, salt, iterations,
                                                    iv, ct, wrong, log)
                                     : pbes1Decrypt("px", c.hash, c.cipher, salt, iterations, ct, wrong, log);
        // Padding can check by chance under a wrong key, so success alone is no error; recovering
        // the real key would be.
        if (wrongOk) EXPECT_NE(hex(wrong), hex(plain.out));
    }
}
