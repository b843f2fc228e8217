// Shared helpers of the compression tests: an LSB-first bit writer for
// hand-built DEFLATE blocks, a parser for the record bundles the Python oracle
// scripts print, and a decoder sink that collects into a vector.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "compress/InflateState.h"
#include "tests/support/Oracle.h"

namespace compresstest {

using testsupport::Bytes;

inline bool sanitized() {
    return std::getenv("VELBRIN_SANITIZED") != nullptr;
}

// Bits leave least significant first, as DEFLATE stores them.
class BitWriter {
public:
    void put(uint32_t value, int bits) {
        for (int i = 0; i < bits; ++i) {
            if (count_ == 0) out.push_back(0);
            if ((value >> i) & 1) out.back() |= static_cast<uint8_t>(1u << count_);
            count_ = (count_ + 1) & 7;
        }
    }
    // Huffman codes are sent most significant bit first.
    void putCode(uint32_t code, int bits) {
        for (int i = bits - 1; i >= 0; --i) put((code >> i) & 1, 1);
    }
    void align() { count_ = 0; }
    // Fixed-code literal/length symbol (RFC 1951 section 3.2.6).
    void fixedLitLen(uint32_t sym) {
        if (sym < 144)
            putCode(0x30 + sym, 8);
        else if (sym < 256)
            putCode(0x190 + sym - 144, 9);
        else if (sym < 280)
            putCode(sym - 256, 7);
        else
            putCode(0xC0 + sym - 280, 8);
    }
    void fixedDist(uint32_t code) { putCode(code, 5); }
    Bytes out;

private:
    int count_ = 0;
};

inline bool collect(void *ctx, const uint8_t *data, uint32_t n) {
    auto *v = static_cast<Bytes *>(ctx);
    v->insert(v->end(), data, data + n);
    return true;
}

// Records of "<u32 tag count><u32 tags...><u32 length><bytes>" in little-endian.
struct Record {
    std::vector<uint32_t> tags;
    Bytes data;
};

inline std::vector<Record> parseRecords(const Bytes &b) {
    std::vector<Record> out;
    size_t i = 0;
    auto u32 = [&](uint32_t &v) {
        if (i + 4 > b.size()) return false;
        v = b[i] | (b[i + 1] << 8) | (b[i + 2] << 16) | (uint32_t(b[i + 3]) << 24);
        i += 4;
        return true;
    };
    for (;;) {
        Record r;
        uint32_t nt;
        if (!u32(nt)) break;
        r.tags.resize(nt);
        for (auto &t : r.tags)
            if (!u32(t)) return out;
        uint32_t len;
        if (!u32(len) || i + len > b.size()) break;
        r.data.assign(b.begin() + i, b.begin() + i + len);
        i += len;
        out.push_back(std::move(r));
    }
    return out;
}

// Python side of the record format.
inline const char *pyRecordHelpers() {
    return "import sys, struct, zlib, random, bz2\n"
           "out = sys.stdout.buffer\n"
           "def rec(tags, data):\n"
           "    out.write(struct.pack('<I', len(tags)))\n"
           "    for t in tags: out.write(struct.pack('<I', t))\n"
           "    out.write(struct.pack('<I', len(data)))\n"
           "    out.write(data)\n";
}

// Decodes a whole input in one decode() call; returns the core's result.
inline int inflateAll(InflateState &st, const Bytes &in, Bytes &out, uint32_t *leftover = nullptr) {
    uint32_t left = 0;
    int r = st.decode(in.data(), static_cast<uint32_t>(in.size()), &left, collect, &out);
    if (leftover) *leftover = left;
    return r;
}

}  // namespace compresstest
