// What the block-cipher objects share around their mode loops: the size a
// padding scheme gives, output buffers with room for the result, padding a copy
// of the input, and checked removal of the padding after decryption.
#pragma once

#include <cstdint>

class DataBuffer;
class LogBase;

class CipherPadding {
public:
    // Length of n bytes after padding by the scheme to the block size (8 or 16):
    // schemes 0 and 1 always add 1 to a whole block, 2, 3 and 4 add 0 to one
    // block less one; any other scheme adds nothing.
    static uint64_t paddedSize(uint64_t n, uint32_t scheme, uint32_t blockSize);

    // A new empty buffer with room for `bytes` + 32. Null when that is more than a
    // buffer can hold or memory runs out, logged as an allocation failure with
    // the failure point.
    static DataBuffer *newOutput(uint64_t bytes, uint32_t failurePoint, LogBase &log);

    // Appends n bytes to `out` (empty, or whole blocks) and pads them by the
    // scheme. Fails (logged) when
    // memory runs out, or when the result is not a whole number of blocks (a
    // scheme that pads nothing given a partial block), which a cipher must not
    // leave half encrypted.
    static bool appendPadded(DataBuffer &out, const uint8_t *p, uint32_t n, uint32_t scheme,
                             uint32_t blockSize, uint32_t failurePoint, LogBase &log);

    // Removes the scheme's padding. Fails (logged) when the padding of schemes 0
    // and 1 does not check; the other schemes remove nothing.
    static bool unpad(DataBuffer &out, uint32_t scheme, uint32_t blockSize, LogBase &log);
};
