// Storage, growth, appending, replacing, emptying and hand-over of the byte
// string. The text operations are in StringBufferText.cpp and the splitting,
// parsing and conversions in StringBufferSplit.cpp.
#include "core/StringBuffer.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/FatalError.h"
#include "core/RawText.h"

namespace {
// The longest text that fits inline, and the length below which the text
// still fits after a request.
constexpr uint32_t kInlineLimit = StringBuffer::kInlineRoom - 1;  // 82
}  // namespace

StringBuffer::StringBuffer()
    : m_data(m_inline),
      m_heap(nullptr),
      m_magic(kMagic),
      m_capacity(0),
      m_length(0),
      m_growBy(kDefaultGrowBy) {
    m_inline[0] = 0;
}

StringBuffer::StringBuffer(const char *s) : StringBuffer() {
    append(s);
}

StringBuffer::~StringBuffer() {
    m_magic = 0;
    if (m_heap) freeBytes(m_heap);
    m_inline[0] = 0;
    m_heap = nullptr;
    m_data = nullptr;
    m_length = 0;
    m_capacity = 0;
    m_growBy = 0;
}

void StringBuffer::checkValid() const {
    if (m_magic != kMagic) forceCrash("StringBuffer used without a valid object (validity byte wrong)");
}

// --- Heap objects and shared blocks of pieces -----------------------------------

namespace {

// The header right before each heap object: null for an object with its own
// allocation, else the shared block it lives in. 8 bytes also where a
// pointer is smaller, so that the object behind it keeps its alignment.
struct alignas(8) ObjectHeader {
    struct SharedBlock *block;
};

// The start of a shared block; `live` counts the objects still in it (slots
// never handed out are taken off when the slab lets the block go). 16 bytes,
// so that the slots behind it start as malloc aligns.
struct alignas(16) SharedBlock {
    std::atomic<uint32_t> live;
};

// An object with its own allocation keeps the alignment malloc gives: its
// header sits at the end of a 16-byte lead.
constexpr size_t kOwnLead = 16;
static_assert(sizeof(ObjectHeader) <= kOwnLead, "the header fits the lead");

// The object memory is handed out past its header, which the compiler's
// matching of allocation and release cannot follow through inlined calls.
#if defined(__GNUC__)
#define VB_OUT_OF_LINE __attribute__((noinline))
#else
#define VB_OUT_OF_LINE
#endif

ObjectHeader *headerOf(void *object) {
    return reinterpret_cast<ObjectHeader *>(static_cast<char *>(object) - sizeof(ObjectHeader));
}

VB_OUT_OF_LINE void *allocWithHeader(size_t n) {
    char *raw = static_cast<char *>(std::malloc(kOwnLead + n));
    if (!raw) return nullptr;
    headerOf(raw + kOwnLead)->block = nullptr;
    return raw + kOwnLead;
}

// A slot is a header and an object, packed at the object's own alignment.
constexpr size_t kSlotSize = (sizeof(ObjectHeader) + sizeof(StringBuffer) + alignof(StringBuffer) - 1) &
                             ~size_t(alignof(StringBuffer) - 1);
static_assert(sizeof(ObjectHeader) % alignof(StringBuffer) == 0, "objects in slots stay aligned");
static_assert(sizeof(SharedBlock) % alignof(StringBuffer) == 0, "slots stay aligned");
constexpr uint32_t kMaxSlots = 64;
// Split pieces are mostly this object; a field added or moved so that padding
// appears grows every one of them.
static_assert(sizeof(void *) != 8 || sizeof(StringBuffer) == 128, "StringBuffer packs into 128 bytes");

void dropFromBlock(SharedBlock *b, uint32_t n) {
    if (b->live.fetch_sub(n, std::memory_order_acq_rel) == n) {
        b->~SharedBlock();
        std::free(b);
    }
}

VB_OUT_OF_LINE void releaseWithHeader(void *p) {
    if (!p) return;
    ObjectHeader *h = headerOf(p);
    if (h->block)
        dropFromBlock(h->block, 1);
    else
        std::free(static_cast<char *>(p) - kOwnLead);
}

}  // namespace

void *StringBuffer::operator new(size_t n, const std::nothrow_t &) noexcept {
    return allocWithHeader(n);
}

void *StringBuffer::operator new(size_t n) {
    void *p = allocWithHeader(n);
    if (!p) throw std::bad_alloc();
    return p;
}

void StringBuffer::operator delete(void *p) noexcept {
    releaseWithHeader(p);
}

void StringBuffer::operator delete(void *p, const std::nothrow_t &) noexcept {
    releaseWithHeader(p);
}

StringBuffer::PieceSlab::~PieceSlab() {
    releaseBlock();
}

void StringBuffer::PieceSlab::releaseBlock() {
    if (!m_block) return;
    SharedBlock *b = reinterpret_cast<SharedBlock *>(m_block);
    uint32_t unused = m_slots - m_used;
    m_block = nullptr;
    m_used = m_slots = 0;
    if (unused) dropFromBlock(b, unused);
}

StringBuffer *StringBuffer::PieceSlab::newPiece(const char *p, uint32_t n) {
    if (!m_block || m_used == m_slots) {
        releaseBlock();
        uint32_t slots = m_nextSlots;
        char *raw = static_cast<char *>(std::malloc(sizeof(SharedBlock) + kSlotSize * slots));
        if (!raw) return nullptr;
        new (raw) SharedBlock{{slots}};
        m_block = raw;
        m_slots = slots;
        if (m_nextSlots < kMaxSlots) m_nextSlots *= 2;
    }
    char *slot = m_block + sizeof(SharedBlock) + kSlotSize * m_used++;
    reinterpret_cast<ObjectHeader *>(slot)->block = reinterpret_cast<SharedBlock *>(m_block);
    StringBuffer *sb = new (slot + sizeof(ObjectHeader)) StringBuffer();
    if (n < kInlineLimit) {
        // Most pieces are short: straight into the inline room.
        while (n > 0 && p[n - 1] == 0) --n;
        std::memcpy(sb->m_inline, p, n);
        sb->m_inline[n] = 0;
        sb->m_length = n;
    } else if (!sb->appendN(p, n)) {
        delete sb;
        return nullptr;
    }
    return sb;
}

StringBuffer *StringBuffer::createNewSB() {
    return new (std::nothrow) StringBuffer();
}

StringBuffer *StringBuffer::createNewSBFromStr(const char *s) {
    StringBuffer *sb = new (std::nothrow) StringBuffer();
    if (!sb) return nullptr;
    // No spare room: a text that leaves the inline room gets exactly its size.
    sb->m_growBy = 0;
    bool ok = sb->append(s);
    sb->m_growBy = kDefaultGrowBy;
    if (!ok) {
        delete sb;
        return nullptr;
    }
    return sb;
}

StringBuffer *StringBuffer::createNewSBCopy(const StringBuffer &other) {
    other.checkValid();
    StringBuffer *sb = new (std::nothrow) StringBuffer();
    if (!sb) return nullptr;
    sb->m_growBy = 0;
    bool ok = sb->appendN(other.m_data, other.m_length);
    sb->m_growBy = kDefaultGrowBy;
    if (!ok) {
        delete sb;
        return nullptr;
    }
    return sb;
}

StringBuffer *StringBuffer::createNewSBGrowBy(uint32_t growBy) {
    StringBuffer *sb = new (std::nothrow) StringBuffer();
    if (sb) sb->m_growBy = growBy;
    return sb;
}

char StringBuffer::lastChar() const {
    checkValid();
    return m_length ? m_data[m_length - 1] : 0;
}

bool StringBuffer::expectNumBytes(uint32_t n) {
    checkValid();
    uint64_t need = static_cast<uint64_t>(m_length) + n;
    if (m_heap) {
        if (need < m_capacity) return true;
    } else {
        if (need < kInlineLimit) return true;
    }
    uint64_t newCap = need + m_growBy + 1;
    if (newCap > 0xFFFFFFFFull) {
        // The spare room would leave the 32-bit range; take only what is
        // needed, and refuse when even that does not fit.
        newCap = need + 1;
        if (newCap > 0xFFFFFFFFull) return false;
    }
    char *block = reinterpret_cast<char *>(allocBytes(static_cast<uint32_t>(newCap)));
    if (!block) return false;
    std::memcpy(block, m_data, m_length);
    block[m_length] = 0;
    bool wasHeap = m_heap != nullptr;
    if (m_heap) freeBytes(m_heap);
    m_heap = block;
    m_data = block;
    m_capacity = static_cast<uint32_t>(newCap);
    // The first move to the heap keeps growBy; later growths add half the
    // capacity, up to the cap.
    if (wasHeap && m_growBy < kMaxGrowBy) {
        uint32_t half = m_capacity / 2;
        m_growBy = half > kMaxGrowBy ? kMaxGrowBy : half;
    }
    return true;
}

namespace {
// True when p lies in [base, base + size).
bool pointsInto(const void *p, const void *base, uint32_t size) {
    // Compared as integers: p may belong to an unrelated object.
    uintptr_t c = reinterpret_cast<uintptr_t>(p);
    uintptr_t b = reinterpret_cast<uintptr_t>(base);
    return c >= b && c - b < size;
}
}  // namespace

bool StringBuffer::appendRaw(const char *p, uint32_t n) {
    if (!expectNumBytes(n)) return false;
    std::memcpy(m_data + m_length, p, n);
    m_length += n;
    m_data[m_length] = 0;
    return true;
}

bool StringBuffer::append(const char *s) {
    checkValid();
    if (!s || !*s) return true;
    size_t n = std::strlen(s);
    if (n > 0xFFFFFFFFull) return false;
    return appendN(s, static_cast<uint32_t>(n));
}

bool StringBuffer::appendN(const void *p, uint32_t n) {
    checkValid();
    if (!p || n == 0) return true;
    bool ok;
    if (pointsInto(p, m_inline, kInlineRoom) || (m_heap && pointsInto(p, m_heap, m_capacity))) {
        // The source lies in this object's own storage, which may move or be
        // freed by the growth: take the bytes as they were before the call.
        uint8_t *copy = allocBytes(n);
        if (!copy) return false;
        std::memcpy(copy, p, n);
        ok = appendRaw(reinterpret_cast<const char *>(copy), n);
        freeBytes(copy);
    } else {
        ok = appendRaw(static_cast<const char *>(p), n);
    }
    if (!ok) return false;
    while (m_length > 0 && m_data[m_length - 1] == 0) --m_length;
    return true;
}

bool StringBuffer::appendSb(const StringBuffer &other) {
    other.checkValid();
    return appendN(other.m_data, other.m_length);
}

bool StringBuffer::appendChar(char ch) {
    checkValid();
    // The common case, room for the byte and the terminator, without the growth call.
    if (m_length + 1u < (m_heap ? m_capacity : kInlineLimit)) {
        m_data[m_length++] = ch;
        m_data[m_length] = 0;
        return true;
    }
    return appendRaw(&ch, 1);
}

bool StringBuffer::appendChar2(char ch1, char ch2) {
    checkValid();
    char b[2] = {ch1, ch2};
    return appendRaw(b, 2);
}

bool StringBuffer::appendChar3(char ch1, char ch2, char ch3) {
    checkValid();
    char b[3] = {ch1, ch2, ch3};
    return appendRaw(b, 3);
}

bool StringBuffer::appendCharN(char ch, uint32_t n) {
    checkValid();
    if (n == 0) return true;
    if (!expectNumBytes(n)) return false;
    std::memset(m_data + m_length, static_cast<unsigned char>(ch), n);
    m_length += n;
    m_data[m_length] = 0;
    return true;
}

bool StringBuffer::append3(const char *s1, const char *s2, const char *s3) {
    return append(s1) && append(s2) && append(s3);
}

bool StringBuffer::prepend(const char *s) {
    checkValid();
    if (!s || !*s) return true;
    if (m_length == 0) return append(s);
    size_t len = std::strlen(s);
    if (len > 0xFFFFFFFFull) return false;
    uint32_t n = static_cast<uint32_t>(len);
    StringBuffer copy;
    const char *src = s;
    if (pointsInto(s, m_inline, kInlineRoom) || (m_heap && pointsInto(s, m_heap, m_capacity))) {
        if (!copy.appendRaw(s, n)) return false;
        src = copy.m_data;
    }
    if (!expectNumBytes(n)) return false;
    std::memmove(m_data + n, m_data, static_cast<size_t>(m_length) + 1);
    std::memcpy(m_data, src, n);
    m_length += n;
    return true;
}

bool StringBuffer::setString(const char *s) {
    checkValid();
    if (!s || !*s) {
        clear();
        return true;
    }
    if (pointsInto(s, m_inline, kInlineRoom) || (m_heap && pointsInto(s, m_heap, m_capacity))) {
        StringBuffer copy;
        if (!copy.append(s)) return false;
        clear();
        return appendN(copy.m_data, copy.m_length);
    }
    clear();
    return append(s);
}

bool StringBuffer::setFromSb(const StringBuffer &other) {
    checkValid();
    if (&other == this) return true;
    other.checkValid();
    clear();
    return appendN(other.m_data, other.m_length);
}

void StringBuffer::resetToInline() {
    m_heap = nullptr;
    m_capacity = 0;
    m_data = m_inline;
    m_inline[0] = 0;
    m_length = 0;
    m_growBy = kDefaultGrowBy;
}

void StringBuffer::takeSb(StringBuffer &other) {
    checkValid();
    if (&other == this) return;
    other.checkValid();
    clearAndFree();
    m_length = other.m_length;
    m_growBy = other.m_growBy;
    m_capacity = other.m_capacity;
    if (other.m_heap) {
        m_heap = other.m_heap;
        m_data = m_heap;
    } else {
        if (other.m_length > kInlineLimit) forceCrash("StringBuffer inline text longer than its room");
        std::memcpy(m_inline, other.m_inline, static_cast<size_t>(other.m_length) + 1);
        m_data = m_inline;
    }
    other.resetToInline();
}

void StringBuffer::clear() {
    checkValid();
    if (m_heap) m_heap[0] = 0;
    m_inline[0] = 0;
    m_length = 0;
    m_growBy = kDefaultGrowBy;
}

void StringBuffer::clearAndFree() {
    checkValid();
    if (m_heap) freeBytes(m_heap);
    resetToInline();
}

void StringBuffer::secureClear() {
    checkValid();
    // Volatile writes, so that the zeroing is not dropped as a dead store
    // before the block is freed. The whole heap block and the inline room
    // are cleared: earlier, longer contents may linger there.
    volatile char *v = m_data;
    for (uint32_t i = 0; i < m_length; ++i) v[i] = 0;
    if (m_heap) {
        volatile char *h = m_heap;
        for (uint32_t i = 0; i < m_capacity; ++i) h[i] = 0;
    }
    volatile char *in = m_inline;
    for (uint32_t i = 0; i < kInlineRoom; ++i) in[i] = 0;
    clearAndFree();
}

char *StringBuffer::extractString(uint32_t *outLength) {
    uint32_t len = 0, alloc = 0;
    char *p = extractBuffer(len, alloc);
    if (p && outLength) *outLength = len;
    return p;
}

char *StringBuffer::extractBuffer(uint32_t &outLength, uint32_t &outAllocSize) {
    checkValid();
    char *result;
    uint32_t alloc;
    if (m_heap) {
        result = m_heap;
        alloc = m_capacity;
    } else {
        alloc = m_length + 1;
        result = reinterpret_cast<char *>(allocBytes(alloc));
        if (!result) return nullptr;
        std::memcpy(result, m_inline, alloc);
    }
    outLength = m_length;
    outAllocSize = alloc;
    resetToInline();
    return result;
}

void StringBuffer::minimizeMemoryUsage() {
    checkValid();
    if (!m_heap) return;
    if (m_length >= kInlineLimit) {
        if (m_capacity <= static_cast<uint64_t>(m_length) + 256) return;
        char *block = reinterpret_cast<char *>(allocBytes(m_length + 1));
        if (!block) return;
        std::memcpy(block, m_heap, static_cast<size_t>(m_length) + 1);
        freeBytes(m_heap);
        m_heap = block;
        m_data = block;
        m_capacity = m_length + 1;
        return;
    }
    std::memcpy(m_inline, m_heap, static_cast<size_t>(m_length) + 1);
    freeBytes(m_heap);
    m_heap = nullptr;
    m_data = m_inline;
    m_capacity = 0;
}
