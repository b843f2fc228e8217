// The container of the built-in tables: magic 0xB394A7E1 and the declared
// decompressed size (both little-endian), then one bzip2 stream.
#include "compress/VelbrinBzip2.h"
#include "core/DataBuffer.h"

namespace {
inline uint32_t readLe32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
}  // namespace

bool VelbrinBzip2::unBzipRaw(const uint8_t *input, uint32_t inputLen, uint8_t *dest, uint32_t destCapacity,
                             uint32_t *outLen, uint32_t *declaredSize) {
    *outLen = 0;
    if (declaredSize) *declaredSize = 0;
    if (inputLen < 8) return true;
    if (!input) return false;
    if (readLe32(input) != kContainerMagic) return false;
    uint32_t size = readLe32(input + 4);
    if (declaredSize) *declaredSize = size;
    if (size == 0 || inputLen == 8) return true;
    uint32_t room = destCapacity;
    bool ok = bufToBufDecompress(dest, &room, input + 8, inputLen - 8);
    // On any failure nothing undefined is handed out.
    *outLen = ok ? room : 0;
    return ok;
}

bool VelbrinBzip2::unBzipMemory(DataBuffer &input, DataBuffer &output) {
    uint32_t n = input.getSize();
    if (n < 8) {
        output.clear();
        return true;
    }
    const uint8_t *in = input.getData();
    if (!in) return false;
    if (readLe32(in) != kContainerMagic) return false;
    uint32_t size = readLe32(in + 4);
    if (size == 0) {
        output.clear();
        return true;
    }
    // 64-bit: a declared size near 4 GB must not wrap the room.
    uint64_t room64 = static_cast<uint64_t>(size) + 20;
    if (room64 > 0xFFFFFFFFull) return false;
    uint32_t room = static_cast<uint32_t>(room64);
    if (!output.ensureBuffer(room)) return false;
    output.clear();
    if (n == 8) return true;
    uint8_t *dest = output.getData();
    if (!dest) return false;
    uint32_t got = 0;
    bool ok = unBzipRaw(in, n, dest, room, &got, nullptr);
    output.setDataSize(ok ? got : 0);
    return ok;
}
