// ClsSshKey: the held key, its validation, XML export and the SSH public-key
// blob. OpenSSH/PEM text is read in ClsSshKeyPem.cpp, PuTTY key files in
// ClsSshKeyPutty.cpp.
#include "ssh/ClsSshKey.h"

#include "pki/KeyConversions.h"
#include "pubkey/DsaKey.h"
#include "pubkey/Rsa2.h"
#include "pubkey/RsaKey.h"
#include "runtime/LogBase.h"
#include "runtime/LogContextExitor.h"
#include "ssh/SshWireCodec.h"

ClsSshKey::ClsSshKey() : m_keyType(0) {}

ClsSshKey::~ClsSshKey() {
    clearKey();
    m_password.secureClear();
}

// Wipes the key and its comment but leaves m_password and m_keyType. The loaders call this before
// decrypting, so the password set beforehand must survive it.
void ClsSshKey::clearKey() {
    m_privateKeyDer.secureClear();
    m_publicKeyXml.secureClear();
    m_comment.secureClear();
}

// On entry keyText is a path, on success it holds the file's bytes taken as ANSI text. It is
// changed only after the load worked, so a failure leaves the path in place. The temporary copy is
// wiped because it may hold a private key.
bool ClsSshKey::replaceByFileContent(XString &keyText, const char *failText, LogBase &log) {
    StringBuffer content;
    if (!content.loadFromFile(keyText, &log)) {
        log.logError(failText);
        return false;
    }
    keyText.clear();
    keyText.appendAnsiN(content.getString(), content.getSize());
    content.secureClear();
    return true;
}

void ClsSshKey::put_Password(XString &password) {
    m_password.secureClear();
    m_password.setFromUtf8(password.getUtf8());
}

bool ClsSshKey::validateKey() {
    return validateKeyLog(m_log);
}

// Proves the DER usable by parsing it into a scratch key that is then dropped; the held key is not
// changed. Type 1 is parsed as DSA, any other value as RSA.
bool ClsSshKey::validateKeyLog(LogBase &log) {
    if (m_keyType == 1) {
        if (m_privateKeyDer.getSize() == 0) {
            log.logError("DSA key is 0 bytes.");
            return false;
        }
        log.logInfo("Validating DSA key...");
        LogContextExitor ctx(log, "DsaDerToKey");
        DsaKey scratch;
        return DsaDerToKey(m_privateKeyDer, scratch, log);
    }
    if (m_privateKeyDer.getSize() == 0) {
        log.logError("RSA key is 0 bytes.");
        return false;
    }
    log.logInfo("Validating RSA key...");
    LogContextExitor ctx(log, "RsaDerToKey");
    RsaKey scratch;
    return RsaDerToKey(m_privateKeyDer, scratch, log, true);
}

// Parses the DER as RSA without looking at m_keyType, so the caller picks between this and
// getDsaKey by isDsa().
bool ClsSshKey::getRsaKey(RsaKey &key, LogBase &log) {
    if (!hasPrivateKey()) {
        log.logError("Requires a private key...");
        return false;
    }
    return RsaDerToKey(m_privateKeyDer, key, log, false);
}

bool ClsSshKey::getDsaKey(DsaKey &key, LogBase &log) {
    if (!hasPrivateKey()) {
        log.logError("Requires a private key...");
        return false;
    }
    return DsaDerToKey(m_privateKeyDer, key, log);
}

// A private key takes precedence; the stored public XML is used only when no DER is held. The
// output may therefore contain private values, and the caller has to wipe it.
bool ClsSshKey::toXml(StringBuffer &out, LogBase &log) {
    out.clear();
    if (hasPrivateKey()) {
        log.logData("keyType", m_keyType == 1 ? "DSA private key" : "RSA private key");
        return m_keyType == 1 ? DsaDerToXml(m_privateKeyDer, out, log)
                              : RsaDerToXml(m_privateKeyDer, out, false, log);
    }
    if (m_publicKeyXml.getSize() != 0) {
        log.logData("keyType", m_keyType == 1 ? "DSA public key" : "RSA public key");
        out.setFromSb(m_publicKeyXml);
        return true;
    }
    log.logError("No key to export.");
    return false;
}

// Builds the blob by way of the XML form, which is wiped afterwards. If no XML can be made, out
// keeps its earlier content.
bool ClsSshKey::getPublicKeyBlob(DataBuffer &out, LogBase &log) {
    StringBuffer xml;
    if (!toXml(xml, log)) {
        log.logError("Failed to get key as XML.");
        return false;
    }
    out.clear();
    bool ok = sshKeyXmlToPublicBlob(xml, out, log);
    xml.secureClear();
    return ok;
}
