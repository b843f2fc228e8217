// Base64 and base32 operations of ContentCoding.
#include "core/ContentCoding.h"

#include <cstring>
#include <new>

#include "core/ChunkWriter.h"
#include "core/DataBuffer.h"
#include "core/StringBuffer.h"

namespace {

constexpr char kB64Std[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kB64Url[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr char kB32[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567=";

// Decoding table over every byte value: the symbol value 0-63, or one of
// two marks. '=' and the zero byte end the text; every other byte that is no
// symbol of the alphabet (whitespace, '.', 8-bit bytes) is skipped.
const unsigned char kSkip = 0x40;
const unsigned char kStop = 0x80;

struct B64Table {
    unsigned char v[256];
};

constexpr B64Table makeB64Table(const char *alphabet) {
    B64Table t{};
    for (int i = 0; i < 256; ++i) t.v[i] = kSkip;
    for (int i = 0; i < 64; ++i) t.v[(unsigned char)alphabet[i]] = (unsigned char)i;
    t.v['='] = kStop;
    t.v[0] = kStop;
    return t;
}

constexpr B64Table kStdTable = makeB64Table(kB64Std);
constexpr B64Table kUrlTable = makeB64Table(kB64Url);

struct B32Table {
    unsigned char v[128];
};

constexpr B32Table makeB32Table() {
    B32Table t{};
    for (int i = 0; i < 128; ++i) t.v[i] = 0xFF;
    for (int i = 0; i < 26; ++i) {
        t.v['A' + i] = (unsigned char)i;
        t.v['a' + i] = (unsigned char)i;
    }
    for (int i = 0; i < 6; ++i) t.v['2' + i] = (unsigned char)(26 + i);
    t.v['='] = 32;
    return t;
}

constexpr B32Table kB32Table = makeB32Table();

// Room that base64 text of n bytes needs, with CR LF every lineLen symbols
// (64-bit, so that no input length wraps it).
uint64_t base64Room(uint32_t n, uint32_t lineLen) {
    uint64_t sym = ((uint64_t)n + 2) * 5 / 3;
    if (lineLen == 0) lineLen = n ? n : 1;
    return sym + 2 * (sym / lineLen) + 3;
}

// Decodes standard or URL-safe base64 into `dst` (room for n*3/4+3 bytes);
// returns the number of bytes written.
uint32_t base64DecodeRaw(const unsigned char *p, uint32_t n, const unsigned char *table, unsigned char *dst) {
    uint32_t out = 0;
    uint32_t acc = 0;
    int pending = 0;
    uint32_t i = 0;
    while (i < n) {
        // Whole groups of four symbols, the common case, at once.
        if (pending == 0) {
            while (n - i >= 4) {
                uint32_t a = table[p[i]], b = table[p[i + 1]], c = table[p[i + 2]], d = table[p[i + 3]];
                if ((a | b | c | d) & (kSkip | kStop)) break;
                uint32_t g = a << 18 | b << 12 | c << 6 | d;
                dst[out++] = (unsigned char)(g >> 16);
                dst[out++] = (unsigned char)(g >> 8);
                dst[out++] = (unsigned char)g;
                i += 4;
            }
            if (i >= n) break;
        }
        unsigned char v = table[p[i++]];
        if (v == kStop) break;
        if (v == kSkip) continue;
        acc = (acc << 6) | v;
        if (++pending == 4) {
            dst[out++] = (unsigned char)(acc >> 16);
            dst[out++] = (unsigned char)(acc >> 8);
            dst[out++] = (unsigned char)acc;
            acc = 0;
            pending = 0;
        }
    }
    if (pending == 2) {
        dst[out++] = (unsigned char)(acc >> 4);
    } else if (pending == 3) {
        dst[out++] = (unsigned char)(acc >> 10);
        dst[out++] = (unsigned char)(acc >> 2);
    }
    return out;
}

bool isBase64Byte(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/' || c == '=' || c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

}  // namespace

ContentCoding::ContentCoding() : lineLength(76), qEncodeCommas(false) {}

ContentCoding::~ContentCoding() {}

void ContentCoding::setLineLength(uint32_t n) {
    lineLength = n < 10 ? 10 : n;
}

// Writes base64 of n bytes. lineLen 0 gives one line without any break;
// otherwise CR LF follows every line of whole groups once it holds at least
// lineLen symbols, and the text always ends with one CR LF.
bool ContentCoding::base64Encode(const unsigned char *p, uint32_t n, bool urlSafe, uint32_t lineLen,
                                 ChunkWriter &w) {
    // A private copy of the alphabet: the compiler then knows that the stores
    // below cannot change it, and keeps the loop free of reloads.
    unsigned char alphabet[64];
    std::memcpy(alphabet, urlSafe ? kB64Url : kB64Std, 64);
    // Symbols are gathered here and handed on some 256 at a time.
    unsigned char buf[256 + 8];
    uint32_t len = 0;
    uint32_t col = 0;
    uint32_t i = 0;
    for (; n - i >= 3; i += 3) {
        uint32_t g = ((uint32_t)p[i] << 16) | ((uint32_t)p[i + 1] << 8) | p[i + 2];
        buf[len] = (unsigned char)alphabet[g >> 18];
        buf[len + 1] = (unsigned char)alphabet[(g >> 12) & 63];
        buf[len + 2] = (unsigned char)alphabet[(g >> 6) & 63];
        buf[len + 3] = (unsigned char)alphabet[g & 63];
        len += 4;
        col += 4;
        if (lineLen && col >= lineLen) {
            buf[len++] = '\r';
            buf[len++] = '\n';
            col = 0;
        }
        if (len >= 256) {
            w.putN(buf, len);
            len = 0;
        }
    }
    uint32_t rest = n - i;
    if (rest > 0) {
        uint32_t g = (uint32_t)p[i] << 16;
        if (rest == 2) g |= (uint32_t)p[i + 1] << 8;
        buf[len++] = (unsigned char)alphabet[g >> 18];
        buf[len++] = (unsigned char)alphabet[(g >> 12) & 63];
        buf[len++] = rest == 2 ? (unsigned char)alphabet[(g >> 6) & 63] : '=';
        buf[len++] = '=';
        if (lineLen) col = 1;  // the padded group always ends its line
    }
    if (lineLen && col > 0) {
        buf[len++] = '\r';
        buf[len++] = '\n';
    }
    w.putN(buf, len);
    return w.flush();
}

// Appends base64 of n bytes to out, reserving the room once.
bool ContentCoding::encodeToSb(const void *data, uint32_t n, bool urlSafe, uint32_t lineLen,
                               StringBuffer &out) {
    if (!data || n == 0) return true;
    uint64_t room = base64Room(n, lineLen);
    if (room < 0xFFFFFF00u) out.expectNumBytes((uint32_t)room);
    ChunkWriter w(ChunkWriter::toSb, &out, 256);
    return base64Encode(static_cast<const unsigned char *>(data), n, urlSafe, lineLen, w);
}

bool ContentCoding::encodeBase64(const void *data, uint32_t n, StringBuffer &out) {
    return encodeToSb(data, n, false, lineLength, out);
}

bool ContentCoding::encodeBase64NoCrlf(const void *data, uint32_t n, StringBuffer &out) {
    return encodeToSb(data, n, false, 0, out);
}

bool ContentCoding::encodeModBase64NoCrlf(const void *data, uint32_t n, StringBuffer &out) {
    return encodeToSb(data, n, true, 0, out);
}

char *ContentCoding::encodeBase64Alloc(const void *data, uint32_t n, uint32_t &outLen) {
    outLen = 0;
    if (!data || n == 0) return nullptr;
    uint64_t sym = ((uint64_t)n + 2) / 3 * 4;
    if (sym >= 0xFFFFFFFFu) return nullptr;
    char *block = new (std::nothrow) char[(size_t)sym + 1];
    if (!block) return nullptr;
    const unsigned char *p = static_cast<const unsigned char *>(data);
    uint32_t o = 0;
    uint32_t i = 0;
    for (; n - i >= 3; i += 3) {
        uint32_t g = ((uint32_t)p[i] << 16) | ((uint32_t)p[i + 1] << 8) | p[i + 2];
        block[o++] = kB64Std[g >> 18];
        block[o++] = kB64Std[(g >> 12) & 63];
        block[o++] = kB64Std[(g >> 6) & 63];
        block[o++] = kB64Std[g & 63];
    }
    if (n - i > 0) {
        uint32_t g = (uint32_t)p[i] << 16;
        if (n - i == 2) g |= (uint32_t)p[i + 1] << 8;
        block[o++] = kB64Std[g >> 18];
        block[o++] = kB64Std[(g >> 12) & 63];
        block[o++] = n - i == 2 ? kB64Std[(g >> 6) & 63] : '=';
        block[o++] = '=';
    }
    block[o] = 0;
    outLen = o;
    return block;
}

bool ContentCoding::base64DecodeTo(const char *text, uint32_t n, const unsigned char *table,
                                   DataBuffer &out) {
    if (!text || n == 0) {
        out.clear();
        return true;
    }
    DataBuffer tmp;
    uint64_t room = (uint64_t)n / 4 * 3 + 4;
    if (room > 0xFFFFFFFFu || !tmp.ensureBuffer((uint32_t)room)) return false;
    uint32_t got = base64DecodeRaw(reinterpret_cast<const unsigned char *>(text), n, table,
                                   (unsigned char *)tmp.getData());
    tmp.setDataSize(got);
    out.moveFrom(tmp);
    return true;
}

bool ContentCoding::decodeBase64(const char *text, uint32_t n, DataBuffer &out) {
    return base64DecodeTo(text, n, kStdTable.v, out);
}

bool ContentCoding::decodeModBase64(const char *text, uint32_t n, DataBuffer &out) {
    return base64DecodeTo(text, n, kUrlTable.v, out);
}

unsigned char *ContentCoding::decodeBase64Alloc(const char *text, uint32_t n, uint32_t &outLen) {
    outLen = 0;
    if (!text || n == 0) return nullptr;
    uint64_t room = (uint64_t)n / 4 * 3 + 4;
    if (room > 0xFFFFFFFFu) return nullptr;
    unsigned char *block = new (std::nothrow) unsigned char[(size_t)room];
    if (!block) return nullptr;
    outLen = base64DecodeRaw(reinterpret_cast<const unsigned char *>(text), n, kStdTable.v, block);
    block[outLen] = 0;
    return block;
}

bool ContentCoding::isBase64(const void *data, uint32_t n) {
    if (!data) return false;
    const unsigned char *p = static_cast<const unsigned char *>(data);
    for (uint32_t i = 0; i < n; ++i)
        if (!isBase64Byte(p[i])) return false;
    return true;
}

bool ContentCoding::isBase64Utf16(const void *data, uint32_t n) {
    if (!data || n < 3) return false;
    const unsigned char *p = static_cast<const unsigned char *>(data);
    // The first unit (usually a byte-order mark) is not tested.
    for (uint32_t i = 2; i < n; i += 2) {
        if (!isBase64Byte(p[i])) return false;
        if (i + 1 < n && p[i + 1] != 0) return false;
    }
    return true;
}

bool ContentCoding::encodeBase32(const void *data, uint32_t n, StringBuffer &out) {
    if (!data || n == 0) return true;
    const unsigned char *p = static_cast<const unsigned char *>(data);
    ChunkWriter w(ChunkWriter::toSb, &out, 400);
    // Symbols written for a final group of 1..4 bytes.
    static const int kSymbols[5] = {0, 2, 4, 5, 7};
    for (uint32_t i = 0; i < n; i += 5) {
        uint32_t k = n - i < 5 ? n - i : 5;
        uint64_t g = 0;
        for (uint32_t j = 0; j < 5; ++j) g = (g << 8) | (j < k ? p[i + j] : 0);
        int syms = k == 5 ? 8 : kSymbols[k];
        for (int s = 0; s < 8; ++s) w.put(s < syms ? kB32[(g >> (35 - 5 * s)) & 31] : '=');
    }
    return w.flush();
}

bool ContentCoding::decodeBase32(const char *text, uint32_t n, DataBuffer &out) {
    if (!text || n < 8) return true;
    const unsigned char *t = reinterpret_cast<const unsigned char *>(text);
    ChunkWriter w(ChunkWriter::toDb, &out, 395);
    for (uint32_t i = 0; n - i >= 8; i += 8) {
        const unsigned char *c = t + i;
        uint64_t g = 0;
        // Characters outside the alphabet count as 31 (the table's 0xFF), '=' as 0.
        for (int j = 0; j < 8; ++j) g = (g << 5) | (kB32Table.v[c[j] & 0x7F] & 31);
        int bytes = 5;
        if (c[7] == '=') {
            bytes = 4;
            if (c[5] == '=') {
                bytes = 3;
                if (c[4] == '=') {
                    bytes = 2;
                    if (c[2] == '=') bytes = 1;
                }
            }
        }
        for (int j = 0; j < bytes; ++j) w.put((unsigned char)(g >> (32 - 8 * j)));
    }
    return w.flush();
}
