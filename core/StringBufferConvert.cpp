// Byte string operations that reach beyond the byte string itself: hex
// decoding into and exchanges with DataBuffer, code-page conversion of the
// whole text, and the keyless in-memory scramble.
#include <cstring>

#include "charset/EncodingConvert.h"
#include "core/DataBuffer.h"
#include "core/RawText.h"
#include "core/StringBuffer.h"
#include "digest/Md5.h"
#include "runtime/LogNull.h"

namespace {

// Digits are not validated: 'a'-'f' fold to 'A'-'F', a byte that is at most
// '9' as a signed byte counts from '0', any other from 'A' - 10.
uint8_t hexDigitValue(char c) {
    if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 32);
    int v = static_cast<signed char>(c) <= '9' ? c - 48 : c - 55;
    return static_cast<uint8_t>(v);
}

}  // namespace

void StringBuffer::hexToBytes(const char *hex, uint32_t n, DataBuffer &out) {
    if (!hex || n == 0) return;
    uint8_t block[500];
    uint32_t k = 0;
    uint32_t i = 0;
    if (n & 1) {
        // An odd count: the first digit alone is one byte.
        block[k++] = hexDigitValue(hex[0]);
        i = 1;
    }
    for (; i + 1 < n; i += 2) {
        block[k++] = static_cast<uint8_t>(16 * hexDigitValue(hex[i]) + hexDigitValue(hex[i + 1]));
        if (k == sizeof block) {
            out.append(block, k);
            k = 0;
        }
    }
    if (k) out.append(block, k);
}

void StringBuffer::hexDecodeTo(DataBuffer &out) const {
    checkValid();
    hexToBytes(m_data, m_length, out);
}

bool StringBuffer::appendDataBuffer(const DataBuffer &db) {
    checkValid();
    return appendN(db.getData(), db.getSize());
}

void StringBuffer::takeDataBuffer(DataBuffer &db) {
    checkValid();
    clearAndFree();
    uint32_t size = db.getSize();
    if (size < 2) return;
    uint8_t *data = db.getData();
    if (db.isBorrowed() || !data || data[size - 1] != 0 || db.getAllocSize() < size) {
        // The block cannot be adopted (the buffer does not own it, or it does
        // not end in the terminator): copy the bytes instead and empty the
        // buffer, so the caller sees the same result.
        if (appendN(data, size)) db.clear();
        return;
    }
    m_heap = reinterpret_cast<char *>(data);
    m_data = m_heap;
    m_capacity = db.getAllocSize();
    m_length = size - 1;
    db.dropDataNoFree();
}

void StringBuffer::convertUtf8ToAnsi() {
    checkValid();
    if (m_length == 0) return;
    EncodingConvert conv;
    LogNull log;
    DataBuffer out;
    conv.convertToAnsi(65001, reinterpret_cast<const uint8_t *>(m_data), m_length, out, log);
    clear();
    appendN(out.getData(), out.getSize());
}

void StringBuffer::convertAnsiToCodePage(uint32_t codePage) {
    checkValid();
    if (m_length == 0) return;
    EncodingConvert conv;
    LogNull log;
    DataBuffer out;
    conv.convertFromAnsi(codePage, reinterpret_cast<const uint8_t *>(m_data), m_length, out, log);
    clear();
    appendN(out.getData(), out.getSize());
}

void StringBuffer::convertEncoding(uint32_t fromCodePage, uint32_t toCodePage) {
    checkValid();
    if (m_length == 0 || fromCodePage == 0 || toCodePage == 0) return;
    // 7-bit text reads the same in OEM 437, UTF-8, 1252 and Latin-1.
    if (fromCodePage == 437 && (toCodePage == 65001 || toCodePage == 1252 || toCodePage == 28591) &&
        is7bit(0))
        return;
    EncodingConvert conv;
    LogNull log;
    DataBuffer out;
    conv.EncConvert(fromCodePage, toCodePage, reinterpret_cast<const uint8_t *>(m_data), m_length, out, log);
    clear();
    appendN(out.getData(), out.getSize());
}

void StringBuffer::permute(bool forward) {
    checkValid();
    uint32_t n = m_length;
    if (n < 2) return;
    uint64_t tableBytes = static_cast<uint64_t>(n) * sizeof(uint32_t);
    if (tableBytes > 0xFFFFFFFFull) return;
    uint32_t *table = reinterpret_cast<uint32_t *>(allocBytes(static_cast<uint32_t>(tableBytes)));
    if (!table) return;
    for (uint32_t i = 0; i < n; ++i) table[i] = i;
    // The byte sum and the length do not change under the permutation, so
    // both directions derive the same table from them.
    uint64_t sum = 0;
    const unsigned char *bytes = reinterpret_cast<const unsigned char *>(m_data);
    for (uint32_t i = 0; i < n; ++i) sum += bytes[i];
    uint64_t k64 = sum * n;
    uint8_t kBytes[8];
    for (int i = 0; i < 8; ++i) kBytes[i] = static_cast<uint8_t>(k64 >> (8 * i));
    uint8_t d[16];
    Md5 md5;
    md5.digestBytes(kBytes, 8, d);
    uint64_t j = 0;
    uint32_t k = 0;
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t t = table[i];
        j = (j + t + d[k]) % n;
        table[i] = table[j];
        table[j] = t;
        if (++k == 16) k = 0;
    }
    auto swap = [this, table](uint32_t i) {
        char c = m_data[i];
        m_data[i] = m_data[table[i]];
        m_data[table[i]] = c;
    };
    if (forward) {
        for (uint32_t i = 0; i < n; ++i) swap(i);
    } else {
        for (uint32_t i = n; i-- > 0;) swap(i);
    }
    freeBytes(table);
}

void StringBuffer::scramble() {
    permute(true);
}

void StringBuffer::unscramble() {
    permute(false);
}
