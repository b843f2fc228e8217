#include "digest/RandomBytes.h"

#include <cstddef>

#include "core/DataBuffer.h"
#include "platform/CrtRand.h"
#include "platform/OsRandom.h"
#include "platform/Tick.h"
#include "runtime/LogBase.h"

namespace {

const uint32_t kChunk = 4096;

// A source that keeps handing out only rejected values (zero bytes when non-zero ones are wanted,
// words outside the range's even share) is given up on after this many rounds in a row. For a working
// source the chance of reaching it is far below 2^-64.
const int kMaxEmptyRounds = 100;

void wipe(uint8_t *p, size_t n) {
    volatile uint8_t *v = p;
    while (n--) *v++ = 0;
}

bool draw(void *buf, size_t n, LogBase *log) {
    int systemError = 0;
    if (plat::osRandom(buf, n, &systemError)) return true;
    if (log != nullptr) {
        log->logError("Failed to get random bytes from the operating system.");
        log->logDataInt("systemError", systemError);
    }
    return false;
}

bool checkCount(int32_t n, const DataBuffer &out, LogBase *log) {
    if (n < 0) {
        if (log) log->logError("Negative random byte count.");
        return false;
    }
    if (uint64_t(out.getSize()) + uint64_t(n) > 0xFFFFFFFFull) {
        if (log) log->logError("Memory allocation failed.");
        return false;
    }
    return true;
}

// Appends n bytes; with nonZero set, only non-zero ones. On failure out is restored to its old size.
bool appendRandom(int32_t n, DataBuffer &out, bool nonZero, LogBase *log) {
    if (!checkCount(n, out, log)) return false;
    if (n == 0) return true;
    const uint32_t oldSize = out.getSize();
    if (!out.ensureBuffer(oldSize + uint32_t(n))) {
        if (log) log->logMemoryAllocFailed(1, uint32_t(n));
        return false;
    }
    uint8_t chunk[kChunk];
    uint32_t left = uint32_t(n);
    int emptyRounds = 0;
    bool ok = true;
    while (left > 0 && ok) {
        uint32_t want = left < kChunk ? left : kChunk;
        if (!draw(chunk, want, log)) {
            ok = false;
            break;
        }
        uint32_t keep = want;
        if (nonZero) {
            keep = 0;
            for (uint32_t k = 0; k < want; k++)
                if (chunk[k] != 0) chunk[keep++] = chunk[k];
            if (keep == 0 && ++emptyRounds > kMaxEmptyRounds) {
                if (log) log->logError("The random source gives only zero bytes.");
                ok = false;
                break;
            }
            if (keep > 0) emptyRounds = 0;
        }
        if (!out.append(chunk, keep)) {
            if (log) log->logMemoryAllocFailed(2, keep);
            ok = false;
            break;
        }
        left -= keep;
    }
    wipe(chunk, sizeof chunk);
    if (!ok) {
        // Drop what a failed call appended, and leave no copy of it in the spare room.
        wipe(out.getData() + oldSize, out.getSize() - oldSize);
        out.shorten(out.getSize() - oldSize);
    }
    return ok;
}

}  // namespace

bool cryptGenRandomBytes(int32_t n, uint8_t *buf, LogBase *log) {
    if (n < 0 || (buf == nullptr && n > 0)) {
        if (log) log->logError("Invalid arguments for random bytes.");
        return false;
    }
    return draw(buf, size_t(n), log);
}

uint32_t r250Next32(LogBase *log) {
    uint8_t b[4];
    if (!draw(b, 4, log)) return 0;
    uint32_t w = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    wipe(b, 4);
    return w;
}

uint32_t r250RandomInRange(uint32_t lo, uint32_t hi, LogBase *log) {
    if (lo >= hi) return lo;
    const uint64_t span = uint64_t(hi) - lo + 1;
    // Words at or above the largest multiple of span below 2^32 are drawn again, so that every value
    // of the range is equally likely (at most half of all words are rejected).
    const uint64_t limit = (uint64_t(1) << 32) - ((uint64_t(1) << 32) % span);
    for (int round = 0; round <= kMaxEmptyRounds; round++) {
        uint8_t b[4];
        if (!draw(b, 4, log)) return lo;
        uint64_t w = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
        if (w < limit) return lo + uint32_t(w % span);
    }
    if (log) log->logError("The random source gives no value in range.");
    return lo;
}

void r250Seed(uint32_t seed) {
    plat::crtSrand(seed);
}

void r250Reseed() {
    plat::crtSrand(plat::tickCount());
}

bool r250AppendRandomBytes(int32_t n, DataBuffer &out, LogBase *log) {
    return appendRandom(n, out, false, log);
}

bool r250AppendRandomNonZeroBytes(int32_t n, DataBuffer &out, LogBase *log) {
    return appendRandom(n, out, true, log);
}
