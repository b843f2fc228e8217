#include "core/Utf7.h"

#include <cstdint>

#include "core/ChunkWriter.h"
#include "core/DataBuffer.h"

namespace {

// The two forms differ in their shift character, the last base64 symbol and
// the characters written directly.
struct Utf7Form {
    unsigned char shift;
    // IMAP names have one form per text: the shift character is always the
    // pair shift and '-', never part of a base64 run (a server may refuse
    // any other spelling).
    bool shiftAlwaysPair;
    char alphabet[65];
    bool direct[128];
    signed char symbol[128];  // base64 value, or -1
};

constexpr Utf7Form makeForm(bool modified) {
    Utf7Form f{};
    f.shift = modified ? '&' : '+';
    f.shiftAlwaysPair = modified;
    const char *std64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i) f.alphabet[i] = std64[i];
    if (modified) f.alphabet[63] = ',';
    f.alphabet[64] = 0;
    for (int i = 0; i < 128; ++i) {
        f.symbol[i] = -1;
        f.direct[i] = false;
    }
    for (int i = 0; i < 64; ++i) f.symbol[(unsigned char)f.alphabet[i]] = (signed char)i;
    if (modified) {
        for (int c = 0x20; c <= 0x7E; ++c) f.direct[c] = c != '&';
    } else {
        const char *set = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789'(),-./:? \t\r\n";
        for (const char *p = set; *p; ++p) f.direct[(unsigned char)*p] = true;
    }
    return f;
}

constexpr Utf7Form kUtf7 = makeForm(false);
constexpr Utf7Form kModified = makeForm(true);

void encode(const Utf7Form &f, const DataBuffer &in, DataBuffer &out) {
    const unsigned char *p = (const unsigned char *)in.getData();
    uint32_t units = p ? in.getSize() / 2 : 0;
    uint32_t i = 0;
    if (units > 0 && p[0] == 0xFF && p[1] == 0xFE) i = 1;  // byte-order mark
    if (i >= units) return;
    ChunkWriter w(ChunkWriter::toDb, &out);
    bool inRun = false;
    uint32_t bits = 0;
    int nbits = 0;
    for (; i <= units; ++i) {
        bool end = i == units;
        uint32_t u = end ? 0 : (uint32_t)p[2 * i] | ((uint32_t)p[2 * i + 1] << 8);
        bool pair = !end && u == f.shift && f.shiftAlwaysPair;
        bool needs = !end && !pair && (u > 0x7F || !f.direct[u]);
        if (needs && !inRun) {
            w.put(f.shift);
            if (u == f.shift) {
                w.put('-');
                continue;
            }
            inRun = true;
            bits = 0;
            nbits = 0;
        }
        if (inRun) {
            if (needs) {
                bits = (bits << 16) | u;
                nbits += 16;
            } else if (nbits % 6) {
                int pad = 6 - nbits % 6;
                bits <<= pad;
                nbits += pad;
            }
            while (nbits >= 6) {
                nbits -= 6;
                w.put(f.alphabet[(bits >> nbits) & 63]);
            }
            bits &= (1u << nbits) - 1;
            if (!needs) {
                w.put('-');
                inRun = false;
            }
        }
        if (pair)
            w.put2(f.shift, '-');
        else if (!needs && !end)
            w.put((unsigned char)u);
    }
    w.flush();
}

// replace: a byte above 0x7F and a base64 run whose bits break off (bits
// left over that are no zero fill or a whole symbol long, symbols that made
// no whole unit) each give one U+FFFD instead of the raw byte or nothing.
bool decode(const Utf7Form &f, const DataBuffer &in, DataBuffer &out, bool replace) {
    const unsigned char *p = (const unsigned char *)in.getData();
    uint32_t n = p ? in.getSize() : 0;
    ChunkWriter w(ChunkWriter::toDb, &out);
    bool ok = true;
    bool inRun = false, hadSymbol = false, producedUnit = false;
    uint32_t bits = 0;
    int nbits = 0;
    auto putUnit = [&](uint32_t u) { w.put2((unsigned char)u, (unsigned char)(u >> 8)); };
    for (uint32_t i = 0; i <= n; ++i) {
        bool end = i == n;
        unsigned char c = end ? 0 : p[i];
        if (inRun) {
            if (!end && c < 0x80 && f.symbol[c] >= 0) {
                bits = (bits << 6) | (uint32_t)f.symbol[c];
                nbits += 6;
                hadSymbol = true;
                if (nbits >= 16) {
                    nbits -= 16;
                    putUnit((bits >> nbits) & 0xFFFF);
                    bits &= (1u << nbits) - 1;
                    producedUnit = true;
                }
                continue;
            }
            // The run closes here; leftover bits must be zero fill.
            inRun = false;
            if (bits != 0) ok = false;
            if (replace && (bits != 0 || nbits >= 6 || (hadSymbol && !producedUnit))) putUnit(0xFFFD);
            bool absorbed = !end && (c == '-' || c == f.shift);
            if (absorbed) {
                if (!hadSymbol && c == '-')
                    putUnit(f.shift);
                else if (!producedUnit)
                    ok = false;
                continue;
            }
            if (!producedUnit) ok = false;
        }
        if (end) break;
        if (c == f.shift) {
            inRun = true;
            hadSymbol = producedUnit = false;
            bits = 0;
            nbits = 0;
        } else if (c != 0) {
            if (c > 0x7F) {
                ok = false;
                putUnit(replace ? 0xFFFDu : 0xFF00u | c);  // sign-extended, as the byte was read
            } else {
                putUnit(c);
            }
        }
    }
    w.flush();
    return ok;
}

}  // namespace

bool utf16ToUtf7(const DataBuffer &utf16le, DataBuffer &out) {
    encode(kUtf7, utf16le, out);
    return true;
}

bool utf16ToModifiedUtf7(const DataBuffer &utf16le, DataBuffer &out) {
    encode(kModified, utf16le, out);
    return true;
}

bool utf7ToUtf16(const DataBuffer &in, DataBuffer &out, bool replaceInvalid) {
    return decode(kUtf7, in, out, replaceInvalid);
}

bool modifiedUtf7ToUtf16(const DataBuffer &in, DataBuffer &out) {
    return decode(kModified, in, out, false);
}
