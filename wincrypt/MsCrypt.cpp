#include "wincrypt/MsCrypt.h"

#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "core/DataBuffer.h"
#include "core/ExtPtrArray.h"
#include "core/XString.h"
#include "pki/Certificate.h"
#include "pki/CryptoSettings2.h"
#include "platform/CryptoApiMsg.h"
#include "platform/LastError.h"
#include "runtime/LogBase.h"
#include "runtime/LogContextExitor.h"
#include "wincrypt/CertificateStore.h"
#include "wincrypt/CryptoAlg.h"
#include "wincrypt/CryptoSP.h"
#include "wincrypt/MsCertificate.h"

namespace {

// The provider the settings name, acquired with a verify context; null (with
// the warning) when it cannot be had or none is named.
CryptoSP *settingsProvider(const CryptoSettings2 &settings, bool logContainer, LogBase &log) {
    if (settings.cspProviderName.getSize() == 0) return nullptr;
    log.logDataSb("csp_provider", settings.cspProviderName);
    if (logContainer) log.logDataSb("csp_keyContainer", settings.cspKeyContainer);
    CryptoSP *sp = CryptoSP::acquireCspAnyKeyset(settings.cspProviderName.getString(),
                                                 settings.cspKeyContainer.getString(), true, log);
    if (!sp) log.logError("(warning) Unable to acquire requested CSP.");
    return sp;
}

void addSigner(plat::PCCertContext ctx, ExtPtrArray &signerCerts, LogBase &log) {
    if (!ctx) return;
    Certificate *cert = Certificate::createFromMsContext(ctx, true, log);
    if (cert) signerCerts.appendPtr(cert);
}

// Frees a pointer with a releasing function on every way out.
template <typename T, bool (*Release)(T)>
struct Holder {
    T value = 0;
    ~Holder() {
        if (value) Release(value);
    }
};

bool freeContext(plat::PCCertContext c) {
    return plat::certFreeCertificateContext(c);
}

}  // namespace

bool msDecrypt1(const DataBuffer &enveloped, DataBuffer &content, Certificate **certOut, LogBase &log) {
    LogContextExitor ctx(log, "msDecrypt1");
    if (msDecrypt2(enveloped, content, certOut, log)) return true;
    content.clear();
    LogContextExitor alt(log, "LowLevelMsCryptoAlternative");
    return lowLevelMsDecrypt(enveloped, content, log);
}

bool msDecrypt2(const DataBuffer &enveloped, DataBuffer &content, Certificate **certOut, LogBase &log) {
    LogContextExitor ctx(log, "msDecrypt2");
    content.clear();
    if (certOut) *certOut = nullptr;
    plat::HCertStore stores[2];
    uint32_t numStores = 0;
    const uint32_t locations[2] = {plat::kCertSystemStoreCurrentUser | plat::kCertStoreReadOnlyFlag,
                                   plat::kCertSystemStoreLocalMachine | plat::kCertStoreReadOnlyFlag};
    for (uint32_t location : locations) {
        plat::HCertStore h = plat::certOpenStore(plat::kCertStoreProvSystemW, 0, 0, location, u"MY");
        if (h)
            stores[numStores++] = h;
        else
            log.logLastWindowsError();
    }
    if (numStores == 0) {
        log.logLastWindowsError();
        log.logError("Failed to open Windows certificate stores.");
        return false;
    }
    plat::CryptDecryptMessagePara para = {24, plat::kMsgEncoding, numStores, stores};
    bool ok = false;
    uint32_t size = 0;
    plat::PCCertContext xchg = nullptr;
    if (!plat::cryptDecryptMessage(&para, enveloped.getData(), enveloped.getSize(), nullptr, &size,
                                   nullptr)) {
        log.logLastWindowsError();
        log.logError("cryptoAPI decrypt failed (1)");
    } else if (!content.ensureBuffer(size + 32)) {
        log.logMemoryAllocFailed(1064, size + 32);
    } else if (!plat::cryptDecryptMessage(&para, enveloped.getData(), enveloped.getSize(), content.getData(),
                                          &size, certOut ? &xchg : nullptr)) {
        log.logLastWindowsError();
        log.logError("cryptoAPI decrypt failed (2)");
    } else {
        content.setDataSize(size);
        if (xchg && certOut) *certOut = Certificate::createFromMsContext(xchg, false, log);
        ok = true;
    }
    if (xchg) plat::certFreeCertificateContext(xchg);
    for (uint32_t i = 0; i < numStores; ++i) plat::certCloseStore(stores[i], 0);
    return ok;
}

bool lowLevelMsDecrypt(const DataBuffer &enveloped, DataBuffer &content, LogBase &log) {
    LogContextExitor ctx(log, "lowLevelMsDecrypt");
    content.clear();
    Holder<plat::HCryptMsg, plat::cryptMsgClose> msg;
    msg.value = plat::cryptMsgOpenToDecode(plat::kMsgEncoding, 0, 0, 0, nullptr, nullptr);
    if (!msg.value) {
        log.logLastWindowsError();
        log.logError("CryptMsgOpenToDecode failed.");
        return false;
    }
    if (!plat::cryptMsgUpdate(msg.value, enveloped.getData(), enveloped.getSize(), true)) {
        log.logLastWindowsError();
        log.logError("CryptMsgOpenToDecode failed.");
        return false;
    }
    uint32_t type = 0, size = 4;
    if (!plat::cryptMsgGetParam(msg.value, plat::kCmsgTypeParam, 0, &type, &size)) {
        log.logLastWindowsError();
        log.logError("CryptMsgGetParam CMSG_TYPE_PARAM failed.");
        return false;
    }
    if (type != plat::kCmsgEnveloped) {
        log.logError("Not a PKCS7 enveloped message.");
        return false;
    }
    size = 0;
    if (!plat::cryptMsgGetParam(msg.value, plat::kCmsgInnerContentTypeParam, 0, nullptr, &size)) {
        log.logLastWindowsError();
        log.logError("CryptMsgGetParam CMSG_INNER_CONTENT_TYPE_PARAM failed.");
        return false;
    }
    // An empty inner content type says nothing about whether the content
    // decrypts: the decryption goes on.
    if (size == 0) log.logInfo("Inner content is 0-length.");
    std::vector<uint8_t> inner;
    inner.resize(size ? size : 1);
    if (size &&
        !plat::cryptMsgGetParam(msg.value, plat::kCmsgInnerContentTypeParam, 0, inner.data(), &size)) {
        log.logLastWindowsError();
        log.logError("CryptMsgGetParam CMSG_INNER_CONTENT_TYPE_PARAM(2) failed.");
        return false;
    }
    size = 0;
    if (!plat::cryptMsgGetParam(msg.value, plat::kCmsgRecipientInfoParam, 0, nullptr, &size)) {
        log.logLastWindowsError();
        log.logError("CryptMsgGetParam CMSG_RECIPIENT_INFO_PARAM failed.");
        return false;
    }
    log.logDataUint32("CertRecipientInfoSize", size);
    std::vector<uint8_t> infoBuf;
    infoBuf.resize(size + sizeof(void *));
    // Aligned for the record at its start.
    auto *info = reinterpret_cast<plat::CertInfo *>(infoBuf.data());
    if (!plat::cryptMsgGetParam(msg.value, plat::kCmsgRecipientInfoParam, 0, info, &size)) {
        log.logLastWindowsError();
        log.logError("CryptMsgGetParam CMSG_RECIPIENT_INFO_PARAM(2) failed.");
        return false;
    }
    std::unique_ptr<CertificateStore> store(CertificateStore::openCurrentUserMy(true, &log));
    if (!store) {
        log.logError("Failed to open current-user cert store.");
        return false;
    }
    plat::PCCertContext cert =
        plat::certGetSubjectCertificateFromStore(store->storeHandle, plat::kMsgEncoding, info);
    if (!cert) {
        log.logLastWindowsError();
        log.logError("CertGetSubjectCertificateFromStore failed.");
        return false;
    }
    std::vector<uint8_t> provBuf;
    size = 0;
    bool gotProp =
        plat::certGetCertificateContextProperty(cert, plat::kCertKeyProvInfoPropId, nullptr, &size);
    if (gotProp) {
        provBuf.resize(size + sizeof(void *));
        gotProp = plat::certGetCertificateContextProperty(cert, plat::kCertKeyProvInfoPropId, provBuf.data(),
                                                          &size);
    }
    if (!gotProp) log.logLastWindowsError();
    plat::certFreeCertificateContext(cert);
    if (!gotProp) {
        log.logError("CertGetCertificateContextProperty failed.");
        return false;
    }
    const auto *kp = reinterpret_cast<const plat::CryptKeyProvInfo *>(provBuf.data());
    plat::HCryptProv prov = 0;
    if (!plat::cryptAcquireContextW(&prov, kp->pwszContainerName, kp->pwszProvName, kp->dwProvType,
                                    kp->dwFlags)) {
        log.logLastWindowsError();
        log.logError("CryptAcquireContext failed.");
        return false;
    }
    plat::CmsgCtrlDecryptPara dp = {24, prov, kp->dwKeySpec, 0};
    bool ok = plat::cryptMsgControl(msg.value, 0, plat::kCmsgCtrlDecrypt, &dp);
    if (!ok) {
        log.logLastWindowsError();
        log.logError("CryptMsgControl failed.");
    } else {
        size = 0;
        ok = plat::cryptMsgGetParam(msg.value, plat::kCmsgContentParam, 0, nullptr, &size) &&
             content.ensureBuffer(content.getSize() + size);
        if (ok) {
            ok = plat::cryptMsgGetParam(msg.value, plat::kCmsgContentParam, 0,
                                        content.getData() + content.getSize(), &size);
            if (ok) content.setDataSize(content.getSize() + size);
        }
        if (!ok) {
            log.logLastWindowsError();
            log.logError("CryptMsgControl failed.");
        }
    }
    plat::cryptReleaseContext(prov, 0);
    return ok;
}

bool msRsaSignHash(Certificate &cert, const uint8_t *hash36, DataBuffer &signature, LogBase &log) {
    LogContextExitor ctx(log, "msRsaSignHash");
    signature.clear();
    MsCertificate *ms = cert.getMsCertificate(log);
    if (!ms) {
        log.logError("Failed to get MsCertificate.");
        return false;
    }
    XString container, csp;
    ms->getKeyContainerName(container, log);
    ms->getCspName(csp, log);
    log.logDataX("cert_def_provider", csp);
    std::unique_ptr<CryptoSP> sp(
        CryptoSP::acquireCspAnyKeyset(csp.getUtf8(), container.getUtf8(), false, log));
    if (!sp) {
        log.logError("Failed to acquire CSP.");
        return false;
    }
    Holder<plat::HCryptHash, plat::cryptDestroyHash> hash;
    if (!plat::cryptCreateHash(sp->getProvider(), plat::kCalgSsl3ShaMd5, 0, 0, &hash.value)) {
        hash.value = 0;
        log.logError("Failed to create HCRYPTHASH");
        return false;
    }
    if (!plat::cryptSetHashParam(hash.value, plat::kHpHashVal, hash36, 0)) {
        log.logError("Failed to CryptSetHashParam");
        return false;
    }
    uint8_t sig[512];
    uint32_t sigLen = sizeof sig;
    if (!plat::cryptSignHashA(hash.value, plat::kAtKeyExchange, nullptr, 0, sig, &sigLen)) {
        log.logError("Failed to CryptSignHash");
        return false;
    }
    if (log.verbose) log.logDataUint32("cryptSigSize", sigLen);
    // Written little-endian by the provider; TLS wants it big-endian.
    for (uint32_t i = sigLen; i > 0; --i) signature.appendChar(sig[i - 1]);
    std::memset(sig, 0, sizeof sig);
    return true;
}

bool msVerifySignature(const CryptoSettings2 &settings, const DataBuffer &signedData, DataBuffer &content,
                       ExtPtrArray &signerCerts, LogBase &log) {
    if (signedData.getSize() == 0) return false;
    LogContextExitor ctx(log, "msVerifySignature");
    content.clear();
    std::unique_ptr<CryptoSP> sp(settingsProvider(settings, false, log));
    plat::CryptVerifyMessagePara para = {32, plat::kMsgEncoding, sp ? sp->getProvider() : 0, nullptr,
                                         nullptr};
    uint32_t size = 0;
    if (!plat::cryptVerifyMessageSignature(&para, 0, signedData.getData(), signedData.getSize(), nullptr,
                                           &size, nullptr)) {
        log.logLastWindowsError();
        log.logError("CryptVerifyMessageSignature failed (1)");
        return false;
    }
    std::vector<uint8_t> decoded;
    decoded.resize(size ? size : 1);
    Holder<plat::PCCertContext, freeContext> signer;
    bool ok = plat::cryptVerifyMessageSignature(&para, 0, signedData.getData(), signedData.getSize(),
                                                decoded.data(), &size, &signer.value);
    if (ok) {
        log.logInfo("Opaque signature verified.");
        log.logDataUint32("decodedMsgSize", size);
    } else {
        log.logLastWindowsError();
        log.logError("CryptVerifyMessageSignature failed (1)");
    }
    addSigner(signer.value, signerCerts, log);
    if (ok) content.append(decoded.data(), size);
    return ok;
}

bool msVerifyDetachedSignature(const CryptoSettings2 &settings, const DataBuffer &signature,
                               const uint8_t *signedBytes, uint32_t signedLen, ExtPtrArray &signerCerts,
                               LogBase &log) {
    LogContextExitor ctx(log, "msVerifyDetachedSignature");
    if (!signedBytes || signedLen == 0) {
        if (!signedBytes) log.logError("signed data is null");
        if (signedLen == 0) log.logError("length of signed data is 0");
        return false;
    }
    if (signature.getSize() == 0) {
        log.logError("signature is empty");
        return false;
    }
    std::unique_ptr<CryptoSP> sp(settingsProvider(settings, false, log));
    plat::CryptVerifyMessagePara para = {32, plat::kMsgEncoding, sp ? sp->getProvider() : 0, nullptr,
                                         nullptr};
    const uint8_t *pieces[1] = {signedBytes};
    uint32_t lengths[1] = {signedLen};
    int verified = 0;
    uint32_t code = 0;
    plat::PCCertContext failedSigner = nullptr;
    for (uint32_t index = 0;; ++index) {
        LogContextExitor ictx(log, "CryptVerifyDetachedMessageSignature");
        log.logDataUint32("signerIndex", index);
        plat::PCCertContext signer = nullptr;
        if (!plat::cryptVerifyDetachedMessageSignature(&para, index, signature.getData(), signature.getSize(),
                                                       1, pieces, lengths, &signer)) {
            code = plat::lastError();
            failedSigner = signer;
            break;
        }
        log.logInfo("Signature verified (2)");
        addSigner(signer, signerCerts, log);
        if (signer) plat::certFreeCertificateContext(signer);
        ++verified;
    }
    bool ok;
    if (code == plat::kCryptENoSigner && verified > 0) {
        log.logInfo("No more signers...");
        ok = true;
    } else {
        log.logWindowsError(code);
        addSigner(failedSigner, signerCerts, log);
        // Every signer present must verify: one bad signature fails the
        // message even when an earlier signer verified.
        if (verified > 0) log.logInfo("Signature verified (1)");
        log.logError("Failed to verify signature;");
        ok = false;
    }
    if (failedSigner) plat::certFreeCertificateContext(failedSigner);
    return ok;
}

bool msEncrypt(const CryptoSettings2 &settings, const uint8_t *data, uint32_t len, DataBuffer &out,
               ExtPtrArray &recipients, LogBase &log) {
    LogContextExitor ctx(log, "msEncrypt");
    if (!data || len == 0) {
        log.logError("Nothing to encrypt, data size is zero");
        return false;
    }
    for (int i = 0; i < recipients.getSize(); ++i) {
        if (!recipients.elementAt(i)) {
            log.logError("Internal error with certificate array.");
            return false;
        }
    }
    std::unique_ptr<CryptoSP> sp(settingsProvider(settings, true, log));
    if (!sp) sp.reset(CryptoSP::acquireDefaultCSP(false, true, log));
    if (!sp) return false;

    log.logDataInt("numCerts", recipients.getSize());
    std::vector<plat::PCCertContext> contexts;
    {
        LogContextExitor cctx(log, "msEncryptCerts");
        for (int i = 0; i < recipients.getSize(); ++i) {
            Certificate *cert = static_cast<Certificate *>(recipients.elementAt(i));
            MsCertificate *ms = cert->getMsCertificate(log);
            // A certificate without a platform context cannot be a recipient.
            if (!ms || !ms->getContext()) {
                log.logError("Recipient certificate has no CryptoAPI certificate context.");
                return false;
            }
            contexts.push_back(ms->getContext());
            XString subject;
            ms->getSubjectX500(subject);
            log.logDataX("cert_subject", subject);
        }
    }
    std::unique_ptr<CryptoAlg> alg(sp->findEncryptionAlg());
    if (!alg) {
        log.logError("No encryption algorithms available.");
        return false;
    }
    StringBuffer oid;
    if (alg->toOid(oid)) {
        log.logDataSb("alg_name", alg->name);
        log.logDataUint32("alg_bits", alg->keyBits);
    } else {
        log.logError("Unsupported encryption algorithm.  Please contact Velbrin Software for support.");
        log.logDataSb("alg_name", alg->name);
        log.logDataUint32("alg_bits", alg->keyBits);
    }

    uint8_t paramBuf[500];
    uint32_t paramLen = 0;
    plat::CmsgRc4AuxInfo rc4Aux = {8, 88};
    bool useAux = false;
    if (oid.equals("1.2.840.113549.3.4")) {
        log.logInfo("Need ARC4 Aux Info...");
        uint8_t salt[11] = {0};
        plat::CryptBlob blob = {sizeof salt, salt};
        paramLen = sizeof paramBuf;
        if (!plat::cryptEncodeObject(plat::kMsgEncoding,
                                     reinterpret_cast<const char *>(plat::kX509OctetString), &blob, paramBuf,
                                     &paramLen))
            paramLen = 0;
        useAux = true;
    } else if (oid.equals("1.2.840.113549.3.2")) {
        log.logInfo("Adding RC2CBC parameter (1)");
        log.logDataUint32("rc2_numBits", alg->keyBits);
        plat::CryptRc2CbcParameters rc2 = {};
        rc2.dwVersion = alg->keyBits == 128 ? 58 : alg->keyBits == 64 ? 120 : alg->keyBits == 56 ? 52 : 160;
        rc2.fIV = 1;
        paramLen = sizeof paramBuf;
        if (!plat::cryptEncodeObject(plat::kMsgEncoding, "1.2.840.113549.3.2", &rc2, paramBuf, &paramLen)) {
            log.logLastWindowsError();
            log.logError("CryptEncodeObject failed.");
            paramLen = 0;
        }
    }
    log.logDataSb("encryptOid", oid);
    plat::CryptEncryptMessagePara para = {};
    para.cbSize = 56;
    para.dwMsgEncodingType = plat::kMsgEncoding;
    para.hCryptProv = sp->getProvider();
    para.ContentEncryptionAlgorithm.pszObjId = oid.getString();
    para.ContentEncryptionAlgorithm.Parameters = {paramLen, paramLen ? paramBuf : nullptr};
    if (useAux) {
        log.logInfo("Using ARC4 aux info...");
        para.pvEncryptionAuxInfo = &rc4Aux;
    }
    uint32_t size = 0;
    if (!plat::cryptEncryptMessage(&para, static_cast<uint32_t>(contexts.size()), contexts.data(), data, len,
                                   nullptr, &size)) {
        log.logLastWindowsError();
        return false;
    }
    log.logDataUint32("expectedEncryptedSize", size);
    DataBuffer result;
    if (!result.ensureBuffer(size + 4)) return false;
    if (!plat::cryptEncryptMessage(&para, static_cast<uint32_t>(contexts.size()), contexts.data(), data, len,
                                   result.getData(), &size)) {
        log.logLastWindowsError();
        return false;
    }
    result.setDataSize(size);
    out.clear();
    out.appendDb(result);
    return true;
}
