#include "pki/CryptoSettings2.h"

CryptoSettings2::CryptoSettings2()
    : cspMachineKeyset(0),
      cspProviderType(0),
      hashAlgId(0),
      hashBits(0),
      encryptAlgId(0),
      encryptKeyLength(0) {}

CryptoSettings2::~CryptoSettings2() {}

void CryptoSettings2::copyFrom(const CryptoSettings2 &other) {
    if (&other == this) return;
    cspProviderName.setFromSb(other.cspProviderName);
    cspKeyContainer.setFromSb(other.cspKeyContainer);
    cspMachineKeyset = other.cspMachineKeyset;
    cspProviderType = other.cspProviderType;
    hashAlgId = other.hashAlgId;
    hashBits = other.hashBits;
    hashAlgName.setFromSb(other.hashAlgName);
    encryptAlgId = other.encryptAlgId;
    encryptKeyLength = other.encryptKeyLength;
    encryptAlgName.setFromSb(other.encryptAlgName);
}
