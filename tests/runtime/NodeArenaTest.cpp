#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "runtime/NodeArena.h"

namespace {

struct Piece {
    unsigned char *p;
    size_t n;
    unsigned char fill;
};

bool intact(const Piece &pc) {
    for (size_t i = 0; i < pc.n; ++i)
        if (pc.p[i] != pc.fill) return false;
    return true;
}

// Pieces of every size class (shared and alone) are aligned, never overlap,
// and stay intact whatever order they are released in, before or after the
// arena lets go of its block. LeakSanitizer checks that each block is freed
// exactly once, by the last release.
TEST(NodeArena, PiecesAreDisjointAndOutliveTheArena) {
    std::mt19937 rng(7);
    const size_t sizes[] = {1, 8, 15, 16, 17, 100, 127, 128, 500, 1023, 1024, 1025, 4000, 70000};
    for (int keepAfter = 0; keepAfter < 2; ++keepAfter) {
        std::vector<Piece> pieces;
        {
            NodeArena arena;
            for (int i = 0; i < 3000; ++i) {
                size_t n = sizes[rng() % (sizeof(sizes) / sizeof(sizes[0]))];
                void *m = (i % 7 == 3) ? NodeArena::allocateAlone(n) : arena.allocate(n);
                ASSERT_NE(m, nullptr);
                EXPECT_EQ(reinterpret_cast<uintptr_t>(m) % 16, 0u) << n;
                Piece pc{static_cast<unsigned char *>(m), n, static_cast<unsigned char>(i * 31 + 1)};
                std::memset(pc.p, pc.fill, n);
                pieces.push_back(pc);
                // Some pieces go while the arena still carves from their block.
                if (!keepAfter && rng() % 3 == 0) {
                    size_t k = rng() % pieces.size();
                    ASSERT_TRUE(intact(pieces[k]));
                    NodeArena::release(pieces[k].p);
                    pieces.erase(pieces.begin() + static_cast<long>(k));
                }
            }
            for (const Piece &pc : pieces) ASSERT_TRUE(intact(pc));
        }
        std::shuffle(pieces.begin(), pieces.end(), rng);
        for (const Piece &pc : pieces) {
            ASSERT_TRUE(intact(pc));
            NodeArena::release(pc.p);
        }
    }
    NodeArena::release(nullptr);
}

// The first piece of a fresh arena, of any size it shares, fits the first
// block; AddressSanitizer watches the writes.
TEST(NodeArena, FirstPieceOfEverySizeFits) {
    for (size_t n = 1; n <= 1100; n += 13) {
        NodeArena arena;
        void *first = arena.allocate(n);
        ASSERT_NE(first, nullptr);
        std::memset(first, 0x5A, n);
        void *second = arena.allocate(n);
        ASSERT_NE(second, nullptr);
        std::memset(second, 0xA5, n);
        EXPECT_TRUE(static_cast<unsigned char *>(first)[n - 1] == 0x5A) << n;
        NodeArena::release(first);
        NodeArena::release(second);
    }
}

// Pieces of one block released from several threads at once: the block's
// count must not lose a release (ThreadSanitizer and LeakSanitizer watch).
TEST(NodeArenaThreads, ReleasesFromManyThreads) {
    std::vector<void *> pieces;
    {
        NodeArena arena;
        for (int i = 0; i < 4000; ++i) pieces.push_back(arena.allocate(24));
    }
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&pieces, t] {
            for (size_t i = static_cast<size_t>(t); i < pieces.size(); i += 4) NodeArena::release(pieces[i]);
        });
    }
    for (std::thread &th : threads) th.join();
}

}  // namespace
