/*
 * Computes MD2 by collecting input into 16-byte blocks, each of which is mixed into a 48-byte
 * state and into a running checksum. Finishing pads the last block and then feeds the checksum
 * through the state as one more block. The one-shot forms run initialize, update and final on the
 * object itself, so they discard any message in progress.
 */
#include "digest/Md2.h"

#include <cstring>

#include "core/DataBuffer.h"

namespace {

// The substitution table: a permutation of 0..255 derived from the digits of pi.
const uint8_t S[256] = {
    41,  46,  67,  201, 162, 216, 124, 1,   61,  54,  84,  161, 236, 240, 6,   19,  98,  167, 5,   243,
    192, 199, 115, 140, 152, 147, 43,  217, 188, 76,  130, 202, 30,  155, 87,  60,  253, 212, 224, 22,
    103, 66,  111, 24,  138, 23,  229, 18,  190, 78,  196, 214, 218, 158, 222, 73,  160, 251, 245, 142,
    187, 47,  238, 122, 169, 104, 121, 145, 21,  178, 7,   63,  148, 194, 16,  137, 11,  34,  95,  33,
    128, 127, 93,  154, 90,  144, 50,  39,  53,  62,  204, 231, 191, 247, 151, 3,   255, 25,  48,  179,
    72,  165, 181, 209, 215, 94,  146, 42,  172, 86,  170, 198, 79,  184, 56,  210, 150, 164, 125, 182,
    118, 252, 107, 226, 156, 116, 4,   241, 69,  157, 112, 89,  100, 113, 135, 32,  134, 91,  207, 101,
    230, 45,  168, 2,   27,  96,  37,  173, 174, 176, 185, 246, 28,  70,  97,  105, 52,  64,  126, 15,
    85,  71,  163, 35,  221, 81,  175, 58,  195, 92,  249, 206, 186, 197, 234, 38,  44,  83,  13,  110,
    133, 40,  132, 9,   211, 223, 205, 244, 65,  129, 77,  82,  106, 220, 55,  200, 108, 193, 171, 250,
    36,  225, 123, 8,   12,  189, 177, 74,  120, 136, 149, 139, 227, 99,  232, 109, 233, 203, 213, 254,
    59,  0,   29,  57,  242, 239, 183, 14,  102, 88,  208, 228, 166, 119, 114, 248, 235, 117, 75,  10,
    49,  68,  80,  180, 143, 237, 31,  26,  219, 153, 141, 51,  159, 17,  131, 20};

}  // namespace

// Zeroing here costs nothing and keeps an object that skipped initialize from reading garbage.
Md2::Md2() {
    initialize();
}

Md2::~Md2() {}

void Md2::initialize() {
    std::memset(m_state, 0, sizeof m_state);
    std::memset(m_checksum, 0, sizeof m_checksum);
    std::memset(m_buffer, 0, sizeof m_buffer);
    m_count = 0;
}

void Md2::update(const uint8_t *data, uint32_t len) {
    if (data == nullptr) return;
    while (len > 0) {
        // With 10 bytes waiting and 20 arriving, 6 complete a block and 14 stay buffered.
        uint32_t n = 16 - m_count;
        if (n > len) n = len;
        std::memcpy(m_buffer + m_count, data, n);
        m_count += n;
        data += n;
        len -= n;
        // A full block is consumed at once, so m_count is below 16 between calls and finalRaw has
        // room for at least one padding byte.
        if (m_count == 16) {
            compress();
            updateChecksum();
            m_count = 0;
        }
    }
}

void Md2::compress() {
    for (int i = 0; i < 16; i++) {
        // The first 16 state bytes carry over from the previous block; the other two thirds are
        // rebuilt from the new block and its XOR with the carried part.
        m_state[16 + i] = m_buffer[i];
        m_state[32 + i] = uint8_t(m_state[i] ^ m_buffer[i]);
    }
    uint8_t t = 0;
    for (int j = 0; j < 18; j++) {
        // Each replaced byte selects the table entry for the next one, and t carries on from one
        // pass to the next, so the loops cannot be reordered.
        for (int k = 0; k < 48; k++) t = m_state[k] ^= S[t];
        t = uint8_t(t + j);
    }
}

void Md2::updateChecksum() {
    // The chain starts from the last byte of the previous checksum, which links each block to
    // those before it.
    uint8_t l = m_checksum[15];
    for (int j = 0; j < 16; j++) l = m_checksum[j] ^= S[m_buffer[j] ^ l];
}

void Md2::finalRaw(uint8_t out[16]) {
    // Padding is always added, and each byte holds its length: 13 waiting bytes get three bytes of
    // 3, and an empty buffer gets sixteen of 16.
    uint8_t n = uint8_t(16 - m_count);
    std::memset(m_buffer + m_count, n, n);
    compress();
    updateChecksum();
    // The checksum has to take in the padding block before it is copied here as the final block.
    std::memcpy(m_buffer, m_checksum, 16);
    compress();
    std::memcpy(out, m_state, 16);
}

void Md2::final(DataBuffer &out) {
    uint8_t digest[16];
    finalRaw(digest);
    out.append(digest, 16);
}

void Md2::digestData(const DataBuffer &in, DataBuffer &out) {
    digestBytes(in.getData(), in.getSize(), out);
}

void Md2::digestBytes(const uint8_t *data, uint32_t len, DataBuffer &out) {
    initialize();
    update(data, len);
    final(out);
}
