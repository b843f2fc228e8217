// The certificate summary XML of certificates openssl made: a v3 RSA certificate with fixed dates,
// a key identifier and an e-mail alternative name, a DSA certificate, and a version 1 certificate
// without extensions.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>

#include "core/ContentCoding.h"
#include "core/DataBuffer.h"
#include "core/StringBuffer.h"
#include "core/XString.h"
#include "pki/VelbrinX509.h"
#include "runtime/ClsXml.h"
#include "tests/support/Oracle.h"
#include "tests/support/PkiTestSupport.h"

using pkitest::RecordingLog;
using testsupport::Bytes;
using testsupport::runOracle;

namespace {

// A self-signed certificate made by openssl ca, which can set the validity dates.
Bytes makeCert(const std::string &dir, const std::string &keyAlgorithm, const std::string &extensions) {
    // Each stream is a temporary that closes at the end of its statement, so the files are
    // complete on disk before the shell command reads them. The policy names just commonName; the
    // other subject attributes get through because the command passes -preserveDN.
    std::ofstream(dir + "/ca.cnf") << "[ca]\ndefault_ca=d\n[d]\ndatabase=" << dir
                                   << "/index.txt\nnew_certs_dir=" << dir << "\nserial=" << dir
                                   << "/serial\ndefault_md=sha256\npolicy=p\n[p]\ncommonName=supplied\n"
                                      "[ext]\n"
                                   << extensions << "\n[req]\ndistinguished_name=dn\n[dn]\n";
    // openssl ca needs its database file to exist, and an empty one stands for a CA that has
    // issued nothing yet.
    std::ofstream(dir + "/index.txt").close();
    // This becomes the serial number of the certificate, which the tests read back as 0A1B.
    std::ofstream(dir + "/serial") << "0A1B\n";
    // The subject holds a comma inside O and a serialNumber attribute, SN-77, which is separate
    // from the certificate's own serial 0A1B. The single quotes around it in the command keep the
    // spaces together for the shell.
    std::string subj = "/C=US/ST=Calif/L=Town/O=Org, Inc./OU=Unit/CN=Summary Test/serialNumber=SN-77";
    // The steps are joined with &&, so a failed one stops the chain and no DER reaches standard
    // output. Callers therefore test for an empty result. The cd lets the commands, and a caller's
    // -paramfile, use bare file names.
    std::string cmd = "cd " + dir + " && openssl genpkey " + keyAlgorithm + " -out k.pem 2>/dev/null && " +
                      "openssl req -new -config ca.cnf -key k.pem -subj '" + subj + "' -out r.csr && " +
                      "openssl ca -batch -config ca.cnf -selfsign -keyfile k.pem -in r.csr -preserveDN " +
                      "-startdate 20140321120000Z -enddate 20240321120000Z " +
                      (extensions.empty() ? "" : "-extensions ext ") +
                      "-out c.pem 2>/dev/null && openssl x509 -in c.pem -outform DER";
    return runOracle(cmd).out;
}

// Carries one certificate from DER to parsed object, to summary tree, to XML text. The text is
// taken once in the constructor, so it shows the tree as it was then. The log stays with it so
// that failed checks can print its errors.
struct Summary {
    VelbrinX509 x509;
    ClsXml cert;
    bool rsa = false;
    std::string xml;
    RecordingLog log;

    // A constructor cannot use ASSERT_TRUE, which returns from the function, so a failed parse is
    // recorded and the remaining steps still run. Parsing has to come first because the summary is
    // made from the parsed object.
    explicit Summary(const Bytes &der) {
        DataBuffer d;
        d.append(der.data(), (uint32_t)der.size());
        EXPECT_TRUE(x509.loadAndParseX509Der(d, log)) << log.errors;
        cert.setTag("cert");
        rsa = x509.toCertSummaryXml(cert, log);
        StringBuffer sb;
        cert.getXml(sb);
        xml = sb.getString();
    }
    // With a null parent the tag is looked up directly under cert, otherwise under the named
    // child, which must exist. The node handed out by getChildWithTag is owned here and freed on
    // return. The result of getChildContent is dropped, so an empty string does not tell an empty
    // tag from an absent one; has() answers that for children of cert.
    std::string child(const char *parent, const char *tag) {
        std::unique_ptr<ClsXml> p(parent ? cert.getChildWithTag(parent) : nullptr);
        ClsXml &node = parent ? *p : cert;
        StringBuffer out;
        node.getChildContent(tag, out);
        return out.getString();
    }
    bool has(const char *tag) { return cert.hasChildWithTag(tag); }
};

TEST(CertSummary, RsaVersion3Certificate) {
    if (!testsupport::haveProgram("openssl")) GTEST_SKIP() << "openssl unavailable";
    std::string dir = testsupport::makeTempDir("certsummary");
    Bytes der = makeCert(dir, "-algorithm RSA -pkeyopt rsa_keygen_bits:2048",
                         "subjectKeyIdentifier=hash\nsubjectAltName=email:x@y.example");
    ASSERT_FALSE(der.empty());
    Summary s(der);
    EXPECT_TRUE(s.rsa) << s.log.errors;

    // Children in their stored order.
    size_t last = 0;
    // The closing bracket in the search text keeps <subject> from matching <subjectKeyIdentifier>.
    // The root tag opens the text, so even the first child sits above position 0 and the strict
    // comparison holds from the start.
    for (const char *tag :
         {"<subject>", "<issuer>", "<subjectKeyIdentifier>", "<publicKey>", "<signature>", "<validFromUTC>",
          "<validToUTC>", "<certVersion>", "<rfc822Name>", "<compressedDer>"}) {
        size_t at = s.xml.find(tag);
        ASSERT_NE(at, std::string::npos) << tag;
        EXPECT_GT(at, last) << tag;
        last = at;
    }
    // A null parent means a direct child of cert. The subject's Serial is the certificate serial
    // from the serial file, while the issuer's Serial is the serialNumber attribute of the name.
    // The certificate is self-signed, so the issuer name is the same as the subject name.
    const struct {
        const char *parent, *tag, *value;
    } texts[] = {
        {"subject", "Serial", "0A1B"},
        {"subject", "CN", "Summary Test"},
        {"subject", "O", "Org, Inc."},
        {"subject", "OU", "Unit"},
        {"subject", "C", "US"},
        {"subject", "S", "Calif"},
        {"subject", "L", "Town"},
        {"issuer", "Serial", "SN-77"},
        {"issuer", "CN", "Summary Test"},
        {"publicKey", "alg", "1.2.840.113549.1.1.1"},
        {"signature", "algOid", "1.2.840.113549.1.1.11"},
        {nullptr, "validFromUTC", "Fri, 21 Mar 2014 12:00:00 GMT"},
        {nullptr, "validToUTC", "Thu, 21 Mar 2024 12:00:00 GMT"},
        {nullptr, "certVersion", "3"},
        {nullptr, "rfc822Name", "x@y.example"},
    };
    for (const auto &t : texts) EXPECT_EQ(s.child(t.parent, t.tag), t.value) << t.tag;

    // The modulus, the key identifier and the signature against openssl's own reading.
    std::string pemPath = dir + "/c.pem";
    std::string modHex =
        testsupport::toString(runOracle("openssl x509 -in " + pemPath + " -noout -modulus").out);
    // The output has the form Modulus=HEX with a line end. A 2048-bit modulus is 256 bytes, so 512
    // digits are kept, which also cuts off the line end.
    modHex = modHex.substr(modHex.find('=') + 1, 512);
    StringBuffer modulus;
    ASSERT_TRUE(s.x509.getRsaModulus(modulus, s.log));
    std::unique_ptr<ClsXml> pk(s.cert.getChildWithTag("publicKey"));
    std::unique_ptr<ClsXml> rsaKey(pk->getChildWithTag("RSAPublicKey"));
    ASSERT_TRUE(rsaKey);
    EXPECT_TRUE(rsaKey->childContentEquals("Modulus", modulus.getString()));
    // AQAB is base64 for the bytes 01 00 01, the usual public exponent 65537.
    EXPECT_TRUE(rsaKey->childContentEquals("Exponent", "AQAB"));
    ContentCoding coder;
    DataBuffer modBytes;
    coder.decodeBase64(modulus.getString(), modulus.getSize(), modBytes);
    ASSERT_EQ(modBytes.getSize(), 257u);  // the INTEGER's sign octet is kept
    // The top bit of a 2048-bit modulus is set, so DER puts a zero octet in front to keep the
    // INTEGER positive. openssl prints the number without it, hence the comparison from the second
    // byte.
    EXPECT_EQ(pkitest::toHexUpper(modBytes.getData() + 1, 256), modHex);

    std::string skiText = testsupport::toString(
        runOracle("openssl x509 -in " + pemPath + " -noout -ext subjectKeyIdentifier").out);
    std::string skiHex;
    // The first line is a heading whose own letters and digits would pass as hex, so it is
    // skipped. Dropping the colons and spaces from the rest leaves plain upper-case digits.
    for (char c : skiText.substr(skiText.find('\n') + 1))
        if (isxdigit((unsigned char)c)) skiHex += (char)toupper(c);
    DataBuffer ski;
    std::string skiB64 = s.child(nullptr, "subjectKeyIdentifier");
    coder.decodeBase64(skiB64.c_str(), (uint32_t)skiB64.size(), ski);
    EXPECT_EQ(pkitest::toHexUpper(ski), skiHex);

    DataBuffer sig;
    std::string sigB64 = s.child("signature", "sigBase64");
    EXPECT_EQ(sigB64.find('\n'), std::string::npos);
    coder.decodeBase64(sigB64.c_str(), (uint32_t)sigB64.size(), sig);
    ASSERT_EQ(sig.getSize(), 256u);
    // The signature is the last element of a certificate, and with a 2048-bit RSA key it is 256
    // bytes long, so it equals the tail of the DER.
    EXPECT_EQ(0, memcmp(sig.getData(), der.data() + der.size() - 256, 256));

    // The compressed DER gives the certificate back.
    std::unique_ptr<ClsXml> compressed(s.cert.getChildWithTag("compressedDer"));
    XString none;
    DataBuffer back;
    ASSERT_TRUE(compressed->GetBinaryContent(true, false, none, back));
    EXPECT_EQ(Bytes(back.getData(), back.getData() + back.getSize()), der);
}

TEST(CertSummary, DsaKeyHasOnlyItsAlgorithm) {
    if (!testsupport::haveProgram("openssl")) GTEST_SKIP() << "openssl unavailable";
    std::string dir = testsupport::makeTempDir("certsummary-dsa");
    // DSA keys are generated from a parameter file, so that file is made first. It goes into the
    // same directory that makeCert changes to, which is why p.pem needs no path there.
    runOracle(
        "openssl genpkey -genparam -algorithm DSA -pkeyopt dsa_paramgen_bits:1024 -pkeyopt "
        "dsa_paramgen_q_bits:160 -out " +
        dir + "/p.pem 2>/dev/null");
    Bytes der = makeCert(dir, "-paramfile p.pem", "");
    ASSERT_FALSE(der.empty());
    Summary s(der);
    EXPECT_FALSE(s.rsa);
    std::unique_ptr<ClsXml> pk(s.cert.getChildWithTag("publicKey"));
    ASSERT_TRUE(pk);
    // For a key that is not RSA the alg child stands alone, with no RSAPublicKey beside it.
    EXPECT_EQ(pk->get_NumChildren(), 1);
    EXPECT_EQ(s.child("publicKey", "alg"), "1.2.840.10040.4.1");
    StringBuffer modulus;
    // Old content shows that a refused call also empties its output instead of leaving the
    // previous modulus in place.
    modulus.append("old");
    EXPECT_FALSE(s.x509.getRsaModulus(modulus, s.log));
    EXPECT_EQ(modulus.getSize(), 0u);
    // Everything else is still there.
    EXPECT_EQ(s.child(nullptr, "validFromUTC"), "Fri, 21 Mar 2014 12:00:00 GMT");
    EXPECT_TRUE(s.has("compressedDer"));
}

TEST(CertSummary, Version1CertificateWithoutExtensions) {
    Summary s(pkitest::fixture("cert_v1.der"));
    EXPECT_TRUE(s.rsa);
    // DER leaves out the version field when it has its default, version 1. The summary then still
    // has the certVersion tag, but with no text, so both the content and the presence are checked.
    EXPECT_EQ(s.child(nullptr, "certVersion"), "");
    EXPECT_TRUE(s.has("certVersion"));
    EXPECT_FALSE(s.has("subjectKeyIdentifier"));
    EXPECT_FALSE(s.has("rfc822Name"));
    EXPECT_EQ(s.child("subject", "CN"), "Version One");
    // Name parts the subject lacks are written as empty tags, unlike the two extension tags above,
    // which are left out altogether.
    for (const char *tag : {"O", "OU", "C", "S", "L"}) {
        std::unique_ptr<ClsXml> subject(s.cert.getChildWithTag("subject"));
        EXPECT_TRUE(subject->hasChildWithTag(tag)) << tag;
        EXPECT_EQ(s.child("subject", tag), "") << tag;
    }
    // The issuer's Serial comes from a serialNumber attribute in the name, so it is empty here
    // although the certificate itself has a serial, shown under subject.
    EXPECT_EQ(s.child("issuer", "Serial"), "");
    EXPECT_EQ(s.child("subject", "Serial"), "35F6F38502BDD2138D7287A0B66364E576C9CDA1");
    EXPECT_EQ(s.child(nullptr, "validFromUTC"), "Sun, 27 Dec 2026 15:16:05 GMT");
}

}  // namespace
