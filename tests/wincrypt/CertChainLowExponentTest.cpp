// Certificate chains under a CA whose RSA key has public exponent 3: a leaf
// whose signature was forged without the CA's key (filler in the DigestInfo's
// algorithm parameters so that a cube root fits) does not verify, in the
// chain stand-in as in openssl verify; the CA's real leaf does.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/DataBuffer.h"
#include "digest/HashAlgorithm.h"
#include "platform/CryptoApi.h"
#include "tests/support/PkiTestSupport.h"
#include "tests/support/RsaForgery.h"
#include "tests/wincrypt/WincryptTestSupport.h"
#include "wincrypt/MsCertificate.h"

namespace {

using wctest::Bytes;

// The leaf with one byte of its subject changed and a signature forged for
// the new tbsCertificate (a SEQUENCE with a two-byte length, at offset 4);
// the signature is the last 256 bytes. Empty when no forgery was found.
Bytes forgeLeaf(const Bytes &leaf, const std::string &modulusHex, size_t subjectByte) {
    if (leaf.size() < 8 + 256 || leaf[4] != 0x30 || leaf[5] != 0x82) return {};
    size_t tbsLen = 4 + (size_t(leaf[6]) << 8 | leaf[7]);
    for (int v = 'A'; v <= 'Z'; ++v) {
        Bytes forged = leaf;
        forged[subjectByte] = static_cast<uint8_t>(v);
        DataBuffer h;
        hashBytes(forged.data() + 4, static_cast<uint32_t>(tbsLen), kHashSha256, h);
        Bytes sig = testsupport::forgeE3Signature(modulusHex, "608648016503040201",
                                                  Bytes(h.getData(), h.getData() + h.getSize()));
        if (sig.size() != 256) continue;
        std::copy(sig.begin(), sig.end(), forged.end() - 256);
        return forged;
    }
    return {};
}

}  // namespace

TEST(CertChainLowExponent, ForgedLeafSignatureDoesNotVerify) {
    if (!testsupport::haveProgram("openssl")) GTEST_SKIP() << "openssl is not installed";
    std::string d = testsupport::makeTempDir("chain-e3");
    ASSERT_TRUE(wctest::makeKey(d, "ca", 2048, 3));
    ASSERT_TRUE(wctest::makeKey(d, "leaf", 2048));
    ASSERT_TRUE(wctest::sh(d,
                           "openssl req -x509 -new -key ca.key -sha256 -days 30 -subj '/CN=Eve Three CA' "
                           "-addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign "
                           "-out ca.pem && openssl x509 -in ca.pem -outform DER -out ca.crt"));
    ASSERT_TRUE(wctest::sh(d,
                           "openssl req -new -key leaf.key -subj '/CN=mail.example.com' -out leaf.csr && "
                           "openssl x509 -req -in leaf.csr -CA ca.pem -CAkey ca.key -set_serial 7 -days 30 "
                           "-sha256 -out leaf.pem && openssl x509 -in leaf.pem -outform DER -out leaf.crt"));
    std::string m = testsupport::toString(
        testsupport::runOracle("openssl x509 -in " + d + "/ca.pem -noout -modulus").out);
    ASSERT_NE(m.find('='), std::string::npos);
    std::string modulus = m.substr(m.find('=') + 1, m.find_last_not_of("\r\n") - m.find('='));
    Bytes leaf = wctest::readFile(d + "/leaf.crt");
    std::string text(leaf.begin(), leaf.end());
    size_t at = text.find("mail.example.com");
    ASSERT_NE(at, std::string::npos);
    Bytes forged = forgeLeaf(leaf, modulus, at);
    ASSERT_FALSE(forged.empty());
    wctest::writeFile(d + "/forged.crt", forged);
    ASSERT_TRUE(wctest::sh(d, "openssl x509 -inform DER -in forged.crt -out forged.pem"));

    plat::cryptResetForTest();
    bool systemRoots = plat::certSystemRoots();
    plat::certSetSystemRoots(false);
    std::string root = testsupport::makeTempDir("chain-e3-root");
    plat::cryptSetRoot(root.c_str());
    wctest::writeFile(root + "/LocalMachine/ROOT/ca.der", wctest::readFile(d + "/ca.crt"));
    for (const Bytes *cert : {&leaf, &forged}) {
        SCOPED_TRACE(cert == &leaf ? "genuine leaf" : "forged leaf");
        DataBuffer der;
        wctest::toDb(*cert, der);
        std::vector<const DataBuffer *> list = {&der};
        pkitest::RecordingLog log;
        MsCertificate *c = msCert_createWithPeerChain(list, nullptr, log);
        ASSERT_NE(c, nullptr) << log.errors;
        EXPECT_EQ(c->isSignatureVerified(log), cert == &leaf);
        delete c;
        bool opensslOk = wctest::sh(d, std::string("openssl verify -no-CApath -no-CAstore -CAfile ca.pem ") +
                                           (cert == &leaf ? "leaf.pem" : "forged.pem"));
        EXPECT_EQ(opensslOk, cert == &leaf);
    }
    plat::cryptResetForTest();
    plat::certSetSystemRoots(systemRoots);
}
