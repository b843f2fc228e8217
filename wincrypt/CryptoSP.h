// One acquired cryptographic provider context with the names, type,
// implementation type and version read from it; acquisition by provider name
// (creating a missing key set), the default provider, the provider type of a
// provider name, and the provider's algorithm list.
#pragma once

#include <cstdint>

#include "core/StringBuffer.h"
#include "platform/CryptoApi.h"

class CryptoAlg;
class ExtPtrArray;
class LogBase;

class CryptoSP {
public:
    // Takes ownership of the context (released by the destructor).
    explicit CryptoSP(plat::HCryptProv provider);
    virtual ~CryptoSP();
    CryptoSP(const CryptoSP &) = delete;
    CryptoSP &operator=(const CryptoSP &) = delete;

    const StringBuffer &getContainerName() const { return m_containerName; }
    const StringBuffer &getProviderName() const { return m_providerName; }
    uint32_t getProviderType() const { return m_providerType; }
    void setProviderType(uint32_t type) { m_providerType = type; }
    uint32_t getImplType() const { return m_implType; }
    uint32_t getVersion() const { return m_version; }
    plat::HCryptProv getProvider() const { return m_provider; }

    static uint32_t providerTypeFromName(const char *name);

    // A new provider object owned by the caller, or null.
    static CryptoSP *acquireCSP(const char *providerName, const char *containerName, bool verifyContext,
                                bool machineKeyset, LogBase &log);
    // The user's key set first, then the machine's.
    static CryptoSP *acquireCspAnyKeyset(const char *providerName, const char *containerName,
                                         bool verifyContext, LogBase &log);
    static CryptoSP *acquireDefaultCSP(bool machineKeyset, bool verifyContext, LogBase &log);

    // The first data- or message-encryption algorithm, owned by the caller, or null.
    CryptoAlg *findEncryptionAlg();
    // Appends a new CryptoAlg for every algorithm, in the provider's order.
    void enumAlgorithms(ExtPtrArray &list);

private:
    // Walks PP_ENUMALGS; stopAtEncryption: return the first encryption algorithm.
    CryptoAlg *walkAlgorithms(ExtPtrArray *list, bool stopAtEncryption);
    static CryptoSP *tryAcquire(const char *container, const char *provider, uint32_t type, uint32_t flags,
                                LogBase &log);

    plat::HCryptProv m_provider;
    StringBuffer m_containerName;
    StringBuffer m_providerName;
    uint32_t m_providerType;
    uint32_t m_implType;
    uint32_t m_version;
};
