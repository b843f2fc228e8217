#include "pki/SignerInfo.h"

#include "core/StringBuffer.h"
#include "pki/Asn1.h"
#include "pki/KeyConversions.h"
#include "pki/Pkcs7.h"
#include "pki/VelbrinX509.h"
#include "pubkey/Rsa2.h"
#include "pubkey/RsaKey.h"
#include "runtime/ClsXml.h"
#include "runtime/LogBase.h"

namespace {

// Reads the octets element at the end of path (which ends in "|$") on a
// second handle, so that the caller's handle stays where it is.
bool octetsAtPath(ClsXml &xml, const char *path, ExtPtrArray *external, DataBuffer &out, LogBase &log) {
    ClsXml *h = xml.getSelf();
    if (h == nullptr) return false;
    XString unused;
    bool ok = h->VelbrinXmlPath(path, unused, log) && Pkcs7::loadOctets(*h, external, out);
    delete h;
    return ok;
}

}  // namespace

SignerInfo::SignerInfo() : m_indexInMessage(-1) {}

SignerInfo::~SignerInfo() {}

bool SignerInfo::loadXml(ClsXml &xml, ExtPtrArray *external, LogBase &log) {
    if (!xml.VelbrinXmlPath("sequence|int|*", m_serialNumber, log)) {
        log.logError("Failed to get signing certificate's serial number from SignerInfo.");
        return false;
    }
    if (log.verbose) log.logDataX("serialNumber2", m_serialNumber);

    static const char *const kCnPaths[] = {
        "sequence|sequence|/C/oid,2.5.4.3|..|printable|*",
        "sequence|sequence|/C/oid,2.5.4.3|..|utf8|*",
        "sequence|sequence|/C/oid,2.5.4.3|..|ia5|*",
    };
    bool haveCn = false;
    for (const char *p : kCnPaths) {
        if (xml.VelbrinXmlPath(p, m_issuerCN, log)) {
            haveCn = true;
            break;
        }
    }
    XString bmp;
    if (!haveCn && xml.VelbrinXmlPath("sequence|sequence|/C/oid,2.5.4.3|..|universal|*", bmp, log)) {
        DataBuffer bytes;
        bytes.appendEncoded(bmp.getUtf8(), "base64");
        StringBuffer utf8;
        if (bmpBytesToUtf8(bytes, utf8)) {
            m_issuerCN.setFromUtf8Sb(utf8);
            log.logDataSb("bmpStr2", utf8);
            haveCn = true;
        }
    }
    if (!haveCn) log.logError("Warning: The IssuerCN is not present in the SignerInfo.");
    if (log.verbose) log.logDataX("issuerCN", m_issuerCN);

    if (!xml.VelbrinXmlPath("sequence[1]|oid|*", m_digestAlgOid, log)) {
        log.logError("Failed to get digest algorithm identifier in SignerInfo");
        return false;
    }
    if (log.verbose) log.logDataX("digestAlgorithmOid", m_digestAlgOid);

    if (xml.VelbrinXmlPath("/A/contextSpecific,tag,0|/C/oid,1.2.840.113549.1.9.3|..|set|oid|*", m_contentType,
                           log))
        log.logDataX("contentType", m_contentType);

    if (octetsAtPath(xml, "/A/contextSpecific,tag,0|/C/oid,1.2.840.113549.1.9.4|..|set|octets|$", external,
                     m_messageDigest, log)) {
        log.logDataBytesAsString("messageDigestHex", m_messageDigest.getData(), m_messageDigest.getSize());
    } else {
        m_messageDigest.clear();
        log.logError("No SignerInfo message digest found.");
    }

    if (xml.VelbrinXmlPath("/A/contextSpecific,tag,0|/C/oid,1.2.840.113549.1.9.5|..|set|utctime|*",
                           m_signingTime, log))
        log.logDataX("signingTime", m_signingTime);

    if (!xml.VelbrinXmlPath("sequence[2]|oid|*", m_digestEncryptionAlgOid, log)) {
        log.logError("Failed to get digest encryption algorithm identifier in SignerInfo");
        return false;
    }
    if (log.verbose) log.logDataX("digestEncryptionAlgorithmOid", m_digestEncryptionAlgOid);

    if (!octetsAtPath(xml, "octets|$", external, m_encryptedDigest, log)) {
        log.logError("Failed to get encrypted digest bytes in SignerInfo");
        return false;
    }
    if (log.verbose) log.logDataUint32("encryptedDigestSize", m_encryptedDigest.getSize());
    return true;
}

bool SignerInfo::unsignDigest(const DataBuffer &publicKeyDer, StringBuffer &digestOid, DataBuffer &digest,
                              LogBase &log) {
    digestOid.clear();
    digest.clear();
    RsaKey key;
    if (!RsaPublicDerToKey(publicKeyDer, key, log)) {
        log.logError("Invalid RSA DER public key.");
        return false;
    }
    DataBuffer block;
    if (!Rsa2::UnsignRsa(m_encryptedDigest.getData(), m_encryptedDigest.getSize(), key, block, log)) {
        log.logError("Failed to decrypt (unsign) digest.");
        return false;
    }
    Asn1 *info = Asn1::DecodeToAsn(block.getData(), block.getSize(), log);
    if (info == nullptr) {
        log.logError("Failed to decode digest ASN.1.");
        return false;
    }
    // The DigestInfo must be the whole block and in DER: bytes after it or
    // another encoding of the same values would let a forged block pass.
    DataBuffer reencoded;
    bool exact = info->EncodeToDer(reencoded, log) && reencoded.equals(block);
    Asn1 *alg = info->getSubItem(0);
    Asn1 *oid = alg != nullptr ? alg->getSubItem(0) : nullptr;
    Asn1 *value = info->getSubItem(1);
    bool shapeOk = exact && info->isSequence() && info->numSubItems() == 2 && alg != nullptr &&
                   oid != nullptr && oid->getOidString(digestOid) && value != nullptr &&
                   value->isOctetString();
    if (shapeOk) value->getContent(digest);
    delete info;
    if (!shapeOk || digestOid.getSize() == 0 || digest.getSize() == 0) {
        digestOid.clear();
        digest.clear();
        log.logError("Invalid digest ASN.1");
        log.logDataBytesAsString("ASN1_data", block.getData(), block.getSize());
        return false;
    }
    return true;
}
