// The committed code-page tables against their reference converters (Python's
// codecs, glibc iconv or Perl's Encode, as tools/codepages/sources.tsv records):
// every byte and every lead/trail pair decodes, and every BMP character encodes,
// as the reference does, except where the exception list in the test data says
// what the library does instead.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "charset/CodePageStore.h"
#include "charset/HashConvert.h"
#include "tests/charset/CharsetTestUtil.h"

using namespace charsettest;

namespace {

const int kSingle[] = {37,    437,   500,   708,   720,   737,   775,   850,   852,   855,   857,   858,
                       860,   861,   862,   863,   864,   865,   866,   869,   870,   874,   875,   1026,
                       1047,  1140,  1141,  1142,  1143,  1144,  1145,  1146,  1147,  1148,  1149,  1250,
                       1251,  1252,  1253,  1254,  1255,  1256,  1257,  1258,  10000, 10004, 10005, 10006,
                       10007, 10010, 10017, 10021, 10029, 10079, 10081, 10082, 20105, 20106, 20107, 20108,
                       20127, 20261, 20269, 20273, 20277, 20278, 20280, 20284, 20285, 20290, 20297, 20420,
                       20423, 20424, 20838, 20866, 20871, 20880, 20905, 20924, 21025, 21866, 28591, 28592,
                       28593, 28594, 28595, 28596, 28597, 28598, 28599, 28603, 28605, 38598};
const int kDouble[] = {932, 936, 949, 950, 1361, 10001, 51932, 51936, 51949};

struct Reference {
    std::map<uint32_t, uint32_t> dec;               // code -> unit
    std::map<uint32_t, std::string> enc;            // unit -> bytes (hex)
    std::map<uint32_t, std::vector<uint32_t>> bad;  // pair -> units
};

// The references of every page, computed once (in parallel) by the oracle script.
const std::map<int, Reference> &allReferences() {
    static std::map<int, Reference> refs = [] {
        std::map<int, Reference> m;
        auto res = testsupport::runOracle("python3 '" + testsupport::sourcePath("tools/codepages/oracle.py") +
                                          "' --all");
        EXPECT_EQ(res.exitCode, 0);
        std::istringstream in(testsupport::toString(res.out));
        std::string kind, a, b, line;
        Reference *r = nullptr;
        while (std::getline(in, line)) {
            std::istringstream ls(line);
            ls >> kind >> a;
            if (kind == "#") {
                ls >> b;
                r = &m[std::stoi(b)];
                continue;
            }
            if (!r) continue;
            uint32_t key = (uint32_t)std::stoul(a, nullptr, 16);
            if (kind == "D") {
                ls >> b;
                r->dec[key] = (uint32_t)std::stoul(b, nullptr, 16);
            } else if (kind == "E") {
                ls >> b;
                r->enc[key] = b;
            } else if (kind == "P") {
                std::vector<uint32_t> units;
                while (ls >> b) units.push_back((uint32_t)std::stoul(b, nullptr, 16));
                r->bad[key] = units;
            }
        }
        return m;
    }();
    return refs;
}

// "page D code ours" / "page E unit ours" lines of the exception list.
std::map<std::string, std::string> loadExceptions() {
    std::map<std::string, std::string> ex;
    std::ifstream f(testsupport::sourcePath("tests/charset/data/codepage_exceptions.txt"));
    std::string line;
    while (std::getline(f, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream ls(line);
        std::string page, kind, key, ours;
        ls >> page >> kind >> key;
        std::getline(ls >> std::ws, ours);  // one code or several, space-separated
        ex[page + " " + kind + " " + std::to_string(std::stoul(key, nullptr, 16))] = ours;
    }
    return ex;
}

std::string unitsHex(const Bytes &utf16) {
    std::string s;
    char buf[8];
    for (size_t i = 0; i + 1 < utf16.size(); i += 2) {
        snprintf(buf, sizeof buf, "%s%04x", s.empty() ? "" : " ", utf16[i] | (utf16[i + 1] << 8));
        s += buf;
    }
    return s.empty() ? "-" : s;
}

// One buffer for all conversions of a check (it is only appended to), so the
// hundreds of thousands of small conversions cost no allocation each.
DataBuffer g_out;

Bytes decodeHC(int page, const Bytes &in) {
    EncodingConvert ec;
    LogNull log;
    uint32_t start = g_out.getSize();
    ec.convertToUnicodeHC((uint32_t)page, in.data(), (uint32_t)in.size(), g_out, log);
    Bytes b(g_out.getData() + start, g_out.getData() + g_out.getSize());
    g_out.setDataSize(start);
    return b;
}

std::string encodeUnit(const HashConvert *table, uint32_t unit) {
    EncodingConvert ec;
    LogNull log;
    uint8_t in[2] = {(uint8_t)(unit & 0xFF), (uint8_t)(unit >> 8)};
    uint32_t start = g_out.getSize();
    ec.convertFromUnicodeByHash(table, in, 2, g_out, log);
    Bytes b(g_out.getData() + start, g_out.getData() + g_out.getSize());
    g_out.setDataSize(start);
    return b.empty() ? "-" : testsupport::toHex(b);
}

// Checks one page; returns the number of differences not in the exception list.
int checkPage(int page, bool doubleByte, const std::map<std::string, std::string> &ex) {
    auto found = allReferences().find(page);
    if (found == allReferences().end()) {
        ADD_FAILURE() << "no reference for page " << page;
        return 1;
    }
    const Reference &ref = found->second;
    int failures = 0;
    auto allowed = [&](const char *kind, uint32_t key, const std::string &ours) {
        auto it = ex.find(std::to_string(page) + " " + kind + " " + std::to_string(key));
        return it != ex.end() && it->second == ours;
    };
    auto fail = [&](const std::string &what) {
        if (++failures <= 10) ADD_FAILURE() << "page " << page << ": " << what;
    };
    // Decoding: every single byte.
    for (uint32_t b = 1; b < 256; ++b) {
        Bytes in{(uint8_t)b};
        std::string ours = unitsHex(decodeHC(page, in));
        auto it = ref.dec.find(b);
        char want[8];
        snprintf(want, sizeof want, "%04x", it == ref.dec.end() ? 0 : it->second);
        std::string wantS = it == ref.dec.end() ? "-" : want;
        if (ours != wantS && !allowed("D", b, ours)) fail("byte " + std::to_string(b) + " gives " + ours);
    }
    // Decoding: every lead/trail pair whose lead is no character by itself.
    if (doubleByte) {
        for (uint32_t lead = 0x80; lead < 0x100; ++lead) {
            if (ref.dec.count(lead)) continue;
            for (uint32_t trail = 0; trail < 0x100; ++trail) {
                uint32_t code = lead << 8 | trail;
                Bytes in{(uint8_t)lead, (uint8_t)trail};
                std::string ours = unitsHex(decodeHC(page, in));
                std::string wantS;
                auto it = ref.dec.find(code);
                if (it != ref.dec.end()) {
                    char want[8];
                    snprintf(want, sizeof want, "%04x", it->second);
                    wantS = want;
                } else {
                    auto bt = ref.bad.find(code);
                    if (bt == ref.bad.end()) continue;  // no reference for invalid pairs of this page
                    Bytes units;
                    for (uint32_t u : bt->second) {
                        units.push_back((uint8_t)(u & 0xFF));
                        units.push_back((uint8_t)(u >> 8));
                    }
                    wantS = unitsHex(units);
                }
                if (ours != wantS && !allowed("D", code, ours))
                    fail("pair " + std::to_string(code) + " gives " + ours);
            }
        }
    }
    // Encoding: every BMP unit (surrogates are no characters). Codes of more
    // than two bytes (three-byte EUC codes) are outside what the tables hold.
    LogNull log;
    loadFromUnicodeTable(page, log);
    const HashConvert *table = fromUnicodeTable(page);
    if (!table) {
        fail("no from-Unicode table");
        return failures;
    }
    for (uint32_t u = 1; u < 0x10000; ++u) {
        if (u >= 0xD800 && u <= 0xDFFF) continue;
        std::string ours = encodeUnit(table, u);
        auto it = ref.enc.find(u);
        std::string wantS = it == ref.enc.end() || it->second.size() > 4 ? "-" : it->second;
        if (ours != wantS && !allowed("E", u, ours)) fail("unit " + std::to_string(u) + " gives " + ours);
    }
    return failures;
}

}  // namespace

TEST(CodePageData, SingleBytePagesMatchTheirReferences) {
    auto ex = loadExceptions();
    for (int page : kSingle) EXPECT_EQ(checkPage(page, false, ex), 0) << page;
}

TEST(CodePageData, DoubleBytePagesMatchTheirReferences) {
    auto ex = loadExceptions();
    for (int page : kDouble) EXPECT_EQ(checkPage(page, true, ex), 0) << page;
}
