/*
 * Sizes, allocates, pads and unpads the buffers that the block ciphers work on. `paddedSize`
 * predicts the length, `newOutput` reserves for it, and `appendPadded` uses the same prediction to
 * check what the buffer's own padding did. Failures are reported by null or false, and the caller
 * then disposes of any buffer it holds.
 */
#include "cipher/CipherPadding.h"

#include <new>

#include "core/DataBuffer.h"
#include "runtime/LogBase.h"

uint64_t CipherPadding::paddedSize(uint64_t n, uint32_t scheme, uint32_t blockSize) {
    // With blocks of 8, 13 bytes give r = 5 and grow to 16 under schemes 0 to 4. At 16 bytes r is
    // 0, so schemes 0 and 1 go to 24 and the others stay at 16.
    const uint64_t r = n % blockSize;
    switch (scheme) {
        case 0:
        case 1:
            return n + (blockSize - r);
        case 2:
        case 3:
        case 4:
            return r ? n + (blockSize - r) : n;
        default:
            return n;
    }
}

DataBuffer *CipherPadding::newOutput(uint64_t bytes, uint32_t failurePoint, LogBase &log) {
    // Added in 64 bits, so a size near the 32-bit limit is caught by the test instead of wrapping
    // to a small one.
    const uint64_t room = bytes + 32;
    if (room > UINT32_MAX) {
        log.logError("The data is too large for one buffer.");
        log.logMemoryAllocFailed(failurePoint, UINT32_MAX);
        return nullptr;
    }
    DataBuffer *out = DataBuffer::createNewObject();
    if (!out) return nullptr;
    if (!out->ensureBuffer(static_cast<uint32_t>(room))) {
        log.logMemoryAllocFailed(failurePoint, static_cast<uint32_t>(room));
        delete out;
        return nullptr;
    }
    return out;
}

bool CipherPadding::appendPadded(DataBuffer &out, const uint8_t *p, uint32_t n, uint32_t scheme,
                                 uint32_t blockSize, uint32_t failurePoint, LogBase &log) {
    const uint64_t start = out.getSize();
    const uint64_t want = start + paddedSize(n, scheme, blockSize);
    if (want > UINT32_MAX) {
        log.logError("The data is too large for one buffer.");
        log.logMemoryAllocFailed(failurePoint, UINT32_MAX);
        return false;
    }
    if (!out.append(p, n)) {
        log.logMemoryAllocFailed(failurePoint, static_cast<uint32_t>(want));
        return false;
    }
    out.padForEncryption(static_cast<int>(scheme), static_cast<int>(blockSize));
    // The size is the only sign of whether padding succeeded, so any difference from the
    // prediction is treated as a failed allocation.
    if (out.getSize() != want) {
        log.logMemoryAllocFailed(failurePoint, static_cast<uint32_t>(want));
        return false;
    }
    // For example, 13 bytes with scheme 7 stay 13, leaving 5 over a block of 8, and are refused.
    if ((want - start) % blockSize != 0) {
        log.logError("Data is not a multiple of the cipher block size and the padding scheme adds none.");
        log.logDataUint32("paddingScheme", scheme);
        log.logDataUint32("numBytes", n);
        return false;
    }
    return true;
}

// On failure the decrypted bytes are still in `out`; wiping them is left to the caller, as
// `block_runs::decrypt` does.
bool CipherPadding::unpad(DataBuffer &out, uint32_t scheme, uint32_t blockSize, LogBase &log) {
    if (out.unpadAfterDecryption(static_cast<int>(scheme), static_cast<int>(blockSize), log)) return true;
    log.logError("The padding of the decrypted data is not valid (wrong key or corrupted data).");
    return false;
}
