// A certificate context's private key through the key containers of the
// provider stand-in: the export, its cache, the skipped key access, a key
// that refuses export, missing key-provider information, and the key probe.
#include <gtest/gtest.h>

#include <string>

#include "core/DataBuffer.h"
#include "tests/pki/CertificateTestPki.h"
#include "tests/support/PkiTestSupport.h"
#include "tests/wincrypt/MsCertificateTestSupport.h"
#include "wincrypt/MsCertificate.h"

using certtest::Pki;
using mscerttest::count;
using mscerttest::fromDer;
using mscerttest::PlatformScope;
using mscerttest::record;
using pkitest::RecordingLog;

class MsCertificateKeyTest : public certtest::PkiTest {};

TEST_F(MsCertificateKeyTest, PrivateKeyExportAndItsCache) {
    PlatformScope scope(certtest::makeCryptRoot({}, {{"User/exportable", true}, {"User/locked", false}}));
    CertKeyProvider *open = record("exportable", false, true);
    CertKeyProvider *locked = record("locked", false, true);

    MsCertificate *c = fromDer(pki.endDer, open);
    ASSERT_NE(c, nullptr);
    RecordingLog log;
    log.verbose = true;
    DataBuffer key;
    bool notExportable = true;
    // Skipping key access: no export even though the key is exportable.
    EXPECT_FALSE(c->msCertGetPrivateKey(true, key, notExportable, log));
    EXPECT_TRUE(log.hasInfo("Skipping private key access to avoid chance of interactive security dialog"));
    EXPECT_FALSE(notExportable);
    EXPECT_TRUE(c->msCertGetPrivateKey(false, key, notExportable, log)) << log.errors;
    EXPECT_EQ(certtest::bytesOf(key), pki.endKeyRsaDer);
    // Cached: answered even with key access skipped.
    EXPECT_TRUE(c->msCertGetPrivateKey(true, key, notExportable, log));
    EXPECT_EQ(certtest::bytesOf(key), pki.endKeyRsaDer);
    EXPECT_FALSE(MsCert_privateKeyNotExportable(*c, log));
    MsCertificate *copy = c->clone();
    RecordingLog quiet;
    EXPECT_TRUE(copy->msCertGetPrivateKey(true, key, notExportable, quiet));
    delete copy;
    delete c;

    // Not exportable: refused once, then answered at once without the container.
    c = fromDer(pki.endDer, locked);
    ASSERT_NE(c, nullptr);
    RecordingLog l2;
    l2.verbose = true;
    EXPECT_FALSE(c->msCertGetPrivateKey(false, key, notExportable, l2));
    EXPECT_TRUE(notExportable);
    EXPECT_EQ(key.getSize(), 0u);
    size_t opened = count(l2.infos, "Acquired private key info.");
    notExportable = false;
    EXPECT_FALSE(c->msCertGetPrivateKey(false, key, notExportable, l2));
    EXPECT_TRUE(notExportable);
    EXPECT_EQ(count(l2.infos, "Acquired private key info."), opened);
    EXPECT_TRUE(MsCert_privateKeyNotExportable(*c, l2));
    delete c;

    // No key-provider property at all.
    c = fromDer(pki.endDer);
    RecordingLog l4;
    EXPECT_FALSE(c->msCertGetPrivateKey(false, key, notExportable, l4));
    EXPECT_TRUE(l4.hasError("Failed to get key provider info."));
    EXPECT_FALSE(MsCert_privateKeyNotExportable(*c, l4));
    delete c;
    MsCertificate *empty = MsCertificate::createNew();
    EXPECT_FALSE(empty->msCertGetPrivateKey(false, key, notExportable, l4));
    EXPECT_TRUE(l4.hasError("No certificate context"));
    delete empty;
    delete open;
    delete locked;
}

// The key probe: a container holding the certificate's own key, exportable or
// not, is found; one holding another key is not.
TEST_F(MsCertificateKeyTest, HasPrivateKeyComparesTheKey) {
    PlatformScope scope(certtest::makeCryptRoot(
        {},
        {{"User/exportable", true}, {"User/locked", false}, {"User/other", true, Pki::get().v1KeyRsaDer}}));
    struct Case {
        const char *container;
        bool found;
    } cases[] = {{"exportable", true}, {"locked", true}, {"other", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.container);
        CertKeyProvider *r = record(c.container, false, true);
        MsCertificate *ms = fromDer(pki.endDer, r);
        RecordingLog log;
        EXPECT_EQ(ms->hasPrivateKey(log), c.found) << log.errors;
        delete ms;
        delete r;
    }
}
