/*
 * Drives a ZeeDeflateState over the caller's nextIn/availIn and nextOut/availOut, which move
 * forward as bytes are taken and written. initDeflate must succeed first, since deflate and the
 * full-flush calls refuse to run without a state. Coded bytes wait in the state's pending buffer
 * until flushPending finds output room, so a call that fills the output has to be followed by
 * another with new room. A full flush cut short this way is continued through resumeFullFlush,
 * guided by fullFlushOpen and closingEmitted.
 */
#include "compress/ZeeStream.h"

#include <cstring>
#include <new>

#include "compress/ZeeDeflateState.h"
#include "runtime/LogBase.h"

ZeeStream::ZeeStream() {}

ZeeStream::~ZeeStream() {
    delete state;
    state = nullptr;
}

bool ZeeStream::initDeflate(int level, bool wantAdler) {
    computeAdler = wantAdler;
    delete state;
    state = new (std::nothrow) ZeeDeflateState;
    if (!state) return false;
    if (!state->init(level, this)) {
        delete state;
        state = nullptr;
        return false;
    }
    return true;
}

// Copies only what fits: with 300 bytes pending and room for 100, 200 stay for the next call.
void ZeeStream::flushPending() {
    if (!state) return;
    uint32_t n = static_cast<uint32_t>(state->pending);
    if (n > availOut) n = availOut;
    if (n == 0) return;
    std::memcpy(nextOut, state->pendingOut, n);
    nextOut += n;
    state->consumePending(n);
    availOut -= n;
}

uint32_t ZeeStream::readInput(uint8_t *dest, uint32_t size) {
    uint32_t n = availIn < size ? availIn : size;
    if (n == 0) return 0;
    availIn -= n;
    if (computeAdler) adler = adler32(adler, nextIn, n);
    std::memcpy(dest, nextIn, n);
    nextIn += n;
    return n;
}

// The sums are reduced only after each run of up to 5552 bytes, the longest for which b cannot
// overflow 32 bits when both sums start below 65521. From value 1, the single byte 0x61 gives a =
// b = 98, so the result is 0x00620062.
uint32_t ZeeStream::adler32(uint32_t value, const uint8_t *data, uint32_t length) {
    if (!data) return 1;
    const uint32_t kBase = 65521;
    const uint32_t kNMax = 5552;
    uint32_t a = value & 0xFFFF;
    uint32_t b = value >> 16;
    while (length > 0) {
        uint32_t run = length < kNMax ? length : kNMax;
        length -= run;
        while (run >= 16) {
            for (int k = 0; k < 16; ++k) {
                a += data[k];
                b += a;
            }
            data += 16;
            run -= 16;
        }
        while (run--) {
            a += *data++;
            b += a;
        }
        a %= kBase;
        b %= kBase;
    }
    return (b << 16) | a;
}

bool ZeeStream::deflate(bool finish, bool &finished) {
    finished = false;
    const int flush = finish ? 4 : 0;
    if (!state) return false;
    if ((status == kFinished && flush != 4) || !nextOut || (!nextIn && availIn != 0) || availOut == 0)
        return false;
    int oldFlush = state->lastFlush;
    state->lastFlush = flush;
    if (state->pending != 0) {
        flushPending();
        if (availOut == 0) {
            // Lets the next call go on even without new input.
            state->lastFlush = -1;
            return true;
        }
    } else if (availIn == 0 && flush != 4 && flush <= oldFlush) {
        // Nothing new to do: there is no input and the flush is no stronger than last time. A
        // lastFlush of -1 gets past this test, since 0 <= -1 is false.
        return false;
    }
    if (status == kFinished && availIn != 0) return false;
    if (availIn != 0 || state->lookahead != 0 || (flush != 0 && status != kFinished)) {
        int lvl = state->getLevel();
        int bstate = lvl == 0 ? state->compressStored(flush)
                              : (lvl <= 3 ? state->compressFast(flush) : state->compressLazy(flush));
        if (bstate == ZeeDeflateState::FinishStarted || bstate == ZeeDeflateState::FinishDone)
            status = kFinished;
        if (bstate == ZeeDeflateState::NeedMore || bstate == ZeeDeflateState::FinishStarted) {
            if (availOut == 0) state->lastFlush = -1;
            return true;
        }
    }
    // FinishStarted sets kFinished, so a later finishing call with no input or lookahead left only
    // drains pending bytes and arrives here.
    if (flush != 4) return true;
    finished = true;
    return true;
}

void ZeeStream::closeFullFlush() {
    // An empty stored block, and no later match may refer back across it.
    state->emitStoredBlock(nullptr, 0, false);
    state->clearHashHeads();
    flushPending();
    if (availOut == 0) state->lastFlush = -1;
    // Bytes still pending here end with the closing block, so closingEmitted keeps resumeFullFlush
    // from writing a second one.
    fullFlushOpen = state->pending != 0;
    closingEmitted = fullFlushOpen;
}

int ZeeStream::fullFlush() {
    if (!state || !nextOut || (!nextIn && availIn != 0) || availOut == 0) return FlushMisuse;
    // Empty input writes nothing, not even the closing block.
    if (availIn == 0) return FlushOk;
    if (state->pending != 0) return FlushPendingOutput;
    if (status == kFinished) return FlushStreamFinished;
    int r;
    // Fewer than 64 bytes go through compressStored. The level set here also tells resumeFullFlush
    // which routine to continue with.
    if (availIn < 64) {
        state->setLevel(0);
        r = state->compressStored(3);
    } else {
        state->setLevel(3);
        r = state->compressFast(3);
    }
    if (r == ZeeDeflateState::NeedMore) {
        state->lastFlush = -1;
        fullFlushOpen = true;
        closingEmitted = false;
        return FlushOk;
    }
    closeFullFlush();
    return FlushOk;
}

int ZeeStream::resumeFullFlush() {
    if (!state || !nextOut || availOut == 0) return FlushMisuse;
    if (!fullFlushOpen) return FlushOk;
    flushPending();
    if (state->pending != 0) return FlushOk;
    if (closingEmitted) {
        // The closing block was already written; it has now all left.
        fullFlushOpen = false;
        closingEmitted = false;
        return FlushOk;
    }
    if (availIn == 0 && state->allInputCoded()) {
        // Every block is out; only the closing empty block is owed.
        closeFullFlush();
        return FlushOk;
    }
    int r = state->getLevel() == 0 ? state->compressStored(3) : state->compressFast(3);
    if (r == ZeeDeflateState::NeedMore) {
        state->lastFlush = -1;
        return FlushOk;
    }
    closeFullFlush();
    return FlushOk;
}

// True can also mean that output is still owed, so the caller has to check fullFlushOpen. Misuse
// returns false without a log entry.
bool ZeeStream::deflateFullFlush(LogBase &log) {
    int r = fullFlush();
    if (r == FlushPendingOutput) {
        log.logError("Unexpected pending output in Zlib compression stream.");
        return false;
    }
    if (r == FlushStreamFinished) {
        log.logError("Zlib compression stream error (2).");
        return false;
    }
    return r == FlushOk;
}
