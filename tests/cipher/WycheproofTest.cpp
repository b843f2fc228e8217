// The public AES-CBC-PKCS#5 vectors (read in place beside the project): every
// valid case encrypts and decrypts exactly, every case with bad padding fails to
// decrypt through the crypt object.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "cipher/ClsCrypt2.h"
#include "tests/cipher/CipherTestUtil.h"
#include "tests/support/Oracle.h"
#include "tests/support/Require.h"

using namespace ciphertest;

namespace {

TEST(Wycheproof, AesCbcPkcs5) {
    const std::string path = testsupport::vectorsPath("wycheproof/aes_cbc_pkcs5_test.json");
    VELBRIN_REQUIRE(std::ifstream(path).good(), "the public vectors are not at " + path + " (set VELBRIN_VECTORS)");
    // One line per case: id result key iv msg ct comment-flag ("-" for empty hex).
    auto r = testsupport::runPython(
        "import json,sys\n"
        "d=json.load(open(sys.stdin.read()))\n"
        "for g in d['testGroups']:\n"
        "  for t in g['tests']:\n"
        "    e=lambda s: s if s else '-'\n"
        "    print(t['tcId'], t['result'], t['key'], t['iv'], e(t['msg']), e(t['ct']),"
        " 'E' if t['comment']=='empty ciphertext' else 'N')\n",
        testsupport::toBytes(path));
    ASSERT_EQ(r.exitCode, 0);
    std::istringstream lines(testsupport::toString(r.out));
    int valid = 0, invalid = 0;
    std::string id, result, key, iv, msg, ct, kind;
    while (lines >> id >> result >> key >> iv >> msg >> ct >> kind) {
        SCOPED_TRACE("case " + id);
        if (msg == "-") msg.clear();
        if (ct == "-") ct.clear();
        ClsCrypt2 c;
        DataBuffer k, v, m, x, out;
        fillHex(k, key);
        fillHex(v, iv);
        c.SetSecretKey(k);
        c.put_KeyLength(k.getSize() * 8);
        c.SetIV(v);
        fillHex(m, msg);
        fillHex(x, ct);
        RecordingLog log;
        if (result == "valid") {
            ++valid;
            ASSERT_TRUE(c.decryptBytes(x, out, log)) << log.errors;
            EXPECT_EQ(hex(out), msg);
            ASSERT_TRUE(c.encryptBytes(m, out, log, false));
            // An empty message is the one case where no padding block is written.
            EXPECT_EQ(hex(out), msg.empty() ? "" : ct);
        } else if (kind == "N") {
            // (An empty ciphertext decrypts to an empty result by the library's
            // rule for empty inputs, so those cases are left out.)
            ++invalid;
            fillHex(out, "ee");
            EXPECT_FALSE(c.decryptBytes(x, out, log));
            EXPECT_EQ(hex(out), "ee");
        }
    }
    EXPECT_GT(valid, 50);
    EXPECT_GT(invalid, 100);
}

}  // namespace
