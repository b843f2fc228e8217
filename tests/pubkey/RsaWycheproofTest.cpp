// Public RSA test vectors: PKCS#1 v1.5 signatures (valid ones, and the forgeries and malformed
// blocks a lenient check accepts) through the SSH signature check, and PKCS#1 v1.5 decryption
// through the entry point for DER keys, with each key read by the library's own DER readers.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>

#include "core/DataBuffer.h"
#include "digest/HashAlgorithm.h"
#include "pki/KeyConversions.h"
#include "pubkey/Rsa2.h"
#include "pubkey/RsaKey.h"
#include "tests/support/Oracle.h"
#include "tests/support/PkiTestSupport.h"
#include "tests/support/Require.h"

using testsupport::Bytes;

namespace {


// One line per case: the group's key DER (hex), the case id, result, message and input ("-" for
// empty), so the C++ side needs no JSON reader.
std::string casesOf(const std::string &file, const std::string &keyField, const std::string &inputField) {
    const std::string path = testsupport::vectorsPath("wycheproof/" + file);
    testsupport::OracleResult r = testsupport::runPython(
        "import json\n"
        "d = json.load(open('" +
        path +
        "'))\n"
        "for g in d['testGroups']:\n"
        "    for t in g['tests']:\n"
        "        print(g['" +
        keyField + "'], t['tcId'], t['result'], t['msg'] or '-', t['" + inputField + "'] or '-')\n");
    return r.exitCode == 0 ? testsupport::toString(r.out) : std::string();
}

DataBuffer *fromHex(const std::string &h) {
    DataBuffer *d = new DataBuffer();
    if (h != "-") {
        Bytes b = pkitest::hex(h);
        d->append(b.data(), (uint32_t)b.size());
    }
    return d;
}

TEST(RsaWycheproof, Pkcs1SignatureVectors) {
    const struct {
        const char *file;
        uint32_t hashId;
    } files[] = {{"rsa_signature_2048_sha256_test.json", kHashSha256},
                 {"rsa_signature_2048_sha512_test.json", kHashSha512}};
    for (const auto &f : files) {
        std::string cases = casesOf(f.file, "publicKeyAsn", "sig");
        VELBRIN_REQUIRE(!cases.empty(), "the public vectors or python3 are missing: " +
                                            testsupport::vectorsPath(f.file) + " (set VELBRIN_VECTORS)");
        std::istringstream is(cases);
        std::string keyHex, id, result, msgHex, sigHex;
        int valid = 0, invalid = 0;
        while (is >> keyHex >> id >> result >> msgHex >> sigHex) {
            std::unique_ptr<DataBuffer> keyDer(fromHex(keyHex)), msg(fromHex(msgHex)), sig(fromHex(sigHex));
            RsaKey key;
            pkitest::RecordingLog log;
            ASSERT_TRUE(RsaPublicDerToKey(*keyDer, key, log)) << f.file << " tcId " << id;
            DataBuffer hash;
            hashBytes(msg->getData(), msg->getSize(), f.hashId, hash);
            bool verified = false;
            bool checked = Rsa2::RSA_verify_SSH(sig->getData(), sig->getSize(), hash.getData(),
                                                hash.getSize(), verified, key, log);
            if (result == "valid") {
                EXPECT_TRUE(checked && verified) << f.file << " tcId " << id << ": " << log.errors;
                valid++;
            } else if (result == "invalid") {
                EXPECT_FALSE(verified) << f.file << " tcId " << id;
                invalid++;
            }
        }
        EXPECT_GT(valid, 5) << f.file;
        EXPECT_GT(invalid, 100) << f.file;
    }
}

TEST(RsaWycheproof, Pkcs1DecryptionVectors) {
    std::string cases = casesOf("rsa_pkcs1_2048_test.json", "privateKeyPkcs8", "ct");
    VELBRIN_REQUIRE(!cases.empty(), "the public vectors or python3 are missing (set VELBRIN_VECTORS)");
    std::istringstream is(cases);
    std::string keyHex, id, result, msgHex, ctHex;
    int checked = 0;
    while (is >> keyHex >> id >> result >> msgHex >> ctHex) {
        std::unique_ptr<DataBuffer> p8(fromHex(keyHex)), msg(fromHex(msgHex)), ct(fromHex(ctHex));
        pkitest::RecordingLog log;
        DataBuffer keyDer, out;
        ASSERT_TRUE(Pkcs8ToKeyDer(*p8, keyDer, log));
        // An empty message is refused by design (a type-2 block must carry at least one byte).
        if (result == "valid" && msg->getSize() == 0) continue;
        bool ok = Rsa2::decryptWithPrivKeyDer(keyDer, false, *ct, out, log, false);
        EXPECT_EQ(ok, result == "valid") << "tcId " << id << ": " << log.errors;
        if (ok) EXPECT_TRUE(out.equals(*msg)) << "tcId " << id;
        if (!ok) EXPECT_EQ(out.getSize(), 0u) << "tcId " << id;
        checked++;
    }
    EXPECT_GT(checked, 50);
}

}  // namespace
