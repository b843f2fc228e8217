#include "pki/SignerInfo.h"

#include <memory>

#include "pki/Asn1.h"
#include "pki/KeyConversions.h"
#include "pki/VelbrinX509.h"
#include "pubkey/Rsa2.h"
#include "pubkey/RsaKey.h"
#include "runtime/LogBase.h"
#include "runtime/LogNull.h"

namespace {

const char kNotSignerInfo[] = "The SignerInfo is not in the form RFC 5652 gives it.";
const char kNoSerial[] = "Failed to get signing certificate's serial number from SignerInfo.";

bool isUniversal(const Asn1 *a, uint32_t tag, bool constructed) {
    return a != nullptr && a->isUniversal(tag, constructed);
}

bool isContext(const Asn1 *a, uint32_t tag, bool constructed) {
    return a != nullptr && a->isContext(tag, constructed);
}

// AlgorithmIdentifier ::= SEQUENCE { algorithm OBJECT IDENTIFIER, parameters ANY OPTIONAL }
bool algorithmOid(const Asn1 *a, XString &out) {
    StringBuffer oid;
    if (!isUniversal(a, 16, true) || a->numSubItems() < 1 || a->numSubItems() > 2 ||
        !isUniversal(a->getSubItem(0), 6, false) || !a->getSubItem(0)->getOidString(oid))
        return false;
    out.setFromUtf8Sb(oid);
    return true;
}

// The text of a directory string as the signer's issuer CN is compared:
// UTF8String, PrintableString and IA5String as they are, a BMPString turned
// into UTF-8. False for other types.
bool directoryText(const Asn1 &value, XString &out, LogBase &log) {
    DataBuffer bytes;
    value.getContent(bytes);
    if (isUniversal(&value, 12, false) || isUniversal(&value, 19, false) || isUniversal(&value, 22, false)) {
        out.setFromUtf8N(reinterpret_cast<const char *>(bytes.getData()), bytes.getSize());
        return true;
    }
    StringBuffer utf8;
    if (!isUniversal(&value, 30, false) || !bmpBytesToUtf8(bytes, utf8)) return false;
    out.setFromUtf8Sb(utf8);
    log.logDataSb("bmpStr2", utf8);
    return true;
}

// IssuerAndSerialNumber ::= SEQUENCE { issuer Name, serialNumber INTEGER }, the
// Name a SEQUENCE OF RelativeDistinguishedName, each a SET OF
// AttributeTypeAndValue ::= SEQUENCE { type OBJECT IDENTIFIER, value ANY }.
// The serial in upper-case hexadecimal as encoded; the common name is the
// value of the first attribute of type 2.5.4.3, in the order of the name
// (haveCn false when there is none, or its value is not a string read
// here). False when the element is not of that form.
bool readIssuerAndSerial(const Asn1 *ias, XString &serial, XString &cn, bool &haveCn, LogBase &log) {
    haveCn = false;
    if (!isUniversal(ias, 16, true) || ias->numSubItems() != 2) return false;
    const Asn1 *name = ias->getSubItem(0);
    const Asn1 *number = ias->getSubItem(1);
    if (!isUniversal(name, 16, true) || !isUniversal(number, 2, false) || number->getLength() == 0)
        return false;
    bool cnSeen = false;
    for (int r = 0; r < name->numSubItems(); ++r) {
        const Asn1 *rdn = name->getSubItem(r);
        if (!isUniversal(rdn, 17, true)) return false;
        for (int a = 0; a < rdn->numSubItems(); ++a) {
            const Asn1 *atv = rdn->getSubItem(a);
            StringBuffer type;
            if (!isUniversal(atv, 16, true) || atv->numSubItems() != 2 ||
                !isUniversal(atv->getSubItem(0), 6, false) || !atv->getSubItem(0)->getOidString(type))
                return false;
            if (cnSeen || !type.equals("2.5.4.3")) continue;
            cnSeen = true;
            haveCn = directoryText(*atv->getSubItem(1), cn, log);
        }
    }
    DataBuffer bytes;
    number->getContent(bytes);
    StringBuffer hex;
    hex.appendHexUpper(bytes.getData(), bytes.getSize());
    serial.setFromUtf8Sb(hex);
    return true;
}

// The three signed attributes this code uses, from the members of a SET OF
// Attribute, Attribute ::= SEQUENCE { attrType OBJECT IDENTIFIER, attrValues
// SET OF AttributeValue }. RFC 5652 section 11 allows each of contentType,
// messageDigest and signingTime once, with one value. Null when the set keeps
// those rules, else what breaks them.
struct SignedAttributes {
    bool haveMessageDigest = false;
    DataBuffer messageDigest;
    StringBuffer contentType;
    StringBuffer signingTime;

    const char *read(const Asn1 &set) {
        static const char *const kOids[3] = {"1.2.840.113549.1.9.3", "1.2.840.113549.1.9.4",
                                             "1.2.840.113549.1.9.5"};
        bool seen[3] = {false, false, false};
        for (int i = 0; i < set.numSubItems(); ++i) {
            const Asn1 *attr = set.getSubItem(i);
            StringBuffer type;
            if (!isUniversal(attr, 16, true) || attr->numSubItems() != 2 ||
                !isUniversal(attr->getSubItem(0), 6, false) || !attr->getSubItem(0)->getOidString(type) ||
                !isUniversal(attr->getSubItem(1), 17, true))
                return "The signed attributes are not a SET OF Attribute.";
            int which = -1;
            for (int k = 0; k < 3; ++k)
                if (type.equals(kOids[k])) which = k;
            if (which < 0) continue;
            if (seen[which])
                return "The signed attributes hold one of contentType, messageDigest, signingTime twice.";
            seen[which] = true;
            const Asn1 *values = attr->getSubItem(1);
            const Asn1 *value = values->getSubItem(0);
            if (values->numSubItems() != 1)
                return "A contentType, messageDigest or signingTime attribute does not hold exactly one "
                       "value.";
            if (which == 0 && (!isUniversal(value, 6, false) || !value->getOidString(contentType)))
                return "The contentType attribute does not hold an object identifier.";
            if (which == 1) {
                if (!isUniversal(value, 4, false))
                    return "The messageDigest attribute does not hold an OCTET STRING.";
                value->getContent(messageDigest);
                haveMessageDigest = true;
            }
            if (which == 2 && isUniversal(value, 23, false)) {
                DataBuffer text;
                value->getContent(text);
                signingTime.appendN(reinterpret_cast<const char *>(text.getData()), text.getSize());
            }
        }
        return nullptr;
    }
};

}  // namespace

SignerInfo::SignerInfo() : m_hasSignedAttrs(false), m_indexInMessage(-1) {}

SignerInfo::~SignerInfo() {}

bool SignerInfo::loadAsn(Asn1 &si, DataBuffer &signedAttrsDer, LogBase &log) {
    m_hasSignedAttrs = false;
    m_fault.clear();
    auto fault = [&](const char *why) {
        m_fault.setString(why);
        log.logError(why);
        return true;
    };
    int n = si.numSubItems();
    if (!isUniversal(&si, 16, true) || n < 5 || !isUniversal(si.getSubItem(0), 2, false))
        return fault(kNotSignerInfo);
    Asn1 *sid = si.getSubItem(1);
    // A signer named by subject key identifier ([0] SubjectKeyIdentifier) is
    // not looked up here.
    if (isContext(sid, 0, false)) {
        log.logError(kNoSerial);
        return false;
    }
    bool haveCn = false;
    if (!readIssuerAndSerial(sid, m_serialNumber, m_issuerCN, haveCn, log)) return fault(kNoSerial);
    if (log.verbose) log.logDataX("serialNumber2", m_serialNumber);
    if (!haveCn) log.logError("Warning: The IssuerCN is not present in the SignerInfo.");
    if (log.verbose) log.logDataX("issuerCN", m_issuerCN);

    if (!algorithmOid(si.getSubItem(2), m_digestAlgOid))
        return fault("Failed to get digest algorithm identifier in SignerInfo");
    if (log.verbose) log.logDataX("digestAlgorithmOid", m_digestAlgOid);

    int at = 3;
    Asn1 *attrs = si.getSubItem(at);
    if (attrs != nullptr && attrs->getClass() == 2 && attrs->getTag() == 0) {
        if (!isContext(attrs, 0, true)) return fault(kNotSignerInfo);
        m_hasSignedAttrs = true;
        ++at;
        SignedAttributes values;
        const char *broken =
            attrs->numSubItems() == 0 ? "The signed attributes are empty." : values.read(*attrs);
        if (broken == nullptr && !values.haveMessageDigest) broken = "No SignerInfo message digest found.";
        if (broken != nullptr) return fault(broken);
        m_messageDigest.clear();
        m_messageDigest.appendDb(values.messageDigest);
        log.logDataBytesAsString("messageDigestHex", m_messageDigest.getData(), m_messageDigest.getSize());
        m_contentType.setFromUtf8Sb(values.contentType);
        if (!m_contentType.isEmpty()) log.logDataX("contentType", m_contentType);
        m_signingTime.setFromUtf8Sb(values.signingTime);
        if (!m_signingTime.isEmpty()) log.logDataX("signingTime", m_signingTime);
        // The signature covers the attributes' DER with the SET tag.
        attrs->setHeader(0, false, 17);
        bool encoded = attrs->EncodeToDer(signedAttrsDer, log);
        attrs->setHeader(2, false, 0);
        if (!encoded) return fault(kNotSignerInfo);
    }

    if (!algorithmOid(si.getSubItem(at), m_digestEncryptionAlgOid))
        return fault("Failed to get digest encryption algorithm identifier in SignerInfo");
    if (log.verbose) log.logDataX("digestEncryptionAlgorithmOid", m_digestEncryptionAlgOid);
    Asn1 *signature = si.getSubItem(at + 1);
    if (!isUniversal(signature, 4, false)) return fault("Failed to get encrypted digest bytes in SignerInfo");
    m_encryptedDigest.clear();
    signature->getContent(m_encryptedDigest);
    if (log.verbose) log.logDataUint32("encryptedDigestSize", m_encryptedDigest.getSize());
    at += 2;
    if (at < n && isContext(si.getSubItem(at), 1, true)) ++at;
    if (at != n) return fault(kNotSignerInfo);
    return true;
}

bool SignerInfo::checkSignature(const DataBuffer &publicKeyDer, uint32_t hashId, const DataBuffer &digest,
                                LogBase &log) {
    RsaKey key;
    if (!RsaPublicDerToKey(publicKeyDer, key, log)) {
        log.logError("Invalid RSA DER public key.");
        return false;
    }
    bool verified = false;
    if (!Rsa2::verifyDigestInfo(m_encryptedDigest.getData(), m_encryptedDigest.getSize(), hashId,
                                digest.getData(), digest.getSize(), verified, key, log)) {
        log.logError("Failed to decrypt (unsign) digest.");
        return false;
    }
    return verified;
}

bool SignerInfo::readSigningTime(const DataBuffer &signedAttrsDer, StringBuffer &out) {
    out.clear();
    LogNull quiet;
    std::unique_ptr<Asn1> set(Asn1::DecodeToAsn(signedAttrsDer.getData(), signedAttrsDer.getSize(), quiet));
    SignedAttributes values;
    if (!set || !isUniversal(set.get(), 17, true) || values.read(*set) != nullptr) return false;
    out.appendSb(values.signingTime);
    return true;
}
