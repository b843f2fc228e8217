// Byte searches and rewrites used by the MIME parser.
#include "mime/MimeScan.h"

#include <cstring>

#include "core/DataBuffer.h"

namespace {

inline uint8_t lower(uint8_t c) {
    return (c >= 'A' && c <= 'Z') ? (uint8_t)(c + 32) : c;
}

}  // namespace

const uint8_t *mimeFind(const uint8_t *p, uint32_t n, const char *needle, uint32_t nl) {
    if (!p || !needle || nl == 0 || nl > n) return nullptr;
    const uint8_t first = (uint8_t)needle[0];
    const uint8_t *end = p + (n - nl) + 1;
    const uint8_t *s = p;
    while (s < end) {
        const uint8_t *f = static_cast<const uint8_t *>(std::memchr(s, first, (size_t)(end - s)));
        if (!f) return nullptr;
        if (std::memcmp(f + 1, needle + 1, nl - 1) == 0) return f;
        s = f + 1;
    }
    return nullptr;
}

const uint8_t *mimeFind(const uint8_t *p, uint32_t n, const char *needle) {
    return needle ? mimeFind(p, n, needle, (uint32_t)std::strlen(needle)) : nullptr;
}

const uint8_t *mimeFindNoCase(const uint8_t *p, uint32_t n, const char *needle) {
    if (!p || !needle) return nullptr;
    const uint32_t nl = (uint32_t)std::strlen(needle);
    if (nl == 0 || nl > n) return nullptr;
    const uint8_t a = lower((uint8_t)needle[0]);
    const uint8_t b = (a >= 'a' && a <= 'z') ? (uint8_t)(a - 32) : a;
    const uint8_t *end = p + (n - nl) + 1;
    for (const uint8_t *s = p; s < end; ++s) {
        if (*s != a && *s != b) continue;
        uint32_t k = 1;
        while (k < nl && lower(s[k]) == lower((uint8_t)needle[k])) ++k;
        if (k == nl) return s;
    }
    return nullptr;
}

bool mimeToCrlf(const uint8_t *p, uint32_t n, DataBuffer &out) {
    out.clear();
    uint64_t lfs = 0;
    for (const uint8_t *s = p, *e = p + n; (s = static_cast<const uint8_t *>(std::memchr(s, '\n', e - s)));
         ++s)
        ++lfs;
    const uint64_t need = (uint64_t)n + lfs + 1;
    if (need > 0xFFFFFF00ull || !out.ensureBuffer((uint32_t)need)) return false;
    uint8_t *d = out.getData();
    uint32_t o = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t c = p[i];
        if (c == '\r') continue;
        if (c == '\n') d[o++] = '\r';
        d[o++] = c;
    }
    out.setDataSize(o);
    return true;
}

bool mimeReplaceAll(const uint8_t *p, uint32_t n, const char *from, const char *to, DataBuffer &out) {
    out.clear();
    const uint32_t fl = (uint32_t)std::strlen(from), tl = (uint32_t)std::strlen(to);
    uint32_t i = 0;
    while (i < n) {
        const uint8_t *f = mimeFind(p + i, n - i, from, fl);
        const uint32_t upto = f ? (uint32_t)(f - p) : n;
        if (!out.append(p + i, upto - i)) return false;
        if (!f) break;
        if (!out.append(to, tl)) return false;
        i = upto + fl;
    }
    return true;
}

bool mimeIsFieldLine(const uint8_t *p, const uint8_t *end) {
    const uint8_t *q = p;
    while (q < end && *q != ':') {
        const uint8_t c = *q;
        if (!((c > 0x20 && c < 0x7F) || ((c == ' ' || c == '\t') && q > p))) return false;
        ++q;
    }
    return q > p && q < end;
}
