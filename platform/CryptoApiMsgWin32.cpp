// The message functions on Windows are the system's CryptoAPI: envelopes
// are opened with the keys of the system's containers, signatures checked by
// crypt32. Certificates cross as this side's wrapped contexts
// (CertContextWin32.h). The Linux build answers the same calls with
// winstub/CryptoApiMsg.cpp.
#include "platform/CryptoApiMsg.h"

#ifdef _WIN32

#include <cstddef>
#include <cstring>
#include <vector>

#include "platform/CertContextWin32.h"
#include "platform/LastError.h"

namespace plat {

namespace {

using win32cert::fail;
using win32cert::unwrap;
using win32cert::wrap;

static_assert(sizeof(CmsgCtrlDecryptPara) == sizeof(CMSG_CTRL_DECRYPT_PARA), "decrypt control layout");
static_assert(sizeof(CryptRc2CbcParameters) == sizeof(CRYPT_RC2_CBC_PARAMETERS), "RC2 parameters layout");
static_assert(sizeof(CryptAlgorithmIdentifier) == sizeof(CRYPT_ALGORITHM_IDENTIFIER), "algorithm layout");

DWORD *dw(uint32_t *p) {
    return reinterpret_cast<DWORD *>(p);
}

// The records as the callers fill them: without the members later systems
// added (the flags of a decryption, the strong-signature parameters).
CRYPT_VERIFY_MESSAGE_PARA verifyPara(const CryptVerifyMessagePara *para) {
    CRYPT_VERIFY_MESSAGE_PARA v;
    std::memset(&v, 0, sizeof(v));
    v.cbSize = offsetof(CRYPT_VERIFY_MESSAGE_PARA, pvGetArg) + sizeof(void *);
    v.dwMsgAndCertEncodingType = para->dwMsgAndCertEncodingType;
    v.hCryptProv = para->hCryptProv;
    return v;
}

bool badParameter() {
    setLastError(kErrorInvalidParameter);
    return false;
}

// Hands the system's signer or exchange certificate out as a wrapped
// context, or frees it when the caller did not ask.
void handOut(PCCERT_CONTEXT real, PCCertContext *out) {
    if (out)
        *out = wrap(real);
    else if (real)
        CertFreeCertificateContext(real);
}

}  // namespace

bool cryptDecryptMessage(const CryptDecryptMessagePara *para, const uint8_t *blob, uint32_t len, uint8_t *out,
                         uint32_t *outLen, PCCertContext *xchgCert) {
    if (!para) return badParameter();
    if (xchgCert) *xchgCert = nullptr;
    CRYPT_DECRYPT_MESSAGE_PARA d;
    std::memset(&d, 0, sizeof(d));
    d.cbSize = offsetof(CRYPT_DECRYPT_MESSAGE_PARA, rghCertStore) + sizeof(void *);
    d.dwMsgAndCertEncodingType = para->dwMsgAndCertEncodingType;
    std::vector<HCERTSTORE> stores;
    for (uint32_t i = 0; i < para->cCertStore && para->rghCertStore; ++i)
        stores.push_back(reinterpret_cast<HCERTSTORE>(para->rghCertStore[i]));
    d.cCertStore = static_cast<DWORD>(stores.size());
    d.rghCertStore = stores.empty() ? nullptr : stores.data();
    PCCERT_CONTEXT x = nullptr;
    BOOL ok = CryptDecryptMessage(&d, blob, len, out, dw(outLen), xchgCert ? &x : nullptr);
    if (!ok) fail();
    handOut(x, xchgCert);
    return ok != FALSE;
}

bool cryptVerifyMessageSignature(const CryptVerifyMessagePara *para, uint32_t signerIndex, const uint8_t *blob,
                                 uint32_t len, uint8_t *out, uint32_t *outLen, PCCertContext *signer) {
    if (!para || para->pfnGetSignerCertificate) return badParameter();
    if (signer) *signer = nullptr;
    CRYPT_VERIFY_MESSAGE_PARA v = verifyPara(para);
    PCCERT_CONTEXT s = nullptr;
    BOOL ok = CryptVerifyMessageSignature(&v, signerIndex, blob, len, out, dw(outLen), signer ? &s : nullptr);
    if (!ok) fail();
    handOut(s, signer);
    return ok != FALSE;
}

bool cryptVerifyDetachedMessageSignature(const CryptVerifyMessagePara *para, uint32_t signerIndex,
                                         const uint8_t *sig, uint32_t sigLen, uint32_t cToBeSigned,
                                         const uint8_t *const *rgpbToBeSigned, const uint32_t *rgcbToBeSigned,
                                         PCCertContext *signer) {
    if (!para || para->pfnGetSignerCertificate) return badParameter();
    if (signer) *signer = nullptr;
    CRYPT_VERIFY_MESSAGE_PARA v = verifyPara(para);
    std::vector<const BYTE *> parts(rgpbToBeSigned, rgpbToBeSigned + (rgpbToBeSigned ? cToBeSigned : 0));
    std::vector<DWORD> sizes(rgcbToBeSigned, rgcbToBeSigned + (rgcbToBeSigned ? cToBeSigned : 0));
    PCCERT_CONTEXT s = nullptr;
    BOOL ok = CryptVerifyDetachedMessageSignature(&v, signerIndex, sig, sigLen, cToBeSigned,
                                                  parts.empty() ? nullptr : parts.data(),
                                                  sizes.empty() ? nullptr : sizes.data(), signer ? &s : nullptr);
    if (!ok) fail();
    handOut(s, signer);
    return ok != FALSE;
}

bool cryptEncryptMessage(const CryptEncryptMessagePara *para, uint32_t cRecipients,
                         const PCCertContext *recipients, const uint8_t *data, uint32_t len, uint8_t *out,
                         uint32_t *outLen) {
    if (!para) return badParameter();
    CRYPT_ENCRYPT_MESSAGE_PARA e;
    std::memset(&e, 0, sizeof(e));
    e.cbSize = sizeof(e);
    e.dwMsgEncodingType = para->dwMsgEncodingType;
    e.hCryptProv = para->hCryptProv;
    e.ContentEncryptionAlgorithm.pszObjId = const_cast<char *>(para->ContentEncryptionAlgorithm.pszObjId);
    e.ContentEncryptionAlgorithm.Parameters.cbData = para->ContentEncryptionAlgorithm.Parameters.cbData;
    e.ContentEncryptionAlgorithm.Parameters.pbData = para->ContentEncryptionAlgorithm.Parameters.pbData;
    e.pvEncryptionAuxInfo = para->pvEncryptionAuxInfo;
    e.dwFlags = para->dwFlags;
    e.dwInnerContentType = para->dwInnerContentType;
    std::vector<PCCERT_CONTEXT> to;
    for (uint32_t i = 0; i < cRecipients && recipients; ++i) to.push_back(unwrap(recipients[i]));
    return CryptEncryptMessage(&e, static_cast<DWORD>(to.size()), to.empty() ? nullptr : to.data(), data, len,
                               out, dw(outLen))
               ? true
               : fail();
}

bool cryptEncodeObject(uint32_t encoding, const char *structType, const void *info, uint8_t *out,
                       uint32_t *outLen) {
    return CryptEncodeObject(encoding, structType, info, out, dw(outLen)) ? true : fail();
}

HCryptMsg cryptMsgOpenToDecode(uint32_t encoding, uint32_t flags, uint32_t msgType, HCryptProv prov,
                               const void *recipientInfo, const void *streamInfo) {
    HCRYPTMSG m = CryptMsgOpenToDecode(encoding, flags, msgType, prov, const_cast<PCERT_INFO>(
                                                                          static_cast<const CERT_INFO *>(recipientInfo)),
                                       const_cast<PCMSG_STREAM_INFO>(static_cast<const CMSG_STREAM_INFO *>(streamInfo)));
    if (!m) fail();
    return reinterpret_cast<HCryptMsg>(m);
}

bool cryptMsgUpdate(HCryptMsg msg, const uint8_t *data, uint32_t len, bool final) {
    return CryptMsgUpdate(reinterpret_cast<HCRYPTMSG>(msg), data, len, final) ? true : fail();
}

bool cryptMsgGetParam(HCryptMsg msg, uint32_t param, uint32_t index, void *data, uint32_t *len) {
    if (!len) return badParameter();
    HCRYPTMSG m = reinterpret_cast<HCRYPTMSG>(msg);
    if (param != kCmsgRecipientInfoParam)
        return CryptMsgGetParam(m, param, index, data, dw(len)) ? true : fail();
    // The system answers with its CERT_INFO; the caller reads this header's
    // record, followed here by copies of the issuer and the serial number.
    DWORD n = 0;
    if (!CryptMsgGetParam(m, param, index, nullptr, &n)) return fail();
    std::vector<uint8_t> buf(n + sizeof(void *));
    if (!CryptMsgGetParam(m, param, index, buf.data(), &n)) return fail();
    const CERT_INFO *ri = reinterpret_cast<const CERT_INFO *>(buf.data());
    uint32_t need = static_cast<uint32_t>(sizeof(CertInfo)) + ri->Issuer.cbData + ri->SerialNumber.cbData;
    if (!data) {
        *len = need;
        return true;
    }
    if (*len < need) {
        *len = need;
        setLastError(ERROR_MORE_DATA);
        return false;
    }
    CertInfo *out = static_cast<CertInfo *>(data);
    std::memset(out, 0, sizeof(CertInfo));
    uint8_t *p = static_cast<uint8_t *>(data) + sizeof(CertInfo);
    if (ri->Issuer.cbData) std::memcpy(p, ri->Issuer.pbData, ri->Issuer.cbData);
    out->Issuer = CryptBlob{ri->Issuer.cbData, p};
    p += ri->Issuer.cbData;
    if (ri->SerialNumber.cbData) std::memcpy(p, ri->SerialNumber.pbData, ri->SerialNumber.cbData);
    out->SerialNumber = CryptBlob{ri->SerialNumber.cbData, p};
    *len = need;
    return true;
}

bool cryptMsgControl(HCryptMsg msg, uint32_t flags, uint32_t ctrlType, const void *para) {
    return CryptMsgControl(reinterpret_cast<HCRYPTMSG>(msg), flags, ctrlType, para) ? true : fail();
}

bool cryptMsgClose(HCryptMsg msg) {
    return CryptMsgClose(reinterpret_cast<HCRYPTMSG>(msg)) ? true : fail();
}

}  // namespace plat

#endif  // _WIN32
