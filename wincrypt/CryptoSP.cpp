#include "wincrypt/CryptoSP.h"

#include <cstring>
#include <new>

#include "core/ExtPtrArray.h"
#include "platform/LastError.h"
#include "runtime/LogBase.h"
#include "runtime/LogContextExitor.h"
#include "wincrypt/CryptoAlg.h"

namespace {

const char kEnhancedProvider[] = "Microsoft Enhanced Cryptographic Provider v1.0";

uint32_t readWord(plat::HCryptProv prov, uint32_t param, uint32_t current) {
    uint8_t word[4];
    uint32_t len = sizeof word;
    if (!plat::cryptGetProvParam(prov, param, word, &len, 0) || len != 4) return current;
    return word[0] | (word[1] << 8) | (word[2] << 16) | (static_cast<uint32_t>(word[3]) << 24);
}

void readText(plat::HCryptProv prov, uint32_t param, StringBuffer &out) {
    char buf[1024];
    uint32_t len = sizeof buf;
    if (!plat::cryptGetProvParam(prov, param, reinterpret_cast<uint8_t *>(buf), &len, 0)) return;
    buf[len < sizeof buf ? len : sizeof buf - 1] = 0;
    out.setString(buf);
}

}  // namespace

CryptoSP::CryptoSP(plat::HCryptProv provider)
    : m_provider(provider), m_providerType(1), m_implType(plat::kCryptImplUnknown), m_version(0) {
    readText(provider, plat::kPpContainer, m_containerName);
    readText(provider, plat::kPpName, m_providerName);
    m_implType = readWord(provider, plat::kPpImpType, m_implType);
    m_version = readWord(provider, plat::kPpVersion, m_version);
}

CryptoSP::~CryptoSP() {
    if (m_provider) plat::cryptReleaseContext(m_provider, 0);
}

uint32_t CryptoSP::providerTypeFromName(const char *name) {
    if (!name) return 1;
    struct Row {
        const char *name;
        bool exact;
        uint32_t type;
    };
    static const Row rows[] = {
        {"Microsoft Base Cryptographic Provider v1.0", false, 1},
        {"Microsoft Enhanced Cryptographic Provider v1.0", false, 1},
        {"Microsoft RSA SChannel Cryptographic Provider", false, 12},
        {"Microsoft Strong Cryptographic Provider", false, 1},
        {"Microsoft RSA Signature Cryptographic Provider", false, 2},
        {"Microsoft Base DSS Cryptographic Provider", false, 3},
        {"Microsoft Enhanced RSA and AES Cryptographic Provider", false, 24},
        {"Microsoft DH SChannel Cryptographic Provider", false, 18},
        {"Microsoft Enhanced DSS and Diffie-Hellman Cryptographic Provider", false, 13},
        {"Microsoft Base DSS and Diffie-Hellman Cryptographic Provider", false, 13},
        {"Crypto-Pro GOST R 34.10-2001 Cryptographic Service Provider", false, 75},
        {"Crypto-Pro Cryptographic Service Provider", false, 2},
        {"Crypto-Pro GOST R 34.10-94 Cryptographic Service Provider", false, 71},
        {"Gemplus GemSAFE Card CSP v1.0", true, 1},
        {"Infineon SICRYPT Base Smart Card CSP", true, 1},
        {"Schlumberger Cryptographic Service Provider", true, 1},
        {"Microsoft Enhanced RSA and AES Cryptographic Provider (Prototype)", true, 24},
        {"Microsoft Exchange Cryptographic Provider v1.0", true, 5},
        {"", true, 12},
    };
    StringBuffer sb;
    sb.setString(name);
    for (const Row &r : rows)
        if (r.exact ? sb.equals(r.name) : sb.equalsIgnoreCase(r.name)) return r.type;

    // The installed providers, by exact name.
    char buf[1200];
    for (uint32_t i = 0;; ++i) {
        uint32_t type = 0, len = sizeof buf;
        if (!plat::cryptEnumProvidersA(i, nullptr, 0, &type, buf, &len)) break;
        buf[len < sizeof buf ? len : sizeof buf - 1] = 0;
        if (std::strcmp(buf, name) == 0) return type;
    }
    sb.toLowerCase();
    if (sb.containsSubstring("fortezza")) return 4;
    if (sb.containsSubstring("schannel")) return 12;
    if (sb.containsSubstring("aes")) return 24;
    return 1;
}

CryptoSP *CryptoSP::tryAcquire(const char *container, const char *provider, uint32_t type, uint32_t flags,
                               LogBase &log) {
    plat::HCryptProv h = 0;
    if (!plat::cryptAcquireContextA(&h, container, provider, type, flags)) return nullptr;
    if (!h) {
        log.logError("Failed.");
        return nullptr;
    }
    CryptoSP *sp = new (std::nothrow) CryptoSP(h);
    if (!sp) {
        plat::cryptReleaseContext(h, 0);
        return nullptr;
    }
    sp->m_providerType = type;
    log.logInfo("Success");
    return sp;
}

CryptoSP *CryptoSP::acquireCSP(const char *providerName, const char *containerName, bool verifyContext,
                               bool machineKeyset, LogBase &log) {
    LogContextExitor ctx(log, "acquireCSP");
    log.logData("providerName", providerName ? providerName : "");
    log.logData("keyContainer", containerName ? containerName : "");
    log.logDataInt("verifyContext", verifyContext ? 1 : 0);
    log.logDataInt("machineKeyset", machineKeyset ? 1 : 0);

    StringBuffer provider, container;
    provider.setString(providerName);
    container.setString(containerName);
    provider.trimWhitespace();
    container.trimWhitespace();
    const char *prov = provider.getSize() ? provider.getString() : nullptr;
    const char *cont = container.getSize() ? container.getString() : nullptr;

    uint32_t type = prov ? providerTypeFromName(prov) : 1;
    log.logDataHex32("providerType", type);
    uint32_t flags = machineKeyset ? uint32_t(plat::kCryptMachineKeyset) : 0u;
    if (verifyContext) {
        flags |= plat::kCryptVerifyContext;
        cont = nullptr;
    }
    plat::setLastError(0);
    CryptoSP *sp = tryAcquire(cont, prov, type, flags, log);
    if (sp) return sp;
    uint32_t err = plat::lastError();
    if (err == 0) return nullptr;  // succeeded without a context: already logged
    log.logLastWindowsError();
    if (err == plat::kNteBadKeyset || err == plat::kNteKeysetNotDef) {
        log.logInfo("Retry with new keyset...");
        plat::setLastError(0);
        sp = tryAcquire(cont, prov, type, flags | plat::kCryptNewKeyset, log);
        if (sp) return sp;
        if (plat::lastError() == 0) return nullptr;
        log.logLastWindowsError();
    }
    log.logError("Failed");
    return nullptr;
}

CryptoSP *CryptoSP::acquireCspAnyKeyset(const char *providerName, const char *containerName,
                                        bool verifyContext, LogBase &log) {
    CryptoSP *sp = acquireCSP(providerName, containerName, verifyContext, false, log);
    return sp ? sp : acquireCSP(providerName, containerName, verifyContext, true, log);
}

CryptoSP *CryptoSP::acquireDefaultCSP(bool machineKeyset, bool verifyContext, LogBase &log) {
    LogContextExitor ctx(log, "acquireDefaultCSP");
    if (log.verbose) {
        log.logDataInt("machineKeyset", machineKeyset ? 1 : 0);
        log.logDataInt("verifyContext", verifyContext ? 1 : 0);
    }
    uint32_t flags = (machineKeyset ? uint32_t(plat::kCryptMachineKeyset) : 0u) |
                     (verifyContext ? uint32_t(plat::kCryptVerifyContext) : 0u);
    plat::HCryptProv h = 0;
    bool ok = plat::cryptAcquireContextA(&h, nullptr, kEnhancedProvider, plat::kProvRsaFull, flags);
    if (!ok) {
        uint32_t err = plat::lastError();
        if (err == plat::kNteBadKeyset) {
            ok = plat::cryptAcquireContextA(&h, nullptr, kEnhancedProvider, plat::kProvRsaFull,
                                            plat::kCryptNewKeyset);
            if (!ok) log.logDataHex32("errorCode2", plat::lastError());
        } else if (err == plat::kErrorFileNotFound) {
            ok = plat::cryptAcquireContextA(&h, nullptr, kEnhancedProvider, plat::kProvRsaFull,
                                            plat::kCryptMachineKeyset);
            if (!ok && plat::lastError() == plat::kNteBadKeyset)
                ok = plat::cryptAcquireContextA(&h, nullptr, kEnhancedProvider, plat::kProvRsaFull,
                                                plat::kCryptMachineKeyset | plat::kCryptNewKeyset);
            if (!ok) log.logDataHex32("errorCode3", plat::lastError());
        } else {
            log.logDataHex32("errorCode", err);
        }
    }
    CryptoSP *sp = ok && h ? new (std::nothrow) CryptoSP(h) : nullptr;
    if (!sp) {
        if (ok && h) plat::cryptReleaseContext(h, 0);
        log.logError("Failed to acquire default crypographic context");
        return nullptr;
    }
    sp->m_providerType = 1;
    log.logInfo("Success");
    return sp;
}

CryptoAlg *CryptoSP::walkAlgorithms(ExtPtrArray *list, bool stopAtEncryption) {
    uint8_t buf[1200];
    for (uint32_t flags = plat::kCryptFirst;; flags = 0) {
        uint32_t len = sizeof buf;
        if (!plat::cryptGetProvParam(m_provider, plat::kPpEnumAlgs, buf, &len, flags)) return nullptr;
        if (len < 12) return nullptr;
        plat::ProvEnumAlgs rec;
        std::memset(&rec, 0, sizeof rec);
        std::memcpy(&rec, buf, len < sizeof rec ? len : sizeof rec);
        uint32_t nameLen = rec.dwNameLen < sizeof rec.szName ? rec.dwNameLen : sizeof rec.szName;
        char name[sizeof rec.szName + 1];
        std::memcpy(name, rec.szName, nameLen);
        name[nameLen] = 0;
        uint32_t cls = rec.aiAlgid & 0xE000;
        bool encryption = cls == 0x6000 || cls == 0x4000;
        if (stopAtEncryption && !encryption) continue;
        CryptoAlg *alg = new (std::nothrow) CryptoAlg(rec.aiAlgid, rec.dwBitLen, name);
        if (!alg) return nullptr;
        if (stopAtEncryption) return alg;
        if (list) list->appendPtr(alg);
    }
}

CryptoAlg *CryptoSP::findEncryptionAlg() {
    return walkAlgorithms(nullptr, true);
}

void CryptoSP::enumAlgorithms(ExtPtrArray &list) {
    walkAlgorithms(&list, false);
}
