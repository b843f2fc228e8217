#include <cstring>
#include <memory>
#include <new>

#include "core/CritSecExitor.h"
#include "core/StringBuffer.h"
#include "core/XString.h"
#include "digest/HashAlgorithm.h"
#include "digest/Hmac.h"
#include "pki/AlgorithmIdentifier.h"
#include "pki/Asn1.h"
#include "pki/AsnItem.h"
#include "pki/Pkcs12.h"
#include "pki/Pkcs7.h"
#include "pki/Pkcs7_EncryptedData.h"
#include "pki/UnshroudedKey.h"
#include "pki/VelbrinX509.h"
#include "runtime/LogBase.h"
#include "runtime/LogContextExitor.h"

namespace {

const char *const kBagPrefix = "1.2.840.113549.1.12.10.1.";
const char *const kDataOid = "1.2.840.113549.1.7.1";

// A new handle on the document's child i (the caller deletes it).
std::unique_ptr<ClsXml> childHandle(ClsXml &doc, int i) {
    return std::unique_ptr<ClsXml>(doc.getChild(i));
}

// Decodes exactly one item that spans all of der; null otherwise.
std::unique_ptr<Asn1> decodeWhole(const DataBuffer &der, LogBase &log) {
    ExtPtrArray list;
    list.setOwnsObjects(true);
    uint32_t consumed = 0;
    if (der.getSize() < 2 || !Asn1::decodeItems(der.getData(), der.getSize(), list, 1, consumed, log) ||
        list.getSize() != 1 || consumed != der.getSize())
        return nullptr;
    return std::unique_ptr<Asn1>(static_cast<Asn1 *>(list.removeAt(0)));
}

// A SafeContents: one SEQUENCE over all the bytes, of SafeBags that each
// start with an OBJECT IDENTIFIER and an explicit [0] value. What a wrong
// password decrypts to is random bytes that now and then end in valid
// padding; this is what tells them from bags.
bool isSafeContents(const DataBuffer &der, LogBase &log) {
    std::unique_ptr<Asn1> root = decodeWhole(der, log);
    if (!root || !root->isSequence() || root->isPrimitive() || root->getClass() != 0) return false;
    for (int i = 0; i < root->numSubItems(); ++i) {
        const Asn1 *bag = root->getSubItem(i);
        const Asn1 *oid = bag != nullptr ? bag->getSubItem(0) : nullptr;
        const Asn1 *value = bag != nullptr ? bag->getSubItem(1) : nullptr;
        if (bag == nullptr || !bag->isSequence() || bag->isPrimitive() || oid == nullptr || !oid->isOid() ||
            oid->getClass() != 0 || value == nullptr || value->getClass() != 2 || value->getTag() != 0 ||
            value->isPrimitive())
            return false;
    }
    return true;
}

// A PrivateKeyInfo over all the bytes: SEQUENCE { INTEGER version,
// AlgorithmIdentifier, OCTET STRING privateKey, ... }.
bool isPrivateKeyInfo(const DataBuffer &der, LogBase &log) {
    std::unique_ptr<Asn1> root = decodeWhole(der, log);
    if (!root || !root->isSequence() || root->isPrimitive() || root->getClass() != 0) return false;
    const Asn1 *version = root->getSubItem(0);
    const Asn1 *alg = root->getSubItem(1);
    const Asn1 *key = root->getSubItem(2);
    return version != nullptr && version->isInteger() && version->isPrimitive() && version->getClass() == 0 &&
           alg != nullptr && alg->isSequence() && !alg->isPrimitive() && alg->getClass() == 0 &&
           key != nullptr && key->isOctetString() && key->getClass() == 0;
}

// A universal item of this tag number, in the primitive or constructed form
// given.
bool isUniversal(const Asn1 *item, uint32_t tag, bool constructed) {
    return item != nullptr && item->getClass() == 0 && item->getTag() == tag &&
           item->isPrimitive() != constructed;
}

// The AuthenticatedSafe and the MacData where the PFX grammar puts them:
// PFX ::= SEQUENCE { version INTEGER, authSafe ContentInfo, macData MacData
// OPTIONAL }, the authSafe a ContentInfo of type data: SEQUENCE { contentType
// OBJECT IDENTIFIER, content [0] EXPLICIT OCTET STRING }. The integrity check
// and the reading both take the AuthenticatedSafe from here, so the bytes the
// MAC covers are the bytes read, and nothing else in the file stands in for
// them. 0 when the PFX has these fields (macData null without one), else the
// number of the integrity check's "Unexpected ASN.1" message for the first
// field that is missing or of another shape.
int pfxFields(const Asn1 &pfx, const Asn1 *&octets, const Asn1 *&macData) {
    octets = macData = nullptr;
    const int n = pfx.numSubItems();
    const Asn1 *authSafe = pfx.getSubItem(1);
    StringBuffer type;
    if (!isUniversal(&pfx, 16, true) || n < 2 || n > 3 || !isUniversal(pfx.getSubItem(0), 2, false) ||
        !isUniversal(authSafe, 16, true) || authSafe->numSubItems() != 2 ||
        !isUniversal(authSafe->getSubItem(0), 6, false) || !authSafe->getSubItem(0)->getOidString(type) ||
        !type.equals(kDataOid))
        return 1;
    const Asn1 *explicit0 = authSafe->getSubItem(1);
    if (explicit0 == nullptr || explicit0->getClass() != 2 || explicit0->getTag() != 0 ||
        explicit0->isPrimitive() || explicit0->numSubItems() != 1)
        return 2;
    const Asn1 *content = explicit0->getSubItem(0);
    if (content == nullptr || content->getClass() != 0 || !content->isOctetString()) return 3;
    if (n == 3 && !isUniversal(pfx.getSubItem(2), 16, true)) return 4;
    octets = content;
    macData = n == 3 ? pfx.getSubItem(2) : nullptr;
    return 0;
}

// Child i of an element of the ASN.1 XML form when it is an element of this
// name and, for a class-tagged one, of this tag number and constructed; null
// otherwise. The caller deletes it.
ClsXml *childAt(ClsXml &parent, int i, const char *name, const char *tag = nullptr) {
    if (i >= parent.get_NumChildren()) return nullptr;
    std::unique_ptr<ClsXml> child(parent.getChild(i));
    if (!child || !child->tagEquals(name)) return nullptr;
    if (tag != nullptr &&
        (!child->hasAttrWithValue("tag", tag) || !child->hasAttrWithValue("constructed", "1")))
        return nullptr;
    return child.release();
}

// The only child of an EXPLICIT [0] (bagValue, certValue): the [0] must be
// child i of parent and hold exactly one element, of this name. Null
// otherwise; the caller deletes it.
ClsXml *explicitValue(ClsXml &parent, int i, const char *name) {
    std::unique_ptr<ClsXml> tagged(childAt(parent, i, "contextSpecific", "0"));
    if (!tagged || tagged->get_NumChildren() != 1) return nullptr;
    return childAt(*tagged, 0, name);
}

}  // namespace

Pkcs12::Pkcs12() {
    m_contentInfos.setOwnsObjects(true);
    m_certs.setOwnsObjects(true);
    m_keys.setOwnsObjects(true);
}

Pkcs12::~Pkcs12() {
    m_contentInfos.removeAllObjects();
    m_certs.removeAllObjects();
    m_keys.removeAllObjects();
}

VelbrinX509 *Pkcs12::getCert(int index) const {
    if (index < 0 || index >= m_certs.getSize()) return nullptr;
    return static_cast<VelbrinX509 *>(m_certs.elementAt(index));
}

UnshroudedKey *Pkcs12::getPrivateKey(int index) const {
    if (index < 0 || index >= m_keys.getSize()) return nullptr;
    const UnshroudedKey *key = static_cast<const UnshroudedKey *>(m_keys.elementAt(index));
    return key == nullptr ? nullptr : key->clone();
}

void Pkcs12::getPrivateKeys(ExtPtrArray &out) const {
    for (int i = 0; i < m_keys.getSize(); ++i) {
        UnshroudedKey *copy = getPrivateKey(i);
        if (copy != nullptr && !out.appendPtr(copy)) delete copy;
    }
}

bool Pkcs12::pkcs12_loadAndParseDer(const DataBuffer &pfx, const char *password, LogBase &log) {
    LogContextExitor ctx(log, "pkcs12_loadAndParseDer");
    m_pfxDer.clear();
    m_pfxDer.appendDb(pfx);

    if (password != nullptr) {
        bool usedNullForm = false;
        if (!verifyIntegrity(password, usedNullForm, log)) {
            log.logError("PFX/PKCS12 integrity verification failed.");
            return false;
        }
        if (usedNullForm) password = nullptr;
    }

    DataBuffer authSafe;
    bool decoded = false;
    if (!getAuthenticatedSafe(authSafe, decoded, log)) {
        if (decoded) log.logError("Failed to get authenticated safe.");
        return false;
    }

    StringBuffer xml;
    LogContextExitor ctxSafe(log, "authenticatedSafe");
    if (!der_to_xml(authSafe, true, true, xml, nullptr, log)) return false;
    if (!m_authSafeDoc.loadXml(xml.getString(), true, log)) return false;
    xml.clearAndFree();
    const int n = m_authSafeDoc.get_NumChildren();
    log.logDataInt("nContentInfos", n);

    for (int i = 0; i < n; ++i) {
        LogContextExitor ctxCi(log, "ContentInfo");
        std::unique_ptr<ClsXml> child = childHandle(m_authSafeDoc, i);
        if (!child) return false;
        StringBuffer text;
        child->getXml(text);
        Pkcs7 *p7 = new (std::nothrow) Pkcs7();
        if (p7 == nullptr) return false;
        bool gost = false;
        if (!p7->loadPkcs7Xml(text, nullptr, true, password, gost, log)) {
            delete p7;
            return false;
        }
        if (!m_contentInfos.appendPtr(p7)) {
            delete p7;
            return false;
        }
        const uint32_t type = p7->getContentType();
        if (type == Pkcs7::kData) {
            log.logInfo("PKCS7_DATA");
        } else if (type == Pkcs7::kEncryptedData) {
            log.logInfo("PKCS7_ENCRYPTED_DATA");
        } else if (type == Pkcs7::kEnvelopedData) {
            log.logInfo("PKCS7_ENVELOPED_DATA");
        } else {
            log.logError("Unanticipated PKCS7 type.");
            log.logDataUint32("Pkcs7_type", type);
            return false;
        }
        DataBuffer safeContents;
        p7->getData(safeContents, log);
        bool ok = processSafeContents(safeContents, type != Pkcs7::kData, password, log);
        safeContents.secureClear();
        if (!ok) return false;
    }
    return true;
}

bool Pkcs12::getAuthenticatedSafe(DataBuffer &out, bool &decoded, LogBase &log) {
    CritSecExitor cs(static_cast<VelbrinCritSec *>(this));
    out.clear();
    std::unique_ptr<Asn1> pfx(Asn1::DecodeToAsn(m_pfxDer.getData(), m_pfxDer.getSize(), log));
    decoded = pfx != nullptr;
    const Asn1 *octets = nullptr, *macData = nullptr;
    // The content of a constructed OCTET STRING is not read here.
    if (!pfx || pfxFields(*pfx, octets, macData) != 0 || !octets->isPrimitive()) return false;
    octets->getContent(out);
    return out.getSize() > 0;
}

bool Pkcs12::verifyIntegrity(const char *password, bool &usedNullForm, LogBase &log) {
    usedNullForm = false;
    if (verifyHmacIntegrity(password, false, log)) return true;
    if (password != nullptr && *password != 0) return false;
    log.logInfo("Retry with NULL password instead of zero-length password.");
    usedNullForm = true;
    return verifyHmacIntegrity(password, true, log);
}

namespace {

// The hash of a PFX MAC by its object identifier, and its MAC key length.
bool macHashOf(const StringBuffer &oid, const char *&hashName, uint32_t &keyLen) {
    static const struct {
        const char *oid;
        const char *hash;
        uint32_t keyLen;
    } kHashes[] = {
        {"1.3.14.3.2.26", "sha1", 20},
        {"2.16.840.1.101.3.4.2.1", "sha256", 32},
        {"2.16.840.1.101.3.4.2.2", "sha384", 48},
        {"2.16.840.1.101.3.4.2.3", "sha512", 64},
    };
    for (const auto &h : kHashes) {
        if (oid.equals(h.oid)) {
            hashName = h.hash;
            keyLen = h.keyLen;
            return true;
        }
    }
    return false;
}

}  // namespace

bool Pkcs12::verifyHmacIntegrity(const char *password, bool nullForm, LogBase &log) {
    LogContextExitor ctx(log, "verifyHmacIntegrity");
    std::unique_ptr<Asn1> pfx(Asn1::DecodeToAsn(m_pfxDer.getData(), m_pfxDer.getSize(), log));
    if (!pfx) {
        log.logError("Failed to decode PFX ASN.1 for integrity verification.");
        return false;
    }
    const Asn1 *octets = nullptr, *macData = nullptr;
    const int unexpected = pfxFields(*pfx, octets, macData);
    if (unexpected == 0 && macData == nullptr) {
        log.logInfo("PFX does not have MacData for integrity verification.");
        return true;
    }
    if (unexpected != 0) {
        log.logError(unexpected == 1   ? "Unexpected ASN.1 (1)"
                     : unexpected == 2 ? "Unexpected ASN.1 (2)"
                     : unexpected == 3 ? "Unexpected ASN.1 (3)"
                                       : "Unexpected ASN.1 (4)");
        return false;
    }
    DataBuffer data;
    octets->getContent(data);
    if (data.getSize() == 0 && !octets->isPrimitive()) {
        const int parts = octets->numSubItems();
        log.logDataInt("numOctetParts", parts);
        for (int i = 0; i < parts; ++i) {
            Asn1 *part = octets->getSubItem(i);
            if (part != nullptr) part->getContent(data);
        }
    }
    if (data.getSize() == 0) log.logError("Failed to get data to be digested for password verification.");

    DataBuffer salt;
    if (!macData->getSubItemContent(1, salt)) {
        log.logError("Unexpected ASN.1 (5)");
        return false;
    }
    log.logDataUint32("saltNumBytes", salt.getSize());
    log.logDataBase64("saltBase64", salt.getData(), salt.getSize());
    // The count is optional (1 when absent); one that is there must be read.
    uint32_t iterations = 1;
    if (macData->getSubItem(2) != nullptr && !macData->getSubItemU32(2, iterations)) {
        log.logError("Unreadable PFX MAC iteration count.");
        return false;
    }
    log.logDataUint32("numIterations", iterations);
    if (!iterationCountAllowed(iterations, log)) return false;

    // The MAC is an HMAC over the hash its MacData names (SHA-1 when it names
    // none); current tools write SHA-256.
    StringBuffer hashOid;
    const char *hashName = "sha1";
    uint32_t macKeyLen = 20;
    if (macData->getOidAtPath("111", hashOid)) {
        log.logDataSb("macHashOid", hashOid);
        if (!macHashOf(hashOid, hashName, macKeyLen)) {
            log.logError("Unsupported PFX MAC hash algorithm.");
            return false;
        }
    }
    DataBuffer key;
    if (!deriveKey(password, nullForm, salt, 3, iterations, hashName, macKeyLen, key, log)) return false;
    DataBuffer mac;
    Hmac hmac;
    hmac.doHMAC(data.getData(), data.getSize(), key.getData(), static_cast<int32_t>(key.getSize()),
                hashAlgorithmId(hashName), mac);
    key.secureClear();

    DataBuffer stored;
    macData->getOctetsAtPath("12", stored);
    log.logDataBase64("macStoredDigest", stored.getData(), stored.getSize());
    if (stored.getSize() == mac.getSize() && stored.equals(mac)) {
        log.logInfo("Password and HMAC verified.");
        return true;
    }
    log.logInfo("Failed to verify PFX HMAC with password.");
    log.logDataBase64("computedDigest", mac.getData(), mac.getSize());
    return false;
}

bool Pkcs12::processSafeContents(const DataBuffer &der, bool decrypted, const char *password, LogBase &log) {
    LogContextExitor ctx(log, "processSafeContents");
    StringBuffer xml;
    ClsXml doc;
    if ((decrypted && !isSafeContents(der, log)) || !der_to_xml(der, true, true, xml, nullptr, log) ||
        !doc.loadXml(xml.getString(), true, log)) {
        log.logError("Failed to decode SafeContents DER");
        return false;
    }
    xml.secureClear();
    // Decrypted contents count only when every bag reads as the bag it claims
    // to be; in contents in the clear the last bag decides, as before.
    bool outcome = true;
    const int n = doc.get_NumChildren();
    for (int i = 0; i < n && (outcome || !decrypted); ++i) {
        std::unique_ptr<ClsXml> bag = childHandle(doc, i);
        if (!bag) continue;
        // The bagId is the bag's first element: SafeBag ::= SEQUENCE { bagId
        // OBJECT IDENTIFIER, bagValue [0] EXPLICIT, bagAttributes SET
        // OPTIONAL }. A bag without one is of no type this reader knows.
        StringBuffer oid;
        std::unique_ptr<ClsXml> bagId(childAt(*bag, 0, "oid"));
        if (bagId) bagId->getContentSb(oid);
        log.logDataSb("SafeBagOid", oid);
        StringBuffer kind;
        if (oid.beginsWith(kBagPrefix)) kind.append(oid.getString() + std::strlen(kBagPrefix));
        if (kind.equals("1")) {
            log.logInfo("KeyBag");
        } else if (kind.equals("2")) {
            log.logInfo("Pkcs8ShroudedKeyBag");
            // A key that does not decrypt (a wrong password, or a scheme or
            // cipher this library lacks) is a failed bag like any other, so
            // as the last bag it fails the reading instead of leaving the
            // certificates to load without their key.
            outcome = processPkcs8ShroudedKeyBag(*bag, password, log);
        } else if (kind.equals("3")) {
            log.logInfo("CertBag");
            outcome = processCertBag(*bag, log);
        } else if (kind.equals("4")) {
            log.logInfo("CrlBag");
        } else if (kind.equals("5")) {
            log.logInfo("SecretBag");
        } else if (kind.equals("6")) {
            log.logInfo("SaveContentsBag");
        } else {
            log.logError("Unrecognized SafeBag OID");
            outcome = false;
        }
    }
    return outcome;
}

bool Pkcs12::processCertBag(ClsXml &bag, LogBase &log) {
    LogContextExitor ctx(log, "processCertBag");
    // bagValue is a CertBag ::= SEQUENCE { certId OBJECT IDENTIFIER,
    // certValue [0] EXPLICIT OCTET STRING }; the certId is not checked.
    DataBuffer der;
    std::unique_ptr<ClsXml> certBag(explicitValue(bag, 1, "sequence"));
    std::unique_ptr<ClsXml> certId(certBag ? childAt(*certBag, 0, "oid") : nullptr);
    std::unique_ptr<ClsXml> certValue(certId ? explicitValue(*certBag, 1, "octets") : nullptr);
    if (certValue) {
        StringBuffer text;
        certValue->getContentSb(text);
        der.appendEncoded(text.getString(), "base64");
    }
    if (der.getSize() == 0) {
        log.logError("Failed to process CertBag.");
        return false;
    }
    VelbrinX509 *cert = new (std::nothrow) VelbrinX509();
    if (cert == nullptr) return false;
    if (!cert->loadAndParseX509Der(der, log)) {
        log.logError("Failed to parse X509 certificate.");
        delete cert;
        return false;
    }
    XString v;
    auto logIfAny = [&](const char *tag) {
        if (!v.isEmpty()) log.logDataX(tag, v);
        v.clear();
    };
    cert->getSubjectCN(v, log);
    logIfAny("x509_cert_CN");
    cert->getSubjectE(v, log);
    logIfAny("x509_cert_E");
    cert->dn_getDN(true, true, v, log);
    logIfAny("x509_cert_DN");
    cert->getSerialNumber(v, log);
    logIfAny("x509_serial");
    cert->getIssuerSN(v, log);
    logIfAny("x509_issuerSerial");
    StringBuffer ski;
    if (cert->getExtensionXml("2.5.29.14", ski, log) && ski.getSize() > 0) {
        ski.replaceFirstOccurrence("<octets>", "");
        ski.replaceFirstOccurrence("</octets>", "");
        log.logDataSb("SubjectKeyIdentifier", ski);
    } else {
        log.logInfo("No subject key identifier extension found.");
    }
    if (!m_certs.appendPtr(cert)) {
        delete cert;
        return false;
    }
    return true;
}

bool Pkcs12::processPkcs8ShroudedKeyBag(ClsXml &bag, const char *password, LogBase &log) {
    LogContextExitor ctx(log, "processPkcs8ShroudedKeyBag");
    // bagValue is an EncryptedPrivateKeyInfo ::= SEQUENCE {
    // encryptionAlgorithm AlgorithmIdentifier, encryptedData OCTET STRING }.
    std::unique_ptr<ClsXml> info(explicitValue(bag, 1, "sequence"));
    std::unique_ptr<ClsXml> algHandle(info ? childAt(*info, 0, "sequence") : nullptr);
    if (!algHandle) {
        log.logError("Failed to navigate to AlgorithmIdentifier in Pkcs8ShroudedKeyBag.");
        return false;
    }
    AlgorithmIdentifier alg;
    if (!alg.loadXml(*algHandle, log)) return false;

    std::unique_ptr<ClsXml> dataHandle(childAt(*info, 1, "octets"));
    if (!dataHandle) {
        log.logError("Failed to get encrypted data from Pkcs8ShroudedKeyBag");
        return false;
    }
    StringBuffer text;
    dataHandle->getContentSb(text);
    DataBuffer encrypted;
    encrypted.appendEncoded(text.getString(), "base64");
    log.logDataUint32("numEncryptedBytes", encrypted.getSize());

    DataBuffer plain;
    if (!Pkcs7_EncryptedData::passwordDecryptData(alg, encrypted, plain, password, log)) return false;
    if (!isPrivateKeyInfo(plain, log)) {
        plain.secureClear();
        log.logError("Decrypted Pkcs8ShroudedKeyBag is not a private key (wrong password?)");
        return false;
    }
    UnshroudedKey *key = new (std::nothrow) UnshroudedKey();
    if (key == nullptr) return false;
    key->setPkcs8Der(plain);
    plain.secureClear();
    if (!m_keys.appendPtr(key)) {
        delete key;
        return false;
    }
    return true;
}
