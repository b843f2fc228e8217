// PKCS#7 loading, signed-data verification, enveloped-data decryption and
// building, and password-encrypted data, against messages made by openssl
// (and envelopes checked by openssl cms -decrypt).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/DataBuffer.h"
#include "core/StringBuffer.h"
#include "core/XString.h"
#include "digest/HashAlgorithm.h"
#include "pki/AlgorithmIdentifier.h"
#include "pki/Asn1.h"
#include "pki/Pkcs7.h"
#include "pki/Pkcs7_EnvelopedData.h"
#include "pki/Pkcs7_SignedData.h"
#include "pki/SignerInfo.h"
#include "pki/VelbrinX509.h"
#include "runtime/ClsXml.h"
#include "runtime/MemoryDataSource.h"
#include "tests/pki/Pkcs7TestSupport.h"
#include "wincrypt/SystemCerts.h"

using p7test::Bytes;
using p7test::db;
using p7test::opensslToFile;
using p7test::pki;
using pkitest::RecordingLog;

namespace {

// The body is 63 bytes: a 24-byte header line, two CRLF pairs, 33 characters of text and a last
// CRLF. Later tests lean on this length. Padded to 8-byte or 16-byte cipher blocks it makes 64
// bytes with a single pad byte of 01, and index 30 falls inside the text. Work out the damage
// offsets again if the text changes.
const std::string kBody = "Content-Type: text/plain\r\n\r\nThe quarterly figures, as agreed.\r\n";

// The static initialiser writes the file on the first call, and later calls just return the path.
// The file lives in the directory of the shared test PKI, so a test must have checked that the PKI
// is usable before it calls this.
std::string bodyPath() {
    static std::string p = [] {
        std::string path = pki().dir + "/body.txt";
        p7test::writeFile(path, testsupport::toBytes(kBody));
        return path;
    }();
    return p;
}

// Loads with no password and no external octets list. The DER buffer d is local and is gone when
// this returns, although callers go on to verify or decrypt with p7. Type 0 is not passed here:
// callers name the content type they expect, which matters for a message that lacks its
// ContentInfo.
bool loadDer(Pkcs7 &p7, const Bytes &der, uint32_t expected, RecordingLog &log, bool *gostOut = nullptr) {
    DataBuffer d;
    bool gost = false;
    bool ok = p7.loadPkcs7Der(*db(der, d), nullptr, expected, gost, nullptr, log);
    if (gostOut) *gostOut = gost;
    return ok;
}

// Builds a new memory source on each call, so a second check with the same p7, such as the one
// with changed content, reads from the first byte again and not from where an earlier pass
// stopped.
bool verifyDetached(Pkcs7 &p7, const std::string &content, RecordingLog &log) {
    MemoryDataSource src;
    src.initializeMemSource(content.data(), static_cast<uint32_t>(content.size()));
    return p7.verifyDetachedSignature(src, nullptr, log);
}

}  // namespace

// ---------------------------------------------------------------------------
// Signed data

struct SignCase {
    const char *name;
    const char *args;  // added to "cms -sign -binary -outform DER"
    // Selects the verifying call as well as the expectation: a detached message gets the body from
    // the test, while an opaque one must give the body back in its output buffer.
    bool detached;
    // False for the -noattr rows. Those messages carry no signed attributes, so there is no
    // signing time, and the signature covers the content digest directly. That also changes which
    // error a changed content byte produces.
    bool hasSigningTime;
};

// Each row is signed by openssl, verified, and then checked for two kinds of damage: one content
// byte where the content is detached, and one signature byte where the message is not streamed.
// The rows vary the digest, the place of the content and the presence of signed attributes, since
// these lead to different checks.
TEST(Pkcs7Signed, OpensslSignaturesVerifyAndTamperingIsCaught) {
    REQUIRE_PKI();
    const SignCase cases[] = {
        {"sha256-detached", "-md sha256", true, true},
        {"sha1-detached", "-md sha1", true, true},
        {"sha1-opaque", "-md sha1 -nodetach", false, true},
        {"sha256-opaque", "-md sha256 -nodetach", false, true},
        {"sha384-opaque", "-md sha384 -nodetach", false, true},
        {"sha512-detached", "-md sha512", true, true},
        {"md5-opaque", "-md md5 -nodetach", false, true},
        {"sha256-noattr-opaque", "-md sha256 -noattr -nodetach", false, false},
        {"sha1-noattr-detached", "-md sha1 -noattr", true, false},
        {"sha256-stream-opaque", "-md sha256 -nodetach -stream", false, true},
    };
    for (const SignCase &c : cases) {
        SCOPED_TRACE(c.name);
        // -binary stops openssl from translating line ends, so the bytes signed are exactly those
        // of kBody. Without it the comparison and the detached digest would depend on openssl's
        // text handling.
        Bytes der = opensslToFile(std::string("cms -sign -binary -outform DER -in ") + bodyPath() +
                                      " -signer " + pki().cert + " -inkey " + pki().key + " " + c.args,
                                  std::string(c.name) + ".p7s");
        ASSERT_FALSE(der.empty());

        Pkcs7 p7;
        RecordingLog log;
        ASSERT_TRUE(loadDer(p7, der, Pkcs7::kSignedData, log)) << log.errors;
        EXPECT_EQ(p7.getContentType(), Pkcs7::kSignedData);
        // One certificate is embedded, the signer's own, which openssl adds unless told -nocerts.
        // The verifying calls below are given no certificate by the test, so this is where the
        // public key has to come from.
        EXPECT_EQ(p7.getCerts().getSize(), 1);

        DataBuffer content;
        bool ok =
            c.detached ? verifyDetached(p7, kBody, log) : p7.verifyOpaqueSignature(content, nullptr, log);
        EXPECT_TRUE(ok) << log.errors;
        EXPECT_TRUE(log.hasInfo("Signature verified."));
        if (!c.detached)
            EXPECT_EQ(std::string(reinterpret_cast<const char *>(content.getData()), content.getSize()),
                      kBody);
        // An ASSERT, because the next lines read signer 0. The signer list is asked for after
        // verification, which is the step that pairs a SignerInfo with its certificate.
        ASSERT_EQ(p7.getNumSignerCerts(), 1u);
        XString cn;
        RecordingLog quiet;
        p7.getSignerCert(0)->getSubjectCN(cn, quiet);
        EXPECT_STREQ(cn.getUtf8(), "Alice Test CA");
        StringBuffer when;
        // The call returns true whether or not the message has a signing time. Absence shows as an
        // empty string, so a caller must look at the size and not just at the result.
        EXPECT_TRUE(p7.getSignerSigningTime(0, when));
        EXPECT_EQ(when.getSize() != 0, c.hasSigningTime) << when.getString();
        // ASN.1 times in CMS are written in UTC, hence the closing Z.
        if (c.hasSigningTime) EXPECT_TRUE(when.endsWith("Z"));

        // One changed content byte.
        if (c.detached) {
            std::string changed = kBody;
            // Index 30 is the e of "The", which becomes d (0x65 ^ 0x01 = 0x64). The length stays
            // at 63, so the digest is what gives the change away.
            changed[30] ^= 1;
            RecordingLog tlog;
            EXPECT_FALSE(verifyDetached(p7, changed, tlog));
            // With signed attributes the content digest is compared with the messageDigest
            // attribute, so the mismatch is reported before the signature matters. Without them
            // the content digest goes straight into the signature check, and the failure appears
            // there.
            if (c.hasSigningTime)
                EXPECT_TRUE(tlog.errors.find("message digest does not match.") != std::string::npos)
                    << tlog.errors;
            else
                EXPECT_TRUE(tlog.hasError("Failed to verify signature.")) << tlog.errors;
        }
        // One changed signature byte (the signature is the message's last
        // item unless the message is streamed with end-of-contents octets).
        if (std::string(c.args).find("-stream") == std::string::npos) {
            Bytes bad = der;
            // The changed bit lies inside the value of the signature octets, so no tag or length
            // is touched and the message must still load. The failure then belongs to verification
            // and not to parsing.
            bad.back() ^= 0x40;
            Pkcs7 p7b;
            RecordingLog blog;
            ASSERT_TRUE(loadDer(p7b, bad, Pkcs7::kSignedData, blog));
            DataBuffer out;
            bool v =
                c.detached ? verifyDetached(p7b, kBody, blog) : p7b.verifyOpaqueSignature(out, nullptr, blog);
            EXPECT_FALSE(v);
            EXPECT_TRUE(blog.hasError("Failed to verify signature.")) << blog.errors;
        }
    }
}

TEST(Pkcs7Signed, SeveralSigners) {
    REQUIRE_PKI();
    // The first signer is named by subject key identifier (dropped at load),
    // the second by issuer and serial: the second's signature must be
    // checked over its own signed attributes, not the first signer's.
    Bytes first =
        opensslToFile(std::string("cms -sign -binary -nodetach -keyid -outform DER -md sha256 -in ") +
                          bodyPath() + " -signer " + pki().cert2 + " -inkey " + pki().key2,
                      "first.p7s");
    ASSERT_FALSE(first.empty());
    // The -resign command below names first.der without a directory, so the file has to lie in
    // pki().dir under just that name.
    p7test::writeFile(pki().dir + "/first.der", first);
    Bytes both =
        opensslToFile("cms -resign -binary -inform DER -outform DER -in first.der -md sha256 -signer " +
                          pki().cert + " -inkey " + pki().key,
                      "both.p7s");
    ASSERT_FALSE(both.empty());
    {
        Pkcs7 p7;
        RecordingLog log;
        ASSERT_TRUE(loadDer(p7, both, Pkcs7::kSignedData, log)) << log.errors;
        // The message carries two SignerInfos but one is kept, as the signer named by key
        // identifier is dropped. The count of signer certificates after verification is therefore
        // 1 as well.
        EXPECT_EQ(p7.getSignedData()->m_signerInfos.getSize(), 1);
        DataBuffer content;
        EXPECT_TRUE(p7.verifyOpaqueSignature(content, nullptr, log)) << log.errors;
        EXPECT_EQ(p7.getNumSignerCerts(), 1u);
    }

    // Two signers named by issuer and serial, the last one's signature
    // damaged: one bad signature fails the message.
    p7test::writeFile(pki().dir + "/one.der",
                      opensslToFile(std::string("cms -sign -binary -nodetach -outform DER -md sha256 -in ") +
                                        bodyPath() + " -signer " + pki().cert2 + " -inkey " + pki().key2,
                                    "one.p7s"));
    Bytes two = opensslToFile("cms -resign -binary -inform DER -outform DER -in one.der -md sha256 -signer " +
                                  pki().cert + " -inkey " + pki().key,
                              "two.p7s");
    ASSERT_FALSE(two.empty());
    {
        Pkcs7 p7;
        RecordingLog log;
        ASSERT_TRUE(loadDer(p7, two, Pkcs7::kSignedData, log));
        DataBuffer content;
        EXPECT_TRUE(p7.verifyOpaqueSignature(content, nullptr, log)) << log.errors;
        // Both signers are named by issuer and serial here, so both are kept and checked, and each
        // contributes a certificate. This good run comes first to show that the failure below is
        // due to the changed byte alone.
        EXPECT_EQ(p7.getNumSignerCerts(), 2u);
    }
    // The last byte of the message belongs to the signature of the SignerInfo that is encoded
    // last. The other signer's signature stays valid, so a verifier that stopped at the first
    // success would wrongly accept the message.
    two.back() ^= 1;
    {
        Pkcs7 p7;
        RecordingLog log;
        ASSERT_TRUE(loadDer(p7, two, Pkcs7::kSignedData, log));
        DataBuffer content;
        EXPECT_FALSE(p7.verifyOpaqueSignature(content, nullptr, log));
        // Content and signed attributes are unchanged, so the attribute digest is still reported
        // as matching. Together with the error below this places the failure in the signature
        // value itself.
        EXPECT_TRUE(log.hasInfo("Digest of authenticated attributes DER matches.")) << log.infos;
        EXPECT_TRUE(log.hasError("Failed to verify signature."));
    }
}

// Covers two ways for signed data to be turned down: the message loads but holds no certificate
// for its signer, or the load itself gives way because of the digest algorithm.
TEST(Pkcs7Signed, SignerCertificateNotFoundAndGostRouting) {
    REQUIRE_PKI();
    Bytes der = opensslToFile(std::string("cms -sign -binary -nodetach -nocerts -outform DER -in ") +
                                  bodyPath() + " -signer " + pki().cert + " -inkey " + pki().key,
                              "nocerts.p7s");
    ASSERT_FALSE(der.empty());
    Pkcs7 p7;
    RecordingLog log;
    ASSERT_TRUE(loadDer(p7, der, Pkcs7::kSignedData, log));
    DataBuffer content;
    EXPECT_FALSE(p7.verifyOpaqueSignature(content, nullptr, log));
    EXPECT_TRUE(log.hasInfo("Cannot find matching certificate."));
    // A signer whose certificate was not found is not counted, so code that reads signer
    // certificates after a failed verification must check the count first.
    EXPECT_EQ(p7.getNumSignerCerts(), 0u);

    // A digestAlgorithms set naming GOST R 34.11-94 is handed to the
    // platform provider: the load fails with the flag set.
    Pkcs7 g;
    RecordingLog glog;
    StringBuffer xml;
    // The XML form mirrors the DER tree: a ContentInfo with the signedData identifier, and in its
    // [0] the version, the digest algorithm set, the inner content type and an empty set of
    // signers. The refusal must come from the digest algorithm, as no signature is present to
    // check.
    xml.append(
        "<sequence><oid>1.2.840.113549.1.7.2</oid><contextSpecific tag=\"0\" "
        "constructed=\"1\"><sequence><int>01</int>"
        "<set><sequence><oid>1.2.643.2.2.9</oid><null/></sequence></set><sequence><oid>1.2.840.113549.1.7.1</"
        "oid>"
        "</sequence><set/></sequence></contextSpecific></sequence>");
    bool gost = false;
    // The result is false although the message is not broken. A caller has to look at gost before
    // it treats the failure as final, since that flag is what tells it to try the platform
    // provider. The content type stays 0 as after other failed loads.
    EXPECT_FALSE(g.loadPkcs7Xml(xml, nullptr, false, nullptr, gost, glog));
    EXPECT_TRUE(gost);
    EXPECT_TRUE(glog.hasInfo("Reverting to MS Crypto API for GOST..."));
    EXPECT_EQ(g.getContentType(), 0u);
}

// ---------------------------------------------------------------------------
// Container loading

TEST(Pkcs7Load, ContentTypesBareStructuresAndBrokenDer) {
    RecordingLog log;
    struct XmlCase {
        const char *xml;
        bool ok;
        // The content type after the load. A refused message must leave 0, so that an object whose
        // load failed cannot be taken for one holding data.
        uint32_t type;
        const char *error;  // expected error or data text
    } cases[] = {
        {"<sequence><oid>1.2.840.113549.1.7.1</oid><contextSpecific tag=\"0\" "
         "constructed=\"1\"><octets>aGVsbG8="
         "</octets></contextSpecific></sequence>",
         true, 1, ""},
        {"<sequence><oid>1.2.840.113549.1.7.5</oid><contextSpecific tag=\"0\" constructed=\"1\"><sequence/>"
         "</contextSpecific></sequence>",
         false, 0, ""},
        {"<sequence><oid>1.2.840.113549.1.7.4</oid></sequence>", false, 0, ""},
        {"<sequence><oid>1.2.3.4</oid></sequence>", false, 0, "UnexpectedOid=1.2.3.4"},
        {"<set><oid>1.2.840.113549.1.7.1</oid></set>", false, 0,
         "Expected PKCS7 to begin with a sequence tag."},
        {"<sequence><int>01</int></sequence>", false, 0, "Expected oid tag for 1st child in PKCS7"},
        {"<sequence><oid>1.2.840.113549.1.7.1</oid><contextSpecific tag=\"0\" constructed=\"1\"><int>01</int>"
         "</contextSpecific></sequence>",
         false, 0, "PKCS7 Data -- contextSpecific child should be octets"},
        {"<sequence><oid>1.2.840.113549.1.7.1</oid><contextSpecific tag=\"1\" constructed=\"1\"><octets>aGVsbG8="
         "</octets></contextSpecific></sequence>",
         false, 0, "PKCS7 Data -- 2nd child must be contextSpecific."},
    };
    for (const XmlCase &c : cases) {
        SCOPED_TRACE(c.xml);
        Pkcs7 p7;
        RecordingLog l;
        StringBuffer sb;
        sb.append(c.xml);
        bool gost = false;
        EXPECT_EQ(p7.loadPkcs7Xml(sb, nullptr, false, nullptr, gost, l), c.ok);
        EXPECT_EQ(p7.getContentType(), c.type);
        // The expected text may arrive by either route: as an error line, or as a named data
        // value, as with UnexpectedOid=1.2.3.4.
        if (*c.error) EXPECT_TRUE(l.hasError(c.error) || l.hasData(c.error)) << l.errors << l.data;
        DataBuffer data;
        p7.getData(data, l);
        // The one accepted row holds eight base64 characters with one pad sign, which make 8 / 4 *
        // 3 - 1 = 5 bytes. After a refused load getData must add nothing to the buffer.
        EXPECT_EQ(data.getSize(), c.ok ? 5u : 0u);
    }

    // A bare EnvelopedData of version 0 (no ContentInfo) is wrapped by the
    // expected type: as 3 it loads, as 1 it becomes Data and fails.
    if (!pki().ok) return;
    Bytes env = opensslToFile(
        std::string("cms -encrypt -binary -outform DER -aes128 -in ") + bodyPath() + " -recip " + pki().cert,
        "bare.p7m");
    ASSERT_FALSE(env.empty());
    Asn1 *top = Asn1::DecodeToAsn(env.data(), static_cast<uint32_t>(env.size()), log);
    ASSERT_NE(top, nullptr);
    DataBuffer bare;
    // Item 1 of the ContentInfo is the [0] wrapper and its item 0 the EnvelopedData itself.
    // Encoding that inner node alone gives a message without its content type identifier.
    ASSERT_TRUE(top->getSubItem(1)->getSubItem(0)->EncodeToDer(bare, log));
    // The tree from DecodeToAsn belongs to the caller. It can go now, because bare already holds
    // the encoded bytes.
    delete top;
    Bytes bareBytes(bare.getData(), bare.getData() + bare.getSize());
    Pkcs7 asEnv, asData;
    RecordingLog l1, l2;
    l1.verbose = true;
    EXPECT_TRUE(loadDer(asEnv, bareBytes, Pkcs7::kEnvelopedData, l1)) << l1.errors;
    // Loading clears the verbose flag set two lines above and does not put it back, so a caller
    // that wants verbose logging afterwards must set it again.
    EXPECT_FALSE(l1.verbose);
    EXPECT_EQ(asEnv.getContentType(), Pkcs7::kEnvelopedData);
    EXPECT_FALSE(loadDer(asData, bareBytes, 1, l2));
    EXPECT_TRUE(l2.hasError("PKCS7 Data -- contextSpecific child should be octets")) << l2.errors;

    // Every truncation of a real message fails cleanly or loads a prefix
    // that still verifies nothing wrongly; none crashes.
    for (size_t n : {size_t(0), size_t(1), size_t(10), env.size() / 2, env.size() - 1}) {
        // The cuts run from an empty message up to one that lacks just its last byte. The outcome
        // of the load is left open, but a refusal must leave type 0, and whatever does load must
        // not decrypt even with the right key.
        Bytes cut(env.begin(), env.begin() + static_cast<long>(n));
        Pkcs7 p7;
        RecordingLog l;
        bool ok = loadDer(p7, cut, Pkcs7::kEnvelopedData, l);
        if (!ok) EXPECT_EQ(p7.getContentType(), 0u);
        DataBuffer out;
        StringBuffer serial(pki().serialHex.c_str()), cn("Alice Test CA");
        DataBuffer key;
        if (ok) EXPECT_FALSE(p7.unEnvelope2(serial, cn, *db(pki().keyDer, key), out, l));
    }
}

// An octets element marked src="ext" may hold an index into a list of buffers in place of base64
// text. The rows show how the two are told apart, and that the mark has no effect when no list is
// passed.
TEST(Pkcs7Load, OctetsFromTheExternalList) {
    ExtPtrArray ext;
    // The list takes over the buffers made in the loop and deletes them when it goes, so nothing
    // below frees them.
    ext.setOwnsObjects(true);
    // Thirteen one-byte buffers hold a to m, so the valid indexes are 0 to 12. Index 12 gives 'a'
    // + 12 = m, while a reader that took just the first digit would give b. Index 13 is one past
    // the end and must fail with no output, not be decoded as base64.
    for (int i = 0; i < 13; ++i) {
        DataBuffer *b = DataBuffer::createNewObject();
        b->appendChar(static_cast<uint8_t>('a' + i));
        ext.appendPtr(b);
    }
    struct Case {
        const char *xml;
        bool useList;
        bool ok;
        const char *bytes;
    } cases[] = {
        {"<octets src=\"ext\">12</octets>", true, true, "m"},
        {"<octets src=\"ext\">13</octets>", true, false, ""},
        {"<octets src=\"ext\">aGVsbG8h</octets>", true, true, "hello!"},
        {"<octets>aGk=</octets>", true, true, "hi"},
        {"<octets src=\"ext\">aGk=</octets>", false, true, "hi"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.xml);
        ClsXml xml;
        RecordingLog log;
        ASSERT_TRUE(xml.loadXml(c.xml, true, log));
        DataBuffer out;
        // In the third row the text is not a number, so it is decoded as base64 although a list is
        // present and the element is marked.
        EXPECT_EQ(Pkcs7::loadOctets(xml, c.useList ? &ext : nullptr, out), c.ok);
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(out.getData()), out.getSize()), c.bytes);
    }
}

// Reads algorithm identifiers from XML and writes them as ASN.1. RC2 needs the most care: its
// parameters hold a coded version number in place of the key length, so reading and writing both
// have to translate it.
TEST(Pkcs7Load, AlgorithmIdentifierReadAndWrite) {
    struct ReadCase {
        const char *xml;
        bool ok;
        // Filled from the RC2 version alone: hex 3A is 58 and stands for 128 bits, hex A0 is 160
        // and stands for 40. The AES rows leave 0, since there the identifier itself fixes the key
        // length.
        uint32_t keyBits;
        uint32_t ivLen;
    } reads[] = {
        {"<sequence><oid>1.2.840.113549.3.2</oid><sequence><int>3A</int><octets>AAECAwQFBgc=</octets></"
         "sequence>"
         "</sequence>",
         true, 128, 8},
        {"<sequence><oid>1.2.840.113549.3.2</oid><sequence><int>A0</int><octets>AAECAwQFBgc=</octets></"
         "sequence>"
         "</sequence>",
         true, 40, 8},
        {"<sequence><oid>1.2.840.113549.3.2</oid><sequence><int>64</int><octets>AAECAwQFBgc=</octets></"
         "sequence>"
         "</sequence>",
         false, 0, 8},
        {"<sequence><oid>2.16.840.1.101.3.4.1.42</oid><octets>AAECAwQFBgcICQoLDA0ODw==</octets></sequence>",
         true, 0, 16},
        {"<sequence><oid>1.2.3.4.5</oid><null/></sequence>", true, 0, 0},
        // Parameters only at their place: the one element after the oid.
        {"<sequence><oid>2.16.840.1.101.3.4.1.42</oid><null/><octets>AAECAwQFBgcICQoLDA0ODw==</octets></"
         "sequence>",
         false, 0, 0},
        {"<sequence><oid>2.16.840.1.101.3.4.1.42</oid><sequence><octets>AAECAwQFBgcICQoLDA0ODw==</octets></"
         "sequence></sequence>",
         true, 0, 0},
        {"<sequence><oid>1.2.840.113549.3.2</oid><sequence><octets>AAECAwQFBgc=</octets><int>3A</int></"
         "sequence></sequence>",
         false, 0, 0},
        {"<sequence><oid>1.2.840.113549.3.2</oid><sequence><int>3A</int></sequence></sequence>", false, 0, 0},
        {"<sequence><int>01</int></sequence>", false, 0, 0},
        {"<set><oid>1.2.3</oid></set>", false, 0, 0},
    };
    for (const ReadCase &c : reads) {
        SCOPED_TRACE(c.xml);
        ClsXml xml;
        RecordingLog log;
        ASSERT_TRUE(xml.loadXml(c.xml, true, log));
        AlgorithmIdentifier alg;
        EXPECT_EQ(alg.loadXml(xml, log), c.ok);
        EXPECT_EQ(alg.m_keyLengthInBits, c.keyBits);
        // Checked for refused rows too. The row with version 64 hex is refused for its unknown
        // version, yet its 8-byte IV has already been read, so a false result does not mean that
        // the object is unchanged.
        EXPECT_EQ(alg.m_iv.getSize(), c.ivLen);
    }

    // RC2 versions written for each key length, and a fresh IV when the
    // held one is not 8 bytes.
    struct WriteCase {
        uint32_t bits;
        // The version expected for the key length. 100 bits has no version of its own here and
        // gets 58, the one for 128 bits, while 300 is written as it is, since RC2 versions of 256
        // and above are the bit count itself.
        uint32_t version;
    } writes[] = {{40, 160}, {56, 52}, {64, 120}, {128, 58}, {100, 58}, {300, 300}};
    for (const WriteCase &w : writes) {
        AlgorithmIdentifier alg;
        alg.m_oid.setString("1.2.840.113549.3.2");
        alg.m_keyLengthInBits = w.bits;
        RecordingLog log;
        Asn1 *a = alg.toAsn1(log);
        ASSERT_NE(a, nullptr);
        // toAsn1 changes the object it is called on: the new IV is kept in m_iv. The content has
        // to be encrypted with that IV, so it must be read after this call and not before.
        EXPECT_EQ(alg.m_iv.getSize(), 8u);
        uint32_t version = 0;
        // Item 1 of the identifier is the parameter sequence, and its item 0 the RC2 version.
        EXPECT_TRUE(a->getSubItem(1)->getSubItemU32(0, version));
        EXPECT_EQ(version, w.version);
        delete a;
    }
    AlgorithmIdentifier unknown;
    unknown.m_oid.setString("1.2.3.4.5");
    RecordingLog log;
    // An identifier that is not recognised gives a null pointer and an error, so callers must test
    // the result before they append it to a larger structure.
    EXPECT_EQ(unknown.toAsn1(log), nullptr);
    EXPECT_TRUE(log.hasError("Unrecognized encryption algorithm OID"));
}

// ---------------------------------------------------------------------------
// Enveloped data

struct EnvCase {
    const char *name;
    const char *args;
    // True for the DES and RC2 rows, whose ciphers openssl 3 keeps in its legacy provider.
    bool legacy;
};

TEST(Pkcs7Enveloped, OpensslEnvelopesDecrypt) {
    REQUIRE_PKI();
    const EnvCase cases[] = {
        {"aes128", "-aes128", false},
        {"aes192", "-aes192", false},
        {"aes256", "-aes256", false},
        {"des3", "-des3", false},
        {"des", "-des", true},
        {"rc2-40", "-rc2-40", true},
        {"rc2-128", "-rc2-128", true},
        {"rc2-64", "-rc2-64", true},
        {"oaep", "-aes128 -recip CERT -keyopt rsa_padding_mode:oaep", false},
        {"keyid", "-aes256 -keyid", false},
        {"stream", "-aes128 -stream", false},
        {"two-recipients", "-aes128 CERT2", false},
    };
    // Naming a provider stops openssl from loading the default one by itself, so both have to be
    // named. With legacy alone the command would lose RSA and the other standard algorithms.
    const std::string legacy = " -provider legacy -provider default";
    for (const EnvCase &c : cases) {
        SCOPED_TRACE(c.name);
        std::string args = c.args;
        // CERT2 and CERT are placeholders for paths known only at run time. CERT2 is replaced
        // first, and the search for the other includes its trailing space, so that the two cannot
        // be confused. "-aes128 CERT2" becomes "-aes128 -recip" with the second certificate, and
        // the first is added by the command below.
        size_t p = args.find("CERT2");
        if (p != std::string::npos) args.replace(p, 5, "-recip " + pki().cert2);
        // The row with a -keyopt names its own recipient, because openssl applies -keyopt to the
        // -recip before it. For that row the command must not add the recipient a second time;
        // just the four letters are replaced and the space stays.
        bool ownRecip = (p = args.find("CERT ")) != std::string::npos;
        if (ownRecip) args.replace(p, 4, pki().cert);
        // A recipient named by key identifier has no issuer and serial to compare, so the message
        // about a match is not expected for that row. Decryption with the right key must work all
        // the same.
        bool keyid = std::string(c.args).find("-keyid") != std::string::npos;
        Bytes der = opensslToFile(std::string("cms -encrypt -binary -outform DER -in ") + bodyPath() +
                                      (c.legacy ? legacy : "") + " " + args +
                                      (ownRecip ? "" : " -recip " + pki().cert),
                                  std::string(c.name) + ".p7m");
        ASSERT_FALSE(der.empty());
        Pkcs7 p7;
        RecordingLog log;
        ASSERT_TRUE(loadDer(p7, der, Pkcs7::kEnvelopedData, log)) << log.errors;
        StringBuffer serial(pki().serialHex.c_str()), cn("Alice Test CA");
        DataBuffer key, out;
        ASSERT_TRUE(p7.unEnvelope2(serial, cn, *db(pki().keyDer, key), out, log)) << log.errors;
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(out.getData()), out.getSize()), kBody);
        if (!keyid) EXPECT_TRUE(log.hasInfo("Found matching RecipientInfo"));

        // The serial with its DER sign byte, and in lower case, still matches.
        StringBuffer serial00("009a11ce0102");
        RecordingLog l2;
        DataBuffer out2;
        // Uses the key buffer that was filled in the first unEnvelope2 call above, so the two
        // calls cannot change places. It also shows that one loaded message can be decrypted more
        // than once.
        EXPECT_TRUE(p7.unEnvelope2(serial00, cn, key, out2, l2));
        if (!keyid) EXPECT_TRUE(l2.hasInfo("Found matching RecipientInfo"));

        // A key that is not the recipient's does not decrypt.
        DataBuffer key2, bad;
        RecordingLog l3;
        StringBuffer cn2("Bob Test CA"), serial2("0B0B");
        // Bob's serial and name match no recipient in most rows. The code then tries the last
        // RecipientInfo, and his key fails on it. In the two-recipients row he is a real
        // recipient, so the same call must succeed.
        bool wrong = p7.unEnvelope2(serial2, cn2, *db(pki().key2Der, key2), bad, l3);
        if (std::string(c.name) == "two-recipients") {
            EXPECT_TRUE(wrong);
        } else {
            EXPECT_FALSE(wrong);
            EXPECT_TRUE(l3.hasInfo("Using the last RecipientInfo by default..."));
        }
    }
}

// Three kinds of damage that show at different stages: a missing part stops the load, a foreign
// key algorithm stops the key decryption, and changed cipher text stops the content decryption.
TEST(Pkcs7Enveloped, DamagedEnvelopes) {
    REQUIRE_PKI();
    RecordingLog log;
    // No recipient at all, and an EncryptedContentInfo without its content.
    StringBuffer xml;
    xml.append(
        "<sequence><oid>1.2.840.113549.1.7.3</oid><contextSpecific tag=\"0\" "
        "constructed=\"1\"><sequence><int>00</int>"
        "<set/><sequence><oid>1.2.840.113549.1.7.1</oid><sequence><oid>2.16.840.1.101.3.4.1.2</oid>"
        "<octets>AAECAwQFBgcICQoLDA0ODw==</octets></sequence></sequence></sequence></contextSpecific></"
        "sequence>");
    Pkcs7 p7;
    bool gost = false;
    EXPECT_FALSE(p7.loadPkcs7Xml(xml, nullptr, false, nullptr, gost, log));
    EXPECT_TRUE(log.hasError("EncryptedContentInfo not complete."));

    // A key-encryption algorithm other than RSA loads but cannot decrypt.
    StringBuffer xml2;
    xml2.append(
        "<sequence><oid>1.2.840.113549.1.7.3</oid><contextSpecific tag=\"0\" "
        "constructed=\"1\"><sequence><int>00</int>"
        "<set><sequence><int>00</int><sequence><sequence/><int>0B0B</int></sequence><sequence>"
        "<oid>1.2.840.10045.2.1</oid></sequence><octets>AAEC</octets></sequence></set>"
        "<sequence><oid>1.2.840.113549.1.7.1</oid><sequence><oid>2.16.840.1.101.3.4.1.2</oid>"
        "<octets>AAECAwQFBgcICQoLDA0ODw==</octets></sequence><contextSpecific tag=\"0\" constructed=\"0\">"
        "AAECAwQFBgcICQoLDA0ODw==</contextSpecific></sequence></sequence></contextSpecific></sequence>");
    Pkcs7 p7b;
    RecordingLog l2;
    ASSERT_TRUE(p7b.loadPkcs7Xml(xml2, nullptr, false, nullptr, gost, l2)) << l2.errors;
    DataBuffer key, out;
    // The serial equals the one in the message's RecipientInfo, so the refusal comes from the key
    // algorithm and not from a failed search.
    StringBuffer serial("0B0B"), cn("");
    // Besides the check itself, this call fills key, which the last part of the test uses again.
    EXPECT_FALSE(p7b.unEnvelope2(serial, cn, *db(pki().keyDer, key), out, l2));
    EXPECT_TRUE(l2.hasError("Unsupported public key algorithm (3)"));

    // An envelope whose content was damaged: the padding check refuses it.
    // The change is made in the next-to-last cipher block, so that it lands on
    // the pad byte of the last plaintext block (a pad of 1..16 becomes one of
    // 0x40 and above) and the refusal does not depend on the random key.
    Bytes der = opensslToFile(
        std::string("cms -encrypt -binary -outform DER -aes128 -in ") + bodyPath() + " -recip " + pki().cert,
        "damaged.p7m");
    // The encrypted content ends the message, so size - 17 is the last byte of the next-to-last
    // 16-byte block. In CBC mode that byte is XORed into the last plaintext byte. The 63-byte body
    // is padded with one 01, and 0x01 ^ 0x55 = 0x54, which is 84 and beyond the largest pad of 16.
    der[der.size() - 17] ^= 0x55;
    Pkcs7 p7c;
    RecordingLog l3;
    ASSERT_TRUE(loadDer(p7c, der, Pkcs7::kEnvelopedData, l3));
    StringBuffer s(pki().serialHex.c_str()), c("Alice Test CA");
    EXPECT_FALSE(p7c.unEnvelope2(s, c, key, out, l3));
    EXPECT_TRUE(l3.hasError("Symmetric decryption failed.")) << l3.errors;
}

struct BuildCase {
    uint32_t algId;
    // A requested length in bits, which the builder maps to a cipher it has: 100 with algorithm 2
    // gives the AES-128 identifier, and 40 with algorithm 7 gives single DES in place of triple
    // DES.
    uint32_t keyLen;
    const char *oid;
    // 0 for the row with the RC4 identifier, since a stream cipher takes no IV. The others have
    // the size of their cipher block.
    uint32_t ivLen;
    // False skips the openssl half of the test for that row. The envelope is still loaded and
    // decrypted by Pkcs7.
    bool opensslCanDecrypt;
    bool legacy;
};

TEST(Pkcs7Build, EnvelopesDecryptWithOpensslAndBack) {
    REQUIRE_PKI();
    const BuildCase cases[] = {
        {2, 128, "2.16.840.1.101.3.4.1.2", 16, true, false},
        {2, 100, "2.16.840.1.101.3.4.1.2", 16, true, false},
        {2, 192, "2.16.840.1.101.3.4.1.22", 16, true, false},
        {2, 256, "2.16.840.1.101.3.4.1.42", 16, true, false},
        {7, 128, "1.2.840.113549.3.7", 8, true, false},
        {7, 168, "1.2.840.113549.3.7", 8, true, false},
        {7, 40, "1.3.14.3.2.7", 8, false, false},
        {8, 40, "1.2.840.113549.3.2", 8, true, true},
        {8, 128, "1.2.840.113549.3.2", 8, true, true},
        {9, 128, "1.2.840.113549.3.4", 0, false, true},
    };
    VelbrinX509 alice, bob;
    RecordingLog log;
    DataBuffer d;
    ASSERT_TRUE(alice.loadAndParseX509Der(*db(pki().certDer, d), log));
    ASSERT_TRUE(bob.loadAndParseX509Der(*db(pki().cert2Der, d), log));
    for (const BuildCase &c : cases) {
        SCOPED_TRACE(std::to_string(c.algId) + "/" + std::to_string(c.keyLen));
        // The list holds the addresses of certificates on the stack, so it must not own them, and
        // it is emptied with removeAllNoDelete. Alice comes second, so her RecipientInfo has to be
        // found behind Bob's.
        ExtPtrArray recipients;
        recipients.appendPtr(&bob);
        recipients.appendPtr(&alice);
        // The builder reads the source to its end, so each row needs a new one.
        MemoryDataSource src;
        src.initializeMemSource(kBody.data(), static_cast<uint32_t>(kBody.size()));
        DataBuffer der;
        RecordingLog blog;
        ASSERT_TRUE(Pkcs7::buildEnvelopedData(src, true, c.algId, c.keyLen, recipients, der, blog))
            << blog.errors;
        recipients.removeAllNoDelete();
        Bytes bytes(der.getData(), der.getData() + der.getSize());

        Pkcs7 p7;
        RecordingLog l;
        ASSERT_TRUE(loadDer(p7, bytes, Pkcs7::kEnvelopedData, l)) << l.errors;
        Pkcs7_EnvelopedData *env = p7.getEnvelopedData();
        EXPECT_STREQ(env->m_contentEncryptionAlg.m_oid.getString(), c.oid);
        EXPECT_EQ(env->m_contentEncryptionAlg.m_iv.getSize(), c.ivLen);
        EXPECT_EQ(env->m_recipients.getSize(), 2);
        StringBuffer serial(pki().serialHex.c_str()), cn("Alice Test CA");
        DataBuffer key, out;
        ASSERT_TRUE(p7.unEnvelope2(serial, cn, *db(pki().keyDer, key), out, l)) << l.errors;
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(out.getData()), out.getSize()), kBody);

        if (c.opensslCanDecrypt) {
            p7test::writeFile(pki().dir + "/built.p7m", bytes);
            // Decryption by openssl is the independent check: a mistake made alike in building and
            // in loading would pass the round trip above but not this. The file is overwritten for
            // each row, so it has to be written just before the command.
            Bytes plain = opensslToFile(
                std::string("cms -decrypt -binary -inform DER -in built.p7m -recip ") + pki().cert +
                    " -inkey " + pki().key + (c.legacy ? " -provider legacy -provider default" : ""),
                "built.txt");
            EXPECT_EQ(testsupport::toString(plain), kBody);
        }
    }

    // An unknown algorithm id, and a recipient whose certificate carries
    // no RSA key (a certificate cut down to nothing usable).
    MemoryDataSource src;
    src.initializeMemSource(kBody.data(), static_cast<uint32_t>(kBody.size()));
    ExtPtrArray recipients;
    recipients.appendPtr(&alice);
    DataBuffer der;
    RecordingLog l1;
    // Algorithm 3 is not one the builder knows. It must report this and leave the output empty, so
    // that a caller cannot send a half-built message.
    EXPECT_FALSE(Pkcs7::buildEnvelopedData(src, false, 3, 128, recipients, der, l1));
    EXPECT_TRUE(l1.hasError("Unsupported encryption algorithm for PKCS7."));
    EXPECT_TRUE(l1.hasError("Unsupported PKCS7 encryption algorithm"));
    EXPECT_EQ(der.getSize(), 0u);

    VelbrinX509 empty;
    // Alice is still in the list in front of the empty certificate. One recipient that cannot be
    // built fails the whole envelope, rather than yielding one that this recipient could not open.
    recipients.appendPtr(&empty);
    RecordingLog l2;
    EXPECT_FALSE(Pkcs7::buildEnvelopedData(src, false, 2, 128, recipients, der, l2));
    EXPECT_TRUE(l2.hasError("Failed to build RecipientInfo ASN.1"));
    EXPECT_TRUE(l2.hasError("Failed to build PKCS7 enveloped."));
    EXPECT_EQ(der.getSize(), 0u);
    recipients.removeAllNoDelete();
}

// ---------------------------------------------------------------------------
// Password-encrypted data

namespace {

// A PKCS#12 PBE EncryptedData made with openssl's key derivation and
// cipher; `segments` splits the encrypted content into a constructed [0].
Bytes makeEncryptedData(const char *pbeOid, const char *cipher, int keyLen, int ivLen,
                        const std::string &password, int segments) {
    // The salt is used twice, as text for openssl's derivation and as bytes in the parameters
    // below. Both must come from this one string, as must the count of 2048 given in two places,
    // or the reader would derive another key.
    const std::string salt = "0102030405060708";
    // The derivation takes the password as a NUL-terminated BMPString.
    std::string bmp;
    // Each character becomes two bytes, 00 and its code, so the s of "secret" turns into 0073.
    // With the closing 0000 that password makes 14 bytes. This works for ASCII passwords, which is
    // what the tests pass.
    for (char ch : password) bmp += "00" + pkitest::toHexUpper(reinterpret_cast<const uint8_t *>(&ch), 1);
    bmp += "0000";
    auto kdf = [&](int id, int len) {
        std::string hex =
            p7test::sh("openssl kdf -keylen " + std::to_string(len) +
                       " -kdfopt digest:SHA1 -kdfopt hexpass:" + bmp + " -kdfopt hexsalt:" + salt +
                       " -kdfopt iter:2048 -kdfopt id:" + std::to_string(id) + " PKCS12KDF");
        std::string out;
        // openssl prints the derived bytes with separators and a line end, while its -K and -iv
        // options want plain hex, so everything but the hex digits is dropped.
        for (char ch : hex)
            if (isxdigit(static_cast<unsigned char>(ch))) out += ch;
        return out;
    };
    // In the PKCS#12 derivation the id tells the purpose: 1 yields key material and 2 the IV. The
    // same password and salt thus give two unrelated values.
    std::string key = kdf(1, keyLen), iv = kdf(2, ivLen);
    testsupport::OracleResult enc = testsupport::runOracle(std::string("openssl enc -") + cipher +
                                                               " -provider legacy -provider default -K " +
                                                               key + " -iv " + iv + " 2>/dev/null",
                                                           testsupport::toBytes(kBody));
    // An empty result tells the caller that openssl could not do its part. The tests assert on it,
    // so that this is not mistaken for a fault in loading.
    if (enc.exitCode != 0 || key.empty()) return {};
    RecordingLog log;
    Bytes s = pkitest::hex(salt);
    Asn1 *params = Asn1::newSequence();
    params->appendSubItem(Asn1::newOctetString(s.data(), static_cast<uint32_t>(s.size())));
    params->appendSubItem(Asn1::newIntegerU32(2048));
    Asn1 *alg = Asn1::newSequence();
    alg->appendSubItem(Asn1::newOid(pbeOid));
    alg->appendSubItem(params);
    Asn1 *eci = Asn1::newSequence();
    eci->appendSubItem(Asn1::newOid("1.2.840.113549.1.7.1"));
    eci->appendSubItem(alg);
    if (segments <= 1) {
        DataBuffer *c = DataBuffer::createNewObject();
        c->append(enc.out.data(), static_cast<uint32_t>(enc.out.size()));
        eci->appendSubItem(Asn1::newContextSpecificPrimitive(0, c));
    } else {
        Asn1 *c0 = Asn1::newContextSpecificConstructed(0);
        // Rounding up keeps the number of pieces at the one asked for: 64 bytes in 3 segments give
        // a step of 64 / 3 + 1 = 22 and pieces of 22, 22 and 20. They do not end on 8-byte cipher
        // blocks, so the reader has to join them before it decrypts.
        size_t step = enc.out.size() / segments + 1;
        for (size_t off = 0; off < enc.out.size(); off += step) {
            size_t n = std::min(step, enc.out.size() - off);
            c0->appendSubItem(Asn1::newOctetString(enc.out.data() + off, static_cast<uint32_t>(n)));
        }
        eci->appendSubItem(c0);
    }
    Asn1 *ed = Asn1::newSequence();
    ed->appendSubItem(Asn1::newIntegerU32(0));
    ed->appendSubItem(eci);
    Asn1 *wrap = Asn1::newContextSpecificConstructed(0);
    wrap->appendSubItem(ed);
    Asn1 *ci = Asn1::newSequence();
    ci->appendSubItem(Asn1::newOid("1.2.840.113549.1.7.6"));
    ci->appendSubItem(wrap);
    DataBuffer der;
    ci->EncodeToDer(der, log);
    // Deleting the root is enough, since every other node was appended somewhere below it.
    delete ci;
    return Bytes(der.getData(), der.getData() + der.getSize());
}

}  // namespace

// Needs the openssl program but no certificates, so it does not ask for the test PKI. Decryption
// is part of loading here: the password goes to loadPkcs7Der, and getData afterwards returns plain
// text.
TEST(Pkcs7Encrypted, PasswordSchemes) {
    if (!testsupport::haveProgram("openssl")) GTEST_SKIP() << "no openssl";
    struct Case {
        const char *oid;
        const char *cipher;
        // In bytes, as the derivation wants it: 5 for 40-bit RC2, 16 for 128-bit RC2 and 24 for
        // the three DES keys.
        int keyLen;
        int ivLen;
        const char *error;
    } cases[] = {
        {"1.2.840.113549.1.12.1.3", "des-ede3-cbc", 24, 8,
         "PKCS12 decryption failed (SHA1 and 3 key triple DES)"},
        {"1.2.840.113549.1.12.1.6", "rc2-40-cbc", 5, 8, "PKCS12 decryption failed (SHA1 and 40-bit RC2)"},
        {"1.2.840.113549.1.12.1.5", "rc2-cbc", 16, 8, "PKCS12 decryption failed (SHA1 and 128-bit RC2)"},
    };
    for (const Case &c : cases) {
        for (int segments : {1, 3}) {
            SCOPED_TRACE(std::string(c.oid) + " segments " + std::to_string(segments));
            Bytes der = makeEncryptedData(c.oid, c.cipher, c.keyLen, c.ivLen, "secret", segments);
            ASSERT_FALSE(der.empty());
            DataBuffer d;
            db(der, d);
            Pkcs7 p7;
            RecordingLog log;
            bool gost = false;
            ASSERT_TRUE(p7.loadPkcs7Der(d, "secret", 0, gost, nullptr, log)) << log.errors;
            EXPECT_EQ(p7.getContentType(), Pkcs7::kEncryptedData);
            DataBuffer out;
            p7.getData(out, log);
            EXPECT_EQ(std::string(reinterpret_cast<const char *>(out.getData()), out.getSize()), kBody);

            Pkcs7 wrong;
            RecordingLog wlog;
            // The password differs just in the case of its first letter, so this also shows that
            // passwords are compared as typed. The load must fail as a whole and name the scheme
            // in its error, not return garbage as content.
            EXPECT_FALSE(wrong.loadPkcs7Der(d, "Secret", 0, gost, nullptr, wlog));
            EXPECT_TRUE(wlog.hasError(c.error)) << wlog.errors;
            EXPECT_EQ(wrong.getContentType(), 0u);
        }
    }
    // PBES2 with the parameters of a PKCS#12 scheme (no PBKDF2 and cipher
    // identifiers) is refused with a clear error.
    Bytes der = makeEncryptedData("1.2.840.113549.1.5.13", "des-ede3-cbc", 24, 8, "secret", 1);
    DataBuffer d;
    Pkcs7 p7;
    RecordingLog log;
    bool gost = false;
    EXPECT_FALSE(p7.loadPkcs7Der(*db(der, d), "secret", 0, gost, nullptr, log));
    EXPECT_TRUE(log.hasError("PBES2 decryption failed.")) << log.errors;
}

// The encrypted content is the [0] of the EncryptedContentInfo, primitive or
// in segments; an element of another tag there is not it.
TEST(Pkcs7Encrypted, EncryptedContentFromItsPlace) {
    if (!testsupport::haveProgram("openssl")) GTEST_SKIP() << "no openssl";
    Bytes der = makeEncryptedData("1.2.840.113549.1.12.1.3", "des-ede3-cbc", 24, 8, "secret", 1);
    ASSERT_FALSE(der.empty());
    struct Row {
        const char *name;
        uint8_t contentId;  // identifier octet of the encrypted content
        bool ok;
    } rows[] = {{"[0]", 0x80, true}, {"[1]", 0x81, false}, {"OCTET STRING", 0x04, false}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        p7test::Der ci = p7test::Der::parse(der);
        // The path leads from the ContentInfo to its [0] wrapper, the EncryptedData, the
        // EncryptedContentInfo and there the third element, the content. Just the identifier octet
        // changes. The 0x80 row writes back the value already there, which shows that parsing and
        // encoding again does no harm by itself.
        ci.kids.at(1).kids.at(0).kids.at(1).kids.at(2).id = r.contentId;
        DataBuffer d;
        Pkcs7 p7;
        RecordingLog log;
        bool gost = false;
        EXPECT_EQ(p7.loadPkcs7Der(*db(ci.encode(), d), "secret", 0, gost, nullptr, log), r.ok) << log.errors;
        if (!r.ok) EXPECT_TRUE(log.hasError("Failed to get encrypted data from PKCS7 EncryptedData"));
    }
}

// ---------------------------------------------------------------------------
// The DigestInfo inside a signature must be exactly what a signer writes for
// the digest the SignerInfo names.

TEST(Pkcs7Signed, SignatureBlockMustHoldExactlyTheDigestInfo) {
    REQUIRE_PKI();
    const std::string h(64, 'A');  // 32 bytes of hex
    // The SHA-256 identifier with NULL parameters, 15 bytes long. In the first row 15 bytes, 2 for
    // the octets header and 32 of digest make 49, the hex 31 of the outer length. The other rows
    // adjust that length, so that they fail for the one reason they name and not for a wrong size.
    const std::string sha256 = "300d06096086480165030402010500";
    struct Case {
        const char *name;
        std::string digestInfo;
        // Two forms are accepted, with NULL parameters and with none, as signers write both. Any
        // other variation must fail even when the digest in it is right, since loose parsing would
        // leave room for a forged block.
        bool ok;
    } cases[] = {
        {"der", "3031" + sha256 + "0420" + h, true},
        {"no-parameters",
         "302f300b0609608648016503040201"
         "0420" +
             h,
         true},
        {"trailing-bytes", "3031" + sha256 + "0420" + h + "DEADBEEF", false},
        {"long-form-length", "3032" + sha256 + "048120" + h, false},
        {"digest-not-octets", "3031" + sha256 + "0c20" + h, false},
        // Parameters that are valid DER but not NULL: room for any bytes.
        {"parameters-hiding-bytes",
         "3035"
         "30110609608648016503040201040401020304"
         "0420" +
             h,
         false},
        {"another-digest", "3031" + sha256 + "0420" + std::string(62, 'A') + "AB", false},
        {"sha1-identifier", "302d300906052b0e03021a0500" + std::string("0420") + h, false},
    };
    VelbrinX509 cert;
    RecordingLog log;
    DataBuffer d, pub;
    ASSERT_TRUE(cert.loadAndParseX509Der(*db(pki().certDer, d), log));
    ASSERT_TRUE(cert.getPublicKeyDer(pub, log));
    Bytes hb = pkitest::hex(h);
    // The digest is handed to checkSignature directly, so it need not belong to any content. Any
    // 32 bytes will do, as long as the blocks hold the same ones.
    DataBuffer digest;
    db(hb, digest);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // 00 01 FF..FF 00 DigestInfo for a 2048-bit key, signed raw.
        Bytes di = pkitest::hex(c.digestInfo);
        Bytes block = {0x00, 0x01};
        // The block must fill the 256-byte modulus: 2 leading bytes, the FF run, one 00 and the
        // DigestInfo. For the first row, with 51 bytes, the run is 256 - 3 - 51 = 202 bytes.
        block.insert(block.end(), 256 - 3 - di.size(), 0xFF);
        block.push_back(0x00);
        block.insert(block.end(), di.begin(), di.end());
        p7test::writeFile(pki().dir + "/block.bin", block);
        // -raw makes openssl apply the private key to the block as it is. Normal signing would add
        // its own padding and never let these odd blocks through.
        Bytes sig = opensslToFile("rsautl -sign -raw -inkey " + pki().key + " -in block.bin", "block.sig");
        ASSERT_EQ(sig.size(), 256u);
        SignerInfo si;
        db(sig, si.m_encryptedDigest);
        RecordingLog l;
        EXPECT_EQ(si.checkSignature(pub, kHashSha256, digest, l), c.ok) << l.errors;
    }
}

// Damaged messages (one byte changed at many places, or cut short) load,
// verify and decrypt without reading outside their buffers (run under the
// sanitizers); a changed content byte never verifies.
TEST(Pkcs7Load, DamagedMessagesAreHandledSafely) {
    REQUIRE_PKI();
    Bytes sig = opensslToFile(std::string("cms -sign -binary -nodetach -outform DER -md sha256 -in ") +
                                  bodyPath() + " -signer " + pki().cert + " -inkey " + pki().key,
                              "fuzz.p7s");
    Bytes env = opensslToFile(
        std::string("cms -encrypt -binary -outform DER -aes128 -in ") + bodyPath() + " -recip " + pki().cert,
        "fuzz.p7m");
    ASSERT_FALSE(sig.empty());
    ASSERT_FALSE(env.empty());
    DataBuffer key;
    db(pki().keyDer, key);
    StringBuffer serial(pki().serialHex.c_str()), cn("Alice Test CA");
    for (const Bytes *msg : {&sig, &env}) {
        // Every third position is tried, with three changes at each: the lowest bit, the highest
        // bit, and all bits with the message cut off right after that byte. This reaches tags,
        // lengths and values alike.
        for (size_t pos = 0; pos < msg->size(); pos += 3) {
            for (uint8_t flip : {uint8_t(0x01), uint8_t(0x80), uint8_t(0xFF)}) {
                Bytes bad = *msg;
                bad[pos] ^= flip;
                if (flip == 0xFF) bad.resize(pos + 1);
                Pkcs7 p7;
                RecordingLog log;
                // A refused load is a good outcome here. The check is on what happens when a
                // damaged message is accepted.
                if (!loadDer(p7, bad, msg == &sig ? Pkcs7::kSignedData : Pkcs7::kEnvelopedData, log))
                    continue;
                DataBuffer out;
                if (p7.getContentType() == Pkcs7::kSignedData) {
                    // Verification may still succeed when the changed byte lies outside what the
                    // signature covers, so success is not an error in itself. What must hold is
                    // that the content returned is then the original body.
                    if (p7.verifyOpaqueSignature(out, nullptr, log)) {
                        EXPECT_EQ(std::string(reinterpret_cast<const char *>(out.getData()), out.getSize()),
                                  kBody)
                            << pos;
                    }
                } else {
                    // The result is not checked, because an envelope has no integrity protection:
                    // a changed cipher byte can decrypt to other text with valid padding. What
                    // counts is that the call returns.
                    p7.unEnvelope2(serial, cn, key, out, log);
                }
            }
        }
    }
}

// Without a key from the caller, the recipient's key is searched for in the
// certificate stores, by issuer and serial or by subject key identifier.
TEST(Pkcs7Enveloped, KeyFoundInTheCertificateStores) {
    REQUIRE_PKI();
    // The extra options change how the recipient is named or how its key is encrypted. The -keyopt
    // applies to the last -recip, which is Alice's, the one decrypted below.
    for (const char *extra : {"", " -keyid", " -keyopt rsa_padding_mode:oaep"}) {
        SCOPED_TRACE(extra);
        Bytes der = opensslToFile(std::string("cms -encrypt -binary -outform DER -aes256 -in ") + bodyPath() +
                                      " -recip " + pki().cert2 + " -recip " + pki().cert + extra,
                                  "stores.p7m");
        ASSERT_FALSE(der.empty());
        Pkcs7 p7;
        RecordingLog log;
        ASSERT_TRUE(loadDer(p7, der, Pkcs7::kEnvelopedData, log)) << log.errors;

        SystemCerts empty;
        DataBuffer out, certDer;
        // Both flags start as true, so that finding them false afterwards proves that the call
        // sets them even when it fails.
        bool notExportable = true, wasSigned = true;
        EXPECT_FALSE(p7.unEnvelopeEncrypted(&empty, out, certDer, notExportable, wasSigned, log));
        EXPECT_TRUE(log.hasError("No certificate with private key found."));
        EXPECT_FALSE(notExportable);
        EXPECT_FALSE(wasSigned);

        SystemCerts sc;
        DataBuffer cert, key;
        // Just Alice's certificate and key are in the store, while Bob's RecipientInfo was put in
        // first. The search must therefore go past a recipient it has no key for.
        ASSERT_TRUE(sc.addCertDer("test", *db(pki().certDer, cert), db(pki().keyDer, key), log));
        RecordingLog l2;
        // The same p7 is used after the failed attempt with the empty store, so a failure must
        // leave the loaded message usable.
        ASSERT_TRUE(p7.unEnvelopeEncrypted(&sc, out, certDer, notExportable, wasSigned, l2)) << l2.errors;
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(out.getData()), out.getSize()), kBody);
        // certDer returns the certificate whose key opened the envelope, which tells the caller
        // which recipient was used.
        EXPECT_TRUE(certDer.equals(cert));
    }
}
