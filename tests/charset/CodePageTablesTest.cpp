// The two table types, the table text and patch forms, the table store and the
// table-driven loops.
#include <gtest/gtest.h>
#include <unistd.h>

#include "charset/CodePageStore.h"
#include "charset/HashConvert.h"
#include "charset/UnicodeLookup.h"
#include "tests/charset/CharsetTestUtil.h"

using namespace charsettest;
using testsupport::toHex;

namespace {

std::string lookup(const HashConvert &t, const Bytes &key) {
    uint8_t v[16];
    uint32_t n = 99;
    t.hashLookup(key.data(), (int)key.size(), v, &n);
    return n ? toHex(v, n) : "-";
}

}  // namespace

TEST(HashConvert, InsertLookupRemove) {
    HashConvert t;
    ASSERT_TRUE(t.initHash(269));
    const uint8_t k41[] = {0x41}, k4100[] = {0x41, 0x00}, k4101[] = {0x41, 0x01};
    const uint8_t v1[] = {0x01}, v2[] = {0x02}, v3[] = {0x03, 0x04};
    t.hashInsert(k41, 1, v1, 1);
    t.hashInsert(k4100, 2, v2, 1);
    t.hashInsert(k4100, 2, v3, 2);  // the same key again: the first insert wins
    t.hashInsert(k4101, 2, v1, 1);
    EXPECT_EQ(lookup(t, {0x41}), "01");
    EXPECT_EQ(lookup(t, {0x41, 0x00}), "02");
    EXPECT_EQ(lookup(t, {0x41, 0x01}), "01");
    EXPECT_EQ(lookup(t, {0x42}), "-");
    // One-byte 0x41 and two-byte 41 00 share bucket 65; 41 01 lands in 321 mod 269 = 52.
    EXPECT_EQ(t.bucketByteCount(65), 4 + 5 + 6 + 1);  // three entries and the closing 0
    EXPECT_EQ(t.bucketByteCount(52), 2 + 2 + 1 + 1);
    t.hashRemove(k4100, 2);  // removes both entries of that key, keeps the other
    EXPECT_EQ(lookup(t, {0x41, 0x00}), "-");
    EXPECT_EQ(lookup(t, {0x41}), "01");
    t.hashRemove(k4101, 2);  // the only entry: the bucket becomes empty
    EXPECT_EQ(t.bucketByteCount(52), 0);
    t.hashInsert(k4101, 2, v2, 1);
    EXPECT_EQ(lookup(t, {0x41, 0x01}), "02");
    // No buckets: nothing happens.
    HashConvert empty;
    EXPECT_FALSE(empty.hashInsert(k41, 1, v1, 1));
    EXPECT_EQ(lookup(empty, {0x41}), "-");
    empty.hashRemove(k41, 1);
}

TEST(HashConvert, ReversedCopyTakesLowerBucketFirst) {
    HashConvert t, r;
    t.initHash(269);
    r.initHash(269);
    const uint8_t a[] = {0x05, 0x00}, b[] = {0x03, 0x00}, v[] = {0x80};
    t.hashInsert(a, 2, v, 1);  // bucket 5
    t.hashInsert(b, 2, v, 1);  // bucket 3: visited first
    t.copyReversed(r);
    EXPECT_EQ(lookup(r, {0x80}), "0300");
}

TEST(TableText, FullTextAndPatch) {
    // Two single-byte records (0x80 = U+20AC; 0x81 = U+0081 through a wrapping delta),
    // then two double-byte records.
    const Bytes sb = hexBytes(
        "80ac2001d5df00"
        "4081003001000100"
        "0000");
    HashConvert to, from;
    to.initHash(283);
    from.initHash(269);
    parseTableText(sb.data(), to, false, (uint32_t)sb.size());
    parseTableText(sb.data(), from, true, (uint32_t)sb.size());
    EXPECT_EQ(lookup(to, {0x80}), "ac20");
    EXPECT_EQ(lookup(to, {0x81}), "8100");
    EXPECT_EQ(lookup(to, {0x81, 0x40}), "0030");
    EXPECT_EQ(lookup(to, {0x81, 0x41}), "0130");
    EXPECT_EQ(lookup(from, {0xAC, 0x20}), "80");
    EXPECT_EQ(lookup(from, {0x01, 0x30}), "8141");
    // A body starting with 0 has no single-byte entries.
    const Bytes db = hexBytes(
        "00"
        "4081003001000100"
        "0000");
    HashConvert t2;
    t2.initHash(283);
    parseTableText(db.data(), t2, false, (uint32_t)db.size());
    EXPECT_EQ(lookup(t2, {0x81, 0x40}), "0030");
    // Patch: remove U+0041, give U+20AC the byte 0x80 instead of its pair.
    HashConvert p;
    p.initHash(269);
    const uint8_t u41[] = {0x41, 0x00}, uac[] = {0xAC, 0x20}, one[] = {0x41}, pair[] = {0x88, 0x80};
    p.hashInsert(u41, 2, one, 1);
    p.hashInsert(uac, 2, pair, 2);
    const Bytes patch = hexBytes(
        "41000000"
        "80ac20"
        "00"
        "0000");
    parseTablePatch(patch.data(), p, (uint32_t)patch.size());
    EXPECT_EQ(lookup(p, {0x41, 0x00}), "-");
    EXPECT_EQ(lookup(p, {0xAC, 0x20}), "80");
    // A text cut short adds what it holds and stops.
    HashConvert cut;
    cut.initHash(283);
    parseTableText(sb.data(), cut, false, 4);
    EXPECT_EQ(lookup(cut, {0x80}), "ac20");
    EXPECT_EQ(lookup(cut, {0x81}), "-");
}

TEST(TableText, LookupFillFromHash) {
    HashConvert t;
    t.initHash(283);
    const uint8_t k80[] = {0x80}, k41[] = {0x41}, k90[] = {0x90}, u[] = {0xAC, 0x20}, one[] = {0x05};
    t.hashInsert(k80, 1, u, 2);
    t.hashInsert(k41, 1, u, 2);
    t.hashInsert(k90, 1, one, 1);  // a one-byte value gives no entry
    UnicodeLookup l;
    t.setAsciiPassThrough(true);
    UnicodeLookup::fillFromHash(t, l);
    EXPECT_EQ(l.entry(0x41), 0x41);  // pass-through wins over the table
    EXPECT_EQ(l.entry(0x80), 0x20AC);
    EXPECT_EQ(l.entry(0x90), 0);
    EXPECT_EQ(l.entry(0), 0);
}

// Runs in a fresh process (started by the test below), so no other test has
// built any table yet.
TEST(TableStoreFresh, DISABLED_Probe) {
    LogNull log;
    EXPECT_EQ(fromUnicodeTable(1251), nullptr);
    loadFromUnicodeTable(1251, log);
    const HashConvert *a = fromUnicodeTable(1251);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(toUnicodeLookup(1251), nullptr);  // only the direction that was asked for
    loadFromUnicodeTable(1251, log);
    EXPECT_EQ(fromUnicodeTable(1251), a);
    // 936 and 51936 share their text but not their tables.
    loadToUnicodeTable(936, log);
    EXPECT_NE(toUnicodeHash(936), nullptr);
    EXPECT_EQ(toUnicodeHash(51936), nullptr);
    EXPECT_EQ(fromUnicodeTable(936), nullptr);
    // 10001: the to-Unicode side builds both tables.
    EXPECT_EQ(fromUnicodeTable(10001), nullptr);
    loadToUnicodeTable(10001, log);
    EXPECT_NE(toUnicodeHash(10001), nullptr);
    EXPECT_NE(fromUnicodeTable(10001), nullptr);
    EXPECT_EQ(fromUnicodeTable(932), nullptr);
}

TEST(TableStore, LoadsOncePerDirectionAndPage) {
    auto r = testsupport::runOracle("'/proc/" + std::to_string(getpid()) +
                                    "/exe' --gtest_filter=TableStoreFresh.DISABLED_Probe "
                                    "--gtest_also_run_disabled_tests 2>&1");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(testsupport::toString(r.out).find("[  PASSED  ] 1 test."), std::string::npos);
    LogNull log;
    // Pages converted without tables: nothing is built.
    for (int cp : {65001, 50220, 1200, 1201, 12345}) {
        loadToUnicodeTable(cp, log);
        loadFromUnicodeTable(cp, log);
        EXPECT_EQ(fromUnicodeTable(cp), nullptr);
        EXPECT_EQ(toUnicodeLookup(cp), nullptr);
        EXPECT_EQ(toUnicodeHash(cp), nullptr);
    }
    // The stored text (20127) and a compressed one (1252) both unpack.
    EXPECT_EQ(toHex(convert(20127, 1200, hexBytes("41"))), "4100");
    EXPECT_EQ(toHex(convert(1252, 1200, hexBytes("80"))), "ac20");
}

TEST(TableDriven, DecodingAndEncodingEdges) {
    struct Case {
        uint32_t from, to;
        const char *in, *out;
        bool ok;
    } cases[] = {
        // Single-byte: byte 0, an unmapped byte between mapped ones.
        {1252, 1200, "00", "0000", true},
        {1253, 1200, "41aa42", "41004200", false},
        {1253, 65001, "41aa42", "4142", true},  // the second stage alone decides
        // Double-byte: pass-through, a trailing lead, a lead without a valid trail.
        {932, 1200, "4142", "41004200", true},
        {932, 1200, "4188", "4100", false},
        {932, 1200, "88204142", "200041004200", false},
        {932, 1200, "889f", "9c4e", true},
        {932, 1200, "0041", "00004100", true},
        // Encoding: odd input, NUL unit, unmapped unit in the middle, surrogate pair.
        {1200, 1252, "410042", "41", true},
        {1200, 1252, "41", "", false},
        {1200, 1252, "0000", "00", true},
        {1200, 1252, "4100004e4200", "4142", false},
        {1200, 1252, "3dd800de", "", false},
        // Arabic-Indic digits fold to ASCII digits on 28596 and 1256, not on 864 or 708.
        {1200, 28596, "6106f106", "3131", true},
        {1200, 1256, "6106f106", "3131", true},
        {1200, 864, "6106", "b1", true},
        // Empty input: true even for a page without tables.
        {1200, 12345, "", "", true},
    };
    for (const Case &c : cases) {
        bool ok = !c.ok;
        Bytes out = convert(c.from, c.to, hexBytes(c.in), &ok);
        EXPECT_EQ(toHex(out), c.out) << c.from << "->" << c.to << " " << c.in;
        EXPECT_EQ(ok, c.ok) << c.from << "->" << c.to << " " << c.in;
    }
    // Direct table-driven calls on pages outside the store.
    EncodingConvert ec;
    DataBuffer out;
    LogNull log;
    const uint8_t x[] = {0x41, 0x00};
    EXPECT_FALSE(ec.convertToUnicodeHC(12345, x, 2, out, log));
    EXPECT_FALSE(ec.convertFromUnicodeHC(65001, x, 2, out, log));
    EXPECT_TRUE(ec.convertToUnicodeHC(12345, x, 0, out, log));
    EXPECT_EQ(out.getSize(), 0u);
}

TEST(TableDriven, MacArabicRunsAreReversed) {
    Bytes want = convert(65001, 1200, testsupport::toBytes("21 "));
    EXPECT_EQ(toHex(convert(10004, 1200, hexBytes("b1b220"))), toHex(want));
    EXPECT_EQ(toHex(convert(10004, 1200, hexBytes("b120b2"))),
              toHex(convert(65001, 1200, testsupport::toBytes("1 2"))));
    // The caller's bytes are not changed.
    Bytes in = hexBytes("b1b2");
    convert(10004, 65001, in);
    EXPECT_EQ(toHex(in), "b1b2");
}
