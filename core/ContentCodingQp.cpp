// Quoted-printable operations of ContentCoding. The encoder also escapes a
// '.' at the start of a line and the 'F' of a line beginning with "From ", so
// that mail transports neither end the message nor mangle the line.
#include <cstring>

#include "core/ChunkWriter.h"
#include "core/ContentCoding.h"
#include "core/DataBuffer.h"
#include "core/StringBuffer.h"

namespace {

const char kHexUpper[] = "0123456789ABCDEF";

int hexValue(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

void putSoftBreak(ChunkWriter &w) {
    w.put('=');
    w.put2('\r', '\n');
}

// Decodes one line's content (without its line end) into w. Returns true when
// the content ended in a soft line break.
bool qpDecodeLine(const unsigned char *p, uint32_t len, ChunkWriter &w) {
    // Trailing blanks are transport padding; a line made only of blanks keeps them.
    uint32_t end = len;
    while (end > 0 && (p[end - 1] == '\r' || p[end - 1] == '\n' || p[end - 1] == ' ' || p[end - 1] == '\t'))
        --end;
    if (end == 0) {
        end = len;
        while (end > 0 && (p[end - 1] == '\r' || p[end - 1] == '\n')) --end;
    }
    uint32_t i = 0;
    while (i < end) {
        unsigned char c = p[i];
        if (c != '=') {
            w.put(c);
            ++i;
            continue;
        }
        if (i + 1 == end) return true;  // soft line break
        int hi = i + 1 < end ? hexValue(p[i + 1]) : -1;
        int lo = i + 2 < end ? hexValue(p[i + 2]) : -1;
        if (hi < 0 || lo < 0) {
            w.put(c);
            ++i;
            continue;
        }
        // Some writers sign-extend 8-bit escapes to 32 bits: =FFFFFFE9 for 0xE9.
        if (hi == 15 && lo == 15 && i + 6 < end && std::memcmp(p + i + 3, "FFFF", 4) == 0) {
            int a = i + 7 < end ? hexValue(p[i + 7]) : -1;
            int b = i + 8 < end ? hexValue(p[i + 8]) : -1;
            w.put((unsigned char)((a < 0 ? 0 : a) * 16 + (b < 0 ? 0 : b)));
            i += 9;
            continue;
        }
        w.put((unsigned char)(hi * 16 + lo));
        i += 3;
    }
    return false;
}

}  // namespace

bool ContentCoding::qpEncode(const unsigned char *p, uint32_t n, ChunkWriter &w) {
    const uint32_t M = lineLength - 1;
    uint32_t c = 0;
    auto escaped = [&](unsigned char x) {
        if (c >= M - 2) {
            putSoftBreak(w);
            c = 0;
        }
        w.put('=');
        w.put2(kHexUpper[x >> 4], kHexUpper[x & 15]);
        c += 3;
    };
    for (uint32_t i = 0; i < n; ++i) {
        unsigned char x = p[i];
        uint32_t left = n - i - 1;  // bytes after x
        bool crlfNext = left >= 2 && p[i + 1] == '\r' && p[i + 2] == '\n';
        if (c == 0 && (x == '.' || (x == 'F' && left >= 4 && std::memcmp(p + i + 1, "rom ", 4) == 0))) {
            w.put('=');
            w.put2(kHexUpper[x >> 4], kHexUpper[x & 15]);
            c += 3;
        } else if ((x >= 0x21 && x <= 0x3C) || (x >= 0x3E && x <= 0x7E)) {
            w.put(x);
            ++c;
        } else if (x == ' ' || x == '\t') {
            if (left == 0 || crlfNext) {
                escaped(x);
            } else {
                w.put(x);
                ++c;
            }
        } else if (x == '\r' && left >= 1 && p[i + 1] == '\n') {
            w.put2('\r', '\n');
            ++i;
            c = 0;
            continue;
        } else {
            escaped(x);
        }
        if (c >= M && !crlfNext) {
            putSoftBreak(w);
            c = 0;
        }
    }
    return w.flush();
}

bool ContentCoding::encodeQuotedPrintable(const void *data, uint32_t n, StringBuffer &out) {
    if (!data || n == 0) return true;
    out.expectNumBytes(n);
    ChunkWriter w(ChunkWriter::toSb, &out);
    return qpEncode(static_cast<const unsigned char *>(data), n, w);
}

bool ContentCoding::decodeQuotedPrintable(const char *text, uint32_t n, DataBuffer &out) {
    if (!text || n == 0) return false;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
    const void *nul = std::memchr(p, 0, n);
    if (nul) n = (uint32_t)(static_cast<const unsigned char *>(nul) - p);
    if (n == 0) return false;
    ChunkWriter w(ChunkWriter::toDb, &out);
    uint32_t start = 0;
    while (start < n) {
        const void *lf = std::memchr(p + start, '\n', n - start);
        uint32_t lineEnd = lf ? (uint32_t)(static_cast<const unsigned char *>(lf) - p) : n;
        bool soft = qpDecodeLine(p + start, lineEnd - start, w);
        if (!lf) break;
        if (!soft) w.put2('\r', '\n');
        start = lineEnd + 1;
    }
    return w.flush();
}
