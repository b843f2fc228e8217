// DSA against openssl: keys openssl made are read from their DER, signatures are exchanged both ways
// (openssl writes and reads the DER Dss-Sig-Value; ours is the r||s blob), for a 160-bit and a 256-bit
// group order and hashes shorter and longer than the order.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>

#include "core/DataBuffer.h"
#include "core/StringBuffer.h"
#include "digest/HashAlgorithm.h"
#include "pki/Asn1.h"
#include "pki/KeyConversions.h"
#include "pubkey/DsaKey.h"
#include "tests/support/Oracle.h"
#include "tests/support/PkiTestSupport.h"

using testsupport::Bytes;
using testsupport::runOracle;

namespace {

struct Group {
    int pBits, qBits;
};

class DsaOpenssl : public ::testing::TestWithParam<Group> {
protected:
    void SetUp() override {
        if (!testsupport::haveProgram("openssl")) GTEST_SKIP() << "openssl unavailable";
        dir = testsupport::makeTempDir("dsa-openssl");
        pem = dir + "/k.pem";
        pubPem = dir + "/pub.pem";
        Group g = GetParam();
        ASSERT_EQ(
            runOracle("openssl genpkey -genparam -algorithm DSA -pkeyopt dsa_paramgen_bits:" +
                      std::to_string(g.pBits) + " -pkeyopt dsa_paramgen_q_bits:" + std::to_string(g.qBits) +
                      " -out " + dir + "/p.pem 2>/dev/null && openssl genpkey -paramfile " + dir +
                      "/p.pem -out " + pem + " && openssl pkey -in " + pem + " -pubout -out " + pubPem)
                .exitCode,
            0);
        Bytes der = runOracle("openssl dsa -in " + pem + " -outform DER 2>/dev/null").out;
        derBuf.append(der.data(), (uint32_t)der.size());
        pkitest::RecordingLog log;
        ASSERT_TRUE(DsaDerToKey(derBuf, key, log)) << log.errors;
        ASSERT_EQ(mp_int::countBits(&key.q), g.qBits);
    }

    std::string writeFile(const std::string &name, const Bytes &b) {
        std::string path = dir + "/" + name;
        std::ofstream(path, std::ios::binary).write((const char *)b.data(), (std::streamsize)b.size());
        return path;
    }

    // DER SEQUENCE { INTEGER r, INTEGER s } from an r||s blob.
    static Bytes blobToDer(const DataBuffer &blob) {
        uint32_t half = blob.getSize() / 2;
        std::unique_ptr<Asn1> seq(Asn1::newSequence());
        for (uint32_t off : {0u, half}) {
            const uint8_t *p = blob.getData() + off;
            uint32_t n = half;
            while (n > 1 && *p == 0) p++, n--;
            seq->appendSubItem(Asn1::newIntegerFromBytes(p, n));
        }
        DataBuffer der;
        LogBase log;
        seq->EncodeToDer(der, log);
        return Bytes(der.getData(), der.getData() + der.getSize());
    }

    std::string dir, pem, pubPem;
    DataBuffer derBuf;
    DsaKey key;
};

TEST_P(DsaOpenssl, SignaturesBothWays) {
    for (uint32_t id : {kHashSha1, kHashSha256, kHashSha512}) {
        SCOPED_TRACE(testing::Message() << "hash id " << id);
        DataBuffer h;
        hashBytes("dsa message", 11, id, h);
        Bytes hb(h.getData(), h.getData() + h.getSize());
        std::string hp = writeFile("h.bin", hb);
        pkitest::RecordingLog log;

        DataBuffer blob;
        ASSERT_TRUE(dsaSignHash(h.getData(), h.getSize(), key, blob, log)) << log.errors;
        uint32_t qBytes = (uint32_t)GetParam().qBits / 8;
        ASSERT_EQ(blob.getSize(), 2 * qBytes);
        std::string sp = writeFile("s.der", blobToDer(blob));
        EXPECT_EQ(runOracle("openssl pkeyutl -verify -pubin -inkey " + pubPem + " -in " + hp + " -sigfile " +
                            sp + " >/dev/null")
                      .exitCode,
                  0);

        testsupport::OracleResult theirs = runOracle("openssl pkeyutl -sign -inkey " + pem + " -in " + hp);
        ASSERT_EQ(theirs.exitCode, 0);
        std::unique_ptr<Asn1> sig(Asn1::DecodeToAsn(theirs.out.data(), (uint32_t)theirs.out.size(), log));
        ASSERT_TRUE(sig);
        mp_int r, s;
        DataBuffer rb, sb;
        sig->getSubItem(0)->getUnsignedBytes(rb);
        sig->getSubItem(1)->getUnsignedBytes(sb);
        mp_int::readUnsignedBin(&r, rb.getData(), (int32_t)rb.getSize());
        mp_int::readUnsignedBin(&s, sb.getData(), (int32_t)sb.getSize());
        bool verified = false;
        EXPECT_TRUE(dsaVerifyHashRaw(r, s, h.getData(), h.getSize(), key, verified, log));
        EXPECT_TRUE(verified);
        h.getData()[0] ^= 1;  // (the leftmost bits: a hash longer than q is cut to q's length)
        EXPECT_TRUE(dsaVerifyHashRaw(r, s, h.getData(), h.getSize(), key, verified, log));
        EXPECT_FALSE(verified);
        // r = q and s = 0 are outside the signature range.
        EXPECT_FALSE(dsaVerifyHashRaw(key.q, s, h.getData(), h.getSize(), key, verified, log));
        EXPECT_TRUE(log.hasError("Invalid r/s in DSA signature validation"));
        mp_int zero;
        log.errors.clear();
        EXPECT_FALSE(dsaVerifyHashRaw(r, zero, h.getData(), h.getSize(), key, verified, log));
        EXPECT_TRUE(log.hasError("Invalid r/s in DSA signature validation"));
    }
}

TEST_P(DsaOpenssl, FingerprintMatchesSshKeygen) {
    if (!testsupport::haveProgram("ssh-keygen")) GTEST_SKIP() << "ssh-keygen unavailable";
    testsupport::OracleResult fp = runOracle("ssh-keygen -i -m PKCS8 -f " + pubPem + " > " + dir +
                                             "/k.pub && ssh-keygen -l -E md5 -f " + dir + "/k.pub");
    if (fp.exitCode != 0) GTEST_SKIP() << "ssh-keygen does not take this DSA key";
    std::string text = testsupport::toString(fp.out);  // "1024 MD5:aa:bb:... comment (DSA)"
    size_t colon = text.find("MD5:");
    ASSERT_NE(colon, std::string::npos);
    StringBuffer ours;
    ASSERT_TRUE(dsaSshFingerprint(key, ours));
    EXPECT_EQ(std::string(ours.getString()),
              "ssh-dss " + std::to_string(GetParam().pBits) + " " + text.substr(colon + 4, 47));
}

INSTANTIATE_TEST_SUITE_P(Groups, DsaOpenssl, ::testing::Values(Group{1024, 160}, Group{2048, 256}),
                         [](const testing::TestParamInfo<Group> &i) {
                             return "p" + std::to_string(i.param.pBits) + "q" + std::to_string(i.param.qBits);
                         });

// Key records that are not filled by openssl: nonce length, blob layout and the XML form.
TEST(DsaKeyRecord, SignatureLayoutAndXmlForms) {
    if (!testsupport::haveProgram("openssl")) GTEST_SKIP() << "openssl unavailable";
    std::string dir = testsupport::makeTempDir("dsa-record");
    Bytes der = runOracle(
                    "openssl genpkey -genparam -algorithm DSA -pkeyopt dsa_paramgen_bits:1024 -pkeyopt "
                    "dsa_paramgen_q_bits:160 2>/dev/null | openssl genpkey -paramfile /dev/stdin | "
                    "openssl dsa -outform DER 2>/dev/null")
                    .out;
    DataBuffer derBuf;
    derBuf.append(der.data(), (uint32_t)der.size());
    DsaKey key;
    pkitest::RecordingLog log;
    ASSERT_TRUE(DsaDerToKey(derBuf, key, log)) << log.errors;

    // An unset qord is taken as 20 and kept; r with a leading zero byte still fills 20 bytes.
    key.qord = 0;
    DataBuffer h;
    hashBytes("abc", 3, kHashSha1, h);
    // r is below 2^152 in at least one signature in 256; 12000 tries miss that by chance less than once
    // in 10^20 runs (3000 missed it about once in 10^5).
    bool sawLeadingZero = false;
    for (int i = 0; i < 12000 && !sawLeadingZero; ++i) {
        DataBuffer blob;
        ASSERT_TRUE(dsaSignHash(h.getData(), h.getSize(), key, blob, log));
        ASSERT_EQ(blob.getSize(), 40u);
        ASSERT_EQ(key.qord, 20u);
        if (blob.getData()[0] != 0) continue;
        sawLeadingZero = true;
        mp_int r, s;
        mp_int::readUnsignedBin(&r, blob.getData(), 20);
        mp_int::readUnsignedBin(&s, blob.getData() + 20, 20);
        bool verified = false;
        EXPECT_TRUE(dsaVerifyHashRaw(r, s, h.getData(), h.getSize(), key, verified, log));
        EXPECT_TRUE(verified);
    }
    EXPECT_TRUE(sawLeadingZero);

    StringBuffer priv, pub;
    ASSERT_TRUE(dsaKeyToXml(key, false, priv, log));
    ASSERT_TRUE(dsaKeyToXml(key, true, pub, log));
    EXPECT_TRUE(pub.endsWith("</Y></DSAKeyValue>"));
    EXPECT_FALSE(pub.containsSubstring("<X>"));
    DsaKey back, backPub;
    ASSERT_TRUE(dsaXmlToKey(priv.getString(), back, log));
    EXPECT_EQ(back.type, 1u);
    EXPECT_EQ(mp_int::compare(&back.x, &key.x), MP_EQUAL);
    EXPECT_EQ(mp_int::compare(&back.p, &key.p), MP_EQUAL);
    ASSERT_TRUE(dsaXmlToKey(pub.getString(), backPub, log));
    EXPECT_EQ(backPub.type, 0u);
    // The DER reader's XML names the same numbers.
    StringBuffer fromDer;
    ASSERT_TRUE(DsaDerToXml(derBuf, fromDer, log));
    DsaKey viaDer;
    ASSERT_TRUE(dsaXmlToKey(fromDer.getString(), viaDer, log));
    EXPECT_EQ(mp_int::compare(&viaDer.y, &key.y), MP_EQUAL);

    // A public key has no X to write; a key without Y cannot be read; a public key cannot sign.
    StringBuffer out;
    out.append("junk");
    EXPECT_FALSE(dsaKeyToXml(backPub, false, out, log));
    EXPECT_EQ(out.getSize(), 0u);
    const struct {
        const char *xml;
        const char *error;
    } bad[] = {{"<DSAKeyValue><P>AQ==</P><Q>AQ==</Q><G>Ag==</G></DSAKeyValue>", "Y not found"},
               {"<DSAKeyValue><P>AQ==</P><Q>AQ==</Q><Y>Ag==</Y></DSAKeyValue>", "G not found"},
               {"<DSAKeyValue><G>AQ==</G><Q>AQ==</Q><Y>Ag==</Y></DSAKeyValue>", "P not found"},
               {"key.xml", "G not found"}};
    for (const auto &b : bad) {
        DsaKey k;
        pkitest::RecordingLog l;
        EXPECT_FALSE(dsaXmlToKey(b.xml, k, l)) << b.xml;
        EXPECT_TRUE(l.hasError(b.error)) << b.xml << ": " << l.errors;
    }
    DataBuffer sig;
    EXPECT_FALSE(dsaSignHash(h.getData(), h.getSize(), backPub, sig, log));
    EXPECT_TRUE(log.hasError("Must use a private key to create DSA signature."));
}

// Domain parameters that would make signing loop or divide by zero are refused.
TEST(DsaKeyRecord, UnusableParametersAreRefused) {
    DsaKey key;
    key.type = 1;
    mp_int::setInt(&key.p, 23);
    mp_int::setInt(&key.g, 4);
    mp_int::setInt(&key.x, 3);
    mp_int::setInt(&key.y, 18);
    // q = 0 and q = 1 cannot be a group order.
    for (uint32_t q : {0u, 1u}) {
        mp_int::setInt(&key.q, q);
        pkitest::RecordingLog log;
        DataBuffer sig;
        EXPECT_FALSE(dsaSignHash((const uint8_t *)"h", 1, key, sig, log));
        EXPECT_TRUE(log.hasError("Invalid DSA domain parameters")) << log.errors;
    }
    // A well-formed toy group signs and verifies.
    mp_int::setInt(&key.q, 11);
    pkitest::RecordingLog log;
    mp_int r, s;
    ASSERT_TRUE(dsaSignHashRaw((const uint8_t *)"\x05", 1, r, s, key, log)) << log.errors;
    bool verified = false;
    EXPECT_TRUE(dsaVerifyHashRaw(r, s, (const uint8_t *)"\x05", 1, key, verified, log));
    EXPECT_TRUE(verified);
}

}  // namespace
