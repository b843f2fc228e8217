#include "wincrypt/ClsCsp.h"

#include "core/ExtPtrArray.h"
#include "core/XString.h"
#include "pki/CryptoSettings2.h"
#include "runtime/LogBase.h"
#include "runtime/LogContextExitor.h"
#include "runtime/LogNull.h"
#include "runtime/SystemInfo.h"
#include "wincrypt/CryptoAlg.h"
#include "wincrypt/CryptoSP.h"

namespace {

// Lower case, without '-' and blanks: "SHA-1" and "sha1" meet.
void normaliseHashName(StringBuffer &sb) {
    sb.toLowerCase();
    sb.removeCharOccurrences('-');
    sb.removeCharOccurrences(' ');
    sb.trimWhitespace();
}

CryptoAlg *algAt(ExtPtrArray &list, int i) {
    return static_cast<CryptoAlg *>(list.elementAt(i));
}

}  // namespace

ClsCsp::ClsCsp() : m_machineKeyset(0), m_provider(nullptr), m_encryptAlg(nullptr), m_hashAlg(nullptr) {
    enterContextBase("constructor");
    m_providerName.setString("Microsoft Enhanced Cryptographic Provider v1.0");
    getUserName(m_containerName);
    logCspAlgorithms(m_log);
    m_log.leaveContext();
}

ClsCsp::~ClsCsp() {
    delete m_provider;
    delete m_hashAlg;
    delete m_encryptAlg;
}

bool ClsCsp::acquireContext(LogBase &log) {
    if (m_provider) return true;
    m_provider = CryptoSP::acquireCSP(m_providerName.getString(), m_containerName.getString(), true,
                                      m_machineKeyset != 0, log);
    if (!m_provider) {
        log.logError("Failed to acquire CSP (1)");
        log.logDataSb("providerName", m_providerName);
        log.logDataSb("containerName", m_containerName);
        log.logDataInt("verifyContext", 1);
        log.logDataInt("machineKeyset", m_machineKeyset ? 1 : 0);
    }
    return m_provider != nullptr;
}

bool ClsCsp::logCspAlgorithms(LogBase &log) {
    if (!acquireContext(log)) return false;
    ExtPtrArray list;
    list.setOwnsObjects(true);
    m_provider->enumAlgorithms(list);
    LogContextExitor ctx(log, "CspAlgorithms");
    if (list.getSize() == 0) log.logInfo("No algorithms!");
    for (int i = 0; i < list.getSize(); ++i) {
        CryptoAlg *a = algAt(list, i);
        const char *tag = a->isEncrypt()       ? "encryptAlg"
                          : a->isHash()        ? "hashAlg"
                          : a->isSignature()   ? "signatureAlg"
                          : a->isKeyExchange() ? "keyExchangeAlg"
                                               : nullptr;
        if (tag) log.logDataSb(tag, a->name);
    }
    return true;
}

bool ClsCsp::loadAlgorithms(LogBase &log) {
    if (!acquireContext(log)) return false;
    CryptoAlg *prevHash = m_hashAlg, *prevCipher = m_encryptAlg;
    m_hashAlg = m_encryptAlg = nullptr;
    ExtPtrArray list;
    list.setOwnsObjects(true);
    m_provider->enumAlgorithms(list);
    int hashAt = -1, cipherAt = -1;

    if (prevHash || prevCipher) {
        for (int i = 0; i < list.getSize(); ++i) {
            CryptoAlg *a = algAt(list, i);
            if (hashAt < 0 && prevHash && a->isHash() && a->name.equalsIgnoreCaseSb(prevHash->name)) {
                hashAt = i;
            } else if (cipherAt < 0 && prevCipher && a->isEncrypt() && a->keyBits == prevCipher->keyBits &&
                       a->name.equalsIgnoreCaseSb(prevCipher->name)) {
                cipherAt = i;
            }
        }
    }
    // Fallback phases: the first record in provider order that matches wins;
    // each record is tested for the hash slot before the cipher slot.
    static const char *const hashNames[5] = {"SHA-1", "MD2", "MD5", "MD4", nullptr};
    for (int phase = 0; phase < 5 && (hashAt < 0 || cipherAt < 0); ++phase) {
        for (int i = 0; i < list.getSize(); ++i) {
            CryptoAlg *a = algAt(list, i);
            if (hashAt < 0 && hashNames[phase] && a->name.equalsIgnoreCase(hashNames[phase])) {
                hashAt = i;
                continue;
            }
            if (cipherAt >= 0) continue;
            StringBuffer lower;
            lower.setFromSb(a->name);
            lower.toLowerCase();
            bool match = phase == 0   ? (lower.equals("rc2") && a->keyBits == 40)
                         : phase == 1 ? lower.equals("rc2")
                         : phase == 2 ? (lower.endsWith("c4") || lower.equals("arcfour"))
                         : phase == 3 ? lower.equals("des")
                                      : lower.equals("3des");
            if (match) cipherAt = i;
        }
    }
    // Taken records leave the list; the list deletes the rest.
    if (hashAt >= 0) m_hashAlg = algAt(list, hashAt);
    if (cipherAt >= 0) m_encryptAlg = algAt(list, cipherAt);
    for (int i = list.getSize() - 1; i >= 0; --i)
        if (i == hashAt || i == cipherAt) list.removeAt(i);
    delete prevHash;
    delete prevCipher;
    m_providerName.setFromSb(m_provider->getProviderName());
    m_containerName.setFromSb(m_provider->getContainerName());
    return true;
}

bool ClsCsp::setProviderName(const char *name, LogBase &log) {
    log.logData("providerName", name ? name : "");
    if (!name || !*name) {
        log.logError("Empty provider name");
        return false;
    }
    if (m_providerName.equals(name)) {
        log.logError("Provider name did not change.");
        return true;
    }
    delete m_provider;
    m_provider = nullptr;
    m_providerName.setString(name);
    logCspAlgorithms(log);
    return loadAlgorithms(log);
}

void ClsCsp::replaceSelection(CryptoAlg *&slot, CryptoAlg *alg) {
    delete slot;
    slot = alg;
}

int ClsCsp::setEncryptAlgorithm(const char *name, LogBase &log) {
    LogContextExitor ctx(log, "setEncryptAlgorithm");
    if (!acquireContext(log)) {
        log.logError("Failed.");
        return 0;
    }
    log.logData("targetAlg", name ? name : "");
    StringBuffer wanted;
    wanted.setString(name);
    wanted.trimWhitespace();
    ExtPtrArray list;
    list.setOwnsObjects(true);
    m_provider->enumAlgorithms(list);
    int bits = 0;
    for (int i = 0; i < list.getSize(); ++i) {
        CryptoAlg *a = algAt(list, i);
        if (!a->isEncrypt()) continue;
        log.logDataSb("Checking", a->name);
        if (a->name.equalsIgnoreCaseSb(wanted)) {
            bits = static_cast<int>(a->keyBits);
            replaceSelection(m_encryptAlg, static_cast<CryptoAlg *>(list.removeAt(i)));
            break;
        }
    }
    log.logDataInt("numBits", bits);
    return bits;
}

int ClsCsp::setHashAlgorithm(const char *name, LogBase &log) {
    LogContextExitor ctx(log, "setHashAlgorithm");
    if (!acquireContext(log)) {
        log.logError("Failed.");
        return 0;
    }
    log.logDataSb("providerName", m_providerName);
    log.logData("requestedHashAlgorithm", name ? name : "");
    StringBuffer wanted;
    wanted.setString(name);
    normaliseHashName(wanted);
    log.logDataSb("normalizedName", wanted);
    ExtPtrArray list;
    list.setOwnsObjects(true);
    m_provider->enumAlgorithms(list);
    int bits = 0;
    for (int i = 0; i < list.getSize(); ++i) {
        CryptoAlg *a = algAt(list, i);
        if (!a->isHash()) continue;
        log.logDataSb("hashAlg", a->name);
        StringBuffer norm;
        norm.setFromSb(a->name);
        normaliseHashName(norm);
        log.logDataSb("normalizedName", norm);
        if (norm.equalsSb(wanted)) {
            log.logInfo("Found match!");
            bits = static_cast<int>(a->keyBits);
            replaceSelection(m_hashAlg, static_cast<CryptoAlg *>(list.removeAt(i)));
            break;
        }
    }
    log.logDataInt("numBits", bits);
    return bits;
}

bool ClsCsp::setFromSerialized(const char *text, LogBase &log) {
    LogContextExitor ctx(log, "setFromSerialized");
    StringBuffer whole;
    whole.setString(text);
    whole.trimWhitespace();
    ExtPtrArray fields;
    fields.setOwnsObjects(true);
    whole.split(fields, ',', false, false);
    static const int required[7] = {0, 1, 2, 3, 4, 5, 8};
    for (int idx : required) {
        if (idx < fields.getSize()) continue;
        log.logDataInt("failed", idx);
        if (idx == 8)
            log.logError(
                "The serialized CSP text lacks its version field: update the CSP component that produced "
                "it to its latest version.");
        return false;
    }
    auto field = [&](int i) { return fields.sbAt(i)->getString(); };
    log.logData("velbrinCspObjectVersion", field(8));
    setProviderName(field(0), log);
    log.logData("providerName", field(0));
    m_containerName.setString(field(1));
    log.logDataSb("keyContainer", m_containerName);
    if (fields.getSize() > 6 && !fields.sbAt(6)->beginsWith("*")) {
        log.logData("encryptAlgorithm", field(6));
        setEncryptAlgorithm(field(6), log);
    }
    if (fields.getSize() > 7 && !fields.sbAt(7)->beginsWith("*")) {
        log.logData("hashAlgorithm", field(7));
        setHashAlgorithm(field(7), log);
    }
    return true;
}

void ClsCsp::cspSettings(CryptoSettings2 &out, LogBase &log) {
    out.cspProviderType = get_ProviderType();
    out.hashAlgId = get_HashAlgorithmID();
    out.hashBits = get_HashNumBits();
    out.encryptAlgId = get_EncryptAlgorithmID();
    out.encryptKeyLength = get_EncryptNumBits();
    out.cspMachineKeyset = m_machineKeyset;
    out.hashAlgName.clear();
    out.encryptAlgName.clear();
    out.cspProviderName.clear();
    out.cspKeyContainer.clear();
    if (m_hashAlg) out.hashAlgName.setFromSb(m_hashAlg->name);
    if (m_encryptAlg) out.encryptAlgName.setFromSb(m_encryptAlg->name);
    out.cspProviderName.setFromSb(m_providerName);
    out.cspKeyContainer.setFromSb(m_containerName);

    LogContextExitor ctx(log, "cspSettings");
    log.logDataSb("providerName", out.cspProviderName);
    if (out.hashAlgName.getSize()) log.logDataSb("hashAlgorithm", out.hashAlgName);
    if (out.encryptAlgName.getSize()) log.logDataSb("encryptAlgorithm", out.encryptAlgName);
    if (out.cspKeyContainer.getSize()) log.logDataSb("keyContainer", out.cspKeyContainer);
}

void ClsCsp::get_ProviderName(XString &out) {
    out.setFromUtf8Sb(m_providerName);
}

void ClsCsp::get_KeyContainerName(XString &out) {
    out.setFromUtf8Sb(m_containerName);
}

void ClsCsp::selectedName(const CryptoAlg *alg, XString &out) {
    out.clear();
    if (alg) out.setFromUtf8Sb(alg->name);
}

void ClsCsp::get_EncryptAlgorithm(XString &out) {
    selectedName(m_encryptAlg, out);
}

void ClsCsp::get_HashAlgorithm(XString &out) {
    selectedName(m_hashAlg, out);
}

uint32_t ClsCsp::get_EncryptNumBits() {
    return m_encryptAlg ? m_encryptAlg->keyBits : 0;
}

uint32_t ClsCsp::get_HashNumBits() {
    return m_hashAlg ? m_hashAlg->keyBits : 0;
}

uint32_t ClsCsp::get_EncryptAlgorithmID() {
    return m_encryptAlg ? m_encryptAlg->algId : 0;
}

uint32_t ClsCsp::get_HashAlgorithmID() {
    return m_hashAlg ? m_hashAlg->algId : 0;
}

uint32_t ClsCsp::get_ProviderType() {
    LogNull quiet;
    return acquireContext(quiet) ? m_provider->getProviderType() : 0;
}
