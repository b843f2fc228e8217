/*
 * Opens enveloped messages in two stages. loadXml stores the content algorithm, the encrypted
 * content and the list of recipients; a later call picks one recipient, recovers the symmetric key
 * with an RSA private key and decrypts the content with it. unEnvelope2 uses a key given by the
 * caller, while unEnvelope_encrypted searches the system certificates for one. Both then go
 * through decryptWithRecipient and symmetricDecrypt, which rely on the members loadXml filled.
 */
#include "pki/Pkcs7_EnvelopedData.h"

#include <memory>
#include <new>

#include "cipher/ClsCrypt2.h"
#include "core/StringBuffer.h"
#include "pki/Pkcs7.h"
#include "pki/Pkcs7CertSearch.h"
#include "pki/RecipientInfo.h"
#include "pubkey/Rsa2.h"
#include "runtime/ClsXml.h"
#include "runtime/LogBase.h"
#include "runtime/LogContextExitor.h"

namespace {

// Removes one leading "00" (a DER integer's sign byte) from a hex serial.
void dropSignByte(StringBuffer &serial) {
    // Lets serials written with and without the sign byte compare equal: "008F12" becomes "8F12".
    // Only one byte goes, so "000012" becomes "0012".
    if (serial.beginsWith("00")) serial.removeChunk(0, 2);
}

}  // namespace

Pkcs7_EnvelopedData::Pkcs7_EnvelopedData() {
    // The list owns its recipients; the pointers that the find methods return are borrowed and
    // must not be deleted.
    m_recipients.setOwnsObjects(true);
}

Pkcs7_EnvelopedData::~Pkcs7_EnvelopedData() {}

bool Pkcs7_EnvelopedData::loadXml(ClsXml &xml, ExtPtrArray *external, LogBase &log) {
    LogContextExitor ctx(log, "Pkcs7_EnvelopedData");
    // EnvelopedData ::= SEQUENCE { version INTEGER, recipientInfos SET,
    //   encryptedContentInfo EncryptedContentInfo, unprotectedAttrs [1] OPTIONAL }
    // inside the ContentInfo's [0] (an originatorInfo [0] is not supported).
    std::unique_ptr<ClsXml> env(Pkcs7::contentOfContentInfo(xml));
    if (!env || !env->tagEquals("sequence")) {
        log.logError("Failed to find XML path to EncryptedContentInfo");
        return false;
    }
    int members = env->get_NumChildren();
    std::unique_ptr<ClsXml> last(members == 4 ? env->getChild(3) : nullptr);
    // Read by position, which is what rules out an originatorInfo: with it present, index 2 holds
    // the recipient SET instead of a sequence, and the test below fails.
    std::unique_ptr<ClsXml> eci(env->getChild(2));
    if (!eci || !eci->tagEquals("sequence") || members < 3 || members > 4 ||
        (last && !Pkcs7::isContextElement(*last, 1, true))) {
        log.logError("No EncryptedContentInfo found.");
        return false;
    }
    // EncryptedContentInfo ::= SEQUENCE { contentType OBJECT IDENTIFIER,
    //   contentEncryptionAlgorithm AlgorithmIdentifier,
    //   encryptedContent [0] IMPLICIT OCTET STRING }
    if (eci->get_NumChildren() != 3) {
        log.logError("EncryptedContentInfo not complete.");
        return false;
    }
    std::unique_ptr<ClsXml> alg(eci->getChild(1));
    if (!alg || !m_contentEncryptionAlg.loadXml(*alg, log)) {
        log.logError("Invalid or unsupported AlgorithmIdentifier");
        return false;
    }
    std::unique_ptr<ClsXml> enc(eci->getChild(2));
    // Cleared first so that no bytes of an earlier load remain in the buffer.
    m_encryptedContent.clear();
    if (!enc || !Pkcs7::loadOctetString(*enc, external, m_encryptedContent, 0)) {
        log.logError("Unrecognized encrypted content ASN.1");
        return false;
    }

    std::unique_ptr<ClsXml> set(env->getChild(1));
    if (!set || !set->tagEquals("set")) {
        log.logError("Failed to find XML path to RecipientInfos");
        return false;
    }
    int n = set->get_NumChildren();
    log.logDataInt("numRecipients", n);
    // One recipient that cannot be loaded makes the whole result false, yet the loop goes on, so
    // the others are still stored and logged.
    bool all = true;
    for (int i = 0; i < n; ++i) {
        LogContextExitor rctx(log, "RecipientInfo");
        ClsXml *rx = set->getChild(i);
        bool loaded = false;
        RecipientInfo *ri = new (std::nothrow) RecipientInfo(rx, external, log, loaded);
        // The XML node is freed as soon as the constructor returns, so a RecipientInfo must not
        // hold on to it.
        delete rx;
        if (ri != nullptr && loaded) {
            m_recipients.appendPtr(ri);
        } else {
            delete ri;
            all = false;
        }
    }
    return all;
}

// Matches on serial and issuer together, since a serial number is unique only within one issuer.
// The sign byte is dropped on both sides and letter case is ignored for the serial, so "008F12"
// finds "8f12". Returns null when nothing matches.
RecipientInfo *Pkcs7_EnvelopedData::findMatchingRecipientInfo(const StringBuffer &serialHex,
                                                              const StringBuffer &issuerCN, LogBase &log) {
    LogContextExitor ctx(log, "findMatchingRecipientInfo");
    StringBuffer wanted;
    wanted.appendSb(serialHex);
    dropSignByte(wanted);
    log.logDataSb("NeedSerial", wanted);
    log.logDataSb("NeedIssuerCN", issuerCN);
    log.logDataInt("NumRecipientInfos", m_recipients.getSize());
    for (int i = 0; i < m_recipients.getSize(); ++i) {
        RecipientInfo *ri = static_cast<RecipientInfo *>(m_recipients.elementAt(i));
        StringBuffer serial, cn;
        ri->getSerialNumber(serial);
        dropSignByte(serial);
        ri->getIssuerCN(cn);
        if (serial.equalsIgnoreCaseSb(wanted) && cn.equalsSb(issuerCN)) {
            log.logInfo("Found matching RecipientInfo");
            return ri;
        }
    }
    return nullptr;
}

// The part shared by both ways of opening a message: unwraps the content key with RSA, then
// decrypts the content. pathTag only marks the log lines with the caller they came from, and
// logKeyError decides whether a failed unwrapping gets its own error line.
bool Pkcs7_EnvelopedData::decryptWithRecipient(RecipientInfo &ri, const DataBuffer &privKeyDer,
                                               const char *pathTag, bool logKeyError, DataBuffer &out,
                                               LogBase &log) {
    ri.m_keyEncryptionAlg.logAlgorithmIdentifier(log);
    const StringBuffer &oid = ri.m_keyEncryptionAlg.m_oid;
    // The two OIDs accepted are RSAES-OAEP and plain rsaEncryption, which uses PKCS#1 v1.5
    // padding. The flag passes that choice on to Rsa2; any other algorithm is refused before the
    // private key is used.
    bool oaep = oid.equals("1.2.840.113549.1.1.7");
    StringBuffer msg;
    if (!oaep && !oid.equals("1.2.840.113549.1.1.1")) {
        msg.append3("Unsupported public key algorithm (", pathTag, ")");
        log.logError(msg.getString());
        return false;
    }
    msg.append3("Decrypting symmetric key...(", pathTag, ")");
    log.logInfo(msg.getString());
    DataBuffer cek;
    if (!Rsa2::decryptWithPrivKeyDer(privKeyDer, oaep, ri.m_encryptedKey, cek, log, log.verbose)) {
        if (logKeyError) log.logError("Failed to decrypt symmetric key.");
        return false;
    }
    msg.clear();
    msg.append3("Decrypting data using symmetric key (", pathTag, ")");
    log.logInfo(msg.getString());
    msg.clear();
    msg.append3("decryptedSymmetricKeyLen", pathTag, "");
    log.logDataUint32(msg.getString(), cek.getSize());
    bool ok = symmetricDecrypt(cek, out, log);
    // Wiped whether or not the content decrypted, which is why the result is kept in a variable
    // first.
    cek.secureClear();
    return ok;
}

bool Pkcs7_EnvelopedData::unEnvelope2(const StringBuffer &serialHex, const StringBuffer &issuerCN,
                                      const DataBuffer &privKeyDer, DataBuffer &out, LogBase &log) {
    LogContextExitor ctx(log, "unEnvelope2");
    RecipientInfo *ri = findMatchingRecipientInfo(serialHex, issuerCN, log);
    if (ri == nullptr) {
        if (m_recipients.getSize() == 0) {
            log.logError("No matching RecipientInfo found.");
            return false;
        }
        // With no match, the last recipient is tried anyway. If the key does not belong to it, the
        // failure shows up in the RSA step, not here. An empty list was ruled out just above.
        ri = static_cast<RecipientInfo *>(m_recipients.lastElement());
        log.logInfo("Using the last RecipientInfo by default...");
    }
    return decryptWithRecipient(*ri, privKeyDer, "3", true, out, log);
}

// Goes through the recipients in message order and returns the first one for which a private key
// is found, with the key and its certificate in the output buffers. For each recipient the subject
// key identifier is tried first, then the serial without its sign byte, then the serial as it
// stands. With "008F12" the store is asked for "8F12" and then for "008F12".
RecipientInfo *Pkcs7_EnvelopedData::FindPrivateKeyFromSystemCerts(SystemCerts *sysCerts,
                                                                  DataBuffer &privKeyDer, DataBuffer &certDer,
                                                                  bool &keyNotExportable, LogBase &log) {
    LogContextExitor ctx(log, "FindPrivateKeyFromSystemCerts");
    keyNotExportable = false;
    privKeyDer.clear();
    log.logDataInt("NumRecipientInfos", m_recipients.getSize());
    bool anySkiOnly = false;
    for (int i = 0; i < m_recipients.getSize(); ++i) {
        RecipientInfo *ri = static_cast<RecipientInfo *>(m_recipients.elementAt(i));
        StringBuffer serial, cn;
        ri->getSerialNumber(serial);
        ri->getIssuerCN(cn);
        log.logDataSb("certSerialNumber", serial);
        log.logDataSb("certIssuerCN", cn);
        log.logDataSb("subjectKeyIdentifier", ri->m_subjectKeyIdentifier);
        // Notes a recipient that can be matched by key identifier alone; only then is the fallback
        // after the loop allowed.
        if (ri->m_subjectKeyIdentifier.getSize() != 0 && serial.getSize() == 0 && cn.getSize() == 0)
            anySkiOnly = true;

        bool found = false;
        bool notExp = false;
        if (ri->m_subjectKeyIdentifier.getSize() != 0) {
            found = Pkcs7CertSearch::findPrivateKeyBySubjectKeyId(
                sysCerts, ri->m_subjectKeyIdentifier.getString(), privKeyDer, certDer, notExp, log);
            // Remembers that a key was there but could not be exported, so the caller can tell
            // this from a missing key. The search still goes on, as another recipient may have a
            // usable one.
            if (!found && notExp) keyNotExportable = true;
        }
        if (!found && serial.beginsWith("00")) {
            StringBuffer shortSerial;
            shortSerial.appendSb(serial);
            dropSignByte(shortSerial);
            found = Pkcs7CertSearch::findPrivateKey(sysCerts, shortSerial.getString(), cn.getString(),
                                                    privKeyDer, certDer, notExp, log);
            if (!found && notExp) keyNotExportable = true;
        }
        if (!found && serial.getSize() != 0) {
            found = Pkcs7CertSearch::findPrivateKey(sysCerts, serial.getString(), cn.getString(), privKeyDer,
                                                    certDer, notExp, log);
            if (!found && notExp) keyNotExportable = true;
        }
        if (found) {
            // Clears what an earlier recipient may have set, because a usable key has now been
            // found.
            keyNotExportable = false;
            return ri;
        }
    }
    // Pairs the first certificate's key with the first recipient without any match between them;
    // only the decryption that follows can show whether the key fits.
    if (anySkiOnly && m_recipients.getSize() > 0) {
        bool notExp = false;
        if (Pkcs7CertSearch::getPrivateKeyOfFirstCert(sysCerts, privKeyDer, certDer, notExp, log)) {
            log.logInfo("No match was found for the SubjectKeyIdentifier.");
            log.logInfo("Using the first available cert...");
            keyNotExportable = false;
            return static_cast<RecipientInfo *>(m_recipients.elementAt(0));
        }
    }
    return nullptr;
}

// certDerOut is filled by the search, before anything is decrypted, so it can hold a certificate
// even when this returns false. The private key lives in a local buffer that is wiped after use.
bool Pkcs7_EnvelopedData::unEnvelope_encrypted(SystemCerts *sysCerts, DataBuffer &out, DataBuffer &certDerOut,
                                               bool &keyNotExportable, LogBase &log) {
    LogContextExitor ctx(log, "unEnvelope_encrypted");
    keyNotExportable = false;
    DataBuffer key;
    RecipientInfo *ri = FindPrivateKeyFromSystemCerts(sysCerts, key, certDerOut, keyNotExportable, log);
    if (ri == nullptr) {
        log.logError("No certificate with private key found.");
        if (log.verbose) logRecipientInfos(log);
        return false;
    }
    bool ok = decryptWithRecipient(*ri, key, "1", false, out, log);
    key.secureClear();
    return ok;
}

bool Pkcs7_EnvelopedData::symmetricDecrypt(const DataBuffer &key, DataBuffer &out, LogBase &log) {
    LogContextExitor ctx(log, "symmetricDecrypt");
    // This OID is RC4, whose key length can vary, so the length is taken from the unwrapped key:
    // 16 bytes give 128 bits. It has to be set before the algorithm is passed to the cipher object
    // below.
    if (m_contentEncryptionAlg.m_oid.equals("1.2.840.113549.3.4"))
        m_contentEncryptionAlg.m_keyLengthInBits = key.getSize() * 8;
    ClsCrypt2 crypt;
    bool ok = crypt.setByAlgorithmIdentifier(m_contentEncryptionAlg, log);
    log.logDataUint32("symmetricKeySizeInBytes", key.getSize());
    // Single DES takes a key shorter than 8 bytes zero-padded to 8.
    DataBuffer k;
    k.appendDb(key);
    // The OID is DES in CBC mode. A 5-byte key gets three zero bytes, and the key length set below
    // is then 64 bits. Padding is done on a copy because the caller's key is const.
    if (m_contentEncryptionAlg.m_oid.equals("1.3.14.3.2.7") && k.getSize() < 8)
        k.appendCharN(0, 8 - k.getSize());
    crypt.put_KeyLength(k.getSize() * 8);
    crypt.SetSecretKey(k);
    k.secureClear();
    // Tested only here so that the key copy is wiped on the failing path as well.
    if (!ok) return false;
    log.logDataUint32("numBytesToDecrypt", m_encryptedContent.getSize());
    if (!crypt.decryptBytes(m_encryptedContent, out, log)) {
        log.logError("Symmetric decryption failed.");
        return false;
    }
    log.logDataUint32("symmetricDecryptOutputSize", out.getSize());
    return true;
}

// Called only for verbose logs after no key was found, to show which certificates the message was
// encrypted for.
void Pkcs7_EnvelopedData::logRecipientInfos(LogBase &log) const {
    LogContextExitor ctx(log, "RecipientInfos");
    for (int i = 0; i < m_recipients.getSize(); ++i) {
        LogContextExitor rctx(log, "recipient");
        RecipientInfo *ri = static_cast<RecipientInfo *>(m_recipients.elementAt(i));
        StringBuffer serial, cn;
        ri->getSerialNumber(serial);
        ri->getIssuerCN(cn);
        log.logDataSb("certSerialNum", serial);
        log.logDataSb("certIssuerCN", cn);
    }
}
