// IPv4 and IPv6 address texts, checked against a table and Python's ipaddress.
#include <gtest/gtest.h>

#include <string>

#include "core/StringBuffer.h"
#include "net/InetText.h"
#include "tests/support/Oracle.h"

namespace {

std::string ntop6(const char *text) {
    uint8_t b[16];
    if (!inetPton(23, text, b)) return "(refused)";
    StringBuffer sb;
    inetNtop(23, b, sb);
    return sb.getString();
}

}  // namespace

TEST(InetText, Ipv6Table) {
    struct Case {
        const char *in, *out;
    } cases[] = {
        {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},
        {"1:0:2:3:4:5:6:7", "1::2:3:4:5:6:7"},
        {"::", "::"},
        {"::1", "::1"},
        {"::ffff:10.1.2.3", "::ffff:10.1.2.3"},
        {"::10.1.2.3", "::10.1.2.3"},
        {"fe80:0000:0000:0000:0204:61ff:fe9d:f156", "fe80::204:61ff:fe9d:f156"},
        {"1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7:8"},
        {"1:0:0:2:0:0:0:3", "1:0:0:2::3"},
        {"1:0:0:2:3:0:0:4", "1::2:3:0:0:4"},
        {"1::", "1::"},
        {"ABCD:EF01::", "abcd:ef01::"},
        {"1:2:3:4:5:6:1.2.3.4", "1:2:3:4:5:6:102:304"},
        {"1:::2", "(refused)"},
        {"1:2:3:4:5:6:7:8:9", "(refused)"},
        {"12345::", "(refused)"},
        {"1::2::3", "(refused)"},
        {":1:2", "(refused)"},
        {"1:2:", "(refused)"},
        {"::1.2.3.256", "(refused)"},
        {"", "(refused)"},
    };
    for (const Case &c : cases) EXPECT_EQ(ntop6(c.in), c.out) << c.in;
}

TEST(InetText, Ipv4Table) {
    struct Case {
        const char *in;
        bool ok;
    } cases[] = {{"127.0.0.1", true}, {"255.255.255.255", true}, {"0.0.0.0", true},    {"256.1.1.1", false},
                 {"1.2.3", false},    {"1.2.3.4.5", false},      {"1..2.3", false},    {"1.2.3.4.", false},
                 {" 1.2.3.4", false}, {"a.b.c.d", false},        {"1.2.3.0004", false}};
    for (const Case &c : cases) {
        uint8_t b[4];
        EXPECT_EQ(inetPton(2, c.in, b), c.ok) << c.in;
    }
    uint8_t b[4] = {10, 0, 200, 7};
    StringBuffer sb;
    EXPECT_TRUE(inetNtop(2, b, sb));
    EXPECT_STREQ(sb.getString(), "10.0.200.7");
    EXPECT_FALSE(inetNtop(17, b, sb));
}

// Python compresses only runs of two or more zero words; every address
// without a lone zero word must read the same.
TEST(InetText, AgreesWithPythonIpaddress) {
    auto bytes = testsupport::randomBytes(42, 16 * 200);
    std::string input, ours;
    for (int i = 0; i < 200; ++i) {
        uint8_t *a = bytes.data() + 16 * i;
        // Zero some words in runs so that compression is exercised.
        int start = i % 8, len = (i / 8) % 4;
        for (int w = start; w < start + len && w < 8; ++w) a[2 * w] = a[2 * w + 1] = 0;
        bool loneZero = false;
        for (int w = 0; w < 8; ++w) {
            bool z = a[2 * w] == 0 && a[2 * w + 1] == 0;
            bool zl = w > 0 && a[2 * w - 2] == 0 && a[2 * w - 1] == 0;
            bool zr = w < 7 && a[2 * w + 2] == 0 && a[2 * w + 3] == 0;
            if (z && !zl && !zr) loneZero = true;
        }
        bool v4form = true;
        for (int k = 0; k < 10; ++k) v4form = v4form && a[k] == 0;
        if (loneZero || v4form) continue;
        input += testsupport::toHex(a, 16) + "\n";
        StringBuffer sb;
        inetNtop(23, a, sb);
        ours += std::string(sb.getString()) + "\n";
    }
    auto r = testsupport::runPython(
        "import sys, ipaddress\n"
        "for l in sys.stdin.read().split():\n"
        "    print(ipaddress.IPv6Address(bytes.fromhex(l)).compressed)\n",
        testsupport::toBytes(input));
    ASSERT_EQ(r.exitCode, 0);
    EXPECT_EQ(testsupport::toString(r.out), ours);
}
