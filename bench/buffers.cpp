// The byte buffer's appends and the three-form text's conversions next to
// their anchors:
//   - appending a whole message in 16 KiB pieces (how literals arrive) to a
//     new DataBuffer and to a new std::vector<uint8_t>;
//   - UTF-8 to UTF-16 and back through a new XString, and the same with glibc
//     iconv into a new buffer (each side makes its result).
// Both sides' results are compared before timing.
#include <iconv.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/RatioReporter.h"
#include "core/DataBuffer.h"
#include "core/XString.h"

namespace {

const size_t kPiece = 16384;

// About 8 MiB of mixed text: ASCII words, Latin-1, CJK and emoji.
const std::string &mixedText() {
    static std::string text;
    if (text.empty()) {
        const char *parts[] = {"Subject: weekly report ", "caf\xC3\xA9 cr\xC3\xA8me ",
                               "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E ", "\xF0\x9F\x98\x80 ",
                               "plain ascii text, more of it. "};
        size_t k = 0;
        while (text.size() < (8u << 20)) text += parts[k++ % 5];
    }
    return text;
}

// Converts all of `in` with iconv into a new buffer of `room` bytes.
std::string iconvAll(iconv_t cd, const char *in, size_t len, size_t room) {
    std::unique_ptr<char[]> out(new char[room]);
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char *src = const_cast<char *>(in);
    size_t srcLeft = len;
    char *dst = out.get();
    size_t dstLeft = room;
    iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    return std::string(out.get(), room - dstLeft);
}

}  // namespace

int main(int argc, char **argv) {
    RatioReporter rr("buffers", argc, argv);
    rr.setting("appends in 16 KiB pieces to a new buffer; conversions into a new result on both sides");
    const std::vector<uint8_t> piece(kPiece, 0x5A);
    for (size_t mib : {size_t(16), size_t(256)}) {
        const size_t total = mib << 20;
        auto ours = [&] {
            auto db = std::make_unique<DataBuffer>();
            for (size_t done = 0; done < total; done += kPiece) db->append(piece.data(), uint32_t(kPiece));
            return db;
        };
        auto vec = [&] {
            std::vector<uint8_t> v;
            for (size_t done = 0; done < total; done += kPiece) v.insert(v.end(), piece.begin(), piece.end());
            return v;
        };
        auto check = [&]() -> std::string {
            auto db = ours();
            auto v = vec();
            return db->getSize() == v.size() && std::memcmp(db->getData(), v.data(), v.size()) == 0
                       ? ""
                       : "contents differ";
        };
        rr.compare("append " + std::to_string(mib) + " MiB", [&] { RatioReporter::keep(ours()->getData()); },
                   [&] { RatioReporter::keep(vec().data()); }, check);
    }

    const std::string &text = mixedText();
    iconv_t to16 = iconv_open("UTF-16LE", "UTF-8"), to8 = iconv_open("UTF-8", "UTF-16LE");
    auto ours16 = [&](XString &x) {
        x.setFromUtf8N(text.data(), uint32_t(text.size()));
        return x.getUtf16();
    };
    auto theirs16 = [&] { return iconvAll(to16, text.data(), text.size(), text.size() * 2 + 16); };
    rr.compare("UTF-8 to UTF-16",
               [&] {
                   XString x;
                   RatioReporter::keep(ours16(x));
               },
               [&] { RatioReporter::keep(theirs16().size()); },
               [&]() -> std::string {
                   XString x;
                   ours16(x);
                   const DataBuffer &wide = x.getUtf16Db();
                   const std::string t = theirs16();
                   return wide.getSize() >= t.size() && std::memcmp(wide.getData(), t.data(), t.size()) == 0
                              ? ""
                              : "UTF-16 differs";
               });
    const std::string utf16 = theirs16();
    auto ours8 = [&](XString &x) {
        x.setFromUtf16N(reinterpret_cast<const char16_t *>(utf16.data()), uint32_t(utf16.size() / 2));
        return x.getUtf8();
    };
    auto theirs8 = [&] { return iconvAll(to8, utf16.data(), utf16.size(), utf16.size() * 2 + 16); };
    rr.compare("UTF-16 to UTF-8",
               [&] {
                   XString x;
                   RatioReporter::keep(ours8(x));
               },
               [&] { RatioReporter::keep(theirs8().size()); },
               [&]() -> std::string {
                   XString x;
                   return std::string(ours8(x)) == text && theirs8() == text ? "" : "UTF-8 differs";
               });
    iconv_close(to16);
    iconv_close(to8);
    return rr.finish();
}
