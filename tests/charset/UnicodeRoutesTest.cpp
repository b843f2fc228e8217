// The Unicode routes of the converter: UTF-8, UTF-16LE/BE, UTF-32LE/BE, with and
// without byte-order marks, against Python's codecs; the engine's dispatch rules.
#include <gtest/gtest.h>

#include <cstdlib>

#include "charset/EncodingConvert.h"
#include "charset/UnicodeForms.h"
#include "tests/charset/CharsetTestUtil.h"

using namespace charsettest;
using testsupport::runPython;
using testsupport::toHex;

namespace {

// Appends the UTF-8 form of one code point (a surrogate in its three-byte form).
void appendUtf8(Bytes &b, uint32_t cp) {
    if (cp < 0x80) {
        b.push_back((uint8_t)cp);
    } else if (cp < 0x800) {
        b.push_back((uint8_t)(0xC0 | (cp >> 6)));
        b.push_back((uint8_t)(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        b.push_back((uint8_t)(0xE0 | (cp >> 12)));
        b.push_back((uint8_t)(0x80 | ((cp >> 6) & 0x3F)));
        b.push_back((uint8_t)(0x80 | (cp & 0x3F)));
    } else {
        b.push_back((uint8_t)(0xF0 | (cp >> 18)));
        b.push_back((uint8_t)(0x80 | ((cp >> 12) & 0x3F)));
        b.push_back((uint8_t)(0x80 | ((cp >> 6) & 0x3F)));
        b.push_back((uint8_t)(0x80 | (cp & 0x3F)));
    }
}

// Every code point from U+0001 to U+10FFFF as UTF-8, surrogates in their
// three-byte form.
Bytes allCodePointsUtf8(bool withSurrogates = true) {
    Bytes b;
    for (uint32_t cp = 1; cp <= 0x10FFFF; ++cp) {
        if (!withSurrogates && cp >= 0xD800 && cp <= 0xDFFF) continue;
        appendUtf8(b, cp);
    }
    return b;
}

// Python decoding that skips invalid bytes one at a time, as the converter
// does, but accepts encoded surrogates (which the converter keeps as units).
const char *kLenientUtf8 = R"(
import sys, codecs
def lenient(e):
    s = e.object[e.start:e.start + 3]
    if len(s) == 3 and s[0] == 0xED and 0xA0 <= s[1] <= 0xBF and 0x80 <= s[2] <= 0xBF:
        return (chr(0xD000 | ((s[1] & 0x3F) << 6) | (s[2] & 0x3F)), e.start + 3)
    return ('', e.start + 1)
codecs.register_error('lenient', lenient)
data = sys.stdin.buffer.read()
sys.stdout.buffer.write(data.decode('utf-8', 'lenient').encode('utf-16-le', 'surrogatepass'))
)";

}  // namespace

TEST(UnicodeRoutes, EveryUtf8SequenceMatchesPython) {
    Bytes utf8 = allCodePointsUtf8();
    bool ok = false;
    Bytes ours = convert(65001, 1200, utf8, &ok);
    EXPECT_TRUE(ok);
    auto py = runPython(
        "import sys\nd=sys.stdin.buffer.read()\n"
        "sys.stdout.buffer.write(d.decode('utf-8','surrogatepass').encode('utf-16-le','surrogatepass'))",
        utf8);
    ASSERT_EQ(py.exitCode, 0);
    ASSERT_EQ(ours.size(), py.out.size());
    EXPECT_TRUE(ours == py.out);
    // And back: the UTF-16 of every character gives the same UTF-8 again
    // (without the encoded surrogates, whose neighbours would pair up).
    Bytes chars = allCodePointsUtf8(false);
    Bytes back = convert(1200, 65001, convert(65001, 1200, chars), &ok);
    EXPECT_TRUE(ok);
    EXPECT_TRUE(back == chars);
}

TEST(UnicodeRoutes, InvalidUtf8SkipsBytesLikeLenientPython) {
    // Random bytes biased to lead and continuation bytes, so that truncated,
    // overlong and out-of-range sequences are frequent.
    for (uint64_t seed = 1; seed <= 40; ++seed) {
        Bytes r = testsupport::randomBytes(seed, 3000);
        for (size_t i = 0; i < r.size(); ++i) {
            uint8_t v = r[i];
            if (v % 4 == 0)
                r[i] = (uint8_t)(0x80 | (v & 0x3F));  // continuation
            else if (v % 4 == 1)
                r[i] = (uint8_t)(0xC0 | (v & 0x3F));  // any lead
            else if (v % 4 == 2)
                r[i] = (uint8_t)(v & 0x7F);
        }
        bool ok = false;
        Bytes ours = convert(65001, 1200, r, &ok);
        EXPECT_TRUE(ok);
        auto py = runPython(kLenientUtf8, r);
        ASSERT_EQ(py.exitCode, 0);
        ASSERT_EQ(toHex(ours), toHex(py.out)) << "seed " << seed;
    }
}

TEST(UnicodeRoutes, Utf16ToUtf8MatchesPython) {
    for (uint64_t seed = 1; seed <= 20; ++seed) {
        Bytes r = testsupport::randomBytes(seed * 77, 4000);
        // Units from all over the BMP, a quarter of them surrogates (paired and
        // lone), none of them NUL (the converter drops NUL units).
        for (size_t i = 0; i + 1 < r.size(); i += 2) {
            if (r[i + 1] % 4 == 0) r[i + 1] = (uint8_t)(0xD8 | (r[i + 1] & 0x07));
            if (r[i] == 0 && r[i + 1] == 0) r[i] = 1;
        }
        bool ok = false;
        Bytes ours = convert(1200, 65001, r, &ok);
        EXPECT_TRUE(ok);
        auto py = runPython(
            "import sys\nd=sys.stdin.buffer.read()\n"
            "sys.stdout.buffer.write(d.decode('utf-16-le','surrogatepass').encode('utf-8','surrogatepass'))",
            r);
        ASSERT_EQ(py.exitCode, 0);
        ASSERT_EQ(toHex(ours), toHex(py.out)) << "seed " << seed;
    }
}

TEST(UnicodeRoutes, AllFormsWithAndWithoutMarksMatchPython) {
    // Mixed text with an emoji, CJK, Latin and ASCII.
    const std::string text =
        "Gr\xC3\xBC\xC3\x9F"
        "e \xE4\xB8\xAD\xE6\x96\x87 \xF0\x9F\x98\x80 \xF0\x90\x8D\x88 end";
    Bytes utf8(text.begin(), text.end());
    struct Form {
        uint32_t cp;
        const char *codec;
        const char *mark;
    } forms[] = {
        {1200, "utf-16-le", "fffe"},      {1201, "utf-16-be", "feff"}, {65005, "utf-32-le", "fffe0000"},
        {65006, "utf-32-be", "0000feff"}, {65001, "utf-8", "efbbbf"},  {65000, "utf-7", ""},
    };
    for (const Form &f : forms) {
        auto py = runPython(std::string("import sys\nsys.stdout.buffer.write(sys.stdin.buffer.read()"
                                        ".decode('utf-8').encode('") +
                                f.codec + "'))",
                            utf8);
        ASSERT_EQ(py.exitCode, 0);
        bool ok = false;
        Bytes enc = convert(65001, f.cp, utf8, &ok);
        EXPECT_TRUE(ok) << f.cp;
        if (f.cp != 65000) {  // UTF-7 has more than one valid form; it is checked by decoding
            EXPECT_EQ(toHex(enc), toHex(py.out)) << f.cp;
        }
        // Decoding the oracle's bytes, with and without a byte-order mark in front.
        for (int withMark = 0; withMark < 2; ++withMark) {
            if (withMark && !*f.mark) continue;
            Bytes in = withMark ? hexBytes(f.mark) : Bytes();
            in.insert(in.end(), py.out.begin(), py.out.end());
            for (uint32_t to : {65001u, 1200u}) {
                if (to == f.cp) continue;  // equal pages are a plain copy
                Bytes dec = convert(f.cp, to, in, &ok);
                EXPECT_TRUE(ok) << f.cp << "->" << to;
                Bytes want = to == 65001 ? utf8 : convert(65001, 1200, utf8);
                EXPECT_EQ(toHex(dec), toHex(want)) << f.cp << "->" << to << " mark " << withMark;
            }
        }
    }
}

TEST(UnicodeRoutes, CharacterAboveBmpSurvivesEveryRoute) {
    const Bytes emoji = hexBytes("f09f9880");  // U+1F600
    const uint32_t pages[] = {1200, 1201, 65000, 65005, 65006};
    for (uint32_t cp : pages) {
        bool ok1 = false, ok2 = false;
        Bytes mid = convert(65001, cp, emoji, &ok1);
        Bytes back = convert(cp, 65001, mid, &ok2);
        EXPECT_TRUE(ok1 && ok2) << cp;
        EXPECT_EQ(toHex(back), "f09f9880") << cp;
    }
    EXPECT_EQ(toHex(convert(65001, 1200, emoji)), "3dd800de");
    EXPECT_EQ(toHex(convert(1200, 65001, hexBytes("3dd800de"))), "f09f9880");
    EXPECT_EQ(toHex(convert(65005, 1200, hexBytes("00f60100"))), "3dd800de");
    // A lone surrogate keeps its three-byte form both ways.
    EXPECT_EQ(toHex(convert(1200, 65001, hexBytes("00d8"))), "eda080");
    EXPECT_EQ(toHex(convert(65001, 1200, hexBytes("eda080"))), "00d8");
}

TEST(UnicodeRoutes, EngineDispatchCases) {
    struct Case {
        uint32_t from, to;
        const char *in;
        const char *out;
        bool ok;
    } cases[] = {
        {0, 0, "c3a9ff", "c3a9ff", true},
        {0, 1252, "c3a9ff", "c3a9ff", true},
        {1252, 0, "c3a9ff", "c3a9ff", true},
        {1252, 1252, "", "", true},
        {1201, 1200, "feff0041", "4100", true},
        {1200, 65001, "fffe", "", true},
        {65001, 65001, "efbbbf41", "efbbbf41", true},  // equal pages keep the mark
        {1200, 1200, "fffe4100", "fffe4100", true},
        {65001, 1200, "efbbbf41", "4100", true},
        {65001, 1252, "efbbbf41c3a9", "41e9", true},  // different pages: the mark goes
        {1252, 1201, "4142", "00410042", true},
        {65001, 65006, "41", "00000041", true},
        {65001, 65005, "41", "41000000", true},
        {65005, 65001, "fffe000041000000", "41", true},
        {65006, 65001, "0000feff00000041", "41", true},
        {65005, 65001, "410000", "", false},  // a partial unit only
        {1200, 65005, "3dd800de", "00f60100", true},
        // Codes outside Unicode: U+FFFD.
        {65005, 65001, "00002000", "efbfbd", true},
        {1200, 65001, "410000004200", "4142", true},  // the NUL unit is dropped
        {1200, 65001, "410042", "41", false},
        {1200, 65001, "41", "", false},
    };
    for (const Case &c : cases) {
        bool ok = !c.ok;
        Bytes out = convert(c.from, c.to, hexBytes(c.in), &ok);
        EXPECT_EQ(toHex(out), c.out) << c.from << "->" << c.to << " " << c.in;
        EXPECT_EQ(ok, c.ok) << c.from << "->" << c.to << " " << c.in;
    }
}

TEST(UnicodeRoutes, OutputIsAppended) {
    EncodingConvert ec;
    DataBuffer out;
    LogNull log;
    out.append("xy", 2);
    const uint8_t a[] = {0x41};
    EXPECT_TRUE(ec.EncConvert(65001, 1200, a, 1, out, log));
    EXPECT_EQ(toHex(dbBytes(out)), "78794100");
}

TEST(UnicodeRoutes, PagesWithoutConverterFail) {
    // 10003 has a charset name but no converter: the text must not vanish as a success.
    bool ok = true;
    Bytes out = convert(10003, 65001, hexBytes("414243"), &ok);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(out.empty());
    ok = true;
    out = convert(65001, 52936, hexBytes("414243"), &ok);
    EXPECT_FALSE(ok);
    ok = true;
    out = convert(10003, 1201, hexBytes("414243"), &ok);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(out.empty());
}

TEST(UnicodeForms, Utf8ToUtf32AndBack) {
    struct Case {
        bool be;
        const char *in;
        const char *out;
        bool ok;
    } cases[] = {
        {false, "f09f9880", "00f60100", true}, {true, "f09f9880", "0001f600", true},
        {false, "41c3", "41000000", false},    {false, "f5808080", "", false},
        {false, "eda080", "00d80000", true},   {false, "", "", true},
    };
    for (const Case &c : cases) {
        DataBuffer in, out;
        Bytes b = hexBytes(c.in);
        in.append(b.data(), (uint32_t)b.size());
        EXPECT_EQ(utf8ToUtf32(c.be, in, out), c.ok) << c.in;
        EXPECT_EQ(toHex(dbBytes(out)), c.out) << c.in;
    }
    struct Back {
        const char *in;
        const char *out;
        bool ok;
    } backs[] = {{"00002000", "efbfbd", true},
                 {"00d80000", "eda080", true},
                 {"00001100", "f4908080", true},
                 {"414141", "", false},
                 {"4100000042", "41", true}};
    for (const Back &c : backs) {
        DataBuffer in, out;
        Bytes b = hexBytes(c.in);
        in.append(b.data(), (uint32_t)b.size());
        EXPECT_EQ(utf32LeToUtf8(in, out), c.ok) << c.in;
        EXPECT_EQ(toHex(dbBytes(out)), c.out) << c.in;
    }
}

TEST(UnicodeForms, LegalSequenceBoundaries) {
    struct Case {
        const char *seq;
        bool legal;
    } cases[] = {
        {"7f", true},        {"80", false},       {"c1bf", false},     {"c280", true},     {"e09f80", false},
        {"e0a080", true},    {"ed9fbf", true},    {"f08f8080", false}, {"f0908080", true}, {"f48fbfbf", true},
        {"f4908080", false}, {"f5808080", false}, {"c2c0", false},     {"e0a0c0", false},
        // A lead byte of the last plane takes a continuation byte like every other.
        {"f4229b8f", false}, {"f47f8080", false}, {"f4808080", true},
    };
    for (const Case &c : cases) {
        Bytes b = hexBytes(c.seq);
        EXPECT_EQ(isLegalUtf8Sequence(b.data(), (int)b.size()), c.legal) << c.seq;
    }
    const uint8_t five[5] = {0xF8, 0x80, 0x80, 0x80, 0x80};
    EXPECT_FALSE(isLegalUtf8Sequence(five, 5));
}

TEST(UnicodeForms, WholeTextUtf8Validity) {
    struct Case {
        const char *hex;
        bool valid;
    } cases[] = {
        {"", true},
        {"616263", true},
        {"52c3a973756dc3a9", true},  // "Résumé"
        {"52e973756de9", false},     // the same in iso-8859-1
        {"f09f9880", true},          // above the BMP
        {"ed9fbf", true},            // last code point before the surrogates
        {"eda080", false},           // an encoded surrogate
        {"edbfbf", false},
        {"c0af", false},        // overlong
        {"e282", false},        // truncated at the end
        {"e28261", false},      // truncated before ASCII
        {"80", false},          // lone continuation
        {"f4908080", false},    // beyond U+10FFFF
        {"f888808080", false},  // five-byte form
        {"61c3", false},
        {"6cf4229b8f", false},  // a last-plane lead before ASCII (a fuzzer's find)
    };
    for (const Case &c : cases) {
        Bytes b = hexBytes(c.hex);
        EXPECT_EQ(isValidUtf8(b.data(), (uint32_t)b.size()), c.valid) << c.hex;
    }
}

TEST(UnicodeForms, Utf8ValidityMatchesStrictPython) {
    // Short texts of a few units each: ASCII, the UTF-8 form of a random code
    // point (surrogates included), an overlong form or a random byte, some
    // forms cut short, so that many texts are valid and the invalid ones fail
    // in every way.
    // Python's strict decoder is the reference.
    std::vector<Bytes> texts;
    Bytes input;
    for (uint64_t seed = 1; seed <= 4000; ++seed) {
        Bytes rnd = testsupport::randomBytes(seed, 16);
        Bytes r;
        const int units = 1 + rnd[0] % 3;
        for (int u = 0; u < units; ++u) {
            const uint8_t kind = rnd[1 + u * 5] % 8;
            const uint32_t v =
                (uint32_t)rnd[2 + u * 5] | ((uint32_t)rnd[3 + u * 5] << 8) | ((uint32_t)rnd[4 + u * 5] << 16);
            Bytes seq;
            if (kind == 0) {
                seq.push_back((uint8_t)(v & 0x7F));
            } else if (kind == 1) {
                seq.push_back((uint8_t)(0x80 + v % 0x80));
            } else if (kind == 4) {
                seq = {(uint8_t)(0xC0 | (v & 1)), (uint8_t)(0x80 | ((v >> 1) & 0x3F))};  // overlong
            } else {
                appendUtf8(seq, kind == 2 ? 0xD800 + v % 0x800 : v % 0x110000);
                if (kind == 3 && seq.size() > 1) seq.pop_back();
            }
            r.insert(r.end(), seq.begin(), seq.end());
        }
        texts.push_back(r);
        input.push_back((uint8_t)r.size());
        input.insert(input.end(), r.begin(), r.end());
    }
    auto py = runPython(
        "import sys\nd=sys.stdin.buffer.read()\ni=0\nout=[]\n"
        "while i < len(d):\n"
        "    n=d[i]; s=d[i+1:i+1+n]; i+=1+n\n"
        "    try:\n        s.decode('utf-8'); out.append('1')\n"
        "    except UnicodeDecodeError:\n        out.append('0')\n"
        "sys.stdout.write(''.join(out))\n",
        input);
    ASSERT_EQ(py.exitCode, 0);
    ASSERT_EQ(py.out.size(), texts.size());
    size_t valid = 0;
    for (size_t i = 0; i < texts.size(); ++i) {
        const bool expect = py.out[i] == '1';
        valid += expect;
        EXPECT_EQ(isValidUtf8(texts[i].data(), (uint32_t)texts[i].size()), expect) << toHex(texts[i]);
    }
    EXPECT_GT(valid, texts.size() / 10);
}

TEST(UnicodeForms, Utf8RepairMatchesPythonReplace) {
    // Bytes biased to lead and continuation bytes (truncated, overlong and
    // out-of-range sequences, encoded surrogates), and the UTF-8 of every
    // code point: valid text passes unchanged, every maximal invalid run
    // becomes one U+FFFD, as Python's "replace" handler does.
    std::vector<Bytes> texts;
    for (uint64_t seed = 1; seed <= 40; ++seed) {
        Bytes r = testsupport::randomBytes(seed, 3000);
        for (size_t i = 0; i < r.size(); ++i) {
            uint8_t v = r[i];
            if (v % 4 == 0)
                r[i] = (uint8_t)(0x80 | (v & 0x3F));
            else if (v % 4 == 1)
                r[i] = (uint8_t)(0xC0 | (v & 0x3F));
            else if (v % 4 == 2)
                r[i] = (uint8_t)(v & 0x7F);
        }
        texts.push_back(r);
    }
    texts.push_back(allCodePointsUtf8());
    for (const Bytes &t : texts) {
        DataBuffer ours;
        ASSERT_TRUE(appendUtf8Repaired(t.data(), (uint32_t)t.size(), ours));
        EXPECT_TRUE(isValidUtf8(ours.getData(), ours.getSize()));
        auto py = runPython(
            "import "
            "sys\nd=sys.stdin.buffer.read()\nsys.stdout.buffer.write(d.decode('utf-8','replace').encode())",
            t);
        ASSERT_EQ(py.exitCode, 0);
        ASSERT_EQ(toHex(ours.getData(), ours.getSize()), toHex(py.out)) << "text of " << t.size() << " bytes";
    }
}
