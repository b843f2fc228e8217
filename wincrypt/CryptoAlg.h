// One algorithm of a cryptographic provider as the provider lists it: its
// algorithm id, bit length and name, the tests of its algorithm class, and
// the object identifier of a content cipher.
#pragma once

#include <cstdint>

#include "core/StringBuffer.h"
#include "core/VelbrinObject.h"

class CryptoAlg : public VelbrinObject {
public:
    CryptoAlg(uint32_t algId, uint32_t keyBits, const char *name);
    ~CryptoAlg() override;

    bool isSignature() const { return algClass() == 0x2000; }
    bool isMsgEncrypt() const { return algClass() == 0x4000; }
    bool isDataEncrypt() const { return algClass() == 0x6000; }
    bool isHash() const { return algClass() == 0x8000; }
    bool isKeyExchange() const { return algClass() == 0xA000; }
    bool isEncrypt() const { return isMsgEncrypt() || isDataEncrypt(); }

    // Appends the OID of an encryption algorithm; an unknown name appends the
    // RC2 OID and gives false.
    bool toOid(StringBuffer &out) const;

    uint32_t algId;
    uint32_t keyBits;
    StringBuffer name;

private:
    uint32_t algClass() const { return algId & 0xE000; }
};
