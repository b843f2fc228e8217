// Memory for the many small objects of a parsed XML document (nodes and their
// child lists), carved from shared blocks instead of one heap allocation each.
//
// Every piece, shared or not, is preceded by a header naming its block, so one
// release call frees either kind. A block counts its live pieces (and the
// arena's own hold while it carves from it) and goes back to the heap with the
// last of them: pieces are released one by one, in any order, from any thread,
// before or after the arena itself is gone. A node that leaves its document
// therefore needs no storage of its own; its block simply lives on with it.
#pragma once

#include <cstddef>
#include <cstdint>

class NodeArena {
public:
    NodeArena() = default;
    // Drops the arena's hold on its current block; pieces handed out stay valid.
    ~NodeArena();
    NodeArena(const NodeArena &) = delete;
    NodeArena &operator=(const NodeArena &) = delete;

    // n bytes aligned to 16, from the current block (a large piece gets a heap
    // block of its own); null when memory is exhausted.
    void *allocate(size_t n) noexcept;
    // n bytes aligned to 16 in a heap block of their own; null when exhausted.
    static void *allocateAlone(size_t n) noexcept;
    // Frees a piece from either allocate call; nothing for null.
    static void release(void *p) noexcept;

private:
    struct Block;
    // Ends the arena's hold on its block (freeing it when no piece is left).
    void dropBlock() noexcept;

    Block *m_block = nullptr;
    size_t m_used = 0;  // bytes carved from the block, its header included
    size_t m_size = 0;
    size_t m_nextSize = 0;
    uint32_t m_pieces = 0;  // pieces carved from the block
};
