// A cryptographic provider choice: provider and key container names, the
// acquired provider, and the selected hash and content-encryption
// algorithms. Loaded from the serialized text of the caller's CSP component
// and exported into the CryptoSettings2 record that CryptoAPI work reads.
#pragma once

#include <cstdint>

#include "core/StringBuffer.h"
#include "runtime/ClsBase.h"

class CryptoAlg;
class CryptoSP;
class CryptoSettings2;
class ExtPtrArray;
class LogBase;
class XString;

class ClsCsp : public ClsBase {
public:
    ClsCsp();
    ~ClsCsp() override;

    // Acquires the provider once (verify context); true when one is held.
    bool acquireContext(LogBase &log);
    bool logCspAlgorithms(LogBase &log);
    // Selects the hash and cipher: the previous choice by name where the
    // provider has it, else the defaults (SHA-1; 40-bit RC2, RC2, RC4, DES, 3DES).
    bool loadAlgorithms(LogBase &log);
    bool setProviderName(const char *name, LogBase &log);
    // The selected record's key bits, or 0 (nothing changes) when no record matches.
    int setEncryptAlgorithm(const char *name, LogBase &log);
    int setHashAlgorithm(const char *name, LogBase &log);
    bool setFromSerialized(const char *text, LogBase &log);
    void cspSettings(CryptoSettings2 &out, LogBase &log);

    void get_ProviderName(XString &out);
    void get_KeyContainerName(XString &out);
    void get_EncryptAlgorithm(XString &out);
    void get_HashAlgorithm(XString &out);
    uint32_t get_EncryptNumBits();
    uint32_t get_HashNumBits();
    uint32_t get_EncryptAlgorithmID();
    uint32_t get_HashAlgorithmID();
    uint32_t get_ProviderType();
    bool get_MachineKeyset() { return m_machineKeyset != 0; }

private:
    // Logs `tag` with the selected record's name (or nothing) and returns it.
    static void selectedName(const CryptoAlg *alg, XString &out);
    static void replaceSelection(CryptoAlg *&slot, CryptoAlg *alg);

    StringBuffer m_providerName;
    StringBuffer m_containerName;
    uint8_t m_machineKeyset;
    CryptoSP *m_provider;
    CryptoAlg *m_encryptAlg;
    CryptoAlg *m_hashAlg;
};
