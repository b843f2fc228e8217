#include "wincrypt/CertKeyProvider.h"

CertKeyProvider::CertKeyProvider()
    : providerType(0), machineKeyset(false), silent(false), keyExchange(true) {}

CertKeyProvider::~CertKeyProvider() {}

void CertKeyProvider::clear() {
    cspName.clearAndFree();
    keyContainerName.clearAndFree();
    providerType = 0;
    machineKeyset = false;
    silent = false;
    keyExchange = true;
}

void CertKeyProvider::copyFrom(const CertKeyProvider &other) {
    if (&other == this) return;
    cspName.setFromSb(other.cspName);
    keyContainerName.setFromSb(other.keyContainerName);
    providerType = other.providerType;
    machineKeyset = other.machineKeyset;
    silent = other.silent;
    keyExchange = other.keyExchange;
}
