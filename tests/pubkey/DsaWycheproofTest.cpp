// Public DSA test vectors (2048-bit p, 256-bit q, SHA-256) through the signature check. The
// vectors carry DER Dss-Sig-Values; the test reads r and s from them and leaves out the cases whose
// DER is not canonical, since the check itself takes r and s as numbers.
#include <gtest/gtest.h>

#include <memory>
#include <fstream>
#include <sstream>

#include "core/DataBuffer.h"
#include "digest/HashAlgorithm.h"
#include "pki/Asn1.h"
#include "pubkey/DsaKey.h"
#include "tests/support/Oracle.h"
#include "tests/support/PkiTestSupport.h"
#include "tests/support/Require.h"

using testsupport::Bytes;

namespace {

// r and s of a DER SEQUENCE of two INTEGERs, only when the DER is exactly what a DER writer gives.
bool readCanonicalSignature(const Bytes &der, mp_int &r, mp_int &s) {
    LogBase quiet;
    std::unique_ptr<Asn1> seq(Asn1::DecodeToAsn(der.data(), (uint32_t)der.size(), quiet));
    if (!seq || !seq->isSequence() || seq->numSubItems() != 2) return false;
    mp_int *out[2] = {&r, &s};
    for (int i = 0; i < 2; ++i) {
        Asn1 *item = seq->getSubItem(i);
        DataBuffer content;
        if (!item->isInteger()) return false;
        item->getContent(content);
        const uint8_t *c = content.getData();
        if (content.getSize() == 0 || (c[0] & 0x80)) return false;                   // negative
        if (content.getSize() > 1 && c[0] == 0 && (c[1] & 0x80) == 0) return false;  // not minimal
        mp_int::readUnsignedBin(out[i], content.getData(), (int32_t)content.getSize());
    }
    DataBuffer again;
    if (!seq->EncodeToDer(again, quiet)) return false;
    return again.equalsBytes(der.data(), (uint32_t)der.size());
}

TEST(DsaWycheproof, Sha256SignatureVectors) {
    const std::string path = testsupport::vectorsPath("wycheproof/dsa_2048_256_sha256_test.json");
    VELBRIN_REQUIRE(std::ifstream(path).good(), "the public vectors are not at " + path + " (set VELBRIN_VECTORS)");
    testsupport::OracleResult r = testsupport::runPython(
        "import json\n"
        "d = json.load(open('" + path + "'))\n"
        "for g in d['testGroups']:\n"
        "    k = g['publicKey']\n"
        "    for t in g['tests']:\n"
        "        print(k['p'], k['q'], k['g'], k['y'], t['tcId'], t['result'], t['msg'] or '-', t['sig'] or "
        "'-')\n");
    VELBRIN_REQUIRE(r.exitCode == 0, "python3 could not read " + path);
    std::istringstream is(testsupport::toString(r.out));
    std::string p, q, g, y, id, result, msgHex, sigHex;
    int valid = 0, invalid = 0;
    while (is >> p >> q >> g >> y >> id >> result >> msgHex >> sigHex) {
        DsaKey key;
        const std::pair<mp_int *, std::string *> parts[] = {
            {&key.p, &p}, {&key.q, &q}, {&key.g, &g}, {&key.y, &y}};
        for (const auto &part : parts) {
            Bytes b = pkitest::hex(*part.second);
            mp_int::readUnsignedBin(part.first, b.data(), (int32_t)b.size());
        }
        Bytes msg = msgHex == "-" ? Bytes() : pkitest::hex(msgHex);
        Bytes sig = sigHex == "-" ? Bytes() : pkitest::hex(sigHex);
        mp_int rr, ss;
        if (!readCanonicalSignature(sig, rr, ss)) continue;
        DataBuffer hash;
        hashBytes(msg.data(), (uint32_t)msg.size(), kHashSha256, hash);
        pkitest::RecordingLog log;
        bool verified = false;
        bool checked = dsaVerifyHashRaw(rr, ss, hash.getData(), hash.getSize(), key, verified, log);
        if (result == "valid") {
            EXPECT_TRUE(checked && verified) << "tcId " << id << ": " << log.errors;
            valid++;
        } else if (result == "invalid") {
            EXPECT_FALSE(verified) << "tcId " << id;
            invalid++;
        }
    }
    EXPECT_GT(valid, 50);
    EXPECT_GT(invalid, 30);
}

}  // namespace
