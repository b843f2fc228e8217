// The small object identifier: setting arcs within and outside the 1 to 10 range, dotted text.
#include <gtest/gtest.h>

#include "core/StringBuffer.h"
#include "pki/Oid.h"

namespace {

std::string dotted(const Oid &oid) {
    StringBuffer sb;
    oid.getDottedString(sb);
    return sb.getString();
}

}  // namespace

TEST(Oid, SetArcsWithinAndOutsideTheRange) {
    const uint32_t arcs[11] = {1, 2, 840, 113549, 1, 1, 11, 4294967295u, 0, 7, 8};
    Oid oid;
    EXPECT_EQ(oid.getNumArcs(), 0);
    EXPECT_EQ(dotted(oid), "");

    oid.setArcs(arcs, 11);  // too many: unchanged
    EXPECT_EQ(oid.getNumArcs(), 0);
    oid.setArcs(arcs, 0);
    EXPECT_EQ(oid.getNumArcs(), 0);

    oid.setArcs(arcs, 1);
    EXPECT_EQ(dotted(oid), "1");
    oid.setArcs(arcs, 10);
    EXPECT_EQ(oid.getNumArcs(), 10);
    EXPECT_EQ(dotted(oid), "1.2.840.113549.1.1.11.4294967295.0.7");
    EXPECT_EQ(oid.getArcs()[3], 113549u);

    // Neither a count out of range nor a null pointer touches what is set.
    oid.setArcs(arcs + 1, 11);
    oid.setArcs(nullptr, 3);
    EXPECT_EQ(dotted(oid), "1.2.840.113549.1.1.11.4294967295.0.7");

    const uint32_t sha1[] = {1, 3, 14, 3, 2, 26};
    oid.setArcs(sha1, 6);
    EXPECT_EQ(oid.getNumArcs(), 6);
    EXPECT_EQ(dotted(oid), "1.3.14.3.2.26");
}

TEST(Oid, DottedStringAppends) {
    const uint32_t arcs[] = {2, 5, 4, 3};
    Oid oid;
    oid.setArcs(arcs, 4);
    StringBuffer sb;
    sb.append("oid=");
    oid.getDottedString(sb);
    EXPECT_STREQ(sb.getString(), "oid=2.5.4.3");
}
