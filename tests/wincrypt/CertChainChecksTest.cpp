// What the chain stand-in and the certificate contexts make of chains that
// must not verify: an end-entity issuer, a path length exceeded, a CA without
// keyCertSign, MD5 below the trust anchor, an expired intermediate (through
// the clock seam) and a leaf not meant for server authentication, next to
// control chains, with intermediates sent by the peer (in the context's own
// store) or found in a CA store. openssl verify judges the same placements.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/DataBuffer.h"
#include "platform/CertStores.h"
#include "platform/Clock.h"
#include "platform/CryptoApi.h"
#include "tests/support/CertChains.h"
#include "tests/support/PkiTestSupport.h"
#include "tests/wincrypt/WincryptTestSupport.h"
#include "wincrypt/MsCertificate.h"

namespace {

using chaintest::chainDir;
using chaintest::chainFile;
using wctest::Bytes;

const char kServerAuth[] = "1.3.6.1.5.5.7.3.1";

struct Case {
    const char *leaf;
    std::vector<std::string> sent;     // with the leaf in its store, in this order
    std::vector<std::string> caStore;  // in CurrentUser/CA
    const char *root;                  // in LocalMachine/ROOT ("" none)
    bool serverAuth;                   // the usage asked for
    int64_t days;                      // the clock runs this many days ahead
    uint32_t status;
};

const uint32_t kWeak = plat::kCertTrustIsNotSignatureValid | plat::kCertTrustHasWeakSignature;

// Every case of the chain set; the first ones must verify.
const std::vector<Case> &cases() {
    static const std::vector<Case> all = {
        {"leaf", {"inter"}, {}, "root", true, 0, 0},
        {"leaf", {}, {"inter"}, "root", true, 0, 0},
        {"clientonly", {"inter"}, {}, "root", false, 0, 0},
        {"shortleaf", {"shortinter"}, {}, "root", true, 0, 0},
        {"md5rootleaf", {}, {}, "md5root", true, 0, 0},
        // A root the server sends is no trust anchor.
        {"leaf", {"inter", "root"}, {}, "", true, 0, plat::kCertTrustIsUntrustedRoot},
        {"leaf", {}, {}, "root", true, 0, plat::kCertTrustIsPartialChain},
        {"eeleaf", {"ee"}, {}, "root", true, 0, plat::kCertTrustInvalidBasicConstraints},
        {"eeleaf", {}, {"ee"}, "root", true, 0, plat::kCertTrustInvalidBasicConstraints},
        {"lenleaf", {"len0sub", "len0"}, {}, "root", true, 0, plat::kCertTrustInvalidBasicConstraints},
        {"nocertsignleaf", {"nocertsign"}, {}, "root", true, 0, plat::kCertTrustIsNotValidForUsage},
        {"md5interleaf", {"md5inter"}, {}, "root", true, 0, kWeak},
        {"md5leaf", {"inter"}, {}, "root", true, 0, kWeak},
        {"clientonly", {"inter"}, {}, "root", true, 0, plat::kCertTrustIsNotValidForUsage},
        {"shortleaf", {"shortinter"}, {}, "root", true, 60, plat::kCertTrustIsNotTimeValid},
    };
    return all;
}

std::string describe(const Case &c) {
    std::string s = c.leaf;
    for (const std::string &n : c.sent) s += " +" + n;
    for (const std::string &n : c.caStore) s += " CA:" + n;
    s += std::string(" ROOT:") + c.root + (c.serverAuth ? " serverAuth" : "") + " days+" +
         std::to_string(c.days);
    return s;
}

class CertChainChecks : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testsupport::haveProgram("openssl")) GTEST_SKIP() << "openssl is not installed";
        ASSERT_FALSE(chainDir().empty()) << chaintest::chainSet().why;
    }
    void TearDown() override {
        plat::setWallClockForTest(nullptr);
        chaintest::offsetDays() = 0;
        plat::cryptResetForTest();
        plat::certSetSystemRoots(systemRoots);
    }
    // A fresh crypto root with the case's ROOT and CA stores and nothing
    // else trusted (openssl verify runs without the system's store too), and
    // its clock.
    void arrange(const Case &c) {
        plat::cryptResetForTest();
        plat::certSetSystemRoots(false);
        root = testsupport::makeTempDir("chainroot");
        plat::cryptSetRoot(root.c_str());
        if (*c.root)
            wctest::writeFile(root + "/LocalMachine/ROOT/root.der", chainFile(std::string(c.root) + ".der"));
        for (const std::string &n : c.caStore)
            wctest::writeFile(root + "/CurrentUser/CA/" + n + ".der", chainFile(n + ".der"));
        chaintest::offsetDays() = c.days;
        plat::setWallClockForTest(c.days ? &chaintest::shiftedClockMs : nullptr);
    }
    // openssl verify on the same placement: true when it verifies.
    bool opensslVerifies(const Case &c) {
        std::string d = chainDir(), cmd = "cd '" + d + "' && cat /dev/null";
        for (const std::string &n : c.sent) cmd += " " + n + ".pem";
        for (const std::string &n : c.caStore) cmd += " " + n + ".pem";
        cmd += " > untrusted.pem && openssl verify -no-CApath -no-CAstore -auth_level 1 -CAfile ";
        cmd += *c.root ? std::string(c.root) + ".pem" : std::string("/dev/null");
        if (!c.sent.empty() || !c.caStore.empty()) cmd += " -untrusted untrusted.pem";
        if (c.serverAuth) cmd += " -purpose sslserver";
        if (c.days) cmd += " -attime " + std::to_string(chaintest::shiftedClockMs() / 1000);
        cmd += std::string(" ") + c.leaf + ".pem >/dev/null 2>&1";
        return testsupport::runOracle(cmd).exitCode == 0;
    }
    std::string root;
    bool systemRoots = plat::certSystemRoots();  // the setting before the test
};

// The stand-in's trust bits, with the peer's certificates in the store of the
// end certificate's context (no additional store given), as the platform's
// engine takes them.
TEST_F(CertChainChecks, TrustBitsAgreeWithOpensslVerify) {
    for (const Case &c : cases()) {
        SCOPED_TRACE(describe(c));
        arrange(c);
        plat::HCertStore store =
            plat::certOpenStore(plat::kCertStoreProvMemory, plat::kMsgEncoding, 0, 0, nullptr);
        ASSERT_TRUE(store);
        std::vector<std::string> inStore = {c.leaf};
        inStore.insert(inStore.end(), c.sent.begin(), c.sent.end());
        for (const std::string &n : inStore) {
            Bytes der = chainFile(n + ".der");
            ASSERT_TRUE(plat::certAddEncodedCertificateToStore(store, plat::kX509AsnEncoding, der.data(),
                                                               static_cast<uint32_t>(der.size())));
        }
        plat::PCCertContext ctx = plat::certEnumCertificatesInStore(store, nullptr);
        ASSERT_TRUE(ctx);
        plat::CertChainEngineConfig config = {};
        config.cbSize = 64;
        plat::HCertChainEngine engine = 0;
        ASSERT_TRUE(plat::certCreateCertificateChainEngine(&config, &engine));
        char *usage[1] = {const_cast<char *>(kServerAuth)};
        plat::CertChainPara para = {};
        para.cbSize = 32;
        if (c.serverAuth) {
            para.cUsageIdentifier = 1;
            para.rgpszUsageIdentifier = usage;
        }
        plat::PCCertChainContext chain = nullptr;
        ASSERT_TRUE(plat::certGetCertificateChain(engine, ctx, nullptr, 0, &para, 0, nullptr, &chain));
        EXPECT_EQ(chain->TrustStatus.dwErrorStatus, c.status);
        EXPECT_EQ(opensslVerifies(c), c.status == 0);
        plat::certFreeCertificateChain(chain);
        plat::certFreeCertificateChainEngine(engine);
        plat::certFreeCertificateContext(ctx);
        plat::certCloseStore(store, 0);
    }
}

// The context made with the peer's chain answers from the same chain; the
// issuer and usage errors count as no trusted root, MD5 as a signature that
// does not verify, the expired intermediate as expired.
TEST_F(CertChainChecks, PeerChainContextResults) {
    for (const Case &c : cases()) {
        if (!c.caStore.empty()) continue;
        SCOPED_TRACE(describe(c));
        arrange(c);
        std::vector<Bytes> files = {chainFile(std::string(c.leaf) + ".der")};
        for (const std::string &n : c.sent) files.push_back(chainFile(n + ".der"));
        std::vector<DataBuffer> ders(files.size());
        std::vector<const DataBuffer *> list;
        for (size_t i = 0; i < files.size(); ++i) {
            wctest::toDb(files[i], ders[i]);
            list.push_back(&ders[i]);
        }
        pkitest::RecordingLog log;
        MsCertificate *cert = msCert_createWithPeerChain(list, c.serverAuth ? kServerAuth : nullptr, log);
        ASSERT_NE(cert, nullptr) << log.errors;
        EXPECT_EQ(cert->chainErrorStatus(log), c.status);
        EXPECT_EQ(cert->isExpired(log), (c.status & plat::kCertTrustIsNotTimeValid) != 0);
        EXPECT_EQ(cert->isSignatureVerified(log), (c.status & plat::kCertTrustIsNotSignatureValid) == 0);
        const uint32_t untrusted = plat::kCertTrustIsUntrustedRoot | plat::kCertTrustIsPartialChain |
                                   plat::kCertTrustInvalidBasicConstraints |
                                   plat::kCertTrustIsNotValidForUsage;
        EXPECT_EQ(cert->hasTrustedRoot(log), (c.status & untrusted) == 0);
        delete cert;
    }
    // A first certificate that does not parse, or a certificate request,
    // makes no context.
    DataBuffer junk, csr;
    junk.append("\x30\x03\x02\x01\x05", 5);
    wctest::toDb(chainFile("leaf.csr.der"), csr);
    for (const DataBuffer *first : {&junk, &csr}) {
        std::vector<const DataBuffer *> list = {first};
        pkitest::RecordingLog log;
        EXPECT_EQ(msCert_createWithPeerChain(list, kServerAuth, log), nullptr);
        EXPECT_TRUE(log.hasError("CertCreateCertificateContext function failed")) << log.errors;
    }
}

// A certificate issued by an end-entity certificate of a MY, CA or ROOT store
// has no trusted root, whichever store holds the issuer.
TEST_F(CertChainChecks, EndEntityIssuerInAnyStoreIsNoTrustedRoot) {
    for (const char *store : {"CurrentUser/MY", "CurrentUser/CA", "LocalMachine/ROOT", "LocalMachine/CA"}) {
        SCOPED_TRACE(store);
        arrange(Case{"eeleaf", {}, {}, "root", false, 0, 0});
        wctest::writeFile(root + "/" + store + "/ee.der", chainFile("ee.der"));
        Bytes der = chainFile("eeleaf.der");
        pkitest::RecordingLog log;
        MsCertificate *cert =
            msCert_createFromDer(der.data(), static_cast<uint32_t>(der.size()), nullptr, log);
        ASSERT_NE(cert, nullptr) << log.errors;
        EXPECT_TRUE(cert->isSignatureVerified(log));
        EXPECT_FALSE(cert->hasTrustedRoot(log));
        delete cert;
    }
}

// The chain takes "now" from the library's clock: thirty-odd days on, the
// intermediate valid for 30 days is out of its dates, and so the end
// certificate's chain is expired; the bare context's test agrees.
TEST_F(CertChainChecks, ExpiryFollowsTheClockSeam) {
    for (int64_t days : {0, 29, 31, 400}) {
        SCOPED_TRACE(days);
        arrange(Case{"shortleaf", {}, {"shortinter"}, "root", false, days, 0});
        Bytes leaf = chainFile("shortleaf.der"), inter = chainFile("shortinter.der");
        pkitest::RecordingLog log;
        MsCertificate *cert =
            msCert_createFromDer(leaf.data(), static_cast<uint32_t>(leaf.size()), nullptr, log);
        MsCertificate *ca =
            msCert_createFromDer(inter.data(), static_cast<uint32_t>(inter.size()), nullptr, log);
        ASSERT_TRUE(cert && ca) << log.errors;
        EXPECT_EQ(cert->isExpired(log), days > 30);
        EXPECT_EQ(certContextIsExpired(ca->getContext()), days > 30);
        EXPECT_FALSE(certContextIsExpired(cert->getContext()));
        EXPECT_TRUE(cert->hasTrustedRoot(log));
        delete cert;
        delete ca;
    }
}

}  // namespace
