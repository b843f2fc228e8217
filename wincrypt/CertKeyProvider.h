// Where a certificate's private key lives when it stays in a cryptographic
// provider: the provider's name, the key container's name, the provider type,
// the key set (user or machine) and which of the container's two keys it is.
#pragma once

#include <cstdint>

#include "core/StringBuffer.h"

class CertKeyProvider {
public:
    CertKeyProvider();
    ~CertKeyProvider();
    CertKeyProvider(const CertKeyProvider &) = delete;
    CertKeyProvider &operator=(const CertKeyProvider &) = delete;

    // Empties both names (releasing their memory) and restores the defaults:
    // provider type 0, user key set, not silent, the key-exchange key.
    void clear();
    void copyFrom(const CertKeyProvider &other);

    StringBuffer cspName;           // UTF-8
    StringBuffer keyContainerName;  // UTF-8
    uint32_t providerType;
    bool machineKeyset;
    // The provider is to be used without any user interface.
    bool silent;
    // The key-exchange key; false: the signature key.
    bool keyExchange;
};
