// MD5 (RFC 1321): an incremental context with one-shot forms. `final` does not reset the context;
// initialise it before computing another digest with it.
#pragma once

#include <cstdint>

#include "digest/MdBlockCore.h"

class DataBuffer;
class StringBuffer;

class Md5 {
public:
    Md5();
    virtual ~Md5();

    void initialize();
    // Copies the whole running state of another context, so that the copy can be finished while the
    // source goes on taking data.
    void copyState(const Md5 &other);
    // A null pointer or a length of 0 does nothing.
    void update(const uint8_t *data, uint32_t len);
    // Pads, takes in the bit count and writes the 16 digest bytes.
    void final(uint8_t out[16]);

    // One-shot: initialize, update, final on this object.
    void digestBytes(const uint8_t *data, uint32_t len, uint8_t out[16]);
    // Over the bytes of the text, without its terminator.
    void digestString(const StringBuffer &text, uint8_t out[16]);
    void digestData(const DataBuffer &data, uint8_t out[16]);

    static void transform(uint32_t state[4], const uint8_t *block);

private:
    MdBlockCore<&Md5::transform> m_ctx;
};
