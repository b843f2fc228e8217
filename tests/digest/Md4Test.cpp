// The MD4 password hash: MD4 over the text's UTF-16LE code units, compared with OpenSSL's MD4 over
// the UTF-16LE bytes Python makes of the same text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/DataBuffer.h"
#include "core/XString.h"
#include "tests/digest/DigestTestUtil.h"

using namespace digesttest;

namespace {

std::string ntHash(const char *utf8) {
    XString x;
    x.setFromUtf8(utf8);
    DataBuffer out;
    out.append("k", 1);
    Md4 m;
    m.digestString(x, out);
    if (out.getSize() != 17 || out.getData()[0] != 'k') return "(bad append)";
    return hexOf(out.getData() + 1, 16);
}

}  // namespace

TEST(Md4, PasswordHashOfKnownTexts) {
    EXPECT_EQ(ntHash(""), "31d6cfe0d16ae931b73c59d7e0c089c0");  // MD4 of no bytes
    EXPECT_EQ(ntHash("password"), "8846f7eaee8fb117ad06bdd830b7586c");
}

// ASCII, Latin-1, other BMP characters and characters above U+FFFF (surrogate pairs).
TEST(Md4, PasswordHashMatchesOracleOverUtf16Le) {
    ASSERT_TRUE(testsupport::haveProgram("openssl"));
    const std::vector<std::string> texts = {"Secret123", "p\xc3\xa4ssw\xc3\xb6rd", "\xe5\xaf\x86\xe7\xa0\x81",
                                            "x\xf0\x9f\x94\x91y", std::string(40, 'z') + "\xe2\x82\xac"};
    std::string hexTexts;
    for (const std::string &t : texts) hexTexts += testsupport::toHex(testsupport::toBytes(t)) + "\n";
    testsupport::OracleResult r = testsupport::runPython(
        "import sys\n"
        "for line in sys.stdin.read().split():\n"
        "    print(bytes.fromhex(line).decode('utf-8').encode('utf-16-le').hex())\n",
        testsupport::toBytes(hexTexts));
    std::vector<Bytes> utf16;
    for (const std::string &line : lines(r.out)) utf16.push_back(fromHex(line));
    ASSERT_EQ(utf16.size(), texts.size());
    std::vector<std::string> expected = opensslDigests("-md4 -provider legacy -provider default", utf16);
    ASSERT_EQ(expected.size(), texts.size());
    for (size_t k = 0; k < texts.size(); k++) EXPECT_EQ(ntHash(texts[k].c_str()), expected[k]) << texts[k];
}
