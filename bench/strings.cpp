// The byte string next to std::string:
//   - building a 1 MiB text one byte at a time (header and line assembly);
//   - splitting a 1 MiB comma-separated text into pieces (response parsing);
//   - an ASCII case-insensitive search through 1 MiB (header lookups), with
//     std::search and a folding predicate as the anchor.
// Both sides' results are compared before timing.

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/RatioReporter.h"
#include "core/ExtPtrArray.h"
#include "core/RawText.h"
#include "core/StringBuffer.h"

namespace {

const size_t kText = 1 << 20;

// Built on first use. The loop stops once the size reaches kText, so the text can run up to eight
// bytes over, and it ends with a comma. The numbers cycle through 0 to 996, giving pieces of six
// to eight characters.
const std::string &csvText() {
    static const std::string text = [] {
        std::string t;
        for (size_t i = 0; t.size() < kText; ++i) t += "field" + std::to_string(i % 997) + ",";
        return t;
    }();
    return text;
}

// The 15-character header line sits at the very end, so a search has to pass 1048560 bytes of 'x'
// before its hit at that offset.
const std::string &haystack() {
    static const std::string text = std::string(kText - 16, 'x') + "Content-Type: a";
    return text;
}

// Appends 'a' to 'p' over and over, as bytesStd does, and hands the text over as a std::string so
// that the two can be compared.
std::string bytesOurs() {
    StringBuffer sb;
    for (size_t i = 0; i < kText; ++i) sb.appendChar(static_cast<char>('a' + (i & 15)));
    return std::string(sb.getString(), sb.getSize());
}

std::string bytesStd() {
    std::string s;
    for (size_t i = 0; i < kText; ++i) s.push_back(static_cast<char>('a' + (i & 15)));
    return s;
}

// Both splits keep the (empty) piece after the final comma.
std::vector<std::string> splitOurs(const StringBuffer &text, bool keep) {
    ExtPtrArray parts;
    parts.setOwnsObjects(true);
    // split is not a const method, so the cast lets one shared text serve all the runs.
    const_cast<StringBuffer &>(text).split(parts, ',', false, false);
    std::vector<std::string> r;
    // The check asks for the pieces, copied into r because parts ends with this call. The timed
    // run passes false and takes just the count, leaving that copying out of the figure.
    if (keep)
        for (int32_t i = 0; i < parts.getSize(); ++i)
            r.emplace_back(static_cast<StringBuffer *>(parts.elementAt(i))->getString());
    else
        RatioReporter::keep(parts.getSize());
    return r;
}

// For "a,b," this gives "a", "b" and "": the loop stops when no comma is left, and the rest, even
// if empty, becomes the last piece.
std::vector<std::string> splitStd(const std::string &text) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t pos; (pos = text.find(',', start)) != std::string::npos; start = pos + 1)
        parts.emplace_back(text, start, pos - start);
    parts.emplace_back(text, start);
    return parts;
}

// Without a match this returns the length of the haystack, which no real hit can equal.
size_t searchStd(const std::string &needle) {
    auto it = std::search(haystack().begin(), haystack().end(), needle.begin(), needle.end(),
                          [](char a, char b) { return asciiToLower(a) == asciiToLower(b); });
    return size_t(it - haystack().begin());
}

}  // namespace

int main(int argc, char **argv) {
    RatioReporter rr("strings", argc, argv);
    rr.setting("1 MiB texts; each side builds its own result");
    rr.compare("byte appends", [] { RatioReporter::keep(bytesOurs().size()); },
               [] { RatioReporter::keep(bytesStd().size()); },
               []() -> std::string { return bytesOurs() == bytesStd() ? "" : "texts differ"; });
    const StringBuffer text(csvText().c_str());
    rr.compare("split on ','", [&] { splitOurs(text, false); }, [] { RatioReporter::keep(splitStd(csvText()).size()); },
               [&]() -> std::string { return splitOurs(text, true) == splitStd(csvText()) ? "" : "pieces differ"; });
    const std::string needle = "content-type";
    rr.compare("no-case search", [] { RatioReporter::keep(strStrNoCase(haystack().c_str(), "content-type")); },
               [&] { RatioReporter::keep(searchStd(needle)); },
               [&]() -> std::string {
                   // A null hit is tested before the subtraction and counts as a difference.
                   const char *hit = strStrNoCase(haystack().c_str(), "content-type");
                   return hit && size_t(hit - haystack().c_str()) == searchStd(needle) ? "" : "positions differ";
               });
    return rr.finish();
}
