#include "pki/ClsPrivateKey.h"

#include <cstring>

#include "core/CritSecExitor.h"
#include "core/StringBuffer.h"
#include "core/XString.h"
#include "pki/AsnItem.h"
#include "pki/KeyConversions.h"
#include "pki/PemCoder.h"
#include "pki/Pkcs8.h"
#include "pubkey/RsaKey.h"
#include "runtime/LogBase.h"
#include "runtime/LogContextExitor.h"
#include "runtime/LogNull.h"
#include "wincrypt/KeyContainer.h"

namespace {

const char *const kRsaBegin = "-----BEGIN RSA PRIVATE KEY-----";
const char *const kRsaEnd = "-----END RSA PRIVATE KEY-----";
const char *const kPkcs8Begin = "-----BEGIN PRIVATE KEY-----";
const char *const kPkcs8End = "-----END PRIVATE KEY-----";
const char *const kEncBegin = "-----BEGIN ENCRYPTED PRIVATE KEY-----";
const char *const kEncEnd = "-----END ENCRYPTED PRIVATE KEY-----";

// The block from the begin line to the end line, both included (empty when
// either is missing), converted to DER.
bool blockToDer(const StringBuffer &text, const char *begin, const char *end, DataBuffer &der, LogBase &log) {
    StringBuffer block;
    text.getBetweenMarkers(begin, end, true, block);
    return PemBodyToDer(block, der, log);
}

// The text of a buffer: its bytes up to the first zero byte.
void bufferText(const DataBuffer &data, StringBuffer &out) {
    out.clear();
    uint32_t n = 0;
    while (n < data.getSize() && data.getData()[n] != 0) ++n;
    out.appendN(data.getData(), n);
}

}  // namespace

ClsPrivateKey::ClsPrivateKey() {}

ClsPrivateKey::~ClsPrivateKey() {
    wipeKey();
}

bool ClsPrivateKey::rsaPemBlockToKey(StringBuffer &block, LogBase &log) {
    if (!PemBodyToDer(block, m_key, log) || m_key.getSize() == 0) {
        wipeKey();
        log.logError("Failed to convert from PEM to DER");
        return false;
    }
    RsaKey check;
    if (!RsaDerToKey(m_key, check, log, false)) {
        wipeKey();
        log.logError("The PEM does not hold an RSA private key.");
        return false;
    }
    return true;
}

bool ClsPrivateKey::LoadPem(XString &pem) {
    CritSecExitor cs(static_cast<VelbrinCritSec &>(*this));
    enterContextBase("LoadPem");
    LogBase &log = m_log;
    wipeKey();
    StringBuffer text;
    text.append(pem.getUtf8());
    bool ok = false;
    if (text.containsSubstringNoCase("BEGIN RSA PRIVATE KEY")) {
        if (text.containsSubstringNoCase("ENCRYPTED")) {
            log.logError("This key is encrypted.  Call LoadEncryptedPem instead.");
        } else {
            StringBuffer block;
            text.getBetweenMarkers(kRsaBegin, kRsaEnd, true, block);
            ok = rsaPemBlockToKey(block, log);
        }
    } else if (text.containsSubstringNoCase("BEGIN PRIVATE KEY")) {
        DataBuffer der;
        if (!blockToDer(text, kPkcs8Begin, kPkcs8End, der, log)) {
            log.logError("Failed to convert from PEM to DER");
        } else {
            ok = Pkcs8ToKeyDer(der, m_key, log);
        }
        der.secureClear();
    } else if (text.containsSubstringNoCase("ENCRYPTED PRIVATE KEY")) {
        log.logError("This key is encrypted.  Call LoadEncryptedPem instead.");
    } else if (text.getSize() < 200) {
        log.logInfo("Maybe a file path was passed instead of the actual PEM data?");
        ok = loadPemFile(pem, log);
    } else {
        log.logError("Unrecognized PEM format");
    }
    text.secureClear();
    logSuccessFailure(ok);
    log.leaveContext();
    return ok;
}

bool ClsPrivateKey::GetRsaDer(DataBuffer &out) {
    CritSecExitor cs(static_cast<VelbrinCritSec &>(*this));
    enterContextBase("GetRsaDer");
    out.clear();
    out.appendDb(m_key);
    m_log.leaveContext();
    return true;
}

bool ClsPrivateKey::loadPemFile(XString &path, LogBase &log) {
    LogContextExitor ctx(log, "loadPemFile");
    log.logData("filename", path.getUtf8());
    wipeKey();
    StringBuffer text;
    if (!text.loadFromFile(path, &log)) return false;
    bool ok = loadPem(text, log);
    text.secureClear();
    return ok;
}

bool ClsPrivateKey::loadPem(StringBuffer &pemText, LogBase &log) {
    if (pemText.containsSubstringNoCase("BEGIN RSA PRIVATE KEY")) {
        if (pemText.containsSubstringNoCase("ENCRYPTED")) {
            log.logError("This key is encrypted.  Call LoadEncryptedPemFile instead.");
            return false;
        }
        DataBuffer der;
        if (!blockToDer(pemText, kRsaBegin, kRsaEnd, der, log)) {
            log.logError("Failed to convert from PEM to DER");
            return false;
        }
        bool ok;
        {
            LogContextExitor ctx(log, "loadUnknown");
            XString noPassword;
            ok = loadPrivateKey(der, noPassword, log);
        }
        der.secureClear();
        if (!ok) return false;
        log.logInfo("Verifying the DER...");
        LogContextExitor ctx(log, "RsaDerToXml");
        StringBuffer xml;
        ok = RsaDerToXml(m_key, xml, false, log);
        xml.secureClear();
        return ok;
    }
    if (pemText.containsSubstringNoCase("BEGIN PRIVATE KEY")) {
        DataBuffer der;
        if (!blockToDer(pemText, kPkcs8Begin, kPkcs8End, der, log)) {
            log.logError("Failed to convert from PEM to DER");
            return false;
        }
        StringBuffer xml;
        bool ok = der_to_xml(der, true, true, xml, nullptr, log);
        if (!ok) {
            log.logError("Invalid binary DER.");
        } else if (xml.containsSubstring("1.2.840.10040.4.1")) {
            log.logError("Error: This is not an RSA key, it is a DSA private key.");
            log.logError("The PrivateKey class is *only* for RSA keys.");
            log.logError("Use a DSA key object to load DSA private keys.");
            ok = false;
        } else {
            ok = Pkcs8ToKeyDer(der, m_key, log);
        }
        xml.secureClear();
        der.secureClear();
        return ok;
    }
    if (pemText.containsSubstringNoCase("ENCRYPTED PRIVATE KEY")) {
        log.logError("This key is encrypted.  Call LoadEncryptedPemFile instead.");
        return false;
    }
    log.logError("Unrecognized PEM format");
    return false;
}

bool ClsPrivateKey::loadEncryptedPem(XString &pemText, XString &password, LogBase &log) {
    wipeKey();
    StringBuffer text;
    text.append(pemText.getUtf8());
    bool ok = false;
    if (text.containsSubstringNoCase("BEGIN RSA PRIVATE KEY")) {
        const int64_t begin = text.indexOf(kRsaBegin);
        if (begin > 0) text.removeChunk(0, static_cast<uint32_t>(begin));
        const int64_t end = text.indexOf(kRsaEnd);
        if (end >= 0)
            text.shorten(text.getSize() - static_cast<uint32_t>(end) -
                         static_cast<uint32_t>(strlen(kRsaEnd)));
        if (text.containsSubstringNoCase("ENCRYPTED")) {
            PemCoder pem;
            XString item;
            item.setFromUtf8Sb(text);
            if (!pem.loadPemString(item, log)) return false;
            if (password.isEmpty()) log.logError("Warning: The password is empty.");
            if (!pem.setOpenSshPassword(password, log)) return false;
            log.logInfo("Encrypted PEM...");
            DataBuffer der;
            if (!pem.decryptPem(der, log)) {
                der.secureClear();
                return false;
            }
            log.logInfo("Checking to see if key decrypted to valid DER...");
            ok = loadRsaDer(der, log);
            if (!ok) log.logError("Invalid RSA DER, password may be incorrect.");
            der.secureClear();
        } else if (rsaPemBlockToKey(text, log)) {
            log.logInfo("Unencrypted PEM...");
            ok = true;
        }
    } else if (text.containsSubstringNoCase("BEGIN PRIVATE KEY")) {
        DataBuffer der;
        if (!blockToDer(text, kPkcs8Begin, kPkcs8End, der, log)) {
            log.logError("Failed to convert from PEM to DER");
        } else if (Pkcs8ToKeyDer(der, m_key, log)) {
            log.logInfo("PKCS8 private key..");
            ok = true;
        } else {
            log.logError("Failed to convert PKCS8 to RSA DER.");
        }
        der.secureClear();
    } else if (text.containsSubstringNoCase("ENCRYPTED PRIVATE KEY")) {
        DataBuffer der;
        if (!blockToDer(text, kEncBegin, kEncEnd, der, log)) {
            log.logError("Failed to convert from encrypted PEM to DER");
        } else {
            ok = loadPkcs8Encrypted(der, password, log);
            if (ok) log.logInfo("Encrypted PKCS8.");
        }
    } else {
        log.logError("Unrecognized PEM format");
    }
    text.secureClear();
    return ok;
}

bool ClsPrivateKey::loadPrivateKey(const DataBuffer &data, XString &password, LogBase &log) {
    LogContextExitor ctx(log, "loadPrivateKey");
    StringBuffer text;
    bufferText(data, text);
    if (text.containsSubstringNoCase("BEGIN RSA PRIVATE KEY") ||
        text.containsSubstringNoCase("BEGIN PRIVATE KEY") ||
        text.containsSubstringNoCase("ENCRYPTED PRIVATE KEY")) {
        XString pem;
        pem.setFromUtf8Sb(text);
        if (loadEncryptedPem(pem, password, log)) {
            log.logInfo("Loaded PEM");
            return true;
        }
    } else if (text.containsSubstring("RSAKeyValue")) {
        XString xml;
        xml.setFromUtf8Sb(text);
        if (loadXml(xml, log)) {
            log.logInfo("Loaded XML");
            return true;
        }
    }
    text.secureClear();

    // The raw bytes, each try on a log that keeps nothing.
    LogNull quiet;
    const bool havePassword = !password.isEmpty();
    if (havePassword && loadPkcs8Encrypted(data, password, quiet)) {
        log.logInfo("Loaded Encrypted PKCS8");
        return true;
    }
    if (havePassword && loadPvk(data, password, quiet)) {
        log.logInfo("Loaded PVK");
        return true;
    }
    if (loadPkcs8(data, quiet)) {
        log.logInfo("Loaded PKCS8");
        return true;
    }
    if (loadRsaDer(data, quiet)) {
        log.logInfo("Loaded RSA DER");
        return true;
    }
    if (!data.is7bit(0)) return false;
    StringBuffer b64;
    bufferText(data, b64);
    DataBuffer decoded;
    decoded.appendEncoded(b64.getString(), "base64");
    bool ok = false;
    if (loadRsaDer(decoded, quiet)) {
        log.logInfo("Loaded Base64 RSA DER");
        ok = true;
    } else if (loadPkcs8(decoded, quiet)) {
        log.logInfo("Loaded Base64 PKCS8");
        ok = true;
    }
    decoded.secureClear();
    return ok;
}

bool ClsPrivateKey::loadPkcs8Encrypted(const DataBuffer &der, XString &password, LogBase &log) {
    wipeKey();
    Pkcs8 pkcs8;
    if (!pkcs8.loadPkcs8Der(der, log)) return false;
    uint32_t errorCode = 0;
    if (pkcs8.decrypt(password, m_key, errorCode, log)) return true;
    log.logDataUint32("Error Code", errorCode);
    return false;
}

bool ClsPrivateKey::loadPvk(const DataBuffer &pvk, XString &password, LogBase &log) {
    wipeKey();
    bool notExportable = false;
    return pvkToDer(pvk, password, m_key, notExportable, log);
}

bool ClsPrivateKey::loadPkcs8(const DataBuffer &der, LogBase &log) {
    wipeKey();
    return Pkcs8ToKeyDer(der, m_key, log);
}

bool ClsPrivateKey::loadRsaDer(const DataBuffer &der, LogBase &log) {
    RsaKey key;
    if (!RsaDerToKey(der, key, log, false)) return false;
    wipeKey();
    return m_key.appendDb(der);
}

bool ClsPrivateKey::loadXml(XString &xml, LogBase &log) {
    wipeKey();
    return RsaXmlToDer(xml.getUtf8Sb(), m_key, true, log);
}

bool ClsPrivateKey::getPkcs8(DataBuffer &out, LogBase &log) {
    return RsaDerToPkcs8(m_key, out, log);
}
