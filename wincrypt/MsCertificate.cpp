#include "wincrypt/MsCertificate.h"

#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "core/StringBuffer.h"
#include "pki/KeyConversions.h"
#include "core/XString.h"
#include "platform/Clock.h"
#include "platform/LastError.h"
#include "runtime/LogBase.h"
#include "runtime/LogContextExitor.h"
#include "runtime/LogNull.h"
#include "wincrypt/KeyContainer.h"

namespace {

// The process-wide binding of crypt32 and its run-time entry points. Filled
// once under the lock, so two threads asking at once resolve it once.
struct Crypt32Binding {
    std::mutex lock;
    struct Entries {
        plat::ModuleHandle module = 0;
        bool loadFailed = false;
        plat::PfnCertFreeCertificateChain freeChain = nullptr;
        plat::PfnCertFreeCertificateChainEngine freeEngine = nullptr;
        plat::PfnCertGetCertificateChain getChain = nullptr;
        plat::PfnCertCreateCertificateChainEngine createEngine = nullptr;
        plat::PfnCryptAcquireCertificatePrivateKey acquireKey = nullptr;
    } e;
};

Crypt32Binding &binding() {
    static Crypt32Binding b;
    return b;
}

// Caller holds the binding lock.
bool loadCrypt32Locked(LogBase &log) {
    Crypt32Binding &b = binding();
    if (b.e.loadFailed) return false;
    if (b.e.module) return true;
    b.e.module = plat::loadLibraryA("crypt32.dll");
    if (!b.e.module) {
        b.e.loadFailed = true;
        log.logLastWindowsError();
        log.logError("Failed to load crypt32.dll");
        return false;
    }
    return true;
}

// Looks the entry point up unless already known. Caller holds the lock.
template <typename Fn>
bool bindEntryPoint(Fn &slot, const char *name, LogBase &log) {
    if (slot) return true;
    slot = reinterpret_cast<Fn>(plat::getProcAddress(binding().e.module, name));
    if (slot) return true;
    log.logLastWindowsError();
    StringBuffer msg;
    msg.append3("Failed to find ", name, " function in crypt32.dll");
    log.logError(msg.getString());
    return false;
}

// FILETIME of the current UTC time (100 ns units since 1601).
uint64_t fileTimeNow() {
    const int64_t kEpochDiff100ns = 116444736000000000LL;
    return static_cast<uint64_t>(plat::wallClockMs() * 10000 + kEpochDiff100ns);
}

void utf8ToUtf16(const StringBuffer &utf8, std::u16string &out) {
    XString x;
    x.setFromUtf8(utf8.getString());
    const char16_t *p = x.getUtf16();
    out.assign(p ? p : u"");
}

void appendUtf16AsUtf8(const char16_t *p, StringBuffer &out) {
    if (!p) return;
    XString x;
    x.setFromUtf16(p);
    out.append(x.getUtf8());
}

}  // namespace

// ---------------------------------------------------------------------------
// creation and copying

MsCertificate::MsCertificate()
    : m_context(nullptr),
      m_exportAttempted(false),
      m_keyNotExportable(false),
      m_keyProviderLoaded(false),
      m_keyProviderFailed(false),
      m_validityKnown(false),
      m_signatureValid(false),
      m_trustedRoot(false),
      m_notTimeValid(false),
      m_chainStatus(0),
      m_peerStore(0),
      m_usageOid(nullptr) {}

MsCertificate::~MsCertificate() {
    m_privateKeyDer.secureClear();
    releaseContext();
    if (m_peerStore) plat::certCloseStore(m_peerStore, 0);
}

void MsCertificate::releaseContext() {
    if (m_context) plat::certFreeCertificateContext(m_context);
    m_context = nullptr;
}

MsCertificate *MsCertificate::createNew() {
    return new (std::nothrow) MsCertificate();
}

MsCertificate *MsCertificate::clone() {
    MsCertificate *c = createNew();
    if (!c) return nullptr;
    if (m_context) c->m_context = plat::certDuplicateCertificateContext(m_context);
    if (m_privateKeyDer.getSize()) c->m_privateKeyDer.appendDb(m_privateKeyDer);
    c->m_exportAttempted = m_exportAttempted;
    c->m_keyNotExportable = m_keyNotExportable;
    c->m_keyProviderLoaded = m_keyProviderLoaded;
    c->m_keyProviderFailed = m_keyProviderFailed;
    c->m_keyProvider.copyFrom(m_keyProvider);
    return c;
}

void MsCertificate::initializeCert(plat::PCCertContext ctx, bool duplicate, LogBase &log) {
    LogContextExitor lc(log, "initializeCert");
    if (m_context && m_context != ctx) releaseContext();
    if (m_context == ctx) {
        // The same context again: with duplicate the caller keeps its own
        // reference; without, the caller's reference is handed over and the
        // one held already suffices.
        if (ctx && !duplicate) plat::certFreeCertificateContext(ctx);
        return;
    }
    m_context = (duplicate && ctx) ? plat::certDuplicateCertificateContext(ctx) : ctx;
}

MsCertificate *msCert_createFromDer(const uint8_t *der, uint32_t length, const CertKeyProvider *record,
                                    LogBase &log) {
    LogContextExitor lc(log, "msCert_createFromDer");
    if (log.verbose) log.logInfo("Creating MS cert context...");
    plat::PCCertContext ctx = plat::certCreateCertificateContext(plat::kX509AsnEncoding, der, length);
    if (!ctx) {
        log.logError("Microsoft CertCreateCertificateContext function failed.");
        log.logLastWindowsError();
        return nullptr;
    }
    MsCertificate *c = MsCertificate::createNew();
    if (!c) {
        plat::certFreeCertificateContext(ctx);
        return nullptr;
    }
    c->initializeCert(ctx, false, log);
    if (record) c->linkPrivateKey(*record, log);
    return c;
}

namespace {

// A peer's RSA key past the bounds (a huge exponent or modulus) would make
// every signature checked with it cost seconds: such a chain is refused
// before any operation, and the log says which key and why.
bool peerKeyPastBounds(plat::HCertStore store, LogBase &log) {
    uint32_t index = 0;
    bool past = false;
    for (plat::PCCertContext c = plat::certEnumCertificatesInStore(store, nullptr); c;
         c = plat::certEnumCertificatesInStore(store, c), ++index) {
        const plat::CertInfo *info = c->pCertInfo;
        if (past || !info || !info->PublicKeyAlgorithm ||
            std::strcmp(info->PublicKeyAlgorithm, "1.2.840.113549.1.1.1") != 0)
            continue;
        if (RsaPublicDerPastBounds(info->SubjectPublicKey.pbData, info->SubjectPublicKey.cbData, log)) {
            log.logError("A certificate of the chain has an RSA key past the bounds; the chain is refused.");
            log.logDataUint32("certIndex", index);
            past = true;
        }
    }
    return past;
}

}  // namespace

MsCertificate *msCert_createWithPeerChain(const std::vector<const DataBuffer *> &certs, const char *usageOid,
                                          LogBase &log) {
    LogContextExitor lc(log, "msCert_createWithPeerChain");
    if (certs.empty() || !certs[0]) {
        log.logError("No certificate to build a chain for.");
        return nullptr;
    }
    plat::HCertStore store =
        plat::certOpenStore(plat::kCertStoreProvMemory, plat::kMsgEncoding, 0, 0, nullptr);
    if (!store) {
        log.logError("Failed to open a memory certificate store.");
        log.logLastWindowsError();
        return nullptr;
    }
    // The presented certificate goes in first, so it is the store's first.
    for (size_t i = 0; i < certs.size(); ++i) {
        const DataBuffer *der = certs[i];
        if (der && plat::certAddEncodedCertificateToStore(store, plat::kX509AsnEncoding, der->getData(),
                                                          der->getSize()))
            continue;
        if (i == 0) {
            log.logError("Microsoft CertCreateCertificateContext function failed.");
            log.logLastWindowsError();
            plat::certCloseStore(store, 0);
            return nullptr;
        }
        // A certificate sent along that does not parse is only left out.
        log.logInfo("Skipping a chain certificate that does not parse.");
    }
    if (peerKeyPastBounds(store, log)) {
        plat::certCloseStore(store, 0);
        return nullptr;
    }
    plat::PCCertContext ctx = plat::certEnumCertificatesInStore(store, nullptr);
    MsCertificate *c = ctx ? MsCertificate::createNew() : nullptr;
    if (!c) {
        if (ctx) plat::certFreeCertificateContext(ctx);
        plat::certCloseStore(store, 0);
        return nullptr;
    }
    c->initializeCert(ctx, false, log);
    c->m_peerStore = store;
    c->m_usageOid = usageOid;
    return c;
}

// ---------------------------------------------------------------------------
// the certificate

bool MsCertificate::getDer(DataBuffer &out, LogBase &log) {
    if (!m_context) {
        log.logError("Failed to get DER encoded certificate: no cert context found");
        return false;
    }
    if (!m_context->pbCertEncoded || !m_context->cbCertEncoded) {
        log.logError("Failed to get DER encoded certificate: no encoded data found within cert context");
        return false;
    }
    out.clear();
    return out.append(m_context->pbCertEncoded, m_context->cbCertEncoded);
}

void MsCertificate::getSubjectX500(XString &out) {
    out.clear();
    if (m_context) certContextSubjectX500(m_context, out);
}

// ---------------------------------------------------------------------------
// functions on a bare context

void certNameBlobToX500(const plat::CryptBlob &name, XString &out) {
    out.clear();
    uint32_t size = plat::certNameToStrW(plat::kMsgEncoding, &name, plat::kCertX500NameStr, nullptr, 0);
    if (size < 2) return;
    std::vector<char16_t> buf(static_cast<size_t>(size) + 1, 0);
    uint32_t n =
        plat::certNameToStrW(plat::kMsgEncoding, &name, plat::kCertX500NameStr, buf.data(), size + 1);
    if (n < 2) return;
    buf[buf.size() - 1] = 0;
    out.setFromUtf16(buf.data());
}

void certContextIssuerX500(plat::PCCertContext ctx, XString &out) {
    out.clear();
    if (ctx && ctx->pCertInfo) certNameBlobToX500(ctx->pCertInfo->Issuer, out);
}

void certContextSubjectX500(plat::PCCertContext ctx, XString &out) {
    out.clear();
    if (ctx && ctx->pCertInfo) certNameBlobToX500(ctx->pCertInfo->Subject, out);
}

void certContextSerialHex(plat::PCCertContext ctx, StringBuffer &out) {
    out.clear();
    if (!ctx || !ctx->pCertInfo) return;
    const plat::CryptBlob &serial = ctx->pCertInfo->SerialNumber;
    static const char kHex[] = "0123456789abcdef";
    for (uint32_t i = serial.cbData; i > 0; --i) {
        uint8_t b = serial.pbData[i - 1];
        out.appendChar2(kHex[b >> 4], kHex[b & 0xF]);
    }
}

void certContextKeyIdentifiers(plat::PCCertContext ctx, DataBuffer &subjectKeyId,
                               DataBuffer &authorityKeyId) {
    subjectKeyId.clear();
    authorityKeyId.clear();
    if (!ctx || !ctx->pCertInfo) return;
    const plat::CertInfo &info = *ctx->pCertInfo;
    for (uint32_t i = 0; i < info.cExtension; ++i) {
        const plat::CertExtension &ext = info.rgExtension[i];
        if (!ext.pszObjId) continue;
        uint32_t size = 0;
        if (!plat::cryptDecodeObject(plat::kMsgEncoding, ext.pszObjId, ext.Value.pbData, ext.Value.cbData, 0,
                                     nullptr, &size) ||
            size == 0)
            continue;
        // Aligned for the record at the start of the decoded structure.
        uint64_t *buf = new (std::nothrow) uint64_t[(size + 7) / 8];
        if (!buf) return;
        if (plat::cryptDecodeObject(plat::kMsgEncoding, ext.pszObjId, ext.Value.pbData, ext.Value.cbData, 0,
                                    buf, &size)) {
            StringBuffer oid(ext.pszObjId);
            if (oid.equals("2.5.29.14")) {
                const plat::CryptBlob *blob = reinterpret_cast<const plat::CryptBlob *>(buf);
                if (blob->pbData) subjectKeyId.append(blob->pbData, blob->cbData);
            } else if (oid.equals("2.5.29.35")) {
                const plat::CertAuthorityKeyId2Info *aki =
                    reinterpret_cast<const plat::CertAuthorityKeyId2Info *>(buf);
                if (aki->KeyId.pbData) authorityKeyId.append(aki->KeyId.pbData, aki->KeyId.cbData);
            }
        }
        delete[] buf;
    }
}

bool certContextIsExpired(plat::PCCertContext ctx) {
    if (!ctx || !ctx->pCertInfo) return true;
    uint64_t now = fileTimeNow();
    return now > ctx->pCertInfo->NotAfter || now < ctx->pCertInfo->NotBefore;
}

// ---------------------------------------------------------------------------
// run-time binding

bool loadCrypt32(LogBase &log) {
    std::lock_guard<std::mutex> g(binding().lock);
    return loadCrypt32Locked(log);
}

bool MsCertificate::loadChainFunctions(LogBase &log) {
    Crypt32Binding &b = binding();
    std::lock_guard<std::mutex> g(b.lock);
    if (!loadCrypt32Locked(log)) return false;
    return bindEntryPoint(b.e.freeChain, "CertFreeCertificateChain", log) &&
           bindEntryPoint(b.e.freeEngine, "CertFreeCertificateChainEngine", log) &&
           bindEntryPoint(b.e.getChain, "CertGetCertificateChain", log) &&
           bindEntryPoint(b.e.createEngine, "CertCreateCertificateChainEngine", log);
}

bool loadCryptAcquireCertificatePrivateKey(LogBase &log) {
    Crypt32Binding &b = binding();
    std::lock_guard<std::mutex> g(b.lock);
    if (!loadCrypt32Locked(log)) return false;
    return bindEntryPoint(b.e.acquireKey, "CryptAcquireCertificatePrivateKey", log);
}

void MsCertificate::resetBindingForTest() {
    Crypt32Binding &b = binding();
    std::lock_guard<std::mutex> g(b.lock);
    b.e = Crypt32Binding::Entries();
}

// ---------------------------------------------------------------------------
// validity

bool MsCertificate::isSignatureVerified(LogBase &log) {
    if (!m_validityKnown) initValidity(log);
    return m_signatureValid;
}

bool MsCertificate::hasTrustedRoot(LogBase &log) {
    if (!m_validityKnown) initValidity(log);
    return m_trustedRoot;
}

bool MsCertificate::isExpired(LogBase &log) {
    if (!m_validityKnown) initValidity(log);
    return m_notTimeValid;
}

uint32_t MsCertificate::chainErrorStatus(LogBase &log) {
    if (!m_validityKnown) initValidity(log);
    return m_chainStatus;
}

const std::vector<std::vector<uint8_t>> &MsCertificate::chainPath(LogBase &log) {
    if (!m_validityKnown) initValidity(log);
    return m_chainPath;
}

void MsCertificate::initValidity(LogBase &log) {
    if (!loadChainFunctions(log)) return;
    if (!m_context) return;
    Crypt32Binding &b = binding();
    log.logInfo("Initializing certificate validity info.....");

    plat::CertChainEngineConfig config = {};
    // The size of the configuration without the exclusive-root members.
    config.cbSize = 64;
    config.dwFlags = plat::kCertChainCacheEndCert;

    log.logInfo("calling CertCreateCertificateChainEngine...");
    plat::HCertChainEngine engine = 0;
    if (!b.e.createEngine(&config, &engine)) {
        log.logLastWindowsError();
        return;
    }
    log.logInfo("CryptoAPI certificate chain engine created.");

    plat::CertChainPara para = {};
    para.cbSize = 32;
    char *usage[1] = {const_cast<char *>(m_usageOid)};
    if (m_usageOid) {
        para.cUsageIdentifier = 1;
        para.rgpszUsageIdentifier = usage;
    }
    plat::PCCertChainContext chain = nullptr;
    if (!b.e.getChain(engine, m_context, nullptr, m_peerStore, &para, 0, nullptr, &chain) || !chain) {
        b.e.freeEngine(engine);
        return;
    }
    log.logInfo("CryptoAPI certificate chain built.");
    m_signatureValid = true;
    m_trustedRoot = true;
    m_notTimeValid = false;
    uint32_t status = chain->TrustStatus.dwErrorStatus;
    if (status & plat::kCertTrustIsNotTimeValid) m_notTimeValid = true;
    if (status & plat::kCertTrustIsNotSignatureValid) m_signatureValid = false;
    // A chain through an issuer that may not issue certificates (or not for
    // these names), to an end certificate not meant for this use, or with an
    // extension the engine cannot honour does not reach a root that vouches
    // for it.
    if (status & (plat::kCertTrustIsUntrustedRoot | plat::kCertTrustIsPartialChain |
                  plat::kCertTrustInvalidBasicConstraints | plat::kCertTrustIsNotValidForUsage |
                  kNameConstraintErrors | kExtensionErrors))
        m_trustedRoot = false;
    m_chainStatus = status;
    m_chainPath.clear();
    for (uint32_t i = 0; i < chain->cElement; ++i) {
        plat::PCCertContext e = chain->rgpElement[i];
        if (e && e->pbCertEncoded)
            m_chainPath.emplace_back(e->pbCertEncoded, e->pbCertEncoded + e->cbCertEncoded);
    }
    b.e.freeChain(chain);
    b.e.freeEngine(engine);
    m_validityKnown = true;
    log.logInfo("CryptoAPI certificate chain processing completed.");
}

// ---------------------------------------------------------------------------
// key provider

bool MsCertificate::getKeyProviderInfo(LogBase &log) {
    if (m_keyProviderLoaded) return true;
    if (m_keyProviderFailed || !m_context) {
        log.logError("No key provider info is available.");
        return false;
    }
    LogContextExitor lc(log, "getKeyProviderInfo");
    uint32_t size = 0;
    if (!plat::certGetCertificateContextProperty(m_context, plat::kCertKeyProvInfoPropId, nullptr, &size)) {
        log.logLastWindowsError();
        log.logError("CertGetCertificateContextProperty - CERT_KEY_PROV_INFO_PROP_ID failed.");
        m_keyProviderFailed = true;
        return false;
    }
    uint64_t *buf = new (std::nothrow) uint64_t[(size + 7) / 8 + 1];
    if (!buf) return false;
    if (!plat::certGetCertificateContextProperty(m_context, plat::kCertKeyProvInfoPropId, buf, &size)) {
        log.logLastWindowsError();
        log.logError("CertGetCertificateContextProperty - CERT_KEY_PROV_INFO_PROP_ID (2) failed.");
        m_keyProviderFailed = true;
        delete[] buf;
        return false;
    }
    const plat::CryptKeyProvInfo *info = reinterpret_cast<const plat::CryptKeyProvInfo *>(buf);
    m_keyProviderLoaded = true;
    appendUtf16AsUtf8(info->pwszContainerName, m_keyProvider.keyContainerName);
    appendUtf16AsUtf8(info->pwszProvName, m_keyProvider.cspName);
    m_keyProvider.providerType = info->dwProvType;
    m_keyProvider.machineKeyset = (info->dwFlags & plat::kCryptMachineKeyset) != 0;
    m_keyProvider.silent = (info->dwFlags & plat::kCryptSilent) != 0;
    m_keyProvider.keyExchange = (info->dwKeySpec & 1) != 0;
    if (log.verbose) {
        log.logDataSb("keyContainerName", m_keyProvider.keyContainerName);
        log.logDataSb("cspName", m_keyProvider.cspName);
        log.logDataHex32("dwFlags", info->dwFlags);
        log.logDataHex32("dwKeySpec", info->dwKeySpec);
        log.logDataInt("forKeyExchange", static_cast<int32_t>(info->dwKeySpec & 1));
        log.logDataInt("forSignature", static_cast<int32_t>(info->dwKeySpec & 2));
        log.logDataInt("silent", m_keyProvider.silent ? 1 : 0);
    }
    delete[] buf;
    return true;
}

bool MsCertificate::getKeyContainerName(XString &out, LogBase &log) {
    out.clear();
    if (!getKeyProviderInfo(log)) return false;
    out.appendUtf8(m_keyProvider.keyContainerName.getString());
    return true;
}

bool MsCertificate::getCspName(XString &out, LogBase &log) {
    out.clear();
    if (!getKeyProviderInfo(log)) return false;
    out.appendUtf8(m_keyProvider.cspName.getString());
    return true;
}

bool MsCertificate::isMachineKeyset(bool &out, LogBase &log) {
    out = false;
    if (!getKeyProviderInfo(log)) return false;
    out = m_keyProvider.machineKeyset;
    return true;
}

CertKeyProvider &MsCertificate::getKeyProvider() {
    if (!m_keyProviderLoaded && !m_keyProviderFailed && m_context) {
        LogNull quiet;
        getKeyProviderInfo(quiet);
    }
    return m_keyProvider;
}

void MsCertificate::logKeyProviderInfo(LogBase &log) {
    getKeyProviderInfo(log);
    if (!m_keyProviderLoaded) {
        log.logInfo("MsCertificate key provider info not available.");
        return;
    }
    LogContextExitor lc(log, "CertKeyProvider");
    log.logDataSb("keyContainer", m_keyProvider.keyContainerName);
    log.logDataHex32("providerType", m_keyProvider.providerType);
    log.logData("keyset", m_keyProvider.machineKeyset ? "machine" : "user");
    log.logData("silent", m_keyProvider.silent ? "yes" : "no");
    log.logData("keyUsage", m_keyProvider.keyExchange ? "key exchange" : "signature");
}

bool MsCertificate::linkPrivateKey(const CertKeyProvider &record, LogBase &log) {
    LogContextExitor lc(log, "linkPrivateKey");
    if (log.verbose) log.logInfo("Linking private key...");
    if (!m_context) {
        log.logError("No certificate context exists.");
        return false;
    }
    std::u16string container, provider;
    utf8ToUtf16(record.keyContainerName, container);
    utf8ToUtf16(record.cspName, provider);
    plat::CryptKeyProvInfo info = {};
    info.pwszContainerName = &container[0];
    info.pwszProvName = &provider[0];
    info.dwProvType = plat::kProvRsaFull;
    info.dwFlags = record.machineKeyset ? static_cast<uint32_t>(plat::kCryptMachineKeyset) : 0u;
    info.dwKeySpec = static_cast<uint32_t>(record.keyExchange ? plat::kAtKeyExchange : plat::kAtSignature);
    if (!plat::certSetCertificateContextProperty(m_context, plat::kCertKeyProvInfoPropId, 0, &info)) {
        uint32_t err = plat::lastError();
        log.logWindowsError(err);
        log.logError("Failed to link private key.");
        log.logDataHex32("LastError", err);
        return false;
    }
    m_keyProvider.clear();
    m_keyProviderLoaded = false;
    m_keyProviderFailed = false;
    return getKeyProviderInfo(log);
}

// ---------------------------------------------------------------------------
// private key

bool MsCertificate::hasPrivateKey(LogBase &log) {
    if (m_privateKeyDer.getSize()) return true;
    if (!loadCryptAcquireCertificatePrivateKey(log)) {
        log.logError("Unable to acquire private key function.");
        return false;
    }
    plat::HCryptProv prov = 0;
    uint32_t keySpec = 0;
    int32_t callerFree = 0;
    bool ok = binding().e.acquireKey(m_context, plat::kCryptAcquireCompareKeyFlag, nullptr, &prov, &keySpec,
                                     &callerFree);
    if (!ok) log.logLastWindowsError();
    if (callerFree && prov) plat::cryptReleaseContext(prov, 0);
    return ok;
}

bool MsCertificate::acquirePrivateKey(plat::HCryptProv &prov, uint32_t &keySpec, LogBase &log) {
    LogContextExitor lc(log, "acquirePrivateKey");
    keySpec = 0;
    if (!loadCryptAcquireCertificatePrivateKey(log)) return false;
    if (!binding().e.acquireKey(m_context, 0, nullptr, &prov, &keySpec, nullptr)) {
        log.logLastWindowsError();
        return false;
    }
    if (log.verbose) {
        if (keySpec == plat::kAtKeyExchange)
            log.logInfo("Acquired exchange key.");
        else if (keySpec == plat::kAtSignature)
            log.logInfo("Acquired signature key.");
        else
            log.logInfo("Acquired unknown key type.");
    }
    return true;
}

bool MsCertificate::msCertGetPrivateKey(bool avoidWindowsPkAccess, DataBuffer &out, bool &notExportable,
                                        LogBase &log) {
    LogContextExitor lc(log, "msCertGetPrivateKey");
    out.secureClear();
    notExportable = false;
    if (m_privateKeyDer.getSize()) return out.appendDb(m_privateKeyDer);
    if (m_exportAttempted && m_keyNotExportable) {
        notExportable = true;
        return false;
    }
    if (!m_context) {
        log.logError("No certificate context");
        return false;
    }
    if (!getKeyProviderInfo(log)) {
        log.logError("Failed to get key provider info.");
        return false;
    }
    KeyContainer *kc = KeyContainer::openCertKeyContainer(*this, log);
    if (!kc) {
        log.logError("Failed to open key container for certificate.");
        return false;
    }
    bool ok = false;
    if (avoidWindowsPkAccess) {
        log.logInfo(
            "Skipping private key access to avoid chance of interactive security dialog from appearing...");
    } else {
        ok = kc->kcExportPrivateKeyToDER(m_keyProvider.keyExchange, out, notExportable, log);
        m_exportAttempted = true;
        m_keyNotExportable = notExportable;
        if (ok && out.getSize()) m_privateKeyDer.appendDb(out);
    }
    delete kc;
    return ok;
}

bool MsCert_privateKeyNotExportable(MsCertificate &cert, LogBase &log) {
    LogContextExitor lc(log, "MsCert_privateKeyNotExportable", log.verbose);
    if (cert.exportAttempted()) return cert.keyNotExportable();
    DataBuffer scratch;
    bool notExportable = false;
    cert.msCertGetPrivateKey(false, scratch, notExportable, log);
    scratch.secureClear();
    return cert.keyNotExportable();
}
