// DataBuffer operations that pick a text encoding by name (for keys, digests,
// signatures and encrypted output) and the block padding of the ciphers.
#include <cstring>

#include "core/ContentCoding.h"
#include "core/DataBuffer.h"
#include "core/StringBuffer.h"
#include "core/UrlEncoding.h"
#include "digest/RandomBytes.h"
#include "runtime/LogBase.h"

namespace {

// Reads the decimal number at the start of s; 0 when there is none. Large
// numbers saturate rather than wrap.
uint32_t leadingNumber(const char *s) {
    uint64_t v = 0;
    for (; *s >= '0' && *s <= '9'; ++s) {
        v = v * 10 + (uint64_t)(*s - '0');
        if (v > 0xFFFFFFFFu) return 0xFFFFFFFFu;
    }
    return (uint32_t)v;
}

}  // namespace

bool DataBuffer::appendEncoded(const char *text, const char *encodingName) {
    StringBuffer name(encodingName);
    name.trimWhitespace();
    StringBuffer sb(text);
    DataBuffer decoded;
    ContentCoding coder;
    if (name.equalsIgnoreCase("url")) {
        urlDecodeToDb(sb, decoded);
    } else {
        sb.trimWhitespace();
        if (name.equalsIgnoreCase("base64") || name.equalsIgnoreCase("base-64"))
            coder.decodeBase64(sb.getString(), sb.getSize(), decoded);
        else if (name.equalsIgnoreCase("qp") || name.equalsIgnoreCase("quoted-printable"))
            coder.decodeQuotedPrintable(sb.getString(), sb.getSize(), decoded);
        else if (name.equalsIgnoreCase("hex") || name.equalsIgnoreCase("hexidecimal"))
            sb.hexDecodeTo(decoded);
        else if (name.equalsIgnoreCase("modbase64"))
            coder.decodeModBase64(sb.getString(), sb.getSize(), decoded);
    }
    return appendDb(decoded);
}

void DataBuffer::encodeDb(const char *encodingName, StringBuffer &out) const {
    encodeBytes(encodingName, m_data, m_size, out);
}

void DataBuffer::encodeBytes(const char *encodingName, const void *p, uint32_t n, StringBuffer &out) {
    StringBuffer name(encodingName);
    name.trimWhitespace();
    ContentCoding coder;
    if (name.equalsIgnoreCase("base64") || name.equalsIgnoreCase("base-64")) {
        ContentCoding::encodeBase64NoCrlf(p, n, out);
    } else if (name.beginsWithIgnoreCase("qp-")) {
        uint32_t len = leadingNumber(name.getString() + 3);
        if (len != 0) coder.setLineLength(len);
        coder.encodeQuotedPrintable(p, n, out);
    } else if (name.equalsIgnoreCase("qp") || name.equalsIgnoreCase("quoted-printable")) {
        coder.encodeQuotedPrintable(p, n, out);
    } else if (name.equalsIgnoreCase("hex") || name.equalsIgnoreCase("hexidecimal")) {
        hexEncodeUpper(p, n, out);
    } else if (name.equalsIgnoreCase("asc") || name.equalsIgnoreCase("ansi")) {
        out.appendN(p, n);
    } else if (name.equalsIgnoreCase("url") || name.equalsIgnoreCase("url_rfc3986") ||
               name.equalsIgnoreCase("url_oauth")) {
        urlEncodeRfc3986(p, n, out);
    } else if (name.equalsIgnoreCase("url_rfc1738")) {
        urlEncodeRfc1738(p, n, out);
    } else if (name.equalsIgnoreCase("url_rfc2396")) {
        urlEncodeRfc2396(p, n, out);
    } else {
        out.clear();
    }
}

void DataBuffer::padForEncryption(int scheme, int blockSize) {
    const uint32_t bs = blockSize == 8 ? 8 : 16;
    const uint32_t r = m_size % bs;
    if (scheme < 0 || scheme > 4) return;
    // Schemes 0 and 1 always add at least one byte, so that they can be removed.
    uint32_t padLen = bs - r;
    if (r == 0 && scheme >= 2) return;
    uint8_t pad[16] = {0};
    // The filler of schemes 1 and 2 comes from the system's random source like
    // every other random byte; should it fail, the filler stays zero.
    const bool randomFill = scheme == 1 || scheme == 2;
    if (randomFill && !cryptGenRandomBytes(static_cast<int32_t>(padLen), pad))
        std::memset(pad, 0, sizeof pad);
    for (uint32_t i = 0; i < padLen; ++i) {
        switch (scheme) {
            case 0:
                pad[i] = (uint8_t)padLen;
                break;
            case 1:
            case 2:
                break;
            case 3:
                pad[i] = 0;
                break;
            default:
                pad[i] = 0x20;
                break;
        }
    }
    if (scheme == 1) pad[padLen - 1] = (uint8_t)padLen;
    appendExact(pad, padLen);
}

bool DataBuffer::unpadAfterDecryption(int scheme, int blockSize, LogBase &log) {
    if (m_size == 0 || !m_data || (scheme != 0 && scheme != 1)) return true;
    const uint32_t bs = blockSize == 8 ? 8 : 16;
    const uint32_t v = m_data[m_size - 1];
    // A pad value that the padding step could not have written means a wrong
    // key or damaged data: report it instead of cutting the data blindly.
    bool valid = v != 0 && v <= bs && v <= m_size;
    if (valid && scheme == 0) {
        for (uint32_t i = m_size - v; i < m_size; ++i)
            if (m_data[i] != v) valid = false;
    }
    if (!valid) {
        log.logError("Invalid padding after decryption.");
        log.logDataUint32("padValue", v);
        log.logDataUint32("numBytes", m_size);
        return false;
    }
    shorten(v);
    return true;
}
