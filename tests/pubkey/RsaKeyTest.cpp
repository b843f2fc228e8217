// RSA edge cases on one openssl-made key: the range of the raw operation, ciphertext lengths,
// signature blocks a lenient decoder would accept, a damaged private key, the XML form, key
// completion from parts, SSH forms, and the entry points that take DER keys.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include "core/ContentCoding.h"
#include "core/CpuFeatures.h"
#include "core/DataBuffer.h"
#include "core/StringBuffer.h"
#include "digest/HashAlgorithm.h"
#include "pki/Asn1.h"
#include "pki/KeyConversions.h"
#include "pubkey/Pkcs1Padding.h"
#include "pubkey/Rsa2.h"
#include "pubkey/RsaKey.h"
#include "runtime/ClsXml.h"
#include "tests/support/Oracle.h"
#include "tests/support/PkiTestSupport.h"

using testsupport::Bytes;
using testsupport::runOracle;

namespace {

class RsaKeyTest : public ::testing::Test {
protected:
    static std::string dir, pem;
    static DataBuffer privDer, pubDer;

    static void SetUpTestSuite() {
        if (!testsupport::haveProgram("openssl")) return;
        dir = testsupport::makeTempDir("rsa-key");
        pem = dir + "/k.pem";
        runOracle("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out " + pem +
                  " 2>/dev/null");
        Bytes d = runOracle("openssl pkey -in " + pem + " -traditional -outform DER 2>/dev/null").out;
        Bytes p = runOracle("openssl rsa -in " + pem + " -RSAPublicKey_out -outform DER 2>/dev/null").out;
        privDer.append(d.data(), (uint32_t)d.size());
        pubDer.append(p.data(), (uint32_t)p.size());
    }
    static void TearDownTestSuite() {
        privDer.clear();
        pubDer.clear();
    }

    void SetUp() override {
        if (privDer.getSize() == 0) GTEST_SKIP() << "openssl unavailable";
        pkitest::RecordingLog log;
        ASSERT_TRUE(RsaDerToKey(privDer, priv, log, false));
        ASSERT_TRUE(RsaPublicDerToKey(pubDer, pub, log));
        k = pub.getModulusByteLen();
        ASSERT_EQ(k, 128u);
    }

    static Bytes bytes(const DataBuffer &db) { return Bytes(db.getData(), db.getData() + db.getSize()); }
    static Bytes bytesOf(const mp_int &v) {
        DataBuffer b;
        mp_int::toUnsignedBin(&v, b);
        return bytes(b);
    }
    // Raw private operation on a block we build ourselves (a forger holding no key cannot, but the
    // blocks below are what a lenient check would let through).
    Bytes signBlock(const Bytes &block) {
        pkitest::RecordingLog log;
        DataBuffer out;
        EXPECT_TRUE(Rsa2::exptmod(block.data(), (uint32_t)block.size(), 1, priv, true, out, log))
            << log.errors;
        return bytes(out);
    }
    // 00 01 FF.. 00 payload, k bytes, with the given block-type byte and padding length.
    Bytes type1Block(const Bytes &payload, uint8_t typeByte, size_t psLen) {
        Bytes b = {0x00, typeByte};
        b.insert(b.end(), psLen, 0xFF);
        b.push_back(0);
        b.insert(b.end(), payload.begin(), payload.end());
        b.resize(k, 0x5A);  // filler after the payload when the padding is short
        return b;
    }
    static Bytes digestInfo(uint32_t hashId, const Bytes &h, bool withNull) {
        const char *oid = hashId == kHashSha256 ? "2.16.840.1.101.3.4.2.1" : "1.3.14.3.2.26";
        std::unique_ptr<Asn1> seq(Asn1::newSequence());
        Asn1 *alg = Asn1::newSequence();
        seq->appendSubItem(alg);
        alg->appendSubItem(Asn1::newOid(oid));
        if (withNull) alg->appendSubItem(Asn1::newNull());
        seq->appendSubItem(Asn1::newOctetString(h.data(), (uint32_t)h.size()));
        DataBuffer der;
        LogBase log;
        seq->EncodeToDer(der, log);
        return bytes(der);
    }

    RsaKey priv, pub;
    uint32_t k = 0;
};

std::string RsaKeyTest::dir, RsaKeyTest::pem;
DataBuffer RsaKeyTest::privDer, RsaKeyTest::pubDer;

TEST_F(RsaKeyTest, RawOperationRange) {
    Bytes n = bytesOf(pub.N);
    Bytes nPlus1 = bytesOf(pub.N);
    // N+1 with the carry carried: an odd N may end in 0xFF (one key in 128).
    for (size_t i = nPlus1.size(); i-- > 0 && ++nPlus1[i] == 0;) {
    }
    if (nPlus1.front() == 0) nPlus1.insert(nPlus1.begin(), 1);  // N was all 0xFF
    Bytes nMinus1 = bytesOf(pub.N);
    nMinus1.back()--;  // N is odd, so no borrow
    struct Row {
        const char *name;
        Bytes in;
        uint32_t which;
        bool priv;
        bool ok;
        const char *error;
    };
    const Row rows[] = {
        {"N", n, 0, false, false, "Invalid RSA input value"},
        {"N+1", nPlus1, 0, false, false, "Invalid RSA input value"},
        {"N-1 public", nMinus1, 0, false, true, nullptr},
        {"N-1 private", nMinus1, 1, true, true, nullptr},
        {"empty", {}, 0, false, true, nullptr},
        {"private op on public key", nMinus1, 1, false, false, "Private key required, but not provided"},
        {"which 2", nMinus1, 2, true, false, "Invalid public/private key choice"},
    };
    for (const Row &r : rows) {
        pkitest::RecordingLog log;
        DataBuffer out;
        EXPECT_EQ(
            Rsa2::exptmod(r.in.data(), (uint32_t)r.in.size(), r.which, r.priv ? priv : pub, false, out, log),
            r.ok)
            << r.name;
        if (r.error) EXPECT_TRUE(log.hasError(r.error)) << r.name << ": " << log.errors;
        if (!r.ok) EXPECT_EQ(out.getSize(), 0u) << r.name;
    }
    // A modulus beyond 16384 bits (minutes of work per operation) is refused before any arithmetic.
    {
        RsaKey huge;
        Bytes n(16384 / 8 + 1, 0xFF);
        mp_int::readUnsignedBin(&huge.N, n.data(), (int32_t)n.size());
        mp_int::setInt(&huge.e, 65537);
        pkitest::RecordingLog hl;
        DataBuffer out;
        EXPECT_FALSE(Rsa2::exptmod(n.data(), 4, 0, huge, false, out, hl));
        EXPECT_TRUE(hl.hasError("RSA modulus too large"));
    }
    // (N-1)^e = N-1 for odd e, which shows the result is not cut.
    pkitest::RecordingLog log;
    DataBuffer out;
    ASSERT_TRUE(Rsa2::exptmod(nMinus1.data(), k, 0, pub, false, out, log));
    EXPECT_EQ(bytes(out), nMinus1);
}

TEST_F(RsaKeyTest, CiphertextLengths) {
    // Ciphertexts one or two bytes short are taken as having lost leading zeros; three are refused.
    Bytes c = testsupport::randomBytes(3, k);
    c[0] = c[1] = c[2] = 0;
    for (uint32_t drop : {1u, 2u, 3u}) {
        pkitest::RecordingLog log;
        DataBuffer out;
        Rsa2::decrypt(c.data() + drop, k - drop, nullptr, 0, kHashSha1, 1, priv, 1, true, out, false, log);
        EXPECT_EQ(log.hasError("Input length not equal to modulus length"), drop == 3) << drop << log.errors;
    }
    pkitest::RecordingLog log;
    DataBuffer out;
    EXPECT_TRUE(Rsa2::decrypt(nullptr, 0, nullptr, 0, kHashSha1, 1, priv, 1, true, out, false, log));
    EXPECT_EQ(out.getSize(), 0u);
    EXPECT_FALSE(Rsa2::decrypt(c.data(), k, nullptr, 0, kHashSha1, 3, priv, 1, true, out, false, log));
    EXPECT_TRUE(log.hasError("Invalid padding selection."));

    // A real ciphertext with a leading zero byte, passed without it, decrypts.
    Bytes msg = testsupport::toBytes("short secret");
    for (int i = 0; i < 5000; ++i) {
        DataBuffer ct;
        ASSERT_TRUE(Rsa2::encrypt(msg.data(), (uint32_t)msg.size(), nullptr, 0, kHashSha1, 1, pub, 0, true,
                                  ct, false, log));
        ASSERT_EQ(ct.getSize(), k);
        if (ct.getData()[0] != 0) continue;
        DataBuffer plain;
        ASSERT_TRUE(Rsa2::decrypt(ct.getData() + 1, k - 1, nullptr, 0, kHashSha1, 1, priv, 1, true, plain,
                                  false, log));
        EXPECT_EQ(bytes(plain), msg);
        break;
    }
    // The byte-group order of littleEndian = false is undone by decryption with the same flag.
    DataBuffer swapped, plain;
    ASSERT_TRUE(Rsa2::encrypt(msg.data(), (uint32_t)msg.size(), nullptr, 0, kHashSha1, 2, pub, 0, false,
                              swapped, false, log));
    ASSERT_TRUE(
        Rsa2::decrypt(swapped.getData(), k, nullptr, 0, kHashSha1, 2, priv, 1, false, plain, false, log));
    EXPECT_EQ(bytes(plain), msg);
}

TEST_F(RsaKeyTest, SignaturesAreModulusLengthAndBlocksMustBeCanonical) {
    DataBuffer hb;
    hashBytes("x", 1, kHashSha256, hb);
    Bytes h = bytes(hb);
    // A signature value below 2^(8(k-1)) is still written as k bytes. At least one signature in 256
    // has a zero first byte; 12000 hashes miss that by chance less than once in 10^20 runs.
    bool sawLeadingZero = false;
    for (int i = 0; i < 12000 && !sawLeadingZero; ++i) {
        h[0] = (uint8_t)i, h[1] = (uint8_t)(i >> 8);
        pkitest::RecordingLog log;
        DataBuffer sig;
        ASSERT_TRUE(Rsa2::padAndSignHash(h.data(), 32, 1, kHashSha256, priv, 1, false, sig, log));
        ASSERT_EQ(sig.getSize(), k);
        if (sig.getData()[0] != 0) continue;
        sawLeadingZero = true;
        bool verified = false;
        EXPECT_TRUE(Rsa2::RSA_verify_SSH(sig.getData(), k, h.data(), 32, verified, pub, log));
        EXPECT_TRUE(verified) << log.errors;
    }
    EXPECT_TRUE(sawLeadingZero);

    // Blocks that carry the right hash but are not what a signer builds.
    struct Row {
        const char *name;
        Bytes block;
        bool verified;
    };
    Bytes info = digestInfo(kHashSha256, h, true);
    Bytes infoNoNull = digestInfo(kHashSha256, h, false);
    Bytes infoWrongAlg = digestInfo(kHashSha1, h, true);
    Bytes infoTrailing = info;
    infoTrailing.insert(infoTrailing.end(), {0xDE, 0xAD});
    const Row rows[] = {
        {"canonical", type1Block(info, 1, k - 3 - info.size()), true},
        {"without NULL parameters", type1Block(infoNoNull, 1, k - 3 - infoNoNull.size()), true},
        {"garbage after the DigestInfo", type1Block(info, 1, 8), false},
        {"bytes after the DigestInfo", type1Block(infoTrailing, 1, k - 3 - infoTrailing.size()), false},
        {"block type 2", type1Block(info, 2, k - 3 - info.size()), false},
        {"hash under a SHA-1 identifier", type1Block(infoWrongAlg, 1, k - 3 - infoWrongAlg.size()), false},
    };
    for (const Row &r : rows) {
        Bytes sig = signBlock(r.block);
        pkitest::RecordingLog log;
        bool verified = !r.verified;
        EXPECT_TRUE(Rsa2::RSA_verify_SSH(sig.data(), (uint32_t)sig.size(), h.data(), 32, verified, pub, log))
            << r.name << ": " << log.errors;
        EXPECT_EQ(verified, r.verified) << r.name;
    }
    // The same for the TLS check over the raw hash and for recovering PKCS#7 digests.
    Bytes tlsHash = testsupport::randomBytes(9, 36);
    Bytes good = signBlock(type1Block(tlsHash, 1, k - 3 - 36));
    Bytes wrongType = signBlock(type1Block(tlsHash, 2, k - 3 - 36));
    pkitest::RecordingLog log;
    bool verified = false;
    EXPECT_TRUE(Rsa2::RSA_SSL_verify(good.data(), k, tlsHash.data(), 36, verified, pub, log));
    EXPECT_TRUE(verified);
    EXPECT_TRUE(Rsa2::RSA_SSL_verify(wrongType.data(), k, tlsHash.data(), 36, verified, pub, log));
    EXPECT_FALSE(verified);
    DataBuffer recovered;
    EXPECT_TRUE(Rsa2::UnsignRsa(good.data(), k, pub, recovered, log));
    EXPECT_EQ(bytes(recovered), tlsHash);
    EXPECT_FALSE(Rsa2::UnsignRsa(wrongType.data(), k, pub, recovered, log));
    EXPECT_EQ(recovered.getSize(), 0u);
    EXPECT_TRUE(log.hasError("Failed to PKCS 1.5 decode."));
}

TEST_F(RsaKeyTest, DamagedPrivateKeyReleasesNoResult) {
    struct Row {
        const char *name;
        mp_int RsaKey::*field;
        const char *error;
    };
    const Row rows[] = {
        {"dP off by one", &RsaKey::dP, "RSA private key operation failed its consistency check."},
        {"qP off by one", &RsaKey::qP, "RSA private key operation failed its consistency check."},
        {"no public exponent", &RsaKey::e, "RSA private key has no public exponent."}};
    Bytes h(20, 0x11);
    for (const Row &r : rows) {
        RsaKey bad;
        pkitest::RecordingLog log;
        ASSERT_TRUE(RsaDerToKey(privDer, bad, log, false));
        if (r.field == &RsaKey::e)
            mp_int::zero(&bad.e);
        else
            mp_int::addDigit(&(bad.*r.field), 1, &(bad.*r.field));
        DataBuffer sig;
        EXPECT_FALSE(Rsa2::padAndSignHash(h.data(), 20, 1, kHashSha1, bad, 1, false, sig, log)) << r.name;
        EXPECT_TRUE(log.hasError(r.error)) << r.name << ": " << log.errors;
        EXPECT_LT(sig.getSize(), k) << r.name;
    }
}

TEST_F(RsaKeyTest, XmlFormAndKeyFromParts) {
    pkitest::RecordingLog log;
    StringBuffer xml, pubXml;
    ASSERT_TRUE(Rsa2::keyToXml(priv, false, xml, false, log));
    ASSERT_TRUE(Rsa2::keyToXml(priv, true, pubXml, false, log));
    EXPECT_TRUE(xml.beginsWith("<RSAKeyValue><Modulus>"));
    EXPECT_TRUE(pubXml.endsWith("</Exponent></RSAKeyValue>"));
    // The XML form and the DER reader's XML agree number for number.
    StringBuffer derXml;
    ASSERT_TRUE(RsaDerToXml(privDer, derXml, false, log));
    RsaKey a, b, c;
    ASSERT_TRUE(Rsa2::xmlToKeyStr(xml.getString(), a, log));
    ASSERT_TRUE(Rsa2::xmlToKeyStr(derXml.getString(), b, log));
    ASSERT_TRUE(Rsa2::xmlToKeyStr(pubXml.getString(), c, log));
    EXPECT_EQ(a.type, 1u);
    EXPECT_EQ(c.type, 0u);
    for (mp_int RsaKey::*f : {&RsaKey::N, &RsaKey::e, &RsaKey::d, &RsaKey::p, &RsaKey::q, &RsaKey::dP,
                              &RsaKey::dQ, &RsaKey::qP}) {
        EXPECT_EQ(mp_int::compare(&(a.*f), &(priv.*f)), MP_EQUAL);
        EXPECT_EQ(mp_int::compare(&(b.*f), &(priv.*f)), MP_EQUAL);
    }

    // Without P the key is public even with D; with P but without D the CRT values still sign.
    StringBuffer noP, noD;
    noP.append(xml.getString());
    noD.append(xml.getString());
    const char *p0 = std::strstr(noP.getString(), "<P>");
    const char *p1 = std::strstr(noP.getString(), "</P>");
    noP.removeChunk((uint32_t)(p0 - noP.getString()), (uint32_t)(p1 + 4 - p0));
    const char *d0 = std::strstr(noD.getString(), "<D>");
    const char *d1 = std::strstr(noD.getString(), "</D>");
    noD.removeChunk((uint32_t)(d0 - noD.getString()), (uint32_t)(d1 + 4 - d0));
    RsaKey kp, kd;
    ASSERT_TRUE(Rsa2::xmlToKeyStr(noP.getString(), kp, log));
    EXPECT_EQ(kp.type, 0u);
    ASSERT_TRUE(Rsa2::xmlToKeyStr(noD.getString(), kd, log));
    EXPECT_EQ(kd.type, 1u);
    EXPECT_TRUE(mp_int::isZero(&kd.d));
    Bytes h(20, 7);
    DataBuffer s1, s2;
    ASSERT_TRUE(Rsa2::padAndSignHash(h.data(), 20, 1, kHashSha1, kd, 1, false, s1, log)) << log.errors;
    ASSERT_TRUE(Rsa2::padAndSignHash(h.data(), 20, 1, kHashSha1, priv, 1, false, s2, log));
    EXPECT_TRUE(s1.equals(s2));

    // A key completed from p, q, e, d and q^-1 mod p is the same key.
    RsaKey parts;
    ASSERT_TRUE(Rsa2::keyFromParts(priv.p, priv.q, mp_int::getInt(&priv.e), priv.d, priv.qP, parts));
    for (mp_int RsaKey::*f : {&RsaKey::N, &RsaKey::dP, &RsaKey::dQ})
        EXPECT_EQ(mp_int::compare(&(parts.*f), &(priv.*f)), MP_EQUAL);
    EXPECT_EQ(parts.type, 1u);

    // Fixed widths: P..InverseQ at least n/2 bytes and D at least n bytes, zero bytes in front.
    {
        RsaKey wide;
        Bytes n(256, 0xC5), p127(127, 0x9B), d255(255, 0x44);
        mp_int::readUnsignedBin(&wide.N, n.data(), 256);
        mp_int::setInt(&wide.e, 3);
        mp_int::readUnsignedBin(&wide.p, p127.data(), 127);
        for (mp_int *v : {&wide.q, &wide.dP, &wide.dQ, &wide.qP}) mp_int::setInt(v, 5);
        mp_int::readUnsignedBin(&wide.d, d255.data(), 255);
        StringBuffer wx;
        ASSERT_TRUE(Rsa2::keyToXml(wide, false, wx, false, log));
        const struct {
            const char *tag;
            uint32_t len;
        } widths[] = {{"Modulus", 256}, {"Exponent", 1},   {"P", 128},
                      {"Q", 128},       {"InverseQ", 128}, {"D", 256}};
        ClsXml doc;
        ASSERT_TRUE(doc.LoadXml(wx.getString(), true));
        for (const auto &w : widths) {
            StringBuffer b64;
            doc.getChildContent(w.tag, b64);
            DataBuffer raw;
            ContentCoding().decodeBase64(b64.getString(), b64.getSize(), raw);
            EXPECT_EQ(raw.getSize(), w.len) << w.tag;
        }
    }

    const struct {
        const char *xml;
        const char *error;
    } bad[] = {
        {"<RSAKeyValue><Exponent>AQAB</Exponent></RSAKeyValue>", "No modulus"},
        {"<RSAKeyValue><Modulus>AQAB</Modulus></RSAKeyValue>", "No exponent"},
        {"<RSAKeyValue><Modulus>AQAB</Modulus><Exponent>!!</Exponent></RSAKeyValue>", "Invalid exponent"},
        {"<RSAKeyValue><Modulus>AQAB</Modulus><Exponent>AQAB</Exponent><P>AQ==</P><Q>*</Q></RSAKeyValue>",
         "Invalid Q"},
        {"not xml", "No modulus"},
        {"/etc/key.xml", "No modulus"}};
    for (const auto &row : bad) {
        RsaKey key;
        pkitest::RecordingLog l;
        EXPECT_FALSE(Rsa2::xmlToKeyStr(row.xml, key, l)) << row.xml;
        EXPECT_TRUE(l.hasError(row.error)) << row.xml << ": " << l.errors;
    }
    // A public key cannot be written in the private form, and nothing is left half-written.
    StringBuffer out;
    EXPECT_FALSE(Rsa2::keyToXml(pub, false, out, false, log));
    EXPECT_EQ(out.getSize(), 0u);
    EXPECT_TRUE(log.hasError("Failed to retrieve P as base64."));
}

TEST_F(RsaKeyTest, SshForms) {
    const struct {
        uint32_t value;
        const char *hex;
    } mpints[] = {{0, "0000000100"},
                  {0x7F, "000000017F"},
                  {0x80, "000000020080"},
                  {0x1234, "000000021234"},
                  {0xFFFFFFFF, "0000000500FFFFFFFF"}};
    for (const auto &m : mpints) {
        mp_int v;
        mp_int::setInt(&v, m.value);
        DataBuffer out;
        mpIntToSshMpint(v, out);
        EXPECT_EQ(pkitest::toHexUpper(out), m.hex) << m.value;
    }
    StringBuffer fp;
    ASSERT_TRUE(Rsa2::sshRsaFingerprint(pub, fp));
    EXPECT_EQ(fp.getSize(), std::strlen("ssh-rsa 1024 ") + 47);
    if (!testsupport::haveProgram("ssh-keygen")) GTEST_SKIP() << "ssh-keygen unavailable";
    testsupport::OracleResult r =
        runOracle("openssl pkey -in " + pem + " -pubout > " + dir + "/pub.pem && ssh-keygen -i -m PKCS8 -f " +
                  dir + "/pub.pem > " + dir + "/k.pub && ssh-keygen -l -E md5 -f " + dir + "/k.pub");
    ASSERT_EQ(r.exitCode, 0);
    std::string text = testsupport::toString(r.out);
    size_t at = text.find("MD5:");
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(std::string(fp.getString()), "ssh-rsa 1024 " + text.substr(at + 4, 47));
}

TEST_F(RsaKeyTest, EncryptionWithDerKeys) {
    pkitest::RecordingLog log;
    DataBuffer in, c, plain;
    in.append("content key 1234", 16);
    ASSERT_TRUE(Rsa2::encryptWithPubKeyDer(pubDer, in, c, log, false));
    EXPECT_EQ(c.getSize(), k);
    ASSERT_TRUE(Rsa2::decryptWithPrivKeyDer(privDer, false, c, plain, log, false));
    EXPECT_TRUE(plain.equals(in));

    // An OAEP ciphertext from openssl: refused as v1.5, decrypted as OAEP. OAEP's random seed makes
    // the second block byte 0x02 about once in 256 encryptions, and such a block may well be valid
    // v1.5 padding too; those ciphertexts are drawn again, so the refusal is not left to chance.
    std::string ip = dir + "/in.bin";
    std::ofstream(ip, std::ios::binary).write("content key 1234", 16);
    DataBuffer oc, out;
    for (int attempt = 0; attempt < 8 && oc.getSize() == 0; ++attempt) {
        Bytes oaep = runOracle("openssl pkeyutl -encrypt -inkey " + pem + " -in " + ip +
                               " -pkeyopt rsa_padding_mode:oaep -pkeyopt rsa_oaep_md:sha1")
                         .out;
        ASSERT_EQ(oaep.size(), k);
        DataBuffer block;
        ASSERT_TRUE(Rsa2::exptmod(oaep.data(), k, 1, priv, true, block, log)) << log.errors;
        ASSERT_EQ(block.getSize(), k);
        if (block.getData()[1] != 0x02) oc.append(oaep.data(), k);
    }
    ASSERT_EQ(oc.getSize(), k) << "every OAEP block began 00 02";
    EXPECT_FALSE(Rsa2::decryptWithPrivKeyDer(privDer, false, oc, out, log, false));
    EXPECT_EQ(out.getSize(), 0u);
    ASSERT_TRUE(Rsa2::decryptWithPrivKeyDer(privDer, true, oc, out, log, false)) << log.errors;
    EXPECT_TRUE(out.equals(in));

    // A PKCS#8 PrivateKeyInfo is not the PKCS#1 form the reader expects.
    Bytes p8 = runOracle("openssl pkcs8 -topk8 -nocrypt -in " + pem + " -outform DER").out;
    DataBuffer p8der;
    p8der.append(p8.data(), (uint32_t)p8.size());
    pkitest::RecordingLog l2;
    EXPECT_FALSE(Rsa2::decryptWithPrivKeyDer(p8der, false, c, out, l2, false));
    EXPECT_TRUE(l2.hasError("Invalid ASN.1 for RSA Private Key (2)")) << l2.errors;
    // A SEQUENCE of one INTEGER is no RSAPublicKey.
    DataBuffer junk;
    junk.append("\x30\x03\x02\x01\x05", 5);
    EXPECT_FALSE(Rsa2::encryptWithPubKeyDer(junk, in, c, l2, false));
    EXPECT_TRUE(l2.hasError("Invalid ASN.1 for RSA Public Key.."));
}

}  // namespace

// The private operation keeps its blinding pair between signatures and squares it after each use.
// Signatures past the pair's refresh, from several threads on one key, and after the same record
// is refilled with another key must all verify (a pair kept for the old modulus would make the
// consistency check refuse them).
TEST_F(RsaKeyTest, KeptBlindingAcrossUsesThreadsAndKeyChanges) {
    auto signAndVerify = [](const RsaKey &signer, const RsaKey &verifier, uint8_t seed) {
        Bytes h(32, seed);
        LogBase log;
        DataBuffer sig;
        if (!Rsa2::padAndSignHash(h.data(), 32, 1, kHashSha256, signer, 1, false, sig, log)) return false;
        bool verified = false;
        return Rsa2::RSA_verify_SSH(sig.getData(), sig.getSize(), h.data(), 32, verified, verifier, log) &&
               verified;
    };
    for (int i = 0; i < 70; ++i) ASSERT_TRUE(signAndVerify(priv, pub, uint8_t(i))) << "signature " << i;

    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20; ++i)
                if (!signAndVerify(priv, pub, uint8_t(100 + 20 * t + i))) ++failures;
        });
    for (auto &t : threads) t.join();
    EXPECT_EQ(0, failures.load());

    const std::string other = dir + "/other.pem";
    runOracle("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out " + other + " 2>/dev/null");
    Bytes d = runOracle("openssl pkey -in " + other + " -traditional -outform DER 2>/dev/null").out;
    Bytes p = runOracle("openssl rsa -in " + other + " -RSAPublicKey_out -outform DER 2>/dev/null").out;
    DataBuffer otherPriv, otherPub;
    otherPriv.append(d.data(), (uint32_t)d.size());
    otherPub.append(p.data(), (uint32_t)p.size());
    LogBase log;
    RsaKey pub2;
    ASSERT_TRUE(RsaDerToKey(otherPriv, priv, log, false));
    ASSERT_TRUE(RsaPublicDerToKey(otherPub, pub2, log));
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(signAndVerify(priv, pub2, uint8_t(200 + i))) << "new key " << i;
}

// The private operation on 64-bit limbs (where the processor has mulx, for primes up to 1024 bits)
// and on the 28-bit digits give the same signatures, byte for byte, and both match openssl's; the
// primes' kept R^2 values follow the record when it is refilled with another key.
TEST_F(RsaKeyTest, SignaturesAgreeOnBothExponentiationsAndWithOpenssl) {
    auto sign = [](const RsaKey &key, const Bytes &h) {
        LogBase log;
        DataBuffer sig;
        EXPECT_TRUE(Rsa2::padAndSignHash(h.data(), 32, 1, kHashSha256, key, 1, false, sig, log));
        return bytes(sig);
    };
    for (uint8_t seed : {0x00, 0x5a, 0xff}) {
        Bytes h(32, seed);
        h[7] = uint8_t(seed + 1);
        Bytes fast = sign(priv, h);
        CpuFeatures::setAllowed(CpuFeatures::kBmi2, false);
        Bytes plain = sign(priv, h);
        CpuFeatures::setAllowed(CpuFeatures::kBmi2, true);
        ASSERT_EQ(fast, plain) << "seed " << int(seed);
        testsupport::OracleResult r =
            runOracle("openssl pkeyutl -sign -inkey " + pem + " -pkeyopt digest:sha256 2>/dev/null", h);
        ASSERT_EQ(r.out, fast) << "seed " << int(seed);
    }
    // Another key into the same record: the R^2 values kept for the first key's primes must not be
    // used with the second's (its signatures would fail the public-exponent check).
    std::string other = dir + "/other.pem";
    runOracle("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out " + other + " 2>/dev/null");
    Bytes d = runOracle("openssl pkey -in " + other + " -traditional -outform DER 2>/dev/null").out;
    DataBuffer der;
    der.append(d.data(), (uint32_t)d.size());
    pkitest::RecordingLog log;
    ASSERT_TRUE(RsaDerToKey(der, priv, log, false));
    Bytes h(32, 0x33);
    testsupport::OracleResult r =
        runOracle("openssl pkeyutl -sign -inkey " + other + " -pkeyopt digest:sha256 2>/dev/null", h);
    ASSERT_EQ(r.out, sign(priv, h));
}

// The bounds a public key from a certificate must keep: a modulus of at most 16384 bits and an
// exponent of at most 2^33, judged on the magnitudes (leading zero bytes do not count), and the same
// judgement on an RSAPublicKey DER, which says which bound failed.
TEST(RsaKeyBounds, ModulusAndExponentLimits) {
    const auto bytes = [](size_t zeros, std::vector<uint8_t> top, size_t tail, uint8_t fill) {
        std::vector<uint8_t> v(zeros, 0);
        v.insert(v.end(), top.begin(), top.end());
        v.insert(v.end(), tail, fill);
        return v;
    };
    const std::vector<uint8_t> n2048 = bytes(0, {0xC1}, 255, 0x5A), f4 = {0x01, 0x00, 0x01};
    const char *const kMod = "RSA modulus above 16384 bits";
    const char *const kExp = "RSA public exponent above 2^33";
    const struct {
        const char *what;
        std::vector<uint8_t> n, e;
        const char *past;
    } rows[] = {
        {"2048 bits, 65537", n2048, f4, nullptr},
        {"exponent 3", n2048, {0x03}, nullptr},
        {"16384 bits", bytes(0, {0x80}, 2047, 0x01), f4, nullptr},
        {"16384 bits after zero bytes", bytes(3, {0xFF}, 2047, 0xFF), f4, nullptr},
        {"16385 bits", bytes(0, {0x01}, 2048, 0x00), f4, kMod},
        {"16385 bits after a zero byte", bytes(1, {0x01, 0x80}, 2047, 0x00), f4, kMod},
        {"exponent 2^33", n2048, {0x02, 0, 0, 0, 0}, nullptr},
        {"exponent 2^33-1", n2048, {0x01, 0xFF, 0xFF, 0xFF, 0xFF}, nullptr},
        {"exponent 2^33+1", n2048, {0x02, 0, 0, 0, 0x01}, kExp},
        {"exponent 2^33+2^8", n2048, {0x02, 0, 0, 0x01, 0}, kExp},
        {"exponent 3*2^32", n2048, {0x03, 0, 0, 0, 0}, kExp},
        {"exponent 2^33 after zero bytes", n2048, {0, 0, 0x02, 0, 0, 0, 0}, nullptr},
        {"exponent of 6 bytes", n2048, {0x01, 0, 0, 0, 0, 0x01}, kExp},
        {"exponent of 1024 bytes", n2048, bytes(0, {0x7F}, 1023, 0xFF), kExp},
        {"both past: the modulus is named", bytes(0, {0x01}, 2048, 0x00), {0x03, 0, 0, 0, 0}, kMod},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        const char *past = Rsa2::publicKeyPastBounds(r.n.data(), static_cast<uint32_t>(r.n.size()), r.e.data(),
                                                     static_cast<uint32_t>(r.e.size()));
        EXPECT_STREQ(past ? past : "", r.past ? r.past : "");
        // The same key as an RSAPublicKey DER.
        std::unique_ptr<Asn1> seq(Asn1::newSequence());
        seq->appendSubItem(Asn1::newIntegerFromBytes(r.n.data(), static_cast<uint32_t>(r.n.size())));
        seq->appendSubItem(Asn1::newIntegerFromBytes(r.e.data(), static_cast<uint32_t>(r.e.size())));
        DataBuffer der;
        pkitest::RecordingLog log;
        seq->EncodeToDer(der, log);
        EXPECT_EQ(RsaPublicDerPastBounds(der.getData(), der.getSize(), log), r.past != nullptr);
        if (r.past) EXPECT_TRUE(log.hasError(r.past)) << log.errors;
    }
    // A DER that is no RSAPublicKey is left to its reader.
    const uint8_t notAKey[] = {0x04, 0x02, 0x01, 0x02};
    pkitest::RecordingLog log;
    EXPECT_FALSE(RsaPublicDerPastBounds(notAKey, sizeof notAKey, log));
    EXPECT_EQ(log.errors, "");
}
