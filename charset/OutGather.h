// Output of the converters is gathered in a small local block and appended to
// the caller's DataBuffer in pieces, so the buffer grows in few large steps
// rather than once per character.
#pragma once

#include <cstdint>
#include <cstring>

#include "core/DataBuffer.h"

template <uint32_t kSize>
class OutGatherN {
public:
    explicit OutGatherN(DataBuffer &out) : m_out(out), m_len(0) {}
    ~OutGatherN() { flush(); }

    void put(uint8_t b) {
        if (m_len >= kSize) flush();
        m_buf[m_len++] = b;
    }
    void put2(uint8_t a, uint8_t b) {
        if (m_len + 2 > kSize) flush();
        m_buf[m_len] = a;
        m_buf[m_len + 1] = b;
        m_len += 2;
    }
    void putUnit(uint16_t u) { put2((uint8_t)(u & 0xFF), (uint8_t)(u >> 8)); }
    void putN(const uint8_t *p, uint32_t n) {
        if (n > kSize - m_len) {
            flush();
            if (n >= kSize) {
                m_out.append(p, n);
                return;
            }
        }
        std::memcpy(m_buf + m_len, p, n);
        m_len += n;
    }
    void flush() {
        if (m_len) m_out.append(m_buf, m_len);
        m_len = 0;
    }

private:
    DataBuffer &m_out;
    uint32_t m_len;
    uint8_t m_buf[kSize];

    OutGatherN(const OutGatherN &) = delete;
    OutGatherN &operator=(const OutGatherN &) = delete;
};

// The 512-byte block of the Unicode and table-driven converters.
typedef OutGatherN<512> OutGather;

// Raises the capacity of out ahead of a conversion to size + extra, when that
// fits in 32 bits (a failed reservation is harmless: appends grow it later).
inline void reserveAhead(DataBuffer &out, uint64_t extra) {
    uint64_t want = (uint64_t)out.getSize() + extra;
    if (want <= 0xFFFFFFF0ull && want > out.getAllocSize()) out.ensureBuffer((uint32_t)want);
}
