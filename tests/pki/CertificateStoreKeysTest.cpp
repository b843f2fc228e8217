// The certificate object's private key through the certificate stores and
// key containers of the platform stand-in: a certificate loaded from DER finds
// its store entry by issuer and serial and exports the key of the container
// that entry names; contexts taken from a store with and without key access
// (and an XCert around one);
// a locked container.
#include <gtest/gtest.h>

#include <string>

#include "core/DataBuffer.h"
#include "pki/Certificate.h"
#include "pki/XCert.h"
#include "platform/CertStores.h"
#include "tests/pki/CertificateTestPki.h"
#include "tests/support/PkiTestSupport.h"

using certtest::Bytes;
using pkitest::RecordingLog;

namespace {

Certificate *fromBytes(const Bytes &b, LogBase &log) {
    return Certificate::createFromBinary(b.data(), static_cast<uint32_t>(b.size()), log);
}

}  // namespace

class CertificateStoreKeysTest : public certtest::PkiTest {};

TEST_F(CertificateStoreKeysTest, KeysThroughTheStores) {
    // The end certificate in the user's MY store with a key-provider property
    // naming an exportable container; a second copy of the key stays locked.
    std::string keyprov =
        "container=velbrin-end\nprovider=Microsoft Enhanced Cryptographic Provider v1.0\ntype=1\nmachine=0\n"
        "silent=0\nkeyspec=1\n";
    certtest::CryptRootScope scope(
        certtest::makeCryptRoot({{"CurrentUser/MY/end.der", pki.endDer},
                                 {"CurrentUser/MY/end.keyprov", testsupport::toBytes(keyprov)},
                                 {"CurrentUser/ROOT/ca.der", pki.caDer}},
                                {{"User/velbrin-end", true}, {"User/velbrin-locked", false}}));
    RecordingLog log;

    // From DER: the store entry with the same issuer and serial becomes the
    // context, so its key is found.
    Certificate *cert = fromBytes(pki.endDer, log);
    ASSERT_NE(cert, nullptr);
    DataBuffer key;
    bool notExportable = true;
    EXPECT_TRUE(cert->certGetPrivateKeyAsDER(key, notExportable, log)) << log.errors;
    EXPECT_FALSE(notExportable);
    EXPECT_EQ(certtest::bytesOf(key), pki.endKeyRsaDer);
    EXPECT_STREQ(cert->getKeyProvider().keyContainerName.getString(), "velbrin-end");
    EXPECT_TRUE(cert->getPrivateKeyDer(key));  // kept from now on
    EXPECT_FALSE(cert->privateKeyNotExportable(log));
    delete cert;

    // From a context found in the store: with key access skipped the key is
    // absent, and a later request fetches it.
    plat::HCertStore my =
        plat::certOpenStore(plat::kCertStoreProvSystemW, 0, 0,
                            plat::kCertSystemStoreCurrentUser | plat::kCertStoreReadOnlyFlag, u"MY");
    ASSERT_NE(my, 0u);
    plat::PCCertContext ctx = plat::certEnumCertificatesInStore(my, nullptr);
    ASSERT_NE(ctx, nullptr);
    for (bool skip : {true, false}) {
        SCOPED_TRACE(skip ? "key access skipped" : "key access allowed");
        cert = Certificate::createFromMsContext(ctx, skip, log);
        ASSERT_NE(cert, nullptr) << log.errors;
        EXPECT_EQ(certtest::derOf(*cert), pki.endDer);
        EXPECT_EQ(cert->getPrivateKeyDer(key), !skip);
        EXPECT_TRUE(cert->certGetPrivateKeyAsDER(key, notExportable, log));
        EXPECT_EQ(certtest::bytesOf(key), pki.endKeyRsaDer);
        delete cert;
    }
    // An XCert around such a certificate takes its context's record.
    XCert *x = XCert::createNew();
    x->setCertificate(Certificate::createFromMsContext(ctx, true, log));
    EXPECT_STREQ(x->getKeyProvider().keyContainerName.getString(), "velbrin-end");
    EXPECT_TRUE(x->getKeyProvider().keyExchange);
    delete x;
    plat::certFreeCertificateContext(ctx);
    plat::certCloseStore(my, 0);

    // A key linked to a locked container: not exportable, and the clone keeps
    // the context's answers.
    cert = fromBytes(pki.endDer, log);
    ASSERT_NE(cert, nullptr);
    cert->setKeyProvider(nullptr);
    EXPECT_TRUE(cert->linkPrivateKey("Microsoft Enhanced Cryptographic Provider v1.0", "velbrin-locked",
                                     false, false, log));
    EXPECT_FALSE(cert->certGetPrivateKeyAsDER(key, notExportable, log));
    EXPECT_TRUE(notExportable);
    EXPECT_TRUE(cert->privateKeyNotExportable(log));
    Certificate *copy = cert->clone();
    ASSERT_NE(copy, nullptr);
    EXPECT_TRUE(copy->privateKeyNotExportable(log));
    EXPECT_STREQ(copy->getKeyProvider().keyContainerName.getString(), "velbrin-locked");
    delete copy;
    delete cert;
}
