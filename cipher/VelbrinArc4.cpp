/*
 * Keys a 256-entry permutation and XORs data with the bytes drawn from it. The crypt and discard
 * calls all go through cryptInPlace, which moves the shared permutation and its two indices
 * forward, so the order and length of calls decide which keystream bytes a caller gets. setKey has
 * to come first, since the constructor leaves the permutation all zeros.
 */
#include "cipher/VelbrinArc4.h"

#include <cstring>

#include "core/DataBuffer.h"

VelbrinArc4::VelbrinArc4() : m_s{}, m_i(0), m_j(0), m_keyLength(16) {}

VelbrinArc4::~VelbrinArc4() {
    volatile uint32_t *v = m_s;
    for (int n = 0; n < 256; ++n) v[n] = 0;
    m_i = m_j = 0;
}

void VelbrinArc4::setKey(const DataBuffer &key, uint32_t keyBytes) {
    if (keyBytes == 0) keyBytes = 1;
    if (keyBytes > 256) keyBytes = 256;
    m_keyLength = keyBytes;
    uint8_t k[256] = {};
    // A 5-byte key with keyBytes 16 is scheduled as those 5 bytes plus 11 zeros, which differs
    // from keyBytes 5.
    const uint32_t have = key.getSize() < keyBytes ? key.getSize() : keyBytes;
    if (have) std::memcpy(k, key.getData(), have);
    m_i = m_j = 0;
    for (uint32_t n = 0; n < 256; ++n) m_s[n] = n;
    uint32_t j = 0;
    for (uint32_t n = 0; n < 256; ++n) {
        j = (j + m_s[n] + k[n % keyBytes]) & 0xff;
        const uint32_t t = m_s[n];
        m_s[n] = m_s[j];
        m_s[j] = t;
    }
    volatile uint8_t *v = k;
    for (int n = 0; n < 256; ++n) v[n] = 0;
}

void VelbrinArc4::cryptInPlace(uint8_t *data, uint32_t n) {
    uint32_t i = m_i, j = m_j;
    for (uint32_t p = 0; p < n; ++p) {
        i = (i + 1) & 0xff;
        j = (j + m_s[i]) & 0xff;
        const uint32_t t = m_s[i];
        m_s[i] = m_s[j];
        m_s[j] = t;
        data[p] = static_cast<uint8_t>(data[p] ^ m_s[(m_s[i] + m_s[j]) & 0xff]);
    }
    m_i = i;
    m_j = j;
}

bool VelbrinArc4::discard1536() {
    uint8_t scratch[1536] = {};
    // Encrypting zeros leaves the raw keystream in scratch, so it is wiped afterwards.
    cryptInPlace(scratch, sizeof(scratch));
    volatile uint8_t *v = scratch;
    for (size_t n = 0; n < sizeof(scratch); ++n) v[n] = 0;
    return true;
}

DataBuffer *VelbrinArc4::cryptBuffer(const DataBuffer &in) {
    DataBuffer *out = DataBuffer::createNewObject();
    if (!out) return nullptr;
    if (in.getSize() == 0) return out;
    if (!out->append(in.getData(), in.getSize())) {
        delete out;
        return nullptr;
    }
    cryptInPlace(out->getData(), out->getSize());
    return out;
}
