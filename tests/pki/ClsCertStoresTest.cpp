// The certificate API object over the platform stand-in: key containers
// linked to a certificate (locked, exportable, machine key set, for signing)
// and loading by common name from the system stores.
#include <gtest/gtest.h>

#include <string>

#include "core/DataBuffer.h"
#include "core/XString.h"
#include "pki/Certificate.h"
#include "pki/ClsCert.h"
#include "tests/pki/CertificateTestPki.h"
#include "tests/support/PkiTestSupport.h"

using certtest::Bytes;
using certtest::crlf;
using certtest::lastError;
using certtest::setText;

class ClsCertStoresTest : public certtest::PkiTest {};

TEST_F(ClsCertStoresTest, KeyContainers) {
    certtest::CryptRootScope scope(
        certtest::makeCryptRoot({}, {{"User/locked", false}, {"Machine/open", true}}));
    XString text, name, out;
    setText(text, pki.endPem);

    ClsCert c;
    ASSERT_TRUE(c.SetFromEncoded(text));
    // A certificate from text has no key container until one is linked.
    EXPECT_FALSE(c.get_HasKeyContainer());
    EXPECT_FALSE(c.get_KeyContainerName(name));
    EXPECT_FALSE(c.get_MachineKeyset());
    EXPECT_FALSE(c.hasPrivateKey(*c.getLog()));

    name.appendUtf8("locked");
    ASSERT_TRUE(c.LinkPrivateKey(name, false, false)) << lastError(c);
    EXPECT_TRUE(c.get_HasKeyContainer());
    XString got;
    EXPECT_TRUE(c.get_KeyContainerName(got));
    EXPECT_EQ(certtest::utf8(got), "locked");
    EXPECT_FALSE(c.get_MachineKeyset());
    Certificate *cert = c.getCertificatePtr();
    EXPECT_TRUE(cert->getKeyProvider().keyExchange);
    EXPECT_STREQ(cert->getKeyProvider().cspName.getString(), "Microsoft Base Cryptographic Provider v1.0");
    // The key stays in its provider: it is there, but there is no PEM and it
    // is not exportable.
    EXPECT_TRUE(c.hasPrivateKey(*c.getLog())) << lastError(c);
    EXPECT_FALSE(c.GetPrivateKeyPem(out));
    EXPECT_FALSE(c.isPrivateKeyExportable(*c.getLog()));
    DataBuffer key;
    bool notExportable = false;
    EXPECT_FALSE(cert->certGetPrivateKeyAsDER(key, notExportable, *c.getLog()));
    EXPECT_TRUE(notExportable);
    EXPECT_TRUE(cert->privateKeyNotExportable(*c.getLog()));

    // An exportable key in the machine key set: exported once, then held.
    ClsCert m;
    ASSERT_TRUE(m.SetFromEncoded(text));
    name.clear();
    name.appendUtf8("open");
    ASSERT_TRUE(m.LinkPrivateKey(name, true, false)) << lastError(m);
    EXPECT_TRUE(m.get_MachineKeyset());
    cert = m.getCertificatePtr();
    ASSERT_TRUE(cert->certGetPrivateKeyAsDER(key, notExportable, *m.getLog())) << lastError(m);
    EXPECT_EQ(certtest::bytesOf(key), pki.endKeyRsaDer);
    EXPECT_TRUE(cert->getPrivateKeyDer(key));
    EXPECT_FALSE(cert->privateKeyNotExportable(*m.getLog()));
    ASSERT_TRUE(m.GetPrivateKeyPem(out));
    EXPECT_EQ(certtest::utf8(out), crlf(pki.endKeyRsaPem));

    // For signing: the signature key of the container.
    ClsCert s;
    ASSERT_TRUE(s.SetFromEncoded(text));
    ASSERT_TRUE(s.LinkPrivateKey(name, true, true));
    EXPECT_FALSE(s.getCertificatePtr()->getKeyProvider().keyExchange);

    ClsCert empty;
    EXPECT_FALSE(empty.LinkPrivateKey(name, false, false));
    EXPECT_NE(lastError(empty).find("No certificate."), std::string::npos);
    EXPECT_FALSE(empty.get_HasKeyContainer());
    EXPECT_FALSE(empty.hasPrivateKey(*empty.getLog()));
}

TEST_F(ClsCertStoresTest, LoadByCommonName) {
    // An expired and a valid certificate with one CN; the expired one comes
    // first in store order.
    certtest::CryptRootScope scope(certtest::makeCryptRoot({{"CurrentUser/MY/a_expired.der", pki.expiredDer},
                                                            {"CurrentUser/MY/b_valid.der", pki.dupValidDer},
                                                            {"LocalMachine/CA/end.der", pki.endDer}},
                                                           {}));
    struct Case {
        const char *cn;
        bool found;
        Bytes der;
    } cases[] = {{"dup.example.test", true, pki.dupValidDer},
                 {"mail.example.test", true, pki.endDer},
                 {"nobody.example.test", false, {}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.cn);
        ClsCert obj;
        XString text;
        setText(text, pki.caPem);
        ASSERT_TRUE(obj.SetFromEncoded(text));
        XString name;
        name.appendUtf8(c.cn);
        EXPECT_EQ(obj.LoadByCommonName(name), c.found) << lastError(obj);
        EXPECT_NE(lastError(obj).find(std::string("commonName: ") + c.cn), std::string::npos)
            << lastError(obj);
        if (!c.found) {
            EXPECT_NE(lastError(obj).find("Failed to find certificate."), std::string::npos);
            EXPECT_EQ(obj.getCertificatePtr(), nullptr);  // the earlier one is gone
            continue;
        }
        DataBuffer der;
        ASSERT_NE(obj.getCertificatePtr(), nullptr);
        EXPECT_TRUE(obj.getCertificatePtr()->getDer(der, *obj.getLog()));
        EXPECT_EQ(certtest::bytesOf(der), c.der);
    }
}
