#include "platform/CryptoApiMsg.h"

#include <string.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/DataBuffer.h"
#include "core/ExtPtrArray.h"
#include "core/StringBuffer.h"
#include "core/XString.h"
#include "pki/Asn1.h"
#include "pki/Pkcs7.h"
#include "pki/VelbrinX509.h"
#include "platform/LastError.h"
#include "runtime/LogNull.h"
#include "runtime/MemoryDataSource.h"

namespace plat {

namespace {

using Bytes = std::vector<uint8_t>;

bool fail(uint32_t code) {
    setLastError(code);
    return false;
}

bool copyOut(const void *src, uint32_t size, void *data, uint32_t *len) {
    if (!len) return fail(kErrorInvalidParameter);
    if (!data) {
        *len = size;
        return true;
    }
    if (*len < size) {
        *len = size;
        return fail(234);
    }
    if (size && src) memcpy(data, src, size);
    *len = size;
    return true;
}

void toDb(const uint8_t *p, uint32_t n, DataBuffer &db) {
    db.clear();
    if (p && n) db.append(p, n);
}

// Serial hex and issuer CN of a certificate, as the PKCS#7 recipient match wants them.
bool certIdentity(PCCertContext cert, StringBuffer &serial, StringBuffer &issuerCN) {
    LogNull log;
    VelbrinX509 x509;
    DataBuffer der;
    toDb(cert->pbCertEncoded, cert->cbCertEncoded, der);
    if (!x509.loadAndParseX509Der(der, log)) return false;
    XString s, cn;
    x509.getSerialNumber(s, log);
    x509.getIssuerCN(cn, log);
    serial.setString(s.getUtf8());
    issuerCN.setString(cn.getUtf8());
    return true;
}

bool unEnvelope(const DataBuffer &msg, const StringBuffer &serial, const StringBuffer &issuerCN,
                const Bytes &keyDer, DataBuffer &out) {
    LogNull log;
    Pkcs7 p7;
    bool gost = false;
    if (!p7.loadPkcs7Der(msg, nullptr, 0, gost, nullptr, log) || p7.getContentType() != Pkcs7::kEnvelopedData)
        return false;
    DataBuffer key;
    toDb(keyDer.data(), static_cast<uint32_t>(keyDer.size()), key);
    bool ok = p7.unEnvelope2(serial, issuerCN, key, out, log);
    key.secureClear();
    return ok;
}

// The signer's certificate: as the verification found it, else (a signature
// that failed early) the message's certificate at the same place.
PCCertContext signerContext(const Pkcs7 &p7, uint32_t index) {
    DataBuffer der;
    if (VelbrinX509 *x509 = p7.getSignerCert(static_cast<int>(index))) {
        x509->getDer(der);
    } else if (index < static_cast<uint32_t>(p7.getCerts().getSize())) {
        const DataBuffer *own =
            static_cast<const DataBuffer *>(p7.getCerts().elementAt(static_cast<int>(index)));
        if (own) der.appendDb(*own);
    }
    return der.getSize() ? certCreateCertificateContext(kX509AsnEncoding, der.getData(), der.getSize())
                         : nullptr;
}

// ---- the decoded message of the step-by-step functions ----

struct MsgObj {
    Bytes der;
    bool final = false;
    DataBuffer content;
    bool decrypted = false;
};

struct Msgs {
    std::mutex mu;
    std::map<HCryptMsg, std::shared_ptr<MsgObj>> open;
    uintptr_t next = 0x9000;
};

Msgs &msgs() {
    static Msgs *m = new Msgs();  // never destroyed, like the handles it hands out
    return *m;
}

std::shared_ptr<MsgObj> findMsg(HCryptMsg h) {
    Msgs &m = msgs();
    std::lock_guard<std::mutex> g(m.mu);
    auto it = m.open.find(h);
    return it == m.open.end() ? nullptr : it->second;
}

// The ContentInfo's type (last arc of 1.2.840.113549.1.7.n) and its content.
bool parseContentInfo(const Bytes &der, std::unique_ptr<Asn1> &root, uint32_t &type, Asn1 *&content) {
    LogNull log;
    root.reset(Asn1::DecodeToAsn(der.data(), static_cast<uint32_t>(der.size()), log));
    if (!root || root->numSubItems() < 1) return false;
    StringBuffer oid;
    if (!root->getSubItem(0)->getOidString(oid) || !oid.beginsWith("1.2.840.113549.1.7.")) return false;
    type = static_cast<uint32_t>(atoi(oid.getString() + strlen("1.2.840.113549.1.7.")));
    Asn1 *explicitTag = root->getSubItem(1);
    content = explicitTag ? explicitTag->getSubItem(0) : nullptr;
    return true;
}

// RecipientInfo i of an EnvelopedData: its issuer Name and serial INTEGER.
bool recipientAt(Asn1 *enveloped, uint32_t index, Asn1 *&issuer, Asn1 *&serial) {
    Asn1 *infos = enveloped ? enveloped->getSubItem(1) : nullptr;
    Asn1 *ri = infos ? infos->getSubItem(static_cast<int>(index)) : nullptr;
    Asn1 *ias = ri ? ri->getSubItem(1) : nullptr;
    issuer = ias ? ias->getSubItem(0) : nullptr;
    serial = ias ? ias->getSubItem(1) : nullptr;
    return issuer && serial && serial->isInteger();
}

Bytes contentOf(const Asn1 *item) {
    DataBuffer db;
    if (item) item->getContent(db);
    return Bytes(db.getData(), db.getData() + db.getSize());
}

// The value of the name's first CN attribute.
std::string commonNameOf(const Asn1 *name) {
    for (int r = 0; name && r < name->numSubItems(); ++r) {
        Asn1 *rdn = name->getSubItem(r);
        for (int a = 0; rdn && a < rdn->numSubItems(); ++a) {
            Asn1 *atv = rdn->getSubItem(a);
            StringBuffer oid;
            if (atv && atv->numSubItems() >= 2 && atv->getSubItem(0)->getOidString(oid) &&
                oid.equals("2.5.4.3")) {
                Bytes v = contentOf(atv->getSubItem(1));
                return std::string(v.begin(), v.end());
            }
        }
    }
    return "";
}

}  // namespace

bool cryptDecryptMessage(const CryptDecryptMessagePara *para, const uint8_t *blob, uint32_t len, uint8_t *out,
                         uint32_t *outLen, PCCertContext *xchgCert) {
    if (xchgCert) *xchgCert = nullptr;
    if (!para || !blob || !outLen) return fail(kErrorInvalidParameter);
    DataBuffer msg;
    toDb(blob, len, msg);
    for (uint32_t s = 0; s < para->cCertStore; ++s) {
        PCCertContext cur = nullptr;
        while ((cur = certEnumCertificatesInStore(para->rghCertStore[s], cur)) != nullptr) {
            uint32_t propLen = 0;
            if (!certGetCertificateContextProperty(cur, kCertKeyProvInfoPropId, nullptr, &propLen)) continue;
            HCryptProv prov = 0;
            uint32_t spec = 0;
            int32_t callerFree = 0;
            if (!cryptAcquireCertificatePrivateKey(cur, 0, nullptr, &prov, &spec, &callerFree)) continue;
            Bytes keyDer;
            bool haveKey = cryptProviderKeyDer(prov, spec, keyDer);
            cryptReleaseContext(prov, 0);
            StringBuffer serial, issuerCN;
            DataBuffer plain;
            bool ok = haveKey && certIdentity(cur, serial, issuerCN) &&
                      unEnvelope(msg, serial, issuerCN, keyDer, plain);
            memset(keyDer.data(), 0, keyDer.size());
            if (!ok) continue;
            bool copied = copyOut(plain.getData(), plain.getSize(), out, outLen);
            plain.secureClear();
            if (copied && out && xchgCert) *xchgCert = certDuplicateCertificateContext(cur);
            certFreeCertificateContext(cur);
            return copied;
        }
    }
    return fail(kCryptENoDecryptCert);
}

bool cryptVerifyMessageSignature(const CryptVerifyMessagePara *para, uint32_t signerIndex,
                                 const uint8_t *blob, uint32_t len, uint8_t *out, uint32_t *outLen,
                                 PCCertContext *signer) {
    if (signer) *signer = nullptr;
    if (!para || !blob || !outLen) return fail(kErrorInvalidParameter);
    LogNull log;
    Pkcs7 p7;
    bool gost = false;
    DataBuffer der;
    toDb(blob, len, der);
    if (!p7.loadPkcs7Der(der, nullptr, 0, gost, nullptr, log) || p7.getContentType() != Pkcs7::kSignedData)
        return fail(kCryptEInvalidMsgType);
    if (!out) {
        // A size query reports the encapsulated content's size without verifying.
        Bytes whole(blob, blob + len);
        std::unique_ptr<Asn1> root;
        uint32_t type = 0;
        Asn1 *sd = nullptr;
        Asn1 *eci = parseContentInfo(whole, root, type, sd) && sd ? sd->getSubItem(2) : nullptr;
        Asn1 *tagged = eci ? eci->getSubItem(1) : nullptr;
        Asn1 *octets = tagged ? tagged->getSubItem(0) : nullptr;
        *outLen = static_cast<uint32_t>(contentOf(octets).size());
        return true;
    }
    DataBuffer content;
    bool verified = p7.verifyOpaqueSignature(content, nullptr, log);
    if (verified && signerIndex >= p7.getNumSignerCerts()) return fail(kCryptENoSigner);
    if (signer) *signer = signerContext(p7, signerIndex);
    if (!verified) return fail(kNteBadSignature);
    return copyOut(content.getData(), content.getSize(), out, outLen);
}

bool cryptVerifyDetachedMessageSignature(const CryptVerifyMessagePara *para, uint32_t signerIndex,
                                         const uint8_t *sig, uint32_t sigLen, uint32_t cToBeSigned,
                                         const uint8_t *const *rgpbToBeSigned, const uint32_t *rgcbToBeSigned,
                                         PCCertContext *signer) {
    if (signer) *signer = nullptr;
    if (!para || !sig) return fail(kErrorInvalidParameter);
    DataBuffer signedBytes;
    for (uint32_t i = 0; i < cToBeSigned; ++i) signedBytes.append(rgpbToBeSigned[i], rgcbToBeSigned[i]);
    LogNull log;
    Pkcs7 p7;
    bool gost = false;
    DataBuffer der;
    toDb(sig, sigLen, der);
    if (!p7.loadPkcs7Der(der, nullptr, 0, gost, nullptr, log) || p7.getContentType() != Pkcs7::kSignedData)
        return fail(kCryptEInvalidMsgType);
    MemoryDataSource source;
    source.initializeMemSource(signedBytes.getData(), signedBytes.getSize());
    bool verified = p7.verifyDetachedSignature(source, nullptr, log);
    if (signerIndex >= p7.getNumSignerCerts()) return fail(kCryptENoSigner);
    if (signer) *signer = signerContext(p7, signerIndex);
    return verified ? true : fail(kNteBadSignature);
}

bool cryptEncryptMessage(const CryptEncryptMessagePara *para, uint32_t cRecipients,
                         const PCCertContext *recipients, const uint8_t *data, uint32_t len, uint8_t *out,
                         uint32_t *outLen) {
    if (!para || !outLen || !recipients || !cRecipients || !para->ContentEncryptionAlgorithm.pszObjId)
        return fail(kErrorInvalidParameter);
    std::string oid = para->ContentEncryptionAlgorithm.pszObjId;
    uint32_t algId = 0, bits = 0;
    if (oid == "2.16.840.1.101.3.4.1.2") algId = 2, bits = 128;
    if (oid == "2.16.840.1.101.3.4.1.22") algId = 2, bits = 192;
    if (oid == "2.16.840.1.101.3.4.1.42") algId = 2, bits = 256;
    if (oid == "1.2.840.113549.3.7") algId = 7, bits = 192;
    if (oid == "1.3.14.3.2.7") algId = 7, bits = 40;
    if (oid == "1.2.840.113549.3.4") algId = 9, bits = 128;
    if (oid == "1.2.840.113549.3.2") {
        algId = 8;
        bits = 40;
        // The version in the parameters tells the effective key length.
        LogNull log;
        const CryptBlob &p = para->ContentEncryptionAlgorithm.Parameters;
        std::unique_ptr<Asn1> params(p.pbData ? Asn1::DecodeToAsn(p.pbData, p.cbData, log) : nullptr);
        uint32_t version = 0;
        if (params && params->getSubItemU32(0, version))
            bits = version == 58 ? 128 : version == 120 ? 64 : version == 52 ? 56 : 40;
    }
    if (!algId) return fail(kNteBadAlgId);
    ExtPtrArray certs;
    certs.setOwnsObjects(true);
    LogNull log;
    for (uint32_t i = 0; i < cRecipients; ++i) {
        if (!recipients[i]) return fail(kErrorInvalidParameter);
        VelbrinX509 *x509 = new VelbrinX509();
        certs.appendPtr(x509);
        DataBuffer der;
        toDb(recipients[i]->pbCertEncoded, recipients[i]->cbCertEncoded, der);
        if (!x509->loadAndParseX509Der(der, log)) return fail(kCryptEAsn1Error);
    }
    MemoryDataSource source;
    source.initializeMemSource(data, len);
    DataBuffer result;
    if (!Pkcs7::buildEnvelopedData(source, false, algId, bits, certs, result, log)) return fail(kNteBadData);
    return copyOut(result.getData(), result.getSize(), out, outLen);
}

bool cryptEncodeObject(uint32_t encoding, const char *structType, const void *info, uint8_t *out,
                       uint32_t *outLen) {
    (void)encoding;
    if (!info || !outLen) return fail(kErrorInvalidParameter);
    std::unique_ptr<Asn1> item;
    if (reinterpret_cast<uintptr_t>(structType) == kX509OctetString) {
        const auto *blob = static_cast<const CryptBlob *>(info);
        item.reset(Asn1::newOctetString(blob->pbData, blob->cbData));
    } else if (reinterpret_cast<uintptr_t>(structType) > 0xFFFF &&
               strcmp(structType, "1.2.840.113549.3.2") == 0) {
        const auto *p = static_cast<const CryptRc2CbcParameters *>(info);
        item.reset(Asn1::newSequence());
        item->appendSubItem(Asn1::newIntegerU32(p->dwVersion));
        if (p->fIV) item->appendSubItem(Asn1::newOctetString(p->rgbIV, 8));
    } else {
        return fail(kErrorInvalidParameter);
    }
    DataBuffer der;
    LogNull log;
    if (!item || !item->EncodeToDer(der, log)) return fail(kNteBadData);
    return copyOut(der.getData(), der.getSize(), out, outLen);
}

HCryptMsg cryptMsgOpenToDecode(uint32_t encoding, uint32_t flags, uint32_t msgType, HCryptProv prov,
                               const void *recipientInfo, const void *streamInfo) {
    (void)encoding;
    (void)flags;
    (void)msgType;
    (void)prov;
    (void)recipientInfo;
    if (streamInfo) {
        setLastError(kErrorInvalidParameter);
        return 0;
    }
    Msgs &m = msgs();
    std::lock_guard<std::mutex> g(m.mu);
    HCryptMsg h = m.next++;
    m.open[h] = std::make_shared<MsgObj>();
    return h;
}

bool cryptMsgUpdate(HCryptMsg msg, const uint8_t *data, uint32_t len, bool final) {
    auto m = findMsg(msg);
    if (!m) return fail(kErrorInvalidHandle);
    if (m->final) return fail(kErrorInvalidParameter);
    if (data && len) m->der.insert(m->der.end(), data, data + len);
    m->final = final;
    std::unique_ptr<Asn1> root;
    uint32_t type = 0;
    Asn1 *content = nullptr;
    if (final && !parseContentInfo(m->der, root, type, content)) return fail(kCryptEAsn1Error);
    return true;
}

bool cryptMsgGetParam(HCryptMsg msg, uint32_t param, uint32_t index, void *data, uint32_t *len) {
    auto m = findMsg(msg);
    if (!m) return fail(kErrorInvalidHandle);
    std::unique_ptr<Asn1> root;
    uint32_t type = 0;
    Asn1 *content = nullptr;
    if (!m->final || !parseContentInfo(m->der, root, type, content)) return fail(kCryptEUnexpectedMsgType);
    if (param == kCmsgTypeParam) {
        uint32_t t = type;
        return copyOut(&t, 4, data, len);
    }
    if (type != kCmsgEnveloped) return fail(kCryptEInvalidMsgType);
    if (param == kCmsgInnerContentTypeParam) {
        Asn1 *eci = content ? content->getSubItem(2) : nullptr;
        StringBuffer oid;
        if (eci && eci->getSubItem(0)) eci->getSubItem(0)->getOidString(oid);
        return copyOut(oid.getString(), oid.getSize() ? oid.getSize() + 1 : 0, data, len);
    }
    if (param == kCmsgRecipientInfoParam) {
        Asn1 *issuer = nullptr, *serial = nullptr;
        if (!recipientAt(content, index, issuer, serial)) return fail(kCryptEInvalidMsgType);
        DataBuffer issuerDer;
        LogNull log;
        issuer->EncodeToDer(issuerDer, log);
        Bytes serialBe = contentOf(serial);
        uint32_t size = static_cast<uint32_t>(sizeof(CertInfo) + serialBe.size() + issuerDer.getSize());
        if (!len) return fail(kErrorInvalidParameter);
        if (!data || *len < size) {
            *len = size;
            return data ? fail(234) : true;
        }
        auto *info = static_cast<CertInfo *>(data);
        memset(info, 0, sizeof(CertInfo));
        uint8_t *p = reinterpret_cast<uint8_t *>(info + 1);
        for (size_t i = 0; i < serialBe.size(); ++i) p[i] = serialBe[serialBe.size() - 1 - i];
        info->SerialNumber = CryptBlob{static_cast<uint32_t>(serialBe.size()), p};
        p += serialBe.size();
        memcpy(p, issuerDer.getData(), issuerDer.getSize());
        info->Issuer = CryptBlob{issuerDer.getSize(), p};
        *len = size;
        return true;
    }
    if (param == kCmsgContentParam) {
        if (!m->decrypted) return fail(kCryptEInvalidMsgType);
        return copyOut(m->content.getData(), m->content.getSize(), data, len);
    }
    return fail(kErrorInvalidParameter);
}

bool cryptMsgControl(HCryptMsg msg, uint32_t flags, uint32_t ctrlType, const void *para) {
    (void)flags;
    auto m = findMsg(msg);
    if (!m) return fail(kErrorInvalidHandle);
    if (ctrlType != kCmsgCtrlDecrypt || !para) return fail(kErrorInvalidParameter);
    const auto *dp = static_cast<const CmsgCtrlDecryptPara *>(para);
    std::unique_ptr<Asn1> root;
    uint32_t type = 0;
    Asn1 *content = nullptr;
    Asn1 *issuer = nullptr, *serial = nullptr;
    if (!m->final || !parseContentInfo(m->der, root, type, content) || type != kCmsgEnveloped ||
        !recipientAt(content, dp->dwRecipientIndex, issuer, serial))
        return fail(kCryptEInvalidMsgType);
    Bytes keyDer;
    if (!cryptProviderKeyDer(dp->hCryptProv, dp->dwKeySpec, keyDer)) return false;
    StringBuffer serialHex, issuerCN;
    Bytes s = contentOf(serial);
    DataBuffer::encodeBytes("hex", s.data(), static_cast<uint32_t>(s.size()), serialHex);
    issuerCN.setString(commonNameOf(issuer).c_str());
    DataBuffer plain, der;
    toDb(m->der.data(), static_cast<uint32_t>(m->der.size()), der);
    bool ok = unEnvelope(der, serialHex, issuerCN, keyDer, plain);
    memset(keyDer.data(), 0, keyDer.size());
    if (!ok) return fail(kNteBadData);
    m->content.secureClear();
    m->content.appendDb(plain);
    plain.secureClear();
    m->decrypted = true;
    return true;
}

bool cryptMsgClose(HCryptMsg msg) {
    Msgs &m = msgs();
    std::lock_guard<std::mutex> g(m.mu);
    auto it = m.open.find(msg);
    if (it == m.open.end()) return fail(kErrorInvalidHandle);
    it->second->content.secureClear();
    m.open.erase(it);
    return true;
}

}  // namespace plat
