// The certificate API object: base64 text in and out, the private key as PEM
// against openssl, refusals that leave the object as documented, key
// containers linked through the provider stand-in, and loading by common
// name from the system stores.
#include <gtest/gtest.h>

#include <string>

#include "core/DataBuffer.h"
#include "core/StringBuffer.h"
#include "core/XString.h"
#include "pki/Certificate.h"
#include "pki/ClsCert.h"
#include "platform/CryptoApi.h"
#include "tests/pki/CertificateTestPki.h"
#include "tests/support/PkiTestSupport.h"

using certtest::Bytes;
using certtest::Pki;

using certtest::crlf;
using certtest::lastError;
using certtest::setText;

class ClsCertTest : public certtest::PkiTest {};

TEST_F(ClsCertTest, EncodedTextInAndOut) {
    ClsCert c;
    XString text, out;
    EXPECT_FALSE(c.GetEncoded(out));
    EXPECT_NE(lastError(c).find("Object does not contain a certificate"), std::string::npos);

    setText(text, pki.endPem);
    ASSERT_TRUE(c.SetFromEncoded(text)) << lastError(c);
    EXPECT_NE(lastError(c).find("Success."), std::string::npos);
    ASSERT_TRUE(c.GetEncoded(out));
    // openssl's PEM body: 64-character lines, here each ended by CR LF.
    std::string body = crlf(pki.endPem);
    body = body.substr(body.find('\n') + 1);
    body = body.substr(0, body.find("-----END"));
    EXPECT_EQ(certtest::utf8(out), body);

    // The base64 text goes back in as it came out.
    ClsCert again;
    ASSERT_TRUE(again.SetFromEncoded(out));
    XString cn;
    again.get_SubjectCN(cn);
    EXPECT_EQ(certtest::utf8(cn), "mail.example.test");

    // Unusable text leaves the object empty, even though it held one.
    XString junk;
    junk.appendUtf8("this is no certificate");
    EXPECT_FALSE(c.SetFromEncoded(junk));
    EXPECT_NE(lastError(c).find("Failed."), std::string::npos);
    EXPECT_EQ(c.getCertificatePtr(), nullptr);
    EXPECT_FALSE(c.GetEncoded(out));
    c.get_SubjectCN(cn);
    EXPECT_TRUE(cn.isEmpty());
    EXPECT_NE(lastError(c).find("No certificate"), std::string::npos);
}

TEST_F(ClsCertTest, PrivateKeyPem) {
    ClsCert c;
    XString pem, out;
    setText(pem, pki.endKeyRsaPem);
    EXPECT_FALSE(c.SetPrivateKeyPem(pem));  // no certificate yet
    EXPECT_NE(lastError(c).find("No certificate."), std::string::npos);
    EXPECT_FALSE(c.GetPrivateKeyPem(out));

    XString text;
    setText(text, pki.endPem);
    ASSERT_TRUE(c.SetFromEncoded(text));
    EXPECT_FALSE(c.GetPrivateKeyPem(out));  // no key bytes held

    struct Case {
        const char *name;
        Bytes pem;
    } forms[] = {{"RSA PRIVATE KEY", pki.endKeyRsaPem}, {"PKCS#8 PRIVATE KEY", pki.endKeyPkcs8Pem}};
    for (const Case &f : forms) {
        SCOPED_TRACE(f.name);
        setText(pem, f.pem);
        ASSERT_TRUE(c.SetPrivateKeyPem(pem)) << lastError(c);
        ASSERT_TRUE(c.GetPrivateKeyPem(out)) << lastError(c);
        // The same text openssl writes for the key, with CR LF line ends.
        EXPECT_EQ(certtest::utf8(out), crlf(pki.endKeyRsaPem));
        EXPECT_EQ(certtest::sh("openssl rsa -check -noout", testsupport::toBytes(certtest::utf8(out))),
                  "RSA key ok");
    }

    // An encrypted PEM is refused and the key held stays.
    setText(pem, pki.endKeyEncPem);
    EXPECT_FALSE(c.SetPrivateKeyPem(pem));
    EXPECT_NE(lastError(c).find("Failed."), std::string::npos);
    ASSERT_TRUE(c.GetPrivateKeyPem(out));
    EXPECT_EQ(certtest::utf8(out), crlf(pki.endKeyRsaPem));
    EXPECT_TRUE(c.isPrivateKeyExportable(*c.getLog()));
}

TEST_F(ClsCertTest, WrapsACertificate) {
    pkitest::RecordingLog log;
    Certificate *cert = Certificate::certCreateFromDer(
        pki.endDer.data(), static_cast<uint32_t>(pki.endDer.size()), nullptr, log);
    ASSERT_NE(cert, nullptr);
    ClsCert *copy = ClsCert::ClsCertWithCert(cert, true);
    ClsCert *adopted = ClsCert::ClsCertWithCert(cert, false);
    ASSERT_TRUE(copy && adopted);
    EXPECT_NE(copy->getCertificatePtr(), cert);
    EXPECT_EQ(adopted->getCertificatePtr(), cert);
    EXPECT_EQ(adopted->getXCertArray(), nullptr);
    delete adopted;  // takes cert with it
    XString out;
    EXPECT_TRUE(copy->GetEncoded(out));
    delete copy;
}
