// Key format conversions: openssl's RSA and DSA DER through the XML forms and back byte for byte,
// PKCS#8 wrapping compared with openssl's own, our PEM read back by openssl, and tables of malformed
// or unusual inputs for every reader.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>

#include "core/ContentCoding.h"
#include "core/DataBuffer.h"
#include "core/StringBuffer.h"
#include "pki/Asn1.h"
#include "pki/KeyConversions.h"
#include "pubkey/DsaKey.h"
#include "pubkey/Rsa2.h"
#include "pubkey/RsaKey.h"
#include "tests/pki/Pkcs12TestKeys.h"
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
                            std::to_string(keyBits()) + " -out " + pem + " 2>/dev/null")
                      .exitCode,
                  0);
        rsaDer = runOracle("openssl pkey -in " + pem + " -traditional -outform DER 2>/dev/null").out;
        pubDer = runOracle("openssl rsa -in " + pem + " -RSAPublicKey_out -outform DER 2>/dev/null").out;
        pkcs8Der = runOracle("openssl pkcs8 -topk8 -nocrypt -in " + pem + " -outform DER").out;
        ASSERT_FALSE(rsaDer.empty());
    }
    virtual int keyBits() const { return GetParam(); }
    std::string dir, pem;
    Bytes rsaDer, pubDer, pkcs8Der;
};

// One 1024-bit key of the same kind.
class KeyConvOpenssl1024 : public KeyConvOpenssl {
protected:
    int keyBits() const override { return 1024; }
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

// Many keys (openssl's primes, each with its own public exponent, so d, dP and
// dQ differ from key to key) through the XML form of the arithmetic layer,
// which widens numbers to fixed lengths with zero bytes in front, and back:
// the DER is the minimal DER of the key, byte for byte, and openssl checks
// every key that had a widened number. About one key in 85 has a number that
// is widened, so 1200 keys miss one about once in 10^6 runs; the script then
// goes on past 1200 until a key has one.
TEST_F(KeyConvOpenssl1024, RsaXmlRoundTripGivesMinimalDer) {
    const std::string script = pkcstest::derPython() + R"PY(
from math import gcd
d = sys.stdin.buffer.read()
def integer(v):
    return enc(2, v.to_bytes(v.bit_length() // 8 + 1, 'big'))
_, i, l = tlv(d, 0)
nums = []
while i < len(d):
    _, j, vl = tlv(d, i); nums.append(int.from_bytes(d[j:j + vl], 'big')); i = j + vl
p, q = nums[4], nums[5]
n, phi = p * q, (p - 1) * (q - 1)
k = (n.bit_length() + 7) // 8
def short(v, width):
    return v < 1 << (8 * (width - 1))
e, made, wide = 65537, 0, False
while made < 1200 or (not wide and made < 20000):
    e += 2
    if gcd(e, phi) != 1: continue
    dd = pow(e, -1, phi)
    nums = (dd % (p - 1), dd % (q - 1), pow(q, -1, p))
    wide = wide or short(dd, k) or any(short(v, k // 2) for v in nums + (p, q))
    body = b''.join(integer(v) for v in (0, n, e, dd, p, q) + nums)
    sys.stdout.write(enc(0x30, body).hex() + '\n')
    made += 1
)PY";
    testsupport::OracleResult r = testsupport::runPython(script, rsaDer);
    ASSERT_EQ(r.exitCode, 0);
    std::string all(r.out.begin(), r.out.end());
    int keys = 0, widened = 0, checked = 0;
    for (size_t at = 0; at < all.size();) {
        size_t nl = all.find('\n', at);
        if (nl == std::string::npos) break;
        const Bytes der = hex(all.substr(at, nl - at));
        at = nl + 1;
        ++keys;
        RecordingLog log;
        RsaKey key;
        ASSERT_TRUE(RsaDerToKey(buf(der), key, log, false)) << log.errors;
        StringBuffer xml;
        ASSERT_TRUE(Rsa2::keyToXml(key, false, xml, false, log)) << log.errors;
        // Is any number written with a zero byte in front?
        bool wide = false;
        const std::string text = xml.getString();
        for (size_t open = text.find('>'); open != std::string::npos; open = text.find('>', open + 1)) {
            const size_t close = text.find('<', open);
            if (close == std::string::npos || close == open + 1) continue;
            DataBuffer number;
            ContentCoding coder;
            coder.decodeBase64(text.c_str() + open + 1, static_cast<uint32_t>(close - open - 1), number);
            if (number.getSize() > 1 && number.getData()[0] == 0) wide = true;
        }
        DataBuffer back;
        ASSERT_TRUE(RsaXmlToDer(xml, back, false, log)) << log.errors;
        EXPECT_EQ(bytes(back), der) << "key " << keys;
        if (!wide || checked >= 25) continue;
        ++widened;
        ++checked;
        const std::string file = dir + "/wide.der";
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char *>(back.getData()), back.getSize());
        testsupport::OracleResult check =
            runOracle("openssl rsa -check -noout -inform DER -in " + file + " 2>&1");
        EXPECT_EQ(check.exitCode, 0) << std::string(check.out.begin(), check.out.end());
        EXPECT_NE(std::string(check.out.begin(), check.out.end()).find("RSA key ok"), std::string::npos);
        EXPECT_EQ(runOracle("openssl asn1parse -inform DER -in " + file + " >/dev/null 2>&1").exitCode, 0);
    }
    EXPECT_GE(keys, 1200);
    EXPECT_GT(widened, 0) << "no key had a widened number; the round trip proved nothing";
}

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
    // A value whose first byte has its top bit set gets one sign octet; zero
    // bytes in front (the XML form may widen numbers) are dropped, as DER asks.
    StringBuffer xml;
    xml.append(
        "<k><Modulus>gAE=</Modulus><Exponent>AQAB</Exponent><P>AAE=</P><Q>fw==</Q><DP>AQ==</DP>"
        "<DQ>AQ==</DQ><InverseQ>AQ==</InverseQ><D>/w==</D></k>");
    RecordingLog log;
    DataBuffer der;
    ASSERT_TRUE(RsaXmlToDer(xml, der, false, log)) << log.errors;
    // version, N = 00 80 01, E, D = 00 FF, P = 01, Q = 7F, DP, DQ, InverseQ.
    EXPECT_EQ(pkitest::toHexUpper(der),
              "3020020100020300800102030100010202"
              "00FF02010102017F020101020101020101");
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
