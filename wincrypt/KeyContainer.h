// The key container that holds a certificate's private key in its provider:
// opening it for a certificate, fetching its exchange or signature key, and
// exporting the key as a PKCS#1 RSAPrivateKey DER. Also the conversion of a
// provider's private-key blob into that DER, and the reading of PVK key files
// through a temporary provider context.
#pragma once

#include <cstdint>

#include "platform/CryptoApi.h"

class DataBuffer;
class LogBase;
class MsCertificate;
class XString;

class KeyContainer {
public:
    KeyContainer();
    // Destroys the key handles and releases the provider context.
    virtual ~KeyContainer();
    KeyContainer(const KeyContainer &) = delete;
    KeyContainer &operator=(const KeyContainer &) = delete;

    // A new container owned by the caller, or null (wincrypt/KeyContainerCert.cpp).
    static KeyContainer *openCertKeyContainer(MsCertificate &cert, LogBase &log);

    bool getExchangeKey(LogBase &log);
    bool getSignatureKey(LogBase &log);
    // notExportable: the provider holds the key but refuses to export it.
    bool kcExportPrivateKeyToDER(bool exchange, DataBuffer &outDer, bool &notExportable, LogBase &log);

    plat::HCryptKey exchangeKey;
    plat::HCryptKey signatureKey;
    plat::HCryptProv provider;

private:
    bool fetchKey(uint32_t spec, plat::HCryptKey &slot, LogBase &log);
};

// The key's PRIVATEKEYBLOB as a PKCS#1 RSAPrivateKey DER (replacing outDer).
bool cryptoKeyExport(plat::HCryptKey key, DataBuffer &outDer, bool &notExportable, LogBase &log);
// A PVK file (plain or protected by the password, taken in the ANSI code page)
// as a PKCS#1 RSAPrivateKey DER.
bool pvkToDer(const DataBuffer &pvk, XString &password, DataBuffer &outDer, bool &notExportable,
              LogBase &log);
