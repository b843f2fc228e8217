// Helpers of the text-encoding tests: conversions between the library's
// buffers and std::string, UTF-16LE test texts, and framed batches for the
// oracle programs (many inputs in one run of Python or Perl).
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/DataBuffer.h"
#include "core/StringBuffer.h"
#include "tests/support/Oracle.h"

namespace enctest {

using testsupport::Bytes;

inline bool sanitized() {
    return std::getenv("VELBRIN_SANITIZED") != nullptr;
}

inline std::string str(const StringBuffer &sb) {
    return std::string(sb.getString(), sb.getSize());
}
inline std::string str(const DataBuffer &db) {
    return db.getSize() ? std::string(reinterpret_cast<const char *>(db.getData()), db.getSize())
                        : std::string();
}
inline void setDb(DataBuffer &db, const std::string &s) {
    db.clear();
    db.append(s.data(), (uint32_t)s.size());
}

// UTF-16LE bytes of a UTF-16 text.
inline std::string utf16le(const std::u16string &s) {
    std::string out;
    for (char16_t c : s) {
        out.push_back((char)(c & 0xFF));
        out.push_back((char)(c >> 8));
    }
    return out;
}

// Items are sent as 4-byte little-endian length + bytes; the oracle answers
// in the same framing. PY_FRAMING defines items() and emit(list) for Python.
const char *const kPyFraming = R"PY(
import sys, struct
def items():
    d = sys.stdin.buffer.read(); i = 0; out = []
    while i < len(d):
        n = struct.unpack('<I', d[i:i+4])[0]; i += 4; out.append(d[i:i+n]); i += n
    return out
def emit(results):
    w = sys.stdout.buffer
    for r in results:
        w.write(struct.pack('<I', len(r))); w.write(r)
)PY";

inline Bytes frame(const std::vector<std::string> &items) {
    Bytes out;
    for (const std::string &s : items) {
        uint32_t n = (uint32_t)s.size();
        for (int k = 0; k < 4; ++k) out.push_back((uint8_t)(n >> (8 * k)));
        out.insert(out.end(), s.begin(), s.end());
    }
    return out;
}

inline bool unframe(const Bytes &b, std::vector<std::string> &items) {
    items.clear();
    size_t i = 0;
    while (i < b.size()) {
        if (b.size() - i < 4) return false;
        uint32_t n = b[i] | (b[i + 1] << 8) | (b[i + 2] << 16) | ((uint32_t)b[i + 3] << 24);
        i += 4;
        if (b.size() - i < n) return false;
        items.emplace_back(reinterpret_cast<const char *>(b.data() + i), n);
        i += n;
    }
    return true;
}

// Runs `script` (after the framing prelude) over the items; false when the
// oracle failed or did not answer `perItem` results for each item.
inline bool pythonBatch(const std::string &script, const std::vector<std::string> &in,
                        std::vector<std::string> &out, size_t perItem = 1) {
    testsupport::OracleResult r = testsupport::runPython(std::string(kPyFraming) + script, frame(in));
    return r.exitCode == 0 && unframe(r.out, out) && out.size() == perItem * in.size();
}

// Random bytes from a fixed seed; `alphabet` (when not empty) restricts them.
inline std::string randomText(uint64_t seed, size_t n, const std::string &alphabet = std::string()) {
    Bytes b = testsupport::randomBytes(seed, n);
    std::string s(b.begin(), b.end());
    if (!alphabet.empty())
        for (char &c : s) c = alphabet[(unsigned char)c % alphabet.size()];
    return s;
}

}  // namespace enctest
