// The public DSA test vectors hold their signatures and keys as DER, many of
// them deliberately malformed: every valid one decodes to its structure and
// re-encodes byte for byte through both DER models, and no malformed one
// upsets either decoder. Read in place; skipped when the folder is absent.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/DataBuffer.h"
#include "core/StringBuffer.h"
#include "pki/Asn1.h"
#include "pki/AsnItem.h"
#include "runtime/LogNull.h"
#include "tests/support/PkiTestSupport.h"
#include "tests/support/Require.h"

TEST(DerVectors, DsaSignaturesAndKeys) {
    std::string dir = testsupport::vectorsPath("wycheproof");
    VELBRIN_REQUIRE(std::ifstream(dir + "/dsa_2048_256_sha256_test.json").good(),
                    "the public vectors are not at " + dir + " (set VELBRIN_VECTORS)");
    VELBRIN_REQUIRE(testsupport::haveProgram("python3"), "python3 is not installed");
    // One line per DER input: "<result> <hex>"; keys count as valid.
    testsupport::OracleResult r = testsupport::runPython(
        "import json,glob\n"
        "for f in sorted(glob.glob('" +
        dir +
        "/dsa_*_test.json')):\n"
        "  d=json.load(open(f))\n"
        "  for g in d['testGroups']:\n"
        "    print('key', g['publicKeyDer'])\n"
        "    for t in g['tests']: print(t['result'], t['sig'])\n");
    ASSERT_EQ(r.exitCode, 0);
    std::istringstream lines(testsupport::toString(r.out));
    std::string result, hexText;
    int valid = 0, other = 0;
    while (lines >> result >> hexText) {
        std::vector<uint8_t> der = pkitest::hex(hexText);
        LogNull log;
        Asn1 *a = Asn1::DecodeToAsn(der.data(), static_cast<uint32_t>(der.size()), log);
        AsnItem *item = decodeAsn(der.data(), static_cast<uint32_t>(der.size()), log);
        DataBuffer db;
        pkitest::toDb(der, db);
        StringBuffer xml;
        bool xmlOk = der_to_xml(db, false, true, xml, nullptr, log);
        if (result == "valid" || result == "key") {
            SCOPED_TRACE(hexText);
            valid++;
            ASSERT_NE(a, nullptr);
            ASSERT_NE(item, nullptr);
            DataBuffer e1, e2;
            EXPECT_TRUE(a->EncodeToDer(e1, log));
            EXPECT_TRUE(item->encodeDer(e2));
            EXPECT_EQ(pkitest::toHexUpper(e1), pkitest::toHexUpper(der.data(), der.size()));
            EXPECT_EQ(pkitest::toHexUpper(e2), pkitest::toHexUpper(der.data(), der.size()));
            EXPECT_TRUE(xmlOk);
            if (result == "valid") {
                EXPECT_EQ(a->numSubItems(), 2);
                EXPECT_TRUE(a->getSubItem(0)->isInteger());
                EXPECT_EQ(xml.beginsWith("<sequence><int>"), true);
            }
        } else {
            other++;
            if (a != nullptr) {
                DataBuffer e;
                a->EncodeToDer(e, log);
            }
        }
        delete a;
        delete item;
    }
    EXPECT_GT(valid, 100);
    EXPECT_GT(other, 400);
}
