// The readers of the extension values the chain engine judges: each value
// read by its grammar, so an item of another type, class or position, which
// a search of the value's items would take, makes the value unreadable.
// The extensions field itself is read in VelbrinX509Test (on certificates
// built part by part).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pki/CertExtensions.h"
#include "tests/support/PkiTestSupport.h"

using pkitest::hex;

TEST(CertExtensions, BasicConstraintsByTheirGrammar) {
    const struct {
        const char *hex;
        bool ok;
        bool ca;
        int pathLen;
    } rows[] = {
        {"3000", true, false, -1},
        {"30030101ff", true, true, -1},
        {"3003010100", true, false, -1},
        {"30060101ff020100", true, true, 0},
        {"30060101ff02017f", true, true, 127},
        {"30070101ff02020080", true, true, 128},
        {"30090101ff02047fffffff", true, true, 0x7fffffff},
        {"3003020103", true, false, 3},
        // A second BOOLEAN after cA FALSE, a [1] read as a BOOLEAN, cA after
        // the path length, a path length that is negative, padded, too large
        // or empty, an item after it, bytes after the SEQUENCE, no SEQUENCE.
        {"30060101000101ff", false, false, -1},
        {"30038101ff", false, false, -1},
        {"30060201000101ff", false, false, -1},
        {"30060101ff0201ff", false, false, -1},
        {"30070101ff0202007f", false, false, -1},
        {"300a0101ff02050080000000", false, false, -1},
        {"30050101ff0200", false, false, -1},
        {"30080101ff0201000500", false, false, -1},
        {"30030101ff00", false, false, -1},
        {"0101ff", false, false, -1},
        {"30040101ffff", false, false, -1},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.hex);
        const std::vector<uint8_t> v = hex(r.hex);
        bool ca = true;
        int pathLen = 99;
        EXPECT_EQ(CertExtensions::readBasicConstraints(v.data(), v.size(), ca, pathLen), r.ok);
        EXPECT_EQ(ca, r.ca);
        EXPECT_EQ(pathLen, r.pathLen);
    }
}

TEST(CertExtensions, KeyUsageAndExtendedKeyUsageByTheirGrammar) {
    const struct {
        const char *hex;
        bool ok;
        uint16_t bits;
    } usages[] = {
        {"03020106", true, 0x0600},    // keyCertSign, cRLSign
        {"030205a0", true, 0xa000},    // digitalSignature, keyEncipherment
        {"0303070080", true, 0x0080},  // decipherOnly
        {"030100", true, 0},
        // A [3] in place of the BIT STRING, too many unused bits, unused
        // bits without any, trailing bytes, a constructed BIT STRING.
        {"83020106", false, 0},
        {"03020806", false, 0},
        {"030101", false, 0},
        {"0302010600", false, 0},
        {"2304030201 06", false, 0},
    };
    for (const auto &r : usages) {
        SCOPED_TRACE(r.hex);
        const std::vector<uint8_t> v = hex(r.hex);
        uint16_t bits = 0xffff;
        EXPECT_EQ(CertExtensions::readKeyUsage(v.data(), v.size(), bits), r.ok);
        EXPECT_EQ(bits, r.bits);
    }

    const std::string server = "06082b06010505070301", mail = "06082b06010505070304";
    const struct {
        std::string hex;
        bool ok;
        std::vector<std::string> oids;
    } ekus[] = {
        {"300a" + server, true, {"1.3.6.1.5.5.7.3.1"}},
        {"3014" + mail + server, true, {"1.3.6.1.5.5.7.3.4", "1.3.6.1.5.5.7.3.1"}},
        // serverAuth as a [6] or nested in a SEQUENCE beside a real
        // identifier, no identifier at all, an identifier that pads an arc.
        {"3014" + mail + "86082b06010505070301", false, {}},
        {"3016" + mail + "300a" + server, false, {}},
        {"3000", false, {}},
        {"300306018001", false, {}},
        {"300a" + server + "00", false, {}},
    };
    for (const auto &r : ekus) {
        SCOPED_TRACE(r.hex);
        const std::vector<uint8_t> v = hex(r.hex);
        std::vector<std::string> oids = {"left over"};
        EXPECT_EQ(CertExtensions::readExtendedKeyUsage(v.data(), v.size(), oids), r.ok);
        EXPECT_EQ(oids, r.oids);
    }
}
