// The cryptographic choices an object carries for CryptoAPI work: the
// provider with its key container, and the hash and content cipher.
#pragma once

#include <cstdint>

#include "core/StringBuffer.h"

class CryptoSettings2 {
public:
    CryptoSettings2();
    virtual ~CryptoSettings2();
    CryptoSettings2(const CryptoSettings2 &) = delete;
    CryptoSettings2 &operator=(const CryptoSettings2 &) = delete;

    void copyFrom(const CryptoSettings2 &other);

    StringBuffer cspProviderName;  // empty: none chosen
    StringBuffer cspKeyContainer;
    uint8_t cspMachineKeyset;
    uint32_t cspProviderType;
    uint32_t hashAlgId;
    uint32_t hashBits;
    StringBuffer hashAlgName;
    uint32_t encryptAlgId;
    uint32_t encryptKeyLength;
    StringBuffer encryptAlgName;
};
