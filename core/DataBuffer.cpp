#include "core/DataBuffer.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "charset/EncodingConvert.h"
#include "core/FatalError.h"
#include "core/RawText.h"
#include "core/StringBuffer.h"
#include "platform/MemoryHints.h"
#include "runtime/LogNull.h"

namespace {

const uint64_t kMaxSize = 0xFFFFFFFFull;
const uint32_t kLargeBlock = 8u << 20;

// Sizes are u32; arithmetic on them is done in 64 bits and clamped or refused
// here, so that no growth ever wraps around to a small block.
uint32_t clampU32(uint64_t v) {
    return v > kMaxSize ? (uint32_t)kMaxSize : (uint32_t)v;
}

// Extra room added by a growing append: the larger of the need and a step
// that follows the size. A buffer that grows from nothing starts with a small
// block (most buffers hold a key, a digest or a short line, and a large first
// block costs every one of them); from there the capacity doubles, and past
// 64 MiB it grows by half, so a buffer of any size is copied a bounded number
// of times per byte and never holds more than half its size spare.
const uint32_t kFirstBlock = 256;
const uint32_t kHalfStepFrom = 64u << 20;

uint64_t growthStep(uint32_t size) {
    if (size < kFirstBlock) return kFirstBlock;
    if (size < kHalfStepFrom) return size;
    return size / 2;
}

bool pointsInto(const void *p, const uint8_t *block, uint32_t len) {
    if (block == nullptr || p == nullptr) return false;
    uintptr_t a = reinterpret_cast<uintptr_t>(p);
    uintptr_t b = reinterpret_cast<uintptr_t>(block);
    return a >= b && a < b + len;
}

inline uint16_t loadUnit(const uint8_t *p) {
    uint16_t u;
    std::memcpy(&u, p, 2);
    return u;
}

inline void storeUnit(uint8_t *p, uint16_t u) {
    std::memcpy(p, &u, 2);
}

}  // namespace

DataBuffer::DataBuffer() : m_magic(kMagic), m_borrowed(false), m_data(nullptr), m_size(0), m_capacity(0) {}

DataBuffer::DataBuffer(uint8_t *data, uint32_t n)
    : m_magic(kMagic), m_borrowed(false), m_data(data), m_size(data ? n : 0), m_capacity(data ? n : 0) {}

DataBuffer::~DataBuffer() {
    checkMagic();
    m_magic = 0;
    freeOwnBlock();
    m_data = nullptr;
    m_size = 0;
    m_capacity = 0;
}

DataBuffer *DataBuffer::createNewObject() {
    return new (std::nothrow) DataBuffer();
}

void DataBuffer::checkMagic() const {
    if (m_magic != kMagic) forceCrash("DataBuffer used without a valid object");
}

void DataBuffer::freeOwnBlock() {
    if (m_data != nullptr && !m_borrowed) std::free(m_data);
}

bool DataBuffer::reallocTo(uint32_t capacity) {
    checkMagic();
    if (capacity < m_size) return false;
    if (capacity == 0) {
        freeOwnBlock();
        m_data = nullptr;
        m_capacity = 0;
        m_borrowed = false;
        return true;
    }
    uint8_t *block;
    if (m_borrowed || m_data == nullptr) {
        block = static_cast<uint8_t *>(std::malloc(capacity));
        if (block == nullptr) return false;
        if (m_size > 0) std::memcpy(block, m_data, m_size);
    } else {
        // realloc keeps the bytes in use and can often grow in place, which
        // keeps appends of many megabytes cheap.
        block = static_cast<uint8_t *>(std::realloc(m_data, capacity));
        if (block == nullptr) return false;
    }
    // A block this large is typically a message or attachment being received
    // or decoded, written through once.
    if (capacity >= kLargeBlock) plat::adviseLargeBlock(block, capacity);
    m_data = block;
    m_capacity = capacity;
    m_borrowed = false;
    return true;
}

bool DataBuffer::growFor(uint32_t n) {
    uint64_t need = (uint64_t)m_size + n;
    if (need <= m_capacity) return true;
    if (need > kMaxSize) return false;
    uint64_t extra = growthStep(m_size);
    if (extra < n) extra = n;
    if (reallocTo(clampU32((uint64_t)m_size + extra))) return true;
    return reallocTo(clampU32(need + 400));
}

// --- Construction, clearing and ownership -----------------------------------

void DataBuffer::clear() {
    m_size = 0;
    if (m_borrowed) {
        m_data = nullptr;
        m_capacity = 0;
        m_borrowed = false;
    }
}

void DataBuffer::secureClear() {
    if (m_data != nullptr && m_size > 0) {
        volatile uint8_t *p = m_data;
        for (uint32_t i = 0; i < m_size; ++i) p[i] = 0;
    }
    m_size = 0;
}

void DataBuffer::clearWithDeallocate() {
    checkMagic();
    freeOwnBlock();
    m_data = nullptr;
    m_size = 0;
    m_capacity = 0;
    m_borrowed = false;
}

void DataBuffer::dropDataNoFree() {
    m_data = nullptr;
    m_size = 0;
    m_capacity = 0;
    m_borrowed = false;
}

uint8_t *DataBuffer::releaseData() {
    checkMagic();
    uint8_t *p = m_data;
    if (p != nullptr && m_borrowed) {
        // The caller frees what it receives, so borrowed memory (which is not
        // ours to give away) is handed over as a copy.
        p = nullptr;
        if (m_size > 0) {
            p = static_cast<uint8_t *>(std::malloc(m_size));
            if (p != nullptr) std::memcpy(p, m_data, m_size);
        }
    }
    dropDataNoFree();
    return p;
}

void DataBuffer::takeData(uint8_t *p, uint32_t n) {
    setOwnedDataWithCapacity(p, n, n);
}

void DataBuffer::setOwnedData(uint8_t *p, uint32_t n) {
    setOwnedDataWithCapacity(p, n, n);
}

void DataBuffer::setOwnedDataWithCapacity(uint8_t *p, uint32_t size, uint32_t capacity) {
    checkMagic();
    if (p == m_data && p != nullptr && !m_borrowed) {
        // Adopting the block we already own: keep it, only the sizes change.
    } else {
        freeOwnBlock();
    }
    m_data = p;
    m_borrowed = false;
    if (p == nullptr) {
        m_size = 0;
        m_capacity = 0;
        return;
    }
    m_capacity = capacity;
    m_size = size <= capacity ? size : capacity;
}

void DataBuffer::borrowData(const void *p, uint32_t n) {
    checkMagic();
    if (!(p == m_data && m_borrowed)) freeOwnBlock();
    if (p == nullptr) {
        dropDataNoFree();
        return;
    }
    m_data = static_cast<uint8_t *>(const_cast<void *>(p));
    m_borrowed = true;
    m_size = n;
    m_capacity = n;
}

void DataBuffer::setBorrowedData(const void *p, uint32_t n) {
    borrowData(p, n);
}

void DataBuffer::takeStringBuffer(StringBuffer &sb) {
    checkMagic();
    uint32_t len = 0;
    uint32_t allocSize = 0;
    char *block = sb.extractBuffer(len, allocSize);
    if (block == nullptr) return;
    freeOwnBlock();
    m_data = reinterpret_cast<uint8_t *>(block);
    m_borrowed = false;
    m_capacity = allocSize;
    m_size = len <= allocSize ? len : allocSize;
}

void DataBuffer::moveFrom(DataBuffer &other) {
    if (&other == this) return;
    checkMagic();
    other.checkMagic();
    freeOwnBlock();
    m_data = other.m_data;
    m_size = other.m_size;
    m_capacity = other.m_capacity;
    m_borrowed = other.m_borrowed;
    other.dropDataNoFree();
}

void DataBuffer::moveFromOrClear(DataBuffer *other) {
    if (other != nullptr)
        moveFrom(*other);
    else
        clear();
}

// --- Capacity and size ----------------------------------------------------------

bool DataBuffer::ensureBuffer(uint32_t n) {
    checkMagic();
    if (n == 0 || m_capacity >= n) return true;
    return reallocTo(n);
}

bool DataBuffer::minimizeMemoryUsage() {
    checkMagic();
    if ((uint64_t)m_capacity > (uint64_t)m_size + 4) return reallocTo(m_size + 4);
    return true;
}

void DataBuffer::setDataSize(uint32_t n) {
    m_size = n <= m_capacity ? n : m_capacity;
}

void DataBuffer::shorten(uint32_t n) {
    m_size -= (n < m_size ? n : m_size);
}

void DataBuffer::removeHead(uint32_t n) {
    if (m_data == nullptr) return;
    if (n < m_size) {
        std::memmove(m_data, m_data + n, m_size - n);
        m_size -= n;
    } else {
        clear();
    }
}

void DataBuffer::removeChunk(int32_t offset, int32_t n) {
    if (offset < 0 || n <= 0 || m_data == nullptr) return;
    uint32_t off = (uint32_t)offset;
    if (off >= m_size) return;
    uint64_t end = (uint64_t)off + (uint32_t)n;
    if (end >= m_size) {
        m_size = off;
        return;
    }
    std::memmove(m_data + off, m_data + end, m_size - (uint32_t)end);
    m_size -= (uint32_t)n;
}

// --- Appending and inserting ----------------------------------------------------

bool DataBuffer::append(const void *p, uint32_t n) {
    if (p == nullptr || n == 0) return true;
    checkMagic();
    if ((uint64_t)m_size + n > m_capacity) {
        // The source may lie in our own block, which growing moves.
        bool inside = pointsInto(p, m_data, m_capacity);
        size_t off = inside ? (size_t)(static_cast<const uint8_t *>(p) - m_data) : 0;
        if (!growFor(n)) return false;
        if (inside) p = m_data + off;
    }
    std::memmove(m_data + m_size, p, n);
    m_size += n;
    return true;
}

bool DataBuffer::appendDb(const DataBuffer &other) {
    return append(other.m_data, other.m_size);
}

bool DataBuffer::appendSb(const StringBuffer &sb) {
    return append(sb.getString(), sb.getSize());
}

void DataBuffer::appendRange(const DataBuffer &src, uint32_t offset, uint32_t count) {
    if (offset >= src.m_size) return;
    uint32_t avail = src.m_size - offset;
    if (count > avail) count = avail;
    append(src.m_data + offset, count);
}

bool DataBuffer::appendChar(uint8_t c) {
    checkMagic();
    if (m_size >= m_capacity && !growFor(1)) return false;
    m_data[m_size++] = c;
    return true;
}

bool DataBuffer::appendCharN(uint8_t c, uint32_t n) {
    if (n == 0) return true;
    checkMagic();
    if (!growFor(n)) return false;
    std::memset(m_data + m_size, c, n);
    m_size += n;
    return true;
}

void DataBuffer::appendUint32Le(uint32_t v) {
    uint8_t b[4] = {(uint8_t)v, (uint8_t)(v >> 8), (uint8_t)(v >> 16), (uint8_t)(v >> 24)};
    append(b, 4);
}

int32_t DataBuffer::appendUnicharUtf8(uint16_t u) {
    checkMagic();
    uint8_t b[3];
    uint32_t k;
    if (u < 0x80) {
        b[0] = (uint8_t)u;
        k = 1;
    } else if (u < 0x800) {
        b[0] = (uint8_t)(0xC0 | (u >> 6));
        b[1] = (uint8_t)(0x80 | (u & 0x3F));
        k = 2;
    } else {
        b[0] = (uint8_t)(0xE0 | (u >> 12));
        b[1] = (uint8_t)(0x80 | ((u >> 6) & 0x3F));
        b[2] = (uint8_t)(0x80 | (u & 0x3F));
        k = 3;
    }
    if (!growFor(k)) return 0;
    std::memcpy(m_data + m_size, b, k);
    m_size += k;
    return (int32_t)k;
}

void DataBuffer::appendUtf16Z(const char16_t *p) {
    static const char16_t zero = 0;
    if (p == nullptr) p = &zero;
    uint64_t units = 0;
    while (p[units] != 0) ++units;
    uint64_t bytes = (units + 1) * 2;
    if (bytes > kMaxSize) return;
    append(p, (uint32_t)bytes);
}

void DataBuffer::appendUtf32Z(const char32_t *p) {
    static const char32_t zero = 0;
    if (p == nullptr) p = &zero;
    uint64_t units = 0;
    while (p[units] != 0) ++units;
    uint64_t bytes = (units + 1) * 4;
    if (bytes > kMaxSize) return;
    append(p, (uint32_t)bytes);
}

bool DataBuffer::appendExact(const void *p, uint32_t n) {
    if (p != nullptr && n > 0) {
        checkMagic();
        uint64_t need = (uint64_t)m_size + n;
        if (need > m_capacity) {
            if (need > kMaxSize) return false;
            bool inside = pointsInto(p, m_data, m_capacity);
            size_t off = inside ? (size_t)(static_cast<const uint8_t *>(p) - m_data) : 0;
            if (!reallocTo((uint32_t)need)) return false;
            if (inside) p = m_data + off;
        }
        std::memmove(m_data + m_size, p, n);
        m_size += n;
    }
    return m_data != nullptr;
}

void DataBuffer::prepend(const void *p, uint32_t n) {
    if (p == nullptr || n == 0) return;
    checkMagic();
    uint64_t need = (uint64_t)m_size + n;
    if (need > kMaxSize) return;
    // Bytes from our own block would move under us: take a copy first.
    uint8_t *copy = nullptr;
    if (pointsInto(p, m_data, m_capacity)) {
        copy = static_cast<uint8_t *>(std::malloc(n));
        if (copy == nullptr) return;
        std::memcpy(copy, p, n);
        p = copy;
    }
    if (ensureBuffer((uint32_t)need)) {
        if (m_size > 0) std::memmove(m_data + n, m_data, m_size);
        std::memcpy(m_data, p, n);
        m_size += n;
    }
    std::free(copy);
}

// --- Access, comparisons and searches -------------------------------------------

uint8_t *DataBuffer::getDataAt(int32_t i) {
    if (m_data == nullptr || i < 0 || (uint32_t)i >= m_size) return nullptr;
    return m_data + i;
}

const uint8_t *DataBuffer::getDataAt(int32_t i) const {
    if (m_data == nullptr || i < 0 || (uint32_t)i >= m_size) return nullptr;
    return m_data + i;
}

uint8_t DataBuffer::firstByte() const {
    return (m_data == nullptr || m_size == 0) ? 0 : m_data[0];
}

uint8_t DataBuffer::lastByte() const {
    return (m_data == nullptr || m_size == 0) ? 0 : m_data[m_size - 1];
}

bool DataBuffer::equals(const DataBuffer &other) const {
    if (m_size != other.m_size) return false;
    if (m_size == 0) return true;
    return std::memcmp(m_data, other.m_data, m_size) == 0;
}

bool DataBuffer::equalsBytes(const void *p, uint32_t n) const {
    if (n != m_size) return false;
    if (n == 0) return true;
    if (p == nullptr) return false;
    return std::memcmp(m_data, p, n) == 0;
}

bool DataBuffer::beginsWith(const void *p, uint32_t n) const {
    if (m_data == nullptr || n > m_size) return false;
    if (n == 0) return true;
    if (p == nullptr) return false;
    return std::memcmp(m_data, p, n) == 0;
}

bool DataBuffer::containsChar(uint8_t c) const {
    if (m_data == nullptr || m_size == 0) return false;
    return std::memchr(m_data, c, m_size) != nullptr;
}

const uint8_t *DataBuffer::findBytesInBlock(const void *block, uint32_t blockLen, const void *p, uint32_t n) {
    if (block == nullptr || n > blockLen) return nullptr;
    const uint8_t *hay = static_cast<const uint8_t *>(block);
    if (n == 0) return hay;
    if (p == nullptr) return nullptr;
    const uint8_t *pat = static_cast<const uint8_t *>(p);
    const uint8_t first = pat[0];
    const uint8_t *cur = hay;
    const uint8_t *last = hay + (blockLen - n);  // the last possible start
    while (cur <= last) {
        const void *hit = std::memchr(cur, first, (size_t)(last - cur) + 1);
        if (hit == nullptr) return nullptr;
        cur = static_cast<const uint8_t *>(hit);
        if (std::memcmp(cur + 1, pat + 1, n - 1) == 0) return cur;
        ++cur;
    }
    return nullptr;
}

const uint8_t *DataBuffer::findBytes(const void *p, uint32_t n) const {
    if (m_data == nullptr) return nullptr;
    return findBytesInBlock(m_data, m_size, p, n);
}

uint32_t DataBuffer::findBytesIdx(const void *p, uint32_t n, bool &found) const {
    const uint8_t *hit = findBytes(p, n);
    found = hit != nullptr;
    return found ? (uint32_t)(hit - m_data) : 0;
}

bool DataBuffer::findSubstringFrom(const char *s, uint32_t start, uint32_t maxLen, uint32_t &idx) const {
    idx = start;
    if (s == nullptr || m_data == nullptr || start >= m_size) return false;
    uint32_t window = m_size - start;
    if (maxLen != 0 && maxLen < window) window = maxLen;
    size_t len = std::strlen(s);
    if (len > window) return false;
    if (len == 0) return true;
    const uint8_t *hit = findBytesInBlock(m_data + start, window, s, (uint32_t)len);
    if (hit == nullptr) return false;
    idx = (uint32_t)(hit - m_data);
    return true;
}

bool DataBuffer::containsSubstring(const char *s, uint32_t maxLen) const {
    uint32_t idx = 0;
    return findSubstringFrom(s, 0, maxLen, idx);
}

bool DataBuffer::is7bit(uint32_t maxLen) const {
    if (m_data == nullptr) return true;
    uint32_t n = (maxLen == 0 || maxLen >= m_size) ? m_size : maxLen;
    for (uint32_t i = 0; i < n; ++i)
        if (m_data[i] >= 0x80) return false;
    return true;
}

// --- Transforms in place ----------------------------------------------------------

bool DataBuffer::xorOf(const DataBuffer &a, const DataBuffer &b) {
    if (a.m_size != b.m_size) return false;
    if (a.m_size == 0) {
        clear();
        return true;
    }
    uint32_t n = a.m_size;
    if (!ensureBuffer(n)) return false;
    // a or b may be this buffer; ensureBuffer then did not move it (its
    // capacity already held n bytes) and the byte-wise update is safe.
    for (uint32_t i = 0; i < n; ++i) m_data[i] = (uint8_t)(a.m_data[i] ^ b.m_data[i]);
    m_size = n;
    return true;
}

void DataBuffer::reverseBytes() {
    if (m_data == nullptr || m_size < 2) return;
    checkMagic();
    uint32_t i = 0, j = m_size - 1;
    while (i < j) {
        uint8_t t = m_data[i];
        m_data[i++] = m_data[j];
        m_data[j--] = t;
    }
}

void DataBuffer::byteSwap4321() {
    if (m_data == nullptr) return;
    checkMagic();
    uint32_t i = 0;
    for (; i + 4 <= m_size; i += 4) {
        uint8_t *q = m_data + i;
        uint8_t t0 = q[0], t1 = q[1];
        q[0] = q[3];
        q[1] = q[2];
        q[2] = t1;
        q[3] = t0;
    }
    uint32_t rest = m_size - i;
    if (rest >= 2) {
        uint8_t *q = m_data + i;
        // Two bytes are swapped, three reversed (the middle one stays).
        uint8_t t = q[0];
        q[0] = q[rest - 1];
        q[rest - 1] = t;
    }
}

void DataBuffer::byteSwap21() {
    if (m_data == nullptr) return;
    checkMagic();
    for (uint32_t i = 0; i + 2 <= m_size; i += 2) {
        uint8_t t = m_data[i];
        m_data[i] = m_data[i + 1];
        m_data[i + 1] = t;
    }
}

int32_t DataBuffer::replaceAllOccurances(const void *pat, uint32_t patLen, const void *rep, uint32_t repLen) {
    if (pat == nullptr || patLen == 0 || m_data == nullptr || m_size == 0) return 0;
    checkMagic();
    const uint8_t *hit = findBytesInBlock(m_data, m_size, pat, patLen);
    if (hit == nullptr) return 0;

    uint8_t *block = static_cast<uint8_t *>(std::malloc(m_size));
    if (block == nullptr) return 0;
    // Work into a new block and keep the old one aside until the end: the
    // pattern and the replacement may point into it.
    uint8_t *oldData = m_data;
    uint32_t oldSize = m_size;
    uint32_t oldCapacity = m_capacity;
    bool oldBorrowed = m_borrowed;
    m_data = block;
    m_size = 0;
    m_capacity = oldSize;
    m_borrowed = false;

    bool ok = true;
    int32_t count = 0;
    const uint8_t *cur = oldData;
    const uint8_t *end = oldData + oldSize;
    while (hit != nullptr) {
        if (!append(cur, (uint32_t)(hit - cur))) ok = false;
        if (ok && rep != nullptr && repLen > 0 && !append(rep, repLen)) ok = false;
        if (!ok) break;
        ++count;
        cur = hit + patLen;
        if (cur >= end) break;
        hit = findBytesInBlock(cur, (uint32_t)(end - cur), pat, patLen);
    }
    if (ok && cur < end && !append(cur, (uint32_t)(end - cur))) ok = false;

    if (!ok) {
        // Out of memory half-way: give the caller its bytes back unchanged.
        std::free(m_data);
        m_data = oldData;
        m_size = oldSize;
        m_capacity = oldCapacity;
        m_borrowed = oldBorrowed;
        return 0;
    }
    if (!oldBorrowed) std::free(oldData);
    return count;
}

void DataBuffer::removeUnit16Occurrences(uint16_t u) {
    if (u == 0 || m_data == nullptr) return;
    checkMagic();
    uint32_t units = m_size / 2;
    uint32_t kept = 0;
    for (uint32_t i = 0; i < units; ++i) {
        uint16_t v = loadUnit(m_data + 2 * i);
        if (v == u) continue;
        if (kept != i) storeUnit(m_data + 2 * kept, v);
        ++kept;
    }
    m_size = kept * 2;
}

bool DataBuffer::chopAtUnit16(uint16_t u) {
    if (u == 0 || m_data == nullptr || m_size < 2) return false;
    checkMagic();
    uint32_t units = m_size / 2;
    for (uint32_t i = 0; i < units; ++i) {
        if (loadUnit(m_data + 2 * i) == u) {
            storeUnit(m_data + 2 * i, 0);
            m_size = 2 * (i + 1);
            return true;
        }
    }
    m_size = 2 * units;
    return false;
}

void DataBuffer::replaceUnit16(uint16_t from, uint16_t to) {
    if (from == 0 || to == 0 || m_data == nullptr) return;
    checkMagic();
    uint32_t units = m_size / 2;
    for (uint32_t i = 0; i < units; ++i)
        if (loadUnit(m_data + 2 * i) == from) storeUnit(m_data + 2 * i, to);
}

void DataBuffer::toLowerUtf16() {
    if (m_data == nullptr) return;
    checkMagic();
    uint32_t units = m_size / 2;
    for (uint32_t i = 0; i < units; ++i) storeUnit(m_data + 2 * i, wcharToLower(loadUnit(m_data + 2 * i)));
}

void DataBuffer::toUpperUtf16() {
    if (m_data == nullptr) return;
    checkMagic();
    uint32_t units = m_size / 2;
    for (uint32_t i = 0; i < units; ++i) storeUnit(m_data + 2 * i, wcharToUpper(loadUnit(m_data + 2 * i)));
}

// --- Text conversions ---------------------------------------------------------------

void DataBuffer::toHexString(StringBuffer &out) const {
    if (m_data != nullptr) hexEncodeUpper(m_data, m_size, out);
}

void DataBuffer::hexEncodeUpper(const void *p, uint32_t n, StringBuffer &out) {
    if (p == nullptr || n == 0) return;
    static const char digits[] = "0123456789ABCDEF";
    const uint8_t *b = static_cast<const uint8_t *>(p);
    char piece[500];
    uint32_t len = 0;
    for (uint32_t i = 0; i < n; ++i) {
        piece[len++] = digits[b[i] >> 4];
        piece[len++] = digits[b[i] & 0x0F];
        if (len == sizeof(piece)) {
            if (!out.appendN(piece, len)) return;
            len = 0;
        }
    }
    if (len > 0) out.appendN(piece, len);
}

void DataBuffer::cvUnicodeToUtf8(StringBuffer &out) const {
    out.clear();
    if (m_data == nullptr || m_size == 0) return;
    DataBuffer tmp;
    LogNull log;
    EncodingConvert conv;
    conv.EncConvert(1200, 65001, m_data, m_size, tmp, log);
    out.appendN(reinterpret_cast<const char *>(tmp.getData()), tmp.getSize());
}

bool DataBuffer::isProbablyUtf8(uint32_t codePage) const {
    if (m_data == nullptr || m_size < 2) return false;
    bool candidate = false;
    for (uint32_t i = 0; i + 1 < m_size; ++i) {
        if ((m_data[i] == 0xC2 || m_data[i] == 0xC3) && m_data[i + 1] >= 0x80) {
            candidate = true;
            break;
        }
    }
    if (!candidate) return false;
    DataBuffer tmp;
    LogNull log;
    EncodingConvert conv;
    return !conv.EncConvert(codePage, 65001, m_data, m_size, tmp, log);
}
