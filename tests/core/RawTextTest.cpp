// Byte order, raw searches, wildcard matching, allocation, UTF-8 decoding,
// UTF-16 case mapping and the 64-bit helpers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/RawText.h"
#include "core/UnicodeCaseTables.h"
#include "tests/support/Oracle.h"

// The pack and unpack flag means "keep the host's byte order", not "little-endian". Passing
// isLittleEndian() therefore puts the low byte first on either kind of host, and negating it puts
// the high byte first, so the expected bytes below need no host-specific branches.
TEST(RawText, PackingIsLittleEndianThroughIsLittleEndian) {
    EXPECT_NE(hostIsBigEndian(), isLittleEndian());
    uint8_t b[4] = {0};
    packUint32(isLittleEndian(), 0x11223344u, b);
    EXPECT_EQ(b[0], 0x44);
    EXPECT_EQ(b[3], 0x11);
    EXPECT_EQ(unpackUint32(isLittleEndian(), b), 0x11223344u);
    packUint32(!isLittleEndian(), 0x11223344u, b);
    EXPECT_EQ(b[0], 0x11);
    EXPECT_EQ(unpackUint32(!isLittleEndian(), b), 0x11223344u);
    const uint8_t le16[2] = {0x34, 0x12};
    EXPECT_EQ(unpackUint16(isLittleEndian(), le16), 0x1234);
    EXPECT_EQ(unpackUint16(!isLittleEndian(), le16), 0x3412);
    uint8_t w[2];
    packUint16(isLittleEndian(), 0xABCD, w);
    EXPECT_EQ(w[0], 0xCD);
    // A null destination must be ignored without a write, and a null source reads as 0.
    packUint32(true, 1, nullptr);
    EXPECT_EQ(unpackUint32(true, nullptr), 0u);
    EXPECT_EQ(unpackUint16(true, nullptr), 0u);
}

// EXPECT_EQ on char pointers compares addresses, so those checks pin the exact position of the
// match, while EXPECT_STREQ compares only the text found there.
TEST(RawText, Searches) {
    const char *h = "Content-Type";
    EXPECT_EQ(strStrNoCase(h, "TYPE"), h + 8);
    // An empty needle finds nothing here, unlike strstr and unlike findStrInBytes below, which
    // returns the start of the data.
    EXPECT_EQ(strStrNoCase(h, ""), nullptr);
    EXPECT_EQ(strStrNoCase(nullptr, "a"), nullptr);
    EXPECT_EQ(strStrNoCase(h, "types"), nullptr);
    // Only ASCII letters fold: '[' (0x5B) and '{' (0x7B) differ by 0x20 but stay apart.
    EXPECT_EQ(strStrNoCase("a[b", "A{B"), nullptr);

    const uint8_t abc[] = {'a', 'b', 'c', 'd'};
    // The length bounds the search: with 3 bytes the 'd' that follows in memory must not complete
    // the match, and with 4 bytes the same needle is found at offset 2.
    EXPECT_EQ(findStrInBytes(abc, 3, "cd"), nullptr);
    EXPECT_EQ(findStrInBytes(abc, 4, "cd"), abc + 2);
    EXPECT_EQ(findStrInBytes(abc, 3, ""), abc);
    EXPECT_EQ(findStrInBytes(abc, 0, "a"), nullptr);
    const uint8_t zeros[] = {0, 'x', 0, 'y'};
    // Zero bytes in the data are ordinary and must not end the search.
    EXPECT_EQ(findStrInBytes(zeros, 4, "y"), zeros + 3);

    EXPECT_EQ(strChrSafe(nullptr, 'a'), nullptr);
    // Searching for 0 finds the terminator, at offset 12, the length of the text.
    EXPECT_EQ(strChrSafe(h, 0), h + 12);
    const char *uu = "begin\t644 name";
    // The first character has priority over position: the tab at offset 5 comes earlier, yet the
    // space at offset 9 is returned. The second character counts only when the first is absent, as
    // in the next check.
    EXPECT_EQ(strChrEither(uu, ' ', '\t'), uu + 9);
    EXPECT_STREQ(strChrEither("a\tb", ' ', '\t'), "\tb");
    EXPECT_EQ(strChrEither("ab", ' ', '\t'), nullptr);
    EXPECT_EQ(strStrSafe(nullptr, "x"), nullptr);
    // A null needle gives back the whole text, while a null text gives null.
    EXPECT_STREQ(strStrSafe("abc", nullptr), "abc");
    EXPECT_STREQ(strStrSafe("abc", "c"), "c");
}

TEST(RawText, WildcardMatch) {
    struct Case {
        const char *text, *pattern;
        bool cs, result;
    };
    // The pattern must cover the whole text, and '*' stands for any run, including an empty one.
    // "ab" fails "ab*b" because the one 'b' cannot serve twice, so at least three characters are
    // needed. "abab" against "*ab" needs the star to be extended after the first "ab" matches too
    // early.
    const Case cases[] = {
        {"", "**", true, true},
        {"", "", true, true},
        {"", "a", true, false},
        {"a", "", true, false},
        {"abc", "a*c", true, true},
        {"ac", "a*c", true, true},
        {"x.txt", "*.txt", true, true},
        {"a", "a*", true, true},
        {"ab", "ab*b", true, false},
        {"ABC", "a*c", true, false},
        {"ABC", "a*c", false, true},
        {"abc", "abc", true, true},
        {"abcd", "abc", true, false},
        {"abab", "*ab", true, true},
        {"aXbYc", "a*b*c", true, true},
        {"aXbY", "a*b*c", true, false},
        {"mail.box.name", "*.box.*", true, true},
        {"abc", "*", true, true},
        {"abc", "a**c", true, true},
        {"abc", "*d*", true, false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(wildcardMatch(c.text, c.pattern, c.cs), c.result) << c.text << " ~ " << c.pattern;
    }
    EXPECT_FALSE(wildcardMatch(nullptr, "*", true));
    EXPECT_FALSE(wildcardMatch("a", nullptr, true));
}

TEST(RawText, Allocation) {
    // A size of zero yields null rather than an empty block, so a null result does not by itself
    // mean that memory ran out.
    EXPECT_EQ(allocBytes(0), nullptr);
    uint8_t *p = allocBytes(16);
    ASSERT_NE(p, nullptr);
    freeBytes(p);
    // A negative size must be refused, not converted to a huge unsigned one.
    EXPECT_EQ(allocBytesSigned(-1), nullptr);
    p = allocBytesSigned(20000);
    ASSERT_NE(p, nullptr);
    freeBytes(p);
    freeBytes(nullptr);
}

// The result is the number of bytes consumed, -1 for a malformed sequence, or -2 when the input
// ends before the sequence is complete. A length of -1 means that the input is zero-terminated.
TEST(RawText, DecodeUtf8Char) {
    struct Case {
        std::string bytes;
        int32_t n;
        int32_t result;
        uint16_t unit;
    };
    // E2 82 AC decodes as 0x2000 + 0x80 + 0x2C = 0x20AC. E2 82 alone is incomplete (-2), but E2 82
    // 41 is malformed (-1) because 0x41 is no continuation byte. The four-byte sequence is refused
    // since its code point does not fit the single 16-bit unit.
    const Case cases[] = {
        {"\xC3\xA9", 2, 2, 0x00E9},
        {"\xC3", 1, -2, 0},
        {"\xE0\x80\x80", 3, -1, 0},  // overlong
        {"\xE0\xA0\x80", 3, 3, 0x0800},
        {"\xF0\x9F\x98\x80", 4, -1, 0},
        {"\xC0\x80", 2, -1, 0},
        {"\xC1\xBF", 2, -1, 0},
        {"\x80", 1, -1, 0},
        {"A", 1, 1, 'A'},
        {std::string("\0", 1), 1, 1, 0},
        {"\xED\xA0\x80", 3, 3, 0xD800},  // encoded surrogates are not rejected
        {"\xEF\xBF\xBF", 3, 3, 0xFFFF},
        {"\xE2\x82", 2, -2, 0},
        {"\xE2\x82\x41", 3, -1, 0},
        {"\xC3\x41", 2, -1, 0},
        {"\xE2\x82\xAC", -1, 3, 0x20AC},  // counted
        {"\xE2\x82", -1, -2, 0},          // counted: stops at the terminator
        {"\xDF\xBF", -1, 2, 0x07FF},
    };
    for (const Case &c : cases) {
        // The preset value shows that the unit is also written on failure: it must come back as 0,
        // not 0x5555.
        uint16_t unit = 0x5555;
        EXPECT_EQ(decodeUtf8Char(reinterpret_cast<const uint8_t *>(c.bytes.c_str()), c.n, unit), c.result)
            << testsupport::toHex(testsupport::toBytes(c.bytes));
        EXPECT_EQ(unit, c.unit);
    }
    uint16_t unit;
    // Null is malformed input (-1) even with a length, whereas zero available bytes count as
    // incomplete (-2).
    EXPECT_EQ(decodeUtf8Char(nullptr, 3, unit), -1);
    EXPECT_EQ(decodeUtf8Char(reinterpret_cast<const uint8_t *>("A"), 0, unit), -2);
}

TEST(RawText, SixtyFourBitHelpers) {
    // The low half comes first: 2 + (1 << 32) = 0x100000002. splitUint64 hands the halves back in
    // the same order.
    EXPECT_EQ(joinUint64(2, 1), 0x100000002ull);
    uint32_t lo, hi;
    splitUint64(0x1234567890ABCDEFull, lo, hi);
    EXPECT_EQ(lo, 0x90ABCDEFu);
    EXPECT_EQ(hi, 0x12345678u);
    EXPECT_FALSE(exceedsUint32(0xFFFFFFFFull));
    EXPECT_TRUE(exceedsUint32(0x100000000ull));
    // Values above 32 bits give -1, while those that fit keep their bit pattern. So 0xFFFFFFFF
    // also yields -1, and 0x80000000 becomes INT32_MIN; a result of -1 alone does not tell the two
    // cases apart.
    EXPECT_EQ(toInt32OrMinusOne(0x100000000ull), -1);
    EXPECT_EQ(toInt32OrMinusOne(0xFFFFFFFFull), -1);
    EXPECT_EQ(toInt32OrMinusOne(0x80000000ull), INT32_MIN);
    EXPECT_EQ(toInt32OrMinusOne(7), 7);

    struct Radix {
        int64_t v;
        uint32_t radix;
        const char *s;
    };
    // INT64_MIN is the edge case: its magnitude does not fit in int64_t, so plain negation would
    // overflow.
    const Radix radixes[] = {
        {-5, 10, "-5"},  {0, 10, "0"},  {INT64_MIN, 10, "-9223372036854775808"},
        {255, 16, "ff"}, {35, 36, "z"}, {5, 2, "101"},
    };
    for (const Radix &r : radixes) {
        // The longest possible result is in radix 2: 64 digits, a sign and the terminator, 66
        // bytes.
        char buf[70];
        EXPECT_STREQ(int64ToRadix(r.v, buf, r.radix), r.s);
    }
}

TEST(CaseTables, CountsAndOrder) {
    EXPECT_EQ(kUnicodeToLowerCount, 809u);
    EXPECT_EQ(kUnicodeToUpperCount, 844u);
    EXPECT_EQ(kUnicodeToLower[0].from, 0x0041);
    EXPECT_EQ(kUnicodeToLower[kUnicodeToLowerCount - 1].from, 0xFF3A);
    EXPECT_EQ(kUnicodeToUpper[0].from, 0x0061);
    EXPECT_EQ(kUnicodeToUpper[kUnicodeToUpperCount - 1].from, 0xFF5A);
    // Strictly ascending keys also rule out duplicates. ASSERT stops at the first disorder instead
    // of reporting every later entry.
    for (uint32_t i = 1; i < kUnicodeToLowerCount; ++i)
        ASSERT_LT(kUnicodeToLower[i - 1].from, kUnicodeToLower[i].from);
    for (uint32_t i = 1; i < kUnicodeToUpperCount; ++i)
        ASSERT_LT(kUnicodeToUpper[i - 1].from, kUnicodeToUpper[i].from);
}

// The two directions are not inverses, so neither table can be derived from the other: U+017F
// uppercases to 'S' (0x53), but 'S' lowercases to 's'. Characters without a mapping must come back
// unchanged.
TEST(CaseTables, UnitMappings) {
    struct Case {
        uint16_t in, lower, upper;
    };
    const Case cases[] = {
        {0x0000, 0x0000, 0x0000}, {'A', 'a', 'A'},          {'z', 'z', 'Z'},
        {'1', '1', '1'},          {0x0130, 0x0069, 0x0130}, {0x00A0, 0x00A0, 0x00A0},
        {0x00C9, 0x00E9, 0x00C9}, {0x00D7, 0x00D7, 0x00D7}, {0x00FF, 0x00FF, 0x0178},
        {0x00DF, 0x00DF, 0x00DF},  // sharp s stays itself both ways
        {0x00B5, 0x00B5, 0x039C}, {0x00F7, 0x00F7, 0x00F7}, {0x0131, 0x0131, 0x0049},
        {0x017F, 0x017F, 0x0053}, {0x1E9B, 0x1E9B, 0x1E60}, {0x1F80, 0x1F80, 0x1F88},
        {0x1FB3, 0x1FB3, 0x1FBC}, {0x01C5, 0x01C5, 0x01C5},  // titlecase: in neither table
        {0x1E9E, 0x1E9E, 0x1E9E}, {0x0370, 0x0370, 0x0370}, {0x2C6D, 0x2C6D, 0x2C6D},  // after 5.0
        {0x0391, 0x03B1, 0x0391}, {0x03C2, 0x03C2, 0x03A3}, {0x0410, 0x0430, 0x0410},
        {0xFF21, 0xFF41, 0xFF21}, {0xFF5A, 0xFF5A, 0xFF3A}, {0x10A0, 0x2D00, 0x10A0},
        {0x10D0, 0x10D0, 0x10D0},  // its capital (U+1C90) came after 5.0
        {0x13A0, 0x13A0, 0x13A0},  // Cherokee small letters came after 5.0
    };
    for (const Case &c : cases) {
        EXPECT_EQ(wcharToLower(c.in), c.lower) << std::hex << c.in;
        EXPECT_EQ(wcharToUpper(c.in), c.upper) << std::hex << c.in;
    }
}

// The generator's output must equal the committed source byte for byte, so a table edited by hand
// fails here; changes have to go through the generator script.
TEST(CaseTables, CommittedDataMatchesGenerator) {
    if (!testsupport::haveProgram("perl")) GTEST_SKIP() << "perl not installed";
    testsupport::OracleResult r =
        testsupport::runOracle("perl " + testsupport::sourcePath("tools/gen_case_tables.pl"));
    // Checked first, so that a failed script run is not reported as a difference in the data.
    ASSERT_EQ(r.exitCode, 0);
    testsupport::OracleResult committed =
        testsupport::runOracle("cat " + testsupport::sourcePath("core/UnicodeCaseTables.cpp"));
    ASSERT_EQ(committed.exitCode, 0);
    EXPECT_EQ(testsupport::toString(r.out), testsupport::toString(committed.out));
}

TEST(RawText, DecodeUtf8CharAgreesWithPythonOnEveryTwoAndThreeByteSequence) {
    if (!testsupport::haveProgram("python3")) GTEST_SKIP() << "python3 not installed";
    // The oracle lists the one encoding of every code point U+0080..U+FFFF
    // (surrogates included, as this decoder accepts them).
    testsupport::OracleResult r = testsupport::runPython(
        "import sys\n"
        "out = bytearray()\n"
        "for cp in range(0x80, 0x10000):\n"
        "    out += chr(cp).encode('utf-8', 'surrogatepass').ljust(3, b'\\0')\n"
        "sys.stdout.buffer.write(out)\n");
    ASSERT_EQ(r.exitCode, 0);
    // Each code point takes three bytes, two-byte encodings being padded with a zero, so its
    // record starts at 3 * (cp - 0x80). U+00E9 is at offset 315 as C3 A9 00.
    ASSERT_EQ(r.out.size(), 3u * (0x10000 - 0x80));
    // Both tables are indexed by the encoded bytes read as one big-endian number: two[0xC3A9]
    // holds 0x00E9. Zero can mark "no valid encoding" because the code points listed start at
    // 0x80.
    std::vector<uint16_t> two(1 << 16, 0), three(1 << 24, 0);
    for (uint32_t cp = 0x80; cp < 0x10000; ++cp) {
        const uint8_t *e = &r.out[3 * (cp - 0x80)];
        if (cp < 0x800) {
            two[(e[0] << 8) | e[1]] = static_cast<uint16_t>(cp);
        } else {
            three[(e[0] << 16) | (e[1] << 8) | e[2]] = static_cast<uint16_t>(cp);
        }
    }
    // The limit of five is shared by both loops, so a broken decoder does not flood the log with
    // millions of failures.
    uint32_t mismatches = 0;
    for (uint32_t v = 0; v < (1u << 16) && mismatches < 5; ++v) {
        uint8_t b[2] = {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
        // Other lead bytes do not start a two-byte sequence and would give other results, such as
        // 1 for ASCII. C0 and C1 stay in: they have no table entry, so -1 is expected for them.
        if (b[0] < 0xC0 || b[0] > 0xDF) continue;
        uint16_t unit;
        int32_t res = decodeUtf8Char(b, 2, unit);
        bool valid = two[v] != 0;
        // Both bytes are present, so an invalid pair must give -1, never -2, and must clear the
        // unit.
        if (valid ? (res != 2 || unit != two[v]) : (res != -1 || unit != 0)) {
            ++mismatches;
            ADD_FAILURE() << std::hex << v << " gave " << res;
        }
    }
    for (uint32_t v = 0; v < (1u << 24) && mismatches < 5; ++v) {
        uint8_t b[3] = {static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
        if (b[0] < 0xE0 || b[0] > 0xEF) continue;
        uint16_t unit;
        int32_t res = decodeUtf8Char(b, 3, unit);
        bool valid = three[v] != 0;
        if (valid ? (res != 3 || unit != three[v]) : (res != -1 || unit != 0)) {
            ++mismatches;
            ADD_FAILURE() << std::hex << v << " gave " << res;
        }
    }
    EXPECT_EQ(mismatches, 0u);
}

TEST(RawText, WildcardMatchAgreesWithPythonOnRandomPatterns) {
    if (!testsupport::haveProgram("python3")) GTEST_SKIP() << "python3 not installed";
    // Texts over "abA" and patterns over "abA*": a '*'-only pattern language,
    // in which Python's fnmatchcase means exactly the same.
    testsupport::Bytes rnd = testsupport::randomBytes(11, 60000);
    size_t pos = 0;
    // A case draws at most 2 + 7 + 6 = 15 bytes, so 3000 cases use at most 45000 of the 60000 and
    // the index does not wrap.
    auto next = [&](uint32_t mod) { return rnd[pos++ % rnd.size()] % mod; };
    std::vector<std::pair<std::string, std::string>> cases;
    std::string input;
    for (int i = 0; i < 3000; ++i) {
        std::string t, p;
        uint32_t tl = next(8), pl = next(7);
        for (uint32_t k = 0; k < tl; ++k) t += "abA"[next(3)];
        // The star is listed twice to make it more frequent, which also produces runs such as
        // "**".
        for (uint32_t k = 0; k < pl; ++k) p += "abA**"[next(5)];
        cases.emplace_back(t, p);
        // Tab and newline can separate the fields because neither alphabet contains them; empty
        // texts and patterns survive as empty fields.
        input += t + "\t" + p + "\n";
    }
    testsupport::OracleResult r = testsupport::runPython(
        "import sys, fnmatch\n"
        "out = []\n"
        "for line in sys.stdin.read().split('\\n')[:-1]:\n"
        "    t, p = line.split('\\t')\n"
        "    out.append('%d%d' % (fnmatch.fnmatchcase(t, p), fnmatch.fnmatchcase(t.lower(), p.lower())))\n"
        "print(' '.join(out))\n",
        testsupport::toBytes(input));
    ASSERT_EQ(r.exitCode, 0);
    std::string out = testsupport::toString(r.out);
    // Each case yields two digits and one separator, the last separator being the newline from
    // print. Hence digit 3 * i is the case-sensitive answer and 3 * i + 1 the one for lowercased
    // input.
    ASSERT_EQ(out.size(), cases.size() * 3);
    int failures = 0;
    for (size_t i = 0; i < cases.size() && failures < 5; ++i) {
        bool cs = out[3 * i] == '1', ci = out[3 * i + 1] == '1';
        const auto &c = cases[i];
        if (wildcardMatch(c.first.c_str(), c.second.c_str(), true) != cs ||
            wildcardMatch(c.first.c_str(), c.second.c_str(), false) != ci) {
            ++failures;
            ADD_FAILURE() << "'" << c.first << "' ~ '" << c.second << "'";
        }
    }
}
