/*
 * Starts a record as an empty public key and counts N when no length is preset.
 */
#include "pubkey/RsaKey.h"

RsaKey::RsaKey() : modulusBitLen(0), type(0) {}

RsaKey::~RsaKey() {}

uint32_t RsaKey::getModulusBitLen() const {
    if (modulusBitLen != 0) return modulusBitLen;
    return (uint32_t)mp_int::countBits(&N);
}

uint32_t RsaKey::getModulusByteLen() const {
    return (uint32_t)mp_int::unsignedBinSize(&N);
}
