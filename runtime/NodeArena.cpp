#include "runtime/NodeArena.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

struct NodeArena::Block {
    // While an arena carves from the block this holds kCarving less the pieces
    // already released; when the arena lets go it subtracts the pieces it never
    // handed out, leaving the count of live pieces.
    std::atomic<uint32_t> live;
};

namespace {

// The header before every piece; 16 bytes keep the piece aligned as malloc's are.
struct alignas(16) PieceHeader {
    void *block;  // the shared block, null for a piece in its own heap block
};

constexpr size_t kHeader = sizeof(PieceHeader);
constexpr size_t kBlockHeader = 16;
static_assert(sizeof(std::atomic<uint32_t>) <= kBlockHeader, "block header room");
// Blocks start small, so that a short document costs little (a few nodes fit
// the first), and double up to 64 KiB; pieces above 1 KiB (large child lists)
// take a heap block of their own.
constexpr size_t kFirstBlock = 512;
constexpr size_t kLastBlock = 65536;
constexpr size_t kMaxShared = 1024;
// More than a block can ever hold (a piece takes at least 32 bytes).
constexpr uint32_t kCarving = 1u << 30;

size_t roundUp16(size_t n) {
    return (n + 15) & ~size_t(15);
}

}  // namespace

NodeArena::~NodeArena() {
    dropBlock();
}

void NodeArena::dropBlock() noexcept {
    Block *b = m_block;
    const uint32_t unused = kCarving - m_pieces;
    m_block = nullptr;
    m_used = m_size = 0;
    m_pieces = 0;
    if (b != nullptr && b->live.fetch_sub(unused, std::memory_order_acq_rel) == unused) {
        b->~Block();
        std::free(b);
    }
}

void *NodeArena::allocateAlone(size_t n) noexcept {
    if (n > SIZE_MAX - kHeader - 15) return nullptr;
    void *raw = std::malloc(kHeader + roundUp16(n));
    if (raw == nullptr) return nullptr;
    PieceHeader *h = new (raw) PieceHeader{nullptr};
    return h + 1;
}

void *NodeArena::allocate(size_t n) noexcept {
    if (n > kMaxShared) return allocateAlone(n);
    const size_t need = kHeader + roundUp16(n);
    if (m_block == nullptr || m_size - m_used < need) {
        dropBlock();
        size_t size = m_nextSize == 0 ? kFirstBlock : m_nextSize;
        while (size < kBlockHeader + need) size *= 2;  // a small first block may not hold it
        void *raw = std::malloc(size);
        if (raw == nullptr) return nullptr;
        m_block = new (raw) Block{{kCarving}};
        m_used = kBlockHeader;
        m_size = size;
        m_nextSize = size < kLastBlock ? size * 2 : kLastBlock;
    }
    char *at = reinterpret_cast<char *>(m_block) + m_used;
    m_used += need;
    ++m_pieces;
    PieceHeader *h = new (at) PieceHeader{m_block};
    return h + 1;
}

void NodeArena::release(void *p) noexcept {
    if (p == nullptr) return;
    PieceHeader *h = static_cast<PieceHeader *>(p) - 1;
    Block *b = static_cast<Block *>(h->block);
    if (b == nullptr) {
        std::free(h);
        return;
    }
    if (b->live.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        b->~Block();
        std::free(b);
    }
}
