// MD2 (RFC 1319): an incremental context with one-shot forms. `initialize` must run before use (the
// one-shot forms do it themselves); `final` does not reset the context.
#pragma once

#include <cstdint>

class DataBuffer;

class Md2 {
public:
    Md2();
    virtual ~Md2();

    void initialize();
    // A null pointer or a length of 0 does nothing.
    void update(const uint8_t *data, uint32_t len);
    // Pads, finishes and appends the 16 digest bytes to out.
    void final(DataBuffer &out);
    // The same, writing the 16 bytes to a byte area.
    void finalRaw(uint8_t out[16]);

    // One-shot forms on this object; each appends 16 bytes to out.
    void digestData(const DataBuffer &in, DataBuffer &out);
    void digestBytes(const uint8_t *data, uint32_t len, DataBuffer &out);

private:
    void compress();
    void updateChecksum();

    uint8_t m_checksum[16];
    uint8_t m_state[48];
    uint8_t m_buffer[16];
    uint32_t m_count;
};
