// Charset conversion next to glibc iconv, over 4 MiB texts:
//   - UTF-8 -> UTF-16LE and back (mixed Latin, Cyrillic, CJK and ASCII);
//   - windows-1252 -> UTF-16LE and back;
//   - Shift_JIS (932), GBK (936) and the Korean page (949) -> UTF-16LE.
// Both sides' outputs must be the same bytes before they are timed.
#include <iconv.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/RatioReporter.h"
#include "charset/EncodingConvert.h"
#include "core/DataBuffer.h"
#include "core/StringBuffer.h"
#include "runtime/LogNull.h"

namespace {

// This is 4,194,304 bytes of UTF-16LE, or 2,097,152 code units. Texts converted from it differ in
// size: the windows-1252 one takes one byte per unit, so half as much.
const size_t kText = 4 << 20;

// UTF-16LE text from a repeating pattern of code units.
std::vector<uint8_t> utf16Text(const std::vector<uint16_t> &pattern) {
    std::vector<uint8_t> t;
    t.reserve(kText + 64);
    // The fixed start value gives the same text on each run.
    uint32_t x = 12345;
    while (t.size() < kText) {
        x = x * 1103515245u + 12345u;
        // The low bits of this generator repeat after short cycles (the lowest one just
        // alternates), so they are shifted out before the remainder is taken. The pattern must not
        // be empty.
        uint16_t u = pattern[(x >> 8) % pattern.size()];
        t.push_back((uint8_t)(u & 0xFF));
        t.push_back((uint8_t)(u >> 8));
    }
    return t;
}

// Also makes the encoded corpus inputs, so the decoding cases read text that this converter wrote
// from UTF-16.
std::vector<uint8_t> ours(uint32_t from, uint32_t to, const std::vector<uint8_t> &in) {
    EncodingConvert ec;
    DataBuffer out;
    LogNull log;
    ec.EncConvert(from, to, in.data(), (uint32_t)in.size(), out, log);
    return std::vector<uint8_t>(out.getData(), out.getData() + out.getSize());
}

struct Corpus {
    std::vector<uint8_t> utf16Mixed, utf8Mixed, utf16Latin, cp1252, cp932, cp936, cp949;
};

// Built once, on the first call, and kept until exit, so the cases in main can hold pointers into
// it.
const Corpus &corpus() {
    static const Corpus c = [] {
        Corpus k;
        std::vector<uint16_t> mixed;
        // ASCII goes in twice to give it weight: 190 of 414 entries, next to 64 Latin, 64 Cyrillic
        // and 96 CJK. In UTF-8 these take 1, 2, 2 and 3 bytes, so sequence lengths keep changing.
        for (uint16_t u = 0x20; u < 0x7F; ++u) mixed.push_back(u), mixed.push_back(u);
        for (uint16_t u = 0xC0; u < 0x100; ++u) mixed.push_back(u);
        for (uint16_t u = 0x410; u < 0x450; ++u) mixed.push_back(u);
        for (uint16_t u = 0x4E00; u < 0x4E60; ++u) mixed.push_back(u);
        k.utf16Mixed = utf16Text(mixed);
        k.utf8Mixed = ours(1200, 65001, k.utf16Mixed);
        std::vector<uint16_t> latin;
        for (uint16_t u = 0x20; u < 0x7F; ++u) latin.push_back(u), latin.push_back(u), latin.push_back(u);
        for (uint16_t u = 0xA0; u < 0x100; ++u) latin.push_back(u);
        // These two lie outside Latin-1. windows-1252 stores them as 0x80 and 0x93, so dropping
        // the high byte is not enough to convert this text.
        latin.push_back(0x20AC);
        latin.push_back(0x201C);
        k.utf16Latin = utf16Text(latin);
        k.cp1252 = ours(1200, 1252, k.utf16Latin);
        std::vector<uint16_t> jp;
        for (uint16_t u = 0x20; u < 0x7F; ++u) jp.push_back(u);
        for (uint16_t u = 0x3041; u < 0x3094; ++u) jp.push_back(u);
        for (uint16_t u = 0x30A1; u < 0x30F7; ++u) jp.push_back(u);
        // Kanji are listed singly because Shift_JIS covers only some code points of a Unicode
        // range. The ranges used for 936 and 949 below are wholly present in those pages.
        for (uint16_t u : {0x65E5, 0x672C, 0x8A9E, 0x6F22, 0x5B57, 0x5927, 0x5C0F, 0x5C71, 0x5DDD})
            jp.push_back(u);
        k.cp932 = ours(1200, 932, utf16Text(jp));
        std::vector<uint16_t> zh;
        for (uint16_t u = 0x20; u < 0x7F; ++u) zh.push_back(u);
        for (uint16_t u = 0x4E00; u < 0x4F00; ++u) zh.push_back(u);
        k.cp936 = ours(1200, 936, utf16Text(zh));
        std::vector<uint16_t> ko;
        for (uint16_t u = 0x20; u < 0x7F; ++u) ko.push_back(u);
        for (uint16_t u = 0xAC00; u < 0xAD00; ++u) ko.push_back(u);
        k.cp949 = ours(1200, 949, utf16Text(ko));
        return k;
    }();
    return c;
}

}  // namespace

int main(int argc, char **argv) {
    RatioReporter rr("charset", argc, argv);
    rr.setting("4 MiB texts; both sides write into an output buffer sized once");
    const Corpus &c = corpus();
    struct Case {
        const char *name;
        uint32_t from, to;
        // "UTF-16LE" fixes the byte order, so iconv writes no byte order mark; with plain "UTF-16"
        // it would add one and the outputs would differ.
        const char *iconvFrom, *iconvTo;
        const std::vector<uint8_t> *in;
    } cases[] = {{"UTF-8 -> UTF-16", 65001, 1200, "UTF-8", "UTF-16LE", &c.utf8Mixed},
                 {"UTF-16 -> UTF-8", 1200, 65001, "UTF-16LE", "UTF-8", &c.utf16Mixed},
                 {"1252 -> UTF-16", 1252, 1200, "CP1252", "UTF-16LE", &c.cp1252},
                 {"UTF-16 -> 1252", 1200, 1252, "UTF-16LE", "CP1252", &c.utf16Latin},
                 {"932 -> UTF-16", 932, 1200, "CP932", "UTF-16LE", &c.cp932},
                 {"936 -> UTF-16", 936, 1200, "CP936", "UTF-16LE", &c.cp936},
                 {"949 -> UTF-16", 949, 1200, "CP949", "UTF-16LE", &c.cp949}};
    for (const Case &k : cases) {
        const std::vector<uint8_t> &in = *k.in;
        EncodingConvert ec;
        DataBuffer out;
        LogNull log;
        // The largest growth here is one input byte to one two-byte unit, hence the factor of 2.
        out.ensureBuffer((uint32_t)in.size() * 2 + 64);
        auto oursRun = [&] {
            out.clear();
            ec.EncConvert(k.from, k.to, in.data(), (uint32_t)in.size(), out, log);
        };
        iconv_t cd = iconv_open(k.iconvTo, k.iconvFrom);
        std::vector<char> theirs(in.size() * 2 + 64);
        size_t theirsLen = 0;
        auto iconvRun = [&] {
            // A call with null buffers puts the descriptor back into its initial state before the
            // next run.
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
            // iconv moves these pointers and lowers the counts, so each run needs new copies. What
            // is left in ol gives the output length.
            char *ip = (char *)in.data();
            size_t il = in.size();
            char *op = theirs.data();
            size_t ol = theirs.size();
            iconv(cd, &ip, &il, &op, &ol);
            theirsLen = theirs.size() - ol;
        };
        auto check = [&]() -> std::string {
            // This test comes first because iconvRun must not use a descriptor that failed to
            // open.
            if (cd == (iconv_t)-1) return "iconv does not know this page";
            oursRun();
            iconvRun();
            if (out.getSize() != theirsLen || std::memcmp(out.getData(), theirs.data(), theirsLen) != 0)
                return "outputs differ";
            return "";
        };
        rr.compare(k.name, oursRun, iconvRun, check);
        if (cd != (iconv_t)-1) iconv_close(cd);
    }
    return rr.finish();
}
