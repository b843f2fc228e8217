// MD4 (RFC 1320). It is offered for one purpose, the NT password hash: the MD4 of a text's UTF-16LE
// code units. The incremental operations are internal.
#pragma once

#include <cstdint>

#include "digest/MdBlockCore.h"

class DataBuffer;
class XString;

class Md4 {
public:
    Md4();
    virtual ~Md4();

    // MD4 of the text's UTF-16LE code units without a terminator (characters above U+FFFF as
    // surrogate pairs); the 16 digest bytes are appended to out.
    void digestString(XString &text, DataBuffer &out);

private:
    // Differential tests reach the byte-level operations through this.
    friend struct Md4TestAccess;

    void initialize();
    void update(const uint8_t *data, uint32_t len);
    void final(uint8_t out[16]);
    static void transform(uint32_t state[4], const uint8_t *block);

    MdBlockCore<&Md4::transform> m_ctx;
};
