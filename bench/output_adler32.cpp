// Adler-32 of the Output stream checksum side by side with zlib's adler32 on
// the same buffers (16 KiB and 16 MiB); both checksums must agree first.
#include <zlib.h>

#include <string>
#include <vector>

#include "bench/RatioReporter.h"
#include "runtime/Output.h"

namespace {

std::vector<unsigned char> makeData(size_t n) {
    std::vector<unsigned char> v(n);
    uint32_t x = 12345;
    for (auto &b : v) {
        x = x * 1103515245u + 12345u;
        b = static_cast<unsigned char>(x >> 24);
    }
    return v;
}

}  // namespace

int main(int argc, char **argv) {
    RatioReporter rr("adler32", argc, argv);
    rr.setting(std::string("zlib ") + zlibVersion() + " as built by the system");
    for (size_t n : {size_t(16384), size_t(1) << 24}) {
        const std::vector<unsigned char> data = makeData(n);
        auto ours = [&] { return adler32Update(1, data.data(), static_cast<uint32_t>(data.size())); };
        auto theirs = [&] { return adler32(1, data.data(), static_cast<uInt>(data.size())); };
        rr.compare("adler32 " + std::to_string(n / 1024) + " KiB", [&] { RatioReporter::keep(ours()); },
                   [&] { RatioReporter::keep(theirs()); },
                   [&]() -> std::string { return ours() == theirs() ? "" : "checksums differ"; });
    }
    return rr.finish();
}
