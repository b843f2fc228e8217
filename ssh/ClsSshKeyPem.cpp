// ClsSshKey: loading OpenSSH/PEM private key text (traditional RSA or DSA
// items, optionally encrypted with a DEK-Info header).
#include "pki/PemCoder.h"
#include "pki/Pkcs8.h"
#include "runtime/LogBase.h"
#include "runtime/LogContextExitor.h"
#include "ssh/ClsSshKey.h"

bool ClsSshKey::FromOpenSshPrivateKey(XString &keyText) {
    enterContextBase("FromOpenSshPrivateKey");
    const bool ok = loadOpenSshPrivateKey(keyText, m_log);
    logSuccessFailure(ok);
    m_log.leaveContext();
    return ok;
}

// Sorts the text by its markers before touching the held key: PuTTY text goes to the other loader,
// public keys are refused, and text without BEGIN is tried as a path. In that last case the
// caller's keyText ends up holding the file's content.
bool ClsSshKey::loadOpenSshPrivateKey(XString &keyText, LogBase &log) {
    StringBuffer &text = keyText.getUtf8Sb();
    if (text.containsSubstring("PuTTY-User-Key-File")) return loadPuttyPrivateKey(keyText, log);
    if (text.containsSubstring("PUBLIC KEY")) {
        log.logInfo("This is actually a public key and not a private key.");
        return false;
    }
    if (!text.containsSubstring("BEGIN")) {
        log.logError("Did not find the word BEGIN in the private key content.");
        log.logError(
            "Perhaps you passed a filename instead.  Trying to load a file as if this was the case...");
        if (!replaceByFileContent(keyText, "Failed to load file.", log)) return false;
    }
    // Only reached once there is text to parse, so a refused public key or an unreadable file
    // leaves the previously loaded key in place.
    clearKey();

    PemCoder pem;
    if (!pem.loadPemString(keyText, log)) return false;
    const bool encrypted = pem.isEncrypted();
    if (encrypted) {
        log.logInfo("PEM is encrypted.");
        // A missing password is only logged here; decryption is still tried with the empty one.
        if (m_password.isEmpty()) {
            log.logError("Warning: No Password has been set!!!");
            log.logError("An encrypted PEM needs a password to decrypt.");
            log.logError("This object's Password property needs to be set.");
        }
        if (!pem.setOpenSshPassword(m_password, log)) return false;
    }
    if (!pem.decryptPem(m_privateKeyDer, log)) {
        m_privateKeyDer.secureClear();
        return false;
    }
    XString label;
    pem.getPemType(label);
    if (label.getUtf8Sb().equals("ENCRYPTED PRIVATE KEY")) {
        m_keyType = 0;
        log.logInfo("Looks like PKCS8...");
        Pkcs8 p8;
        // At this point m_privateKeyDer holds the encrypted container. Once p8 has parsed it, the
        // same buffer is wiped and refilled with the decrypted key. Failures here do not return;
        // the validation below decides the result.
        if (p8.loadPkcs8Der(m_privateKeyDer, log)) {
            m_privateKeyDer.secureClear();
            LogContextExitor pctx(log, "Pkcs8Decode");
            uint32_t errorCode = 0;
            if (p8.decrypt(m_password, m_privateKeyDer, errorCode, log)) {
                log.logInfo("PKCS8 decrypt successful.");
            } else {
                log.logDataUint32("Error Code", errorCode);
                log.logError("PKCS8 decrypt failed");
            }
        }
    } else {
        // "RSA PRIVATE KEY" gives 0 and "DSA PRIVATE KEY" gives 1, since the letters RSA do not
        // occur in the second label.
        m_keyType = label.getUtf8Sb().containsSubstringNoCase("RSA") ? 0 : 1;
    }
    log.logInfo(encrypted ? "validating the decrypted key..." : "validating the key...");
    // A wrong password can decrypt to meaningless bytes without an error, so parsing the DER is
    // what exposes it.
    if (!validateKeyLog(log)) {
        log.logError(encrypted ? "Invalid password or invalid key." : "Invalid key.");
        clearKey();
        return false;
    }
    // A trial export, because getPublicKeyBlob later depends on toXml working. The XML holds
    // private values and is wiped at once.
    LogContextExitor ctx(log, "toXmlTest");
    StringBuffer xml;
    const bool ok = toXml(xml, log);
    xml.secureClear();
    if (!ok) clearKey();
    return ok;
}
