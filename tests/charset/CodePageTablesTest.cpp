// The two table types, the table text and patch forms, the table store and the
// table-driven loops.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>

#include "charset/CodePageData.h"
#include "charset/CodePageStore.h"
#include "charset/HashConvert.h"
#include "charset/UnicodeLookup.h"
#include "core/StringBuffer.h"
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

namespace {

// A page's table built from its packed text as the store builds it, but
// without the direct index, so that every lookup walks the buckets.
bool unindexedTable(int page, bool fromUnicode, HashConvert &t) {
    const PackedCodePage *packed = findPackedCodePage(page);
    if (!packed) return false;
    StringBuffer joined;
    for (int i = 0; i < packed->numPieces; ++i) joined.append(packed->pieces[i]);
    LogNull log;
    // Which entry of a key a lookup finds does not depend on the bucket count.
    if (!t.initHash(7669)) return false;
    unpackTableText(joined.getString(), t, fromUnicode, log);
    return !t.directIndex();
}

struct Converted {
    Bytes out;
    bool ok;
};

Converted decodeWith(const HashConvert *t, const Bytes &in) {
    EncodingConvert ec;
    DataBuffer out;
    LogNull log;
    bool ok = ec.convertToUnicodeByHash(t, in.data(), (uint32_t)in.size(), out, log);
    return {Bytes(out.getData(), out.getData() + out.getSize()), ok};
}

Converted encodeWith(const HashConvert *t, const Bytes &in) {
    EncodingConvert ec;
    DataBuffer out;
    LogNull log;
    bool ok = ec.convertFromUnicodeByHash(t, in.data(), (uint32_t)in.size(), out, log);
    return {Bytes(out.getData(), out.getData() + out.getSize()), ok};
}

// The same bytes and the same result from both tables.
::testing::AssertionResult sameConversion(bool decode, const HashConvert *indexed, const HashConvert *plain,
                                          const Bytes &in) {
    Converted x = decode ? decodeWith(indexed, in) : encodeWith(indexed, in);
    Converted y = decode ? decodeWith(plain, in) : encodeWith(plain, in);
    if (x.ok != y.ok) return ::testing::AssertionFailure() << "results differ";
    if (x.out != y.out) return ::testing::AssertionFailure() << toHex(x.out) << " != " << toHex(y.out);
    return ::testing::AssertionSuccess();
}

}  // namespace

// The direct index and the runs that use it against the bucket walk: every
// one- and two-byte key of each double-byte page looks up the same value, and
// whole texts (every pair in a row, and random mixes of pairs, single bytes,
// stray lead bytes and zeros, cut at every length near a run's end) decode
// to the same bytes with the same result.
TEST(TableDriven, DirectIndexDecodesAsTheBucketWalk) {
    for (int page : {932, 936, 949, 950, 1361}) {
        LogNull log;
        loadToUnicodeTable(page, log);
        const HashConvert *indexed = toUnicodeHash(page);
        ASSERT_TRUE(indexed && indexed->directIndex()) << page;
        HashConvert plain;
        ASSERT_TRUE(unindexedTable(page, false, plain)) << page;
        for (uint32_t k = 0; k < 0x10000 + 0x100; ++k) {
            uint8_t key[2] = {(uint8_t)(k < 0x100 ? k : (k - 0x100) >> 8), (uint8_t)(k - 0x100)};
            int kl = k < 0x100 ? 1 : 2;
            uint32_t la = 7, lb = 9;
            const uint8_t *a = indexed->findValue(key, kl, &la);
            const uint8_t *b = plain.findValue(key, kl, &lb);
            ASSERT_EQ(a == nullptr, b == nullptr) << page << " key " << k;
            ASSERT_EQ(la, lb) << page << " key " << k;
            if (a) ASSERT_EQ(std::memcmp(a, b, la), 0) << page << " key " << k;
        }
        Bytes all;
        for (uint32_t lead = 0x80; lead < 0x100; ++lead)
            for (uint32_t trail = 0x40; trail < 0x100; ++trail) {
                all.push_back((uint8_t)lead);
                all.push_back((uint8_t)trail);
            }
        EXPECT_TRUE(sameConversion(true, indexed, &plain, all)) << page;
        uint32_t seed = (uint32_t)page;
        for (int round = 0; round < 200; ++round) {
            Bytes mix;
            size_t len = 60 + round * 7;
            while (mix.size() < len) {
                seed = seed * 1103515245u + 12345u;
                uint32_t r = seed >> 8;
                switch (r % 6) {
                    case 0: mix.push_back((uint8_t)(0x20 + r % 0x5F)); break;
                    case 1: mix.push_back((uint8_t)(0x80 + (r >> 3) % 0x80)); break;  // lead, single or stray
                    case 2: mix.push_back(0); break;
                    default:
                        mix.push_back((uint8_t)(0x81 + (r >> 3) % 0x7E));
                        mix.push_back((uint8_t)(0x40 + (r >> 11) % 0xBF));
                }
            }
            ASSERT_TRUE(sameConversion(true, indexed, &plain, mix)) << page << " round " << round;
        }
    }
}

// Every UTF-16 unit in one text, and random mixes, encode the same through
// the direct index as through the bucket walk, for single-byte pages (the
// run writing a byte per unit) and for double-byte ones.
TEST(TableDriven, DirectIndexEncodesAsTheBucketWalk) {
    for (int page : {1252, 1250, 437, 37, 28591, 932, 949}) {
        LogNull log;
        loadFromUnicodeTable(page, log);
        const HashConvert *indexed = fromUnicodeTable(page);
        ASSERT_TRUE(indexed && indexed->directIndex()) << page;
        HashConvert plain;
        ASSERT_TRUE(unindexedTable(page, true, plain)) << page;
        Bytes all;
        for (uint32_t u = 0; u < 0x10000; ++u) {
            all.push_back((uint8_t)(u & 0xFF));
            all.push_back((uint8_t)(u >> 8));
        }
        EXPECT_TRUE(sameConversion(false, indexed, &plain, all)) << page;
        uint32_t seed = (uint32_t)page;
        for (int round = 0; round < 200; ++round) {
            Bytes mix;
            size_t units = 30 + round * 5;
            for (size_t k = 0; k < units; ++k) {
                seed = seed * 1103515245u + 12345u;
                uint32_t r = seed >> 8;
                uint32_t u = r % 4 == 0 ? 0x20 + r % 0x5F : r % 4 == 1 ? 0xA0 + r % 0x60 : r % 0x10000;
                mix.push_back((uint8_t)(u & 0xFF));
                mix.push_back((uint8_t)(u >> 8));
            }
            if (round % 2) mix.push_back(0x41);  // an odd trailing byte
            ASSERT_TRUE(sameConversion(false, indexed, &plain, mix)) << page << " round " << round;
        }
    }
}
