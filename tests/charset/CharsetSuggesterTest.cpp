// The charset suggester: its case table, and that a suggestion never loses a
// character of the text.
#include <gtest/gtest.h>

#include <cstring>

#include "charset/UnicodeInfo.h"
#include "charset/_vlCharset.h"
#include "tests/charset/CharsetTestUtil.h"

using namespace charsettest;

namespace {

// UTF-8 text to host-order 16-bit units.
std::vector<uint16_t> units(const std::string &utf8) {
    Bytes u16 = convert(65001, 1200, Bytes(utf8.begin(), utf8.end()));
    std::vector<uint16_t> v;
    for (size_t i = 0; i + 1 < u16.size(); i += 2) v.push_back((uint16_t)(u16[i] | (u16[i + 1] << 8)));
    return v;
}

int suggest(const std::string &utf8, const char *preferred) {
    std::vector<uint16_t> u = units(utf8);
    UnicodeInfo info;
    info.analyze(reinterpret_cast<const uint8_t *>(u.data()), (uint32_t)u.size());
    _vlCharset cs;
    cs.setByCodePage(1252);
    LogNull log;
    info.SuggestCharset(cs, preferred, log, false);
    return cs.getCodePage();
}

}  // namespace

TEST(CharsetSuggester, CaseTable) {
    const std::string kana = "\xE3\x81\x8B\xE3\x81\xAA\xE6\xBC\xA2";  // kana and a kanji
    const std::string kanji = "\xE6\xBC\xA2\xE5\xAD\x97";
    const std::string greek = "\xCE\xB1\xCE\xB2\xCE\xB3";
    const std::string cyr = "\xD0\xB4\xD0\xB0";
    const std::string thai = "\xE0\xB8\x81\xE0\xB8\x82";
    struct Case {
        std::string text;
        const char *preferred;
        int cp;
    } cases[] = {
        {"", nullptr, 0},
        {"plain ascii", "utf-8", 0},
        {"caf\xC3\xA9", nullptr, 28591},
        {"caf\xC3\xA9", "utf-8", 28591},
        {"A\xC3\xA9\xC5\x91", nullptr, 28592},
        {kana, nullptr, 932},
        {kana, "iso-2022-jp", 50220},
        {kana, "iso-2022-jp-2", 50222},
        {kana, "iso-2022-jp-1", 932},
        {kanji, "big5", 950},
        {kanji, "euc-kr", 936},
        {kana + "\xC3\xA9", nullptr, 65001},
        {greek + cyr, nullptr, 65001},
        {greek, "windows-1253", 1253},
        {greek, nullptr, 28597},
        {cyr, "koi8-r", 20866},
        {cyr, nullptr, 28595},
        {"\xE0\xA4\x95\xE0\xA4\xBF", nullptr, 65001},  // Devanagari
        {thai, "utf-8", 65001},
        {thai, nullptr, 874},
        {"\xD7\xA9\xD7\x9C", "windows-1255", 1255},
        {"\xD7\xA9\xD7\x9C", nullptr, 28598},
        {"\xD8\xB3\xD9\x84", nullptr, 28596},
        {"\xED\x95\x9C", nullptr, 949},
        {"\xED\x95\x9C", "iso-2022-kr", 50225},
    };
    for (const Case &c : cases)
        EXPECT_EQ(suggest(c.text, c.preferred), c.cp) << c.text << " / " << (c.preferred ? c.preferred : "-");
}

TEST(CharsetSuggester, SuggestionNeverLosesACharacter) {
    // Texts whose scripts point at a page that lacks one of their characters.
    const char *texts[] = {
        "ma\xC3\xB1"
        "ana \xC5\x91",                            // n-tilde with o-double-acute: not in 8859-2
        "\xD0\xB4\xD0\xB0 \xE2\x80\x94 \xD0\xB4",  // Cyrillic with an em dash
        "\xCE\xB1 \xE0\xA4\x95",                   // Greek with Devanagari
        "\xE6\xBC\xA2 \xED\x95\x9C",               // a Hanzi with a Hangul syllable
        "\xE3\x81\x8B \xF0\x9F\x98\x80",           // kana with an emoji
    };
    for (const char *t : texts) {
        std::string text(t);
        int cp = suggest(text, nullptr);
        ASSERT_NE(cp, 0) << text;
        bool ok1 = false, ok2 = false;
        Bytes enc = convert(65001, (uint32_t)cp, Bytes(text.begin(), text.end()), &ok1);
        Bytes back = convert((uint32_t)cp, 65001, enc, &ok2);
        EXPECT_EQ(testsupport::toString(back), text) << "page " << cp;
    }
}

TEST(CharsetSuggester, CountersAndNullText) {
    UnicodeInfo info;
    info.analyze(nullptr, 5);
    EXPECT_EQ(info.getTotal(), 5u);
    _vlCharset cs;
    LogNull log;
    info.SuggestCharset(cs, nullptr, log, false);
    EXPECT_EQ(cs.getCodePage(), 65001);
    EXPECT_EQ(info.getCount(27), 0u);
    EXPECT_EQ(info.getCount(-1), 0u);
    std::vector<uint16_t> u = units("a\xC3\xA9\xCE\xB1\xE0\xA4\x95\xE3\x80\x80");
    info.analyze(reinterpret_cast<const uint8_t *>(u.data()), (uint32_t)u.size());
    EXPECT_EQ(info.getCount(10), 1u);  // ASCII
    EXPECT_EQ(info.getCount(0), 1u);   // Latin-1
    EXPECT_EQ(info.getCount(1), 1u);   // Greek
    EXPECT_EQ(info.getCount(12), 1u);  // the first Indic block
    EXPECT_EQ(info.getCount(26), 0u);  // the ideographic space counts in the total only
    EXPECT_EQ(info.getTotal(), 5u);
}
