// The outcome of removing the S/MIME layers of one message: whether any
// layer was met, whether every signature verified and every layer
// decrypted, how many of each there were, and the certificates involved.
#pragma once

#include <cstdint>

#include "core/ExtPtrArray.h"
#include "pki/CryptoSettings2.h"

class UnwrapInfo {
public:
    UnwrapInfo();
    virtual ~UnwrapInfo();
    UnwrapInfo(const UnwrapInfo &) = delete;
    UnwrapInfo &operator=(const UnwrapInfo &) = delete;

    CryptoSettings2 cryptoSettings;
    bool found;
    bool signaturesValid;
    bool decryptOk;
    uint32_t numSigned;
    uint32_t numEncrypted;
    ExtPtrArray signerCerts;   // Certificate, in the order found
    ExtPtrArray signingTimes;  // StringBuffer per signer certificate ("" without a signing time)
    ExtPtrArray decryptCerts;  // Certificate whose key decrypted a layer
};
