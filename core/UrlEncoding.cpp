/*
 * Percent-encodes byte ranges and decodes them again. The public encoders differ only in the
 * punctuation they hand to urlEncode as its keep-set, while the two StringBuffer decoders share
 * urlDecodeBytes with '+' read as a space. Encoding and byte decoding write through a ChunkWriter,
 * whose flush result becomes the return value, so the flush must come last. Null or empty input
 * counts as success and appends nothing.
 */
#include "core/UrlEncoding.h"

#include <cstring>

#include "core/ChunkWriter.h"
#include "core/DataBuffer.h"
#include "core/StringBuffer.h"

namespace {

const char kHexUpper[] = "0123456789ABCDEF";

bool isAsciiAlnum(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

bool urlEncode(const void *data, uint32_t n, const char *keep, StringBuffer &out) {
    if (!data || n == 0) return true;
    const unsigned char *p = static_cast<const unsigned char *>(data);
    ChunkWriter w(ChunkWriter::toSb, &out, 50);
    for (uint32_t i = 0; i < n; ++i) {
        unsigned char c = p[i];
        // strchr also finds the terminator of keep, so without the test for zero a zero byte would
        // be written raw instead of as %00.
        if (isAsciiAlnum(c) || (c != 0 && std::strchr(keep, c))) {
            w.put(c);
        } else {
            w.put('%');
            // High half first: '/' is 0x2F and becomes %2F.
            w.put2(kHexUpper[c >> 4], kHexUpper[c & 15]);
        }
    }
    return w.flush();
}

// Value of an escape character without any check: hexadecimal digits of
// either case give their value, other characters some byte.
int escapeDigit(unsigned char c) {
    // For 'f' (0x66) the mask below leaves 0x46, and less 0x37 that is 15, the same as for 'F'.
    // Bytes from 0x80 up turn negative here and take the first branch.
    signed char s = (signed char)c;
    if (s < 'A') return s - 0x30;
    return (c & 0x4F) - 0x37;
}

}  // namespace

bool urlEncodeRfc3986(const void *data, uint32_t n, StringBuffer &out) {
    return urlEncode(data, n, "-._~", out);
}

bool urlEncodeRfc1738(const void *data, uint32_t n, StringBuffer &out) {
    return urlEncode(data, n, "$-_.+!*'(),", out);
}

bool urlEncodeRfc2396(const void *data, uint32_t n, StringBuffer &out) {
    return urlEncode(data, n, "-_.!~*'()", out);
}

bool urlEncodeDb(const DataBuffer &data, StringBuffer &out) {
    return urlEncodeRfc3986(data.getData(), data.getSize(), out);
}

bool urlDecodeBytes(const char *text, uint32_t n, bool plusAsSpace, DataBuffer &out) {
    if (!text || n == 0) return true;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
    ChunkWriter w(ChunkWriter::toDb, &out, 50);
    for (uint32_t i = 0; i < n && p[i] != 0; ++i) {
        unsigned char c = p[i];
        if (c == '+' && plusAsSpace) {
            w.put(' ');
        } else if (c == '%') {
            // An escape cut short by the end of the text is dropped.
            if (i + 1 >= n || p[i + 1] == 0 || i + 2 >= n || p[i + 2] == 0) break;
            w.put((unsigned char)((16 * escapeDigit(p[i + 1]) + escapeDigit(p[i + 2])) & 0xFF));
            i += 2;
        } else {
            w.put(c);
        }
    }
    return w.flush();
}

bool urlDecodeToDb(const StringBuffer &text, DataBuffer &out) {
    return urlDecodeBytes(text.getString(), text.getSize(), true, out);
}

bool urlDecodeInPlace(StringBuffer &text) {
    // Decoding goes to a separate buffer, so a failure returns with the text still unchanged.
    DataBuffer db;
    if (!urlDecodeBytes(text.getString(), text.getSize(), true, db)) return false;
    // The text adopts the buffer's memory; its length then counts any zero
    // bytes that escapes produced.
    if (!db.appendChar(0)) return false;
    text.takeDataBuffer(db);
    return true;
}
