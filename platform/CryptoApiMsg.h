// The message functions of the provider facility. The Windows build calls
// the system's (CryptoApiMsgWin32.cpp); the Linux build answers with the
// stand-in in winstub/CryptoApiMsg.cpp: EnvelopedData decryption
// over certificate stores and step by step with a provider, opaque and
// detached SignedData verification, EnvelopedData building, and the two
// structures encoded for content-cipher parameters. The PKCS#7 work runs on
// the library's own PKCS#7 code; private keys stay inside the provider
// stand-in (their export rules do not apply to it).
#pragma once

#include <cstdint>

#include "platform/CertStores.h"
#include "platform/CryptoApi.h"

namespace plat {

using HCryptMsg = uintptr_t;

enum : uint32_t {
    kCmsgData = 1,
    kCmsgSigned = 2,
    kCmsgEnveloped = 3,
    kCmsgTypeParam = 1,
    kCmsgContentParam = 2,
    kCmsgInnerContentTypeParam = 4,
    kCmsgRecipientInfoParam = 19,
    kCmsgCtrlDecrypt = 2,
    kX509OctetString = 25,
    kCryptENoDecryptCert = 0x8009200Cu,
    kCryptEInvalidMsgType = 0x80091004u,
    kCryptEUnexpectedMsgType = 0x8009200Au,
    kCryptEAsn1Error = 0x80093100u,
};

struct CryptDecryptMessagePara {
    uint32_t cbSize;
    uint32_t dwMsgAndCertEncodingType;
    uint32_t cCertStore;
    HCertStore *rghCertStore;
};

struct CryptVerifyMessagePara {
    uint32_t cbSize;
    uint32_t dwMsgAndCertEncodingType;
    HCryptProv hCryptProv;
    void *pfnGetSignerCertificate;
    void *pvGetArg;
};

struct CryptAlgorithmIdentifier {
    const char *pszObjId;
    CryptBlob Parameters;
};

struct CmsgRc4AuxInfo {
    uint32_t cbSize;
    uint32_t dwBitLen;
};

struct CryptEncryptMessagePara {
    uint32_t cbSize;
    uint32_t dwMsgEncodingType;
    HCryptProv hCryptProv;
    CryptAlgorithmIdentifier ContentEncryptionAlgorithm;
    void *pvEncryptionAuxInfo;
    uint32_t dwFlags;
    uint32_t dwInnerContentType;
};

struct CmsgCtrlDecryptPara {
    uint32_t cbSize;
    HCryptProv hCryptProv;
    uint32_t dwKeySpec;
    uint32_t dwRecipientIndex;
};

// RC2-CBC parameters: version (58 = 128 bits, 120 = 64, 52 = 56, 160 = 40)
// and the 8-byte IV.
struct CryptRc2CbcParameters {
    uint32_t dwVersion;
    int32_t fIV;
    uint8_t rgbIV[8];
};

// ---- one-call messages (sizes: out null asks for the size) ----
// Finds the recipient among the stores' certificates that have a key in a
// provider; *xchgCert (when asked) receives that certificate.
bool cryptDecryptMessage(const CryptDecryptMessagePara *para, const uint8_t *blob, uint32_t len, uint8_t *out,
                         uint32_t *outLen, PCCertContext *xchgCert);
// The signer certificate comes from the message's own certificates; it is
// returned (when asked) whether or not the signature verifies.
bool cryptVerifyMessageSignature(const CryptVerifyMessagePara *para, uint32_t signerIndex,
                                 const uint8_t *blob, uint32_t len, uint8_t *out, uint32_t *outLen,
                                 PCCertContext *signer);
// CRYPT_E_NO_SIGNER past the last signer.
bool cryptVerifyDetachedMessageSignature(const CryptVerifyMessagePara *para, uint32_t signerIndex,
                                         const uint8_t *sig, uint32_t sigLen, uint32_t cToBeSigned,
                                         const uint8_t *const *rgpbToBeSigned, const uint32_t *rgcbToBeSigned,
                                         PCCertContext *signer);
// DES, 3DES, RC2 (key bits from its parameters' version), RC4 and AES content
// ciphers; a fresh key and IV for every call.
bool cryptEncryptMessage(const CryptEncryptMessagePara *para, uint32_t cRecipients,
                         const PCCertContext *recipients, const uint8_t *data, uint32_t len, uint8_t *out,
                         uint32_t *outLen);
// X509_OCTET_STRING (a CryptBlob) or "1.2.840.113549.3.2" (CryptRc2CbcParameters).
// structType: X509_OCTET_STRING as a small number cast to a pointer, or an OID text.
bool cryptEncodeObject(uint32_t encoding, const char *structType, const void *info, uint8_t *out,
                       uint32_t *outLen);

// ---- step-by-step decoding ----
HCryptMsg cryptMsgOpenToDecode(uint32_t encoding, uint32_t flags, uint32_t msgType, HCryptProv prov,
                               const void *recipientInfo, const void *streamInfo);
bool cryptMsgUpdate(HCryptMsg msg, const uint8_t *data, uint32_t len, bool final);
// CMSG_TYPE_PARAM (u32), CMSG_INNER_CONTENT_TYPE_PARAM (the dotted OID with its
// NUL), CMSG_RECIPIENT_INFO_PARAM (a CertInfo with Issuer and SerialNumber),
// CMSG_CONTENT_PARAM (after a decrypt control).
bool cryptMsgGetParam(HCryptMsg msg, uint32_t param, uint32_t index, void *data, uint32_t *len);
bool cryptMsgControl(HCryptMsg msg, uint32_t flags, uint32_t ctrlType, const void *para);
bool cryptMsgClose(HCryptMsg msg);

}  // namespace plat
