// Key format conversions: openssl's RSA and DSA DER through the XML forms and back byte for byte,
// PKCS#8 wrapping compared with openssl's own, our PEM read back by openssl, and tables of malformed
// or unusual inputs for every reader.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>

#include "core/DataBuffer.h"
#include "core/StringBuffer.h"
#include "pki/Asn1.h"
#include "pki/KeyConversions.h"
#include "pubkey/DsaKey.h"
#include "pubkey/RsaKey.h"
#include "tests/support/Oracle.h"
#include "tests/support/PkiTestSupport.h"

using pkitest::hex;
using pkitest::RecordingLog;
using testsupport::Bytes;
using testsupport::runOracle;

namespace {

// A DataBuffer holding a copy of the bytes, usable where a const DataBuffer& is taken.
struct buf {
    explicit buf(const Bytes &b) { d.append(b.data(), (uint32_t)b.size()); }
    operator const DataBuffer &() const { return d; }
    DataBuffer d;
};

Bytes bytes(const DataBuffer &d) {
    return Bytes(d.getData(), d.getData() + d.getSize());
}

// DER of SEQUENCE { INTEGER ... } with the given INTEGER contents (hex, "" for no content octets).
Bytes intSequence(const std::vector<std::string> &contents) {
    Bytes body;
    for (const std::string &c : contents) {
        Bytes v = hex(c);
        body.push_back(0x02);
        body.push_back((uint8_t)v.size());
        body.insert(body.end(), v.begin(), v.end());
    }
    Bytes out = {0x30};
    if (body.size() >= 128) out.push_back(0x81);
    out.push_back((uint8_t)body.size());
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

class KeyConvOpenssl : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        if (!testsupport::haveProgram("openssl")) GTEST_SKIP() << "openssl unavailable";
        dir = testsupport::makeTempDir("keyconv");
        pem = dir + "/k.pem";
        ASSERT_EQ(runOracle("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:" +
                            std::to_string(GetParam()) + " -out " + pem + " 2>/dev/null")
                      .exitCode,
                  0);
        rsaDer = runOracle("openssl pkey -in " + pem + " -traditional -outform DER 2>/dev/null").out;
        pubDer = runOracle("openssl rsa -in " + pem + " -RSAPublicKey_out -outform DER 2>/dev/null").out;
        pkcs8Der = runOracle("openssl pkcs8 -topk8 -nocrypt -in " + pem + " -outform DER").out;
        ASSERT_FALSE(rsaDer.empty());
    }
    std::string dir, pem;
    Bytes rsaDer, pubDer, pkcs8Der;
};

TEST_P(KeyConvOpenssl, RsaFormsRoundTripAndMatchOpenssl) {
    RecordingLog log;
    // DER -> XML -> DER reproduces openssl's DER exactly (sign octets included).
    StringBuffer xml;
    ASSERT_TRUE(RsaDerToXml(buf(rsaDer), xml, true, log)) << log.errors;
    EXPECT_TRUE(log.hasData("ModulusLen="));
    DataBuffer again;
    again.append("x", 1);  // appended to, not replaced
    ASSERT_TRUE(RsaXmlToDer(xml, again, true, log)) << log.errors;
    EXPECT_EQ(Bytes(again.getData() + 1, again.getData() + again.getSize()), rsaDer);
    // Seven lengths are logged (not the exponent's), never the key bytes.
    size_t count = 0;
    for (size_t at = log.data.find("numBytes="); at != std::string::npos;
         at = log.data.find("numBytes=", at + 1))
        count++;
    EXPECT_EQ(count, 7u);

    // The record read from DER, from the public DER, and the public XML agree.
    RsaKey priv, pub;
    ASSERT_TRUE(RsaDerToKey(buf(rsaDer), priv, log, false));
    ASSERT_TRUE(RsaPublicDerToKey(buf(pubDer), pub, log));
    EXPECT_EQ(priv.type, 1u);
    EXPECT_EQ(pub.type, 0u);
    EXPECT_EQ(mp_int::compare(&priv.N, &pub.N), MP_EQUAL);
    EXPECT_EQ(mp_int::compare(&priv.e, &pub.e), MP_EQUAL);
    StringBuffer pubXml;
    ASSERT_TRUE(RsaPublicDerToXml(buf(pubDer), pubXml, log));
    EXPECT_TRUE(pubXml.beginsWith("<RSAPublicKey><Modulus>"));
    EXPECT_TRUE(pubXml.endsWith("</Exponent></RSAPublicKey>"));
    EXPECT_NE(
        std::string(xml.getString()).find(std::string(pubXml.getString() + 14, pubXml.getSize() - 14 - 16)),
        std::string::npos)
        << "the public XML's numbers are the private XML's first two";

    // PKCS#8: our wrapping is openssl's byte for byte, and unwrapping gives the PKCS#1 DER back.
    DataBuffer p8;
    ASSERT_TRUE(RsaDerToPkcs8(buf(rsaDer), p8, log));
    EXPECT_EQ(bytes(p8), pkcs8Der);
    DataBuffer inner;
    ASSERT_TRUE(Pkcs8ToKeyDer(buf(pkcs8Der), inner, log));
    EXPECT_EQ(bytes(inner), rsaDer);

    // Our PEM is read by openssl as the same key, and by our PEM body reader.
    StringBuffer ours;
    ASSERT_TRUE(RsaDerToPem(buf(rsaDer), ours));
    std::string ourPem = dir + "/ours.pem";
    std::ofstream(ourPem, std::ios::binary).write(ours.getString(), ours.getSize());
    EXPECT_EQ(runOracle("openssl pkey -in " + ourPem + " -traditional -outform DER 2>/dev/null").out, rsaDer);
    DataBuffer body;
    ASSERT_TRUE(PemBodyToDer(ours, body, log));
    EXPECT_EQ(bytes(body), rsaDer);
}

INSTANTIATE_TEST_SUITE_P(Sizes, KeyConvOpenssl, ::testing::Values(1024, 2047, 4096));

TEST(KeyConvDsa, OpensslDerThroughXmlAndBack) {
    if (!testsupport::haveProgram("openssl")) GTEST_SKIP() << "openssl unavailable";
    std::string dir = testsupport::makeTempDir("keyconv-dsa");
    Bytes der = runOracle(
                    "openssl genpkey -genparam -algorithm DSA -pkeyopt dsa_paramgen_bits:1024 -pkeyopt "
                    "dsa_paramgen_q_bits:160 2>/dev/null | openssl genpkey -paramfile /dev/stdin -out " +
                    dir + "/d.pem && openssl dsa -in " + dir + "/d.pem -outform DER 2>/dev/null")
                    .out;
    ASSERT_FALSE(der.empty());
    RecordingLog log;
    StringBuffer xml;
    ASSERT_TRUE(DsaDerToXml(buf(der), xml, log)) << log.errors;
    EXPECT_TRUE(log.hasInfo("Getting DSA key parts..."));
    DataBuffer back;
    ASSERT_TRUE(DsaXmlToDer(xml, back, log));
    EXPECT_EQ(bytes(back), der);
    DsaKey key;
    ASSERT_TRUE(DsaDerToKey(back, key, log));
    EXPECT_EQ(key.type, 1u);
    EXPECT_EQ(key.qord, 20u);
    EXPECT_EQ(mp_int::countBits(&key.q), 160);

    // Without X the DER has five INTEGERs, which the private-key readers refuse.
    StringBuffer noX;
    noX.append(xml.getString());
    noX.chopAtSubstr("<X>", false);
    noX.append("</DSAKeyValue>");
    DataBuffer pubDer;
    ASSERT_TRUE(DsaXmlToDer(noX, pubDer, log));
    std::unique_ptr<Asn1> root(Asn1::DecodeToAsn(pubDer.getData(), pubDer.getSize(), log));
    ASSERT_TRUE(root);
    EXPECT_EQ(root->numSubItems(), 5);
    RecordingLog l2;
    DsaKey k2;
    StringBuffer x2;
    EXPECT_FALSE(DsaDerToKey(pubDer, k2, l2));
    EXPECT_TRUE(l2.hasError("Invalid ASN.1 for DSA Private Key.."));
    EXPECT_FALSE(DsaDerToXml(pubDer, x2, l2));
    EXPECT_TRUE(l2.hasError("ASN.1 for DSA private key should have 6 parts: 0, p, q, g, y, x"));
    EXPECT_TRUE(l2.hasData("numAsnParts=5"));

    // openssl's PKCS#8 of a DSA key unwraps to its privateKey content all the same.
    Bytes p8 = runOracle("openssl pkcs8 -topk8 -nocrypt -in " + dir + "/d.pem -outform DER").out;
    DataBuffer inner;
    EXPECT_TRUE(Pkcs8ToKeyDer(buf(p8), inner, log)) << log.errors;
    EXPECT_GT(inner.getSize(), 4u);
}

TEST(KeyConvReaders, MalformedRsaAndDsaDer) {
    const std::string n = "00C3", e = "010001", d = "2F", p = "0B", q = "0D", dp = "03", dq = "05", iq = "07";
    struct Row {
        const char *name;
        Bytes der;
        bool ok;
        const char *error;
    };
    const Row rsa[] = {
        {"nine integers", intSequence({"00", n, e, d, p, q, dp, dq, iq}), true, nullptr},
        {"ten integers", intSequence({"00", n, e, d, p, q, dp, dq, iq, "01"}), true, nullptr},
        {"eight integers", intSequence({"00", n, e, d, p, q, dp, dq}), false,
         "Invalid ASN.1 for RSA Private Key (2)"},
        {"D without content", intSequence({"00", n, e, "", p, q, dp, dq, iq}), false,
         "Failed to get RSA D from ASN.1"},
        {"not a sequence", hex("020100"), false, "Invalid ASN.1 for RSA Private Key (5)"},
        {"empty sequence", hex("3000"), false, "Invalid ASN.1 for RSA Private Key (6)"},
        {"truncated", hex("3009020100020200"), false, nullptr},
        {"empty", {}, false, nullptr},
    };
    for (const Row &r : rsa) {
        RecordingLog log;
        RsaKey key;
        EXPECT_EQ(RsaDerToKey(buf(r.der), key, log, false), r.ok) << r.name;
        if (r.error) EXPECT_TRUE(log.hasError(r.error)) << r.name << ": " << log.errors;
        if (r.ok || std::string(r.name) == "D without content") {
            // The numbers that could be read were read.
            EXPECT_EQ(mp_int::getInt(&key.N), 0xC3u) << r.name;
            EXPECT_EQ(mp_int::getInt(&key.qP), 7u) << r.name;
        }
    }
    const Row pub[] = {
        {"two integers", intSequence({n, e}), true, nullptr},
        {"three integers", intSequence({n, e, "01"}), true, nullptr},
        {"one integer", intSequence({n}), false, "Invalid ASN.1 for RSA Public Key.."},
        {"not a sequence", hex("0500"), false, "Invalid ASN.1 for RSA Public Key"},
        {"empty exponent", intSequence({n, ""}), false, "Failed to get RSA exponent from ASN.1"},
    };
    for (const Row &r : pub) {
        RecordingLog log;
        RsaKey key;
        EXPECT_EQ(RsaPublicDerToKey(buf(r.der), key, log), r.ok) << r.name;
        if (r.error) EXPECT_TRUE(log.hasError(r.error)) << r.name << ": " << log.errors;
        StringBuffer xml;
        EXPECT_EQ(RsaPublicDerToXml(buf(r.der), xml, log), r.ok) << r.name;
    }
    const Row dsa[] = {
        {"six integers", intSequence({"00", "17", "0B", "04", "12", "03"}), true, nullptr},
        {"four integers", intSequence({"00", "17", "0B", "04"}), false,
         "Invalid ASN.1 for DSA Private Key.."},
        {"five integers", intSequence({"00", "17", "0B", "04", "12"}), false,
         "Invalid ASN.1 for DSA Private Key.."},
        {"seven integers", intSequence({"00", "17", "0B", "04", "12", "03", "01"}), false,
         "Invalid ASN.1 for DSA Private Key.."},
        {"not a sequence", hex("0400"), false, "Invalid ASN.1 for DSA Private Key"},
        {"empty sequence", hex("3000"), false, "Invalid ASN.1 for DSA Private Key."},
        {"X without content", intSequence({"00", "17", "0B", "04", "12", ""}), false,
         "Failed to get DSA X from ASN.1"},
    };
    for (const Row &r : dsa) {
        RecordingLog log;
        DsaKey key;
        EXPECT_EQ(DsaDerToKey(buf(r.der), key, log), r.ok) << r.name;
        if (r.error) EXPECT_TRUE(log.hasError(r.error)) << r.name << ": " << log.errors;
    }
    // The XML writer keeps the complete text when one value fails, with that element empty.
    RecordingLog log;
    StringBuffer xml;
    EXPECT_FALSE(RsaDerToXml(buf(intSequence({"00", n, e, "", p, q, dp, dq, iq})), xml, false, log));
    EXPECT_TRUE(log.hasError("Failed to get D"));
    EXPECT_TRUE(xml.endsWith("<D></D></RSAKeyValue>"));
    EXPECT_FALSE(RsaDerToXml(DataBuffer(), xml, false, log));
    EXPECT_TRUE(log.hasError("DER is zero-length"));
    // PKCS#8 reader on things that are not a PrivateKeyInfo.
    const Row p8[] = {
        {"plain RSA key", intSequence({"00", n, e, d, p, q, dp, dq, iq}), false,
         "Invalid ASN.1 for PKCS8..."},
        {"two elements", intSequence({"00", "01"}), false, "Invalid ASN.1 for PKCS8.."},
        {"not a sequence", hex("0400"), false, "Invalid ASN.1 for PKCS8"},
    };
    for (const Row &r : p8) {
        RecordingLog l;
        DataBuffer out;
        EXPECT_EQ(Pkcs8ToKeyDer(buf(r.der), out, l), r.ok) << r.name;
        EXPECT_TRUE(l.hasError(r.error)) << r.name << ": " << l.errors;
    }
}

TEST(KeyConvWriters, XmlToDerNumbersAndPem) {
    // A value whose first byte has its top bit set gets one sign octet; leading zeros stay.
    StringBuffer xml;
    xml.append(
        "<k><Modulus>gAE=</Modulus><Exponent>AQAB</Exponent><P>AAE=</P><Q>fw==</Q><DP>AQ==</DP>"
        "<DQ>AQ==</DQ><InverseQ>AQ==</InverseQ><D>/w==</D></k>");
    RecordingLog log;
    DataBuffer der;
    ASSERT_TRUE(RsaXmlToDer(xml, der, false, log)) << log.errors;
    // version, N = 00 80 01, E, D = 00 FF, P = 00 01 (kept), Q = 7F, DP, DQ, InverseQ.
    EXPECT_EQ(pkitest::toHexUpper(der),
              "3021020100020300800102030100010202"
              "00FF0202000102017F020101020101020101");
    const struct {
        const char *drop;
        const char *error;
    } missing[] = {{"<DQ>AQ==</DQ>", "No DQ found in XML."}, {"<D>/w==</D>", "No D found in XML."}};
    for (const auto &m : missing) {
        StringBuffer x;
        x.append(xml.getString());
        x.replaceFirstOccurrence(m.drop, "");
        RecordingLog l;
        DataBuffer out;
        EXPECT_FALSE(RsaXmlToDer(x, out, false, l));
        EXPECT_TRUE(l.hasError(m.error)) << l.errors;
        EXPECT_EQ(out.getSize(), 0u);
    }
    StringBuffer emptyQ;
    emptyQ.append(xml.getString());
    emptyQ.replaceFirstOccurrence("<Q>fw==</Q>", "<Q></Q>");
    DataBuffer out;
    EXPECT_FALSE(RsaXmlToDer(emptyQ, out, false, log));
    EXPECT_TRUE(log.hasError("ASN encoding of Q failed."));

    // PEM: 96 bytes are two full lines; an empty DER is the two boundary lines.
    Bytes b96(96, 0xAB);
    StringBuffer pem;
    RsaDerToPem(buf(b96), pem);
    std::string text = pem.getString();
    std::string line = text.substr(33, 64);
    EXPECT_EQ(text.substr(0, 33), "-----BEGIN RSA PRIVATE KEY-----\r\n");
    EXPECT_EQ(text.size(), 33u + 2 * 66 + 31);
    EXPECT_EQ(text.substr(33 + 132), "-----END RSA PRIVATE KEY-----\r\n");
    RsaDerToPem(DataBuffer(), pem);
    EXPECT_STREQ(pem.getString(), "-----BEGIN RSA PRIVATE KEY-----\r\n-----END RSA PRIVATE KEY-----\r\n");
    // PKCS#8 of nothing is still a well-formed PrivateKeyInfo.
    DataBuffer p8;
    ASSERT_TRUE(RsaDerToPkcs8(DataBuffer(), p8, log));
    EXPECT_EQ(pkitest::toHexUpper(p8), "3014020100300D06092A864886F70D01010105000400");
}

TEST(KeyConvPem, BodyReader) {
    const char *body = "MIIBOgIBAAJBAK";
    Bytes expect;
    {
        DataBuffer d;
        StringBuffer s;
        s.append("-----BEGIN X-----\n");
        s.append(body);
        s.append("\n-----END X-----\n");
        LogBase quiet;
        PemBodyToDer(s, d, quiet);
        expect = bytes(d);
    }
    ASSERT_FALSE(expect.empty());
    struct Row {
        const char *name;
        std::string text;
        bool ok;
        bool empty;
    };
    std::string b(body);
    const Row rows[] = {
        {"empty", "", true, true},
        {"base64 without boundary", b, true, true},
        {"begin line without line end", "-----BEGIN RSA PRIVATE KEY-----", false, true},
        {"LF", "-----BEGIN X-----\n" + b + "\n-----END X-----", true, false},
        {"CRLF and surrounding blanks", "  \r\n-----BEGIN X-----\r\n" + b + "\r\n-----END X-----\r\n ", true,
         false},
        {"headers, LF",
         "-----BEGIN X-----\nProc-Type: 4,ENCRYPTED\nDEK-Info: DES-EDE3-CBC,00\n\n" + b +
             "\n-----END X-----\n",
         true, false},
        {"headers, CRLF",
         "-----BEGIN X-----\r\nProc-Type: 4,ENCRYPTED\r\nDEK-Info: DES-EDE3-CBC,00\r\n\r\n" + b +
             "\r\n-----END X-----\r\n",
         true, false},
        {"headers without blank line",
         "-----BEGIN X-----\nProc-Type: 4,ENCRYPTED\n" + b + "\n-----END X-----\n", false, true},
    };
    for (const Row &r : rows) {
        StringBuffer s;
        s.append(r.text.c_str());
        DataBuffer der;
        der.append("old", 3);
        LogBase log;
        EXPECT_EQ(PemBodyToDer(s, der, log), r.ok) << r.name;
        if (r.empty)
            EXPECT_EQ(der.getSize(), 0u) << r.name;
        else
            EXPECT_EQ(bytes(der), expect) << r.name;
    }
}

}  // namespace
