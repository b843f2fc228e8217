// Building a DER EnvelopedData: a random content-encryption key, the
// content encrypted with it, and the key wrapped with RSA PKCS#1 v1.5 for
// each recipient certificate.
#include "cipher/ClsCrypt2.h"
#include "core/DataBuffer.h"
#include "core/StringBuffer.h"
#include "core/XString.h"
#include "digest/RandomBytes.h"
#include "pki/AlgorithmIdentifier.h"
#include "pki/Asn1.h"
#include "pki/Pkcs7.h"
#include "pki/VelbrinX509.h"
#include "pubkey/Rsa2.h"
#include "runtime/DataSource.h"
#include "runtime/LogBase.h"
#include "runtime/LogContextExitor.h"
#include "runtime/OutputDataBuffer.h"

namespace {

// Appends child to parent; on failure child is deleted.
bool adopt(Asn1 *parent, Asn1 *child) {
    if (child == nullptr) return false;
    if (parent == nullptr || !parent->appendSubItem(child)) {
        delete child;
        return false;
    }
    return true;
}

struct AsnOwner {
    Asn1 *p;
    explicit AsnOwner(Asn1 *a) : p(a) {}
    ~AsnOwner() { delete p; }
    Asn1 *release() {
        Asn1 *r = p;
        p = nullptr;
        return r;
    }
};

}  // namespace

Asn1 *Pkcs7::buildIssuerAndSerialNumber(VelbrinX509 &cert, LogBase &log) {
    XString serial;
    cert.getSerialNumber(serial, log);
    log.logDataX("issuerSerialNum", serial);
    if (serial.isEmpty()) {
        log.logError("Failed to get certificate's serial number");
        return nullptr;
    }
    AsnOwner issuer(cert.getDnAsn1(false, log));
    if (issuer.p == nullptr) return nullptr;
    DataBuffer bytes;
    StringBuffer::hexToBytes(serial.getUtf8(), static_cast<uint32_t>(serial.getSizeUtf8()), bytes);
    // A serial whose first byte has its top bit set would read as negative.
    if (bytes.getSize() > 0 && (bytes.firstByte() & 0x80) != 0) bytes.prepend("\0", 1);
    AsnOwner seq(Asn1::newSequence());
    if (seq.p == nullptr || !adopt(seq.p, issuer.release()) ||
        !adopt(seq.p, Asn1::newIntegerFromBytes(bytes.getData(), bytes.getSize())))
        return nullptr;
    return seq.release();
}

Asn1 *Pkcs7::buildOneRecipientInfo(const DataBuffer &cek, VelbrinX509 &cert, LogBase &log) {
    LogContextExitor ctx(log, "buildOneRecipientInfo");
    AsnOwner seq(Asn1::newSequence());
    if (!adopt(seq.p, Asn1::newIntegerU32(0))) return nullptr;
    Asn1 *ias = buildIssuerAndSerialNumber(cert, log);
    if (ias == nullptr) {
        log.logError("Failed to create IssuerAndSerial ASN.1");
        return nullptr;
    }
    if (!adopt(seq.p, ias)) return nullptr;
    AlgorithmIdentifier rsa;
    rsa.m_oid.setString("1.2.840.113549.1.1.1");
    if (!adopt(seq.p, rsa.toAsn1(log))) return nullptr;
    DataBuffer pubKey;
    if (!cert.getPublicKeyDer(pubKey, log)) {
        log.logInfo("Failed to get public key.");
        return nullptr;
    }
    DataBuffer wrapped;
    if (!Rsa2::encryptWithPubKeyDer(pubKey, cek, wrapped, log, log.verbose)) {
        log.logInfo("Failed to RSA encrypt symmetric key.");
        return nullptr;
    }
    if (!adopt(seq.p, Asn1::newOctetString(wrapped.getData(), wrapped.getSize()))) return nullptr;
    return seq.release();
}

Asn1 *Pkcs7::buildRecipientInfos(const DataBuffer &cek, ExtPtrArray &recipients, LogBase &log) {
    AsnOwner set(Asn1::newSet());
    if (set.p == nullptr) return nullptr;
    bool anyFailed = false;
    for (int i = 0; i < recipients.getSize(); ++i) {
        VelbrinX509 *cert = static_cast<VelbrinX509 *>(recipients.elementAt(i));
        if (cert == nullptr) continue;
        if (!adopt(set.p, buildOneRecipientInfo(cek, *cert, log))) {
            log.logError("Failed to build RecipientInfo ASN.1");
            anyFailed = true;
        }
    }
    if (anyFailed) return nullptr;
    return set.release();
}

bool Pkcs7::symmetricEncrypt(DataSource &content, uint32_t algorithmId, uint32_t keyLength,
                             const DataBuffer &key, const DataBuffer &iv, DataBuffer &out, LogBase &log) {
    ClsCrypt2 crypt;
    crypt.setAlgorithmId(algorithmId);
    crypt.put_Rc2EffectiveKeyLength(keyLength);
    // Single DES takes a key shorter than 8 bytes zero-padded to 8.
    DataBuffer k;
    k.appendDb(key);
    if (algorithmId == 7 && k.getSize() < 8) {
        k.appendCharN(0, 8 - k.getSize());
        keyLength = 64;
    }
    crypt.put_KeyLength(keyLength);
    crypt.SetSecretKey(k);
    k.secureClear();
    crypt.SetIV(iv);
    crypt.put_CipherMode(0);
    OutputDataBuffer output(&out);
    return crypt.encryptSourceToOutput(content, output, nullptr, log) && !output.hasFailed();
}

bool Pkcs7::buildEnvelopedData(DataSource &content, bool closeSource, uint32_t algorithmId,
                               uint32_t keyLength, ExtPtrArray &recipients, DataBuffer &out, LogBase &log) {
    AlgorithmIdentifier alg;
    if (!ClsCrypt2::buildAlgorithmIdentifier(algorithmId, static_cast<int32_t>(keyLength), alg, log)) {
        log.logError("Unsupported PKCS7 encryption algorithm");
        return false;
    }
    AsnOwner algAsn(alg.toAsn1(log));
    if (algAsn.p == nullptr) {
        log.logError("Unsupported encryption algorithm OID");
        return false;
    }
    DataBuffer cek;
    if (!r250AppendRandomBytes(static_cast<int32_t>(alg.m_keyLengthInBits / 8), cek, &log)) return false;

    AsnOwner env(Asn1::newSequence());
    if (!adopt(env.p, Asn1::newIntegerU32(0))) {
        cek.secureClear();
        return false;
    }
    Asn1 *ris = buildRecipientInfos(cek, recipients, log);
    if (ris == nullptr || !adopt(env.p, ris)) {
        log.logError("Failed to build PKCS7 enveloped.");
        cek.secureClear();
        return false;
    }
    AsnOwner eci(Asn1::newSequence());
    if (!adopt(eci.p, Asn1::newOid("1.2.840.113549.1.7.1")) || !adopt(eci.p, algAsn.release())) {
        cek.secureClear();
        return false;
    }
    DataBuffer *encrypted = DataBuffer::createNewObject();
    if (encrypted == nullptr) {
        cek.secureClear();
        return false;
    }
    if (!symmetricEncrypt(content, algorithmId, alg.m_keyLengthInBits, cek, alg.m_iv, *encrypted, log)) {
        log.logError("Symmetric encryption of data failed.");
        if (closeSource) content.closeSource();
        cek.secureClear();
        delete encrypted;
        return false;
    }
    log.logDataUint32("symmetricEncryptedDataSize", encrypted->getSize());
    if (closeSource) content.closeSource();
    cek.secureClear();
    if (!adopt(eci.p, Asn1::newContextSpecificPrimitive(0, encrypted)) || !adopt(env.p, eci.release()))
        return false;

    AsnOwner ci(Asn1::newSequence());
    Asn1 *explicit0 = Asn1::newContextSpecificConstructed(0);
    if (!adopt(ci.p, Asn1::newOid("1.2.840.113549.1.7.3")) || !adopt(ci.p, explicit0) ||
        !adopt(explicit0, env.release()))
        return false;
    DataBuffer der;
    if (!ci.p->EncodeToDer(der, log)) return false;
    return out.appendDb(der);
}
