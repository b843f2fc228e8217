// ClsSshKey: PuTTY private key files of format version 2. The header lines
// name the algorithm, the encryption and the comment; the public and private
// blobs follow as base64 lines; the Private-MAC (HMAC-SHA-1 over all of it)
// tells a wrong password or a damaged file. An encrypted private blob is
// AES-256-CBC under a key made from the password with SHA-1.
#include <cstring>

#include "cipher/ClsCrypt2.h"
#include "core/ContentCoding.h"
#include "core/ExtPtrArray.h"
#include "digest/Hmac.h"
#include "digest/Sha1.h"
#include "pki/KeyConversions.h"
#include "runtime/LogBase.h"
#include "ssh/ClsSshKey.h"
#include "ssh/SshWireCodec.h"

namespace {

// One header line split at its first colon, both sides trimmed.
void headerLine(const StringBuffer *line, StringBuffer &name, StringBuffer &value) {
    // Both outputs are emptied first, so a null line or one without a colon yields an empty name,
    // which matches no expected header. "Public-Lines: 6" yields "Public-Lines" and "6".
    name.clear();
    value.clear();
    if (!line) return;
    const char *text = line->getString();
    const char *colon = std::strchr(text, ':');
    if (!colon) return;
    name.appendN(text, static_cast<uint32_t>(colon - text));
    value.append(colon + 1);
    name.trimWhitespace();
    value.trimWhitespace();
}

// `count` base64 lines from `at` on, decoded; false when lines are missing.
bool base64Lines(ExtPtrArray &lines, int32_t &at, int32_t count, DataBuffer &out) {
    StringBuffer joined;
    // at is the caller's index and ends on the line after the block, where the next header is
    // expected. A count of zero or less reads nothing, which gives an empty out and success.
    for (int32_t i = 0; i < count; ++i, ++at) {
        if (at >= lines.getSize()) return false;
        joined.appendSb(*lines.sbAt(at));
    }
    joined.trimWhitespace();
    out.clear();
    ContentCoding coder;
    return joined.getSize() == 0 || coder.decodeBase64(joined.getString(), joined.getSize(), out);
}

}  // namespace

// Reads the headers and both blobs by position, decrypts the private blob if needed, checks the
// MAC, and only then lets loadPuttyBlobs build the DER, which is validated last. m_privateKeyDer
// stays empty until the MAC has matched, so a parsing failure leaves no key behind.
bool ClsSshKey::loadPuttyPrivateKey(XString &keyText, LogBase &log) {
    StringBuffer &text = keyText.getUtf8Sb();
    if (!text.containsSubstring("PuTTY-User-Key-File") && text.containsSubstring("BEGIN"))
        return loadOpenSshPrivateKey(keyText, log);
    // Text without this header is taken as a path. The loaded content is checked for BEGIN again
    // because the file may turn out to be PEM.
    if (!keyText.getUtf8Sb().containsSubstring("Private-Lines")) {
        log.logError(
            "Did not find line containing Private-Lines.  Perhaps you passed a filename instead of the "
            "actual PPK "
            "content...");
        log.logError("Assuming this is a filename, trying to load the file...");
        if (!replaceByFileContent(keyText, "Failed to load a PPK file.", log)) return false;
        if (keyText.getUtf8Sb().containsSubstring("BEGIN")) return loadOpenSshPrivateKey(keyText, log);
    }
    clearKey();

    StringBuffer all;
    all.setFromSb(keyText.getUtf8Sb());
    // Removing carriage returns lets files with CRLF and LF line ends split the same way; a final
    // newline is dropped before the split.
    all.removeCharOccurrences('\r');
    if (all.lastChar() == '\n') all.shorten(1);
    ExtPtrArray lines;
    lines.setOwnsObjects(true);
    all.split(lines, '\n', false, false);
    all.secureClear();

    struct Header {
        const char *name;
        const char *missing;
        const char *wrong;
    };
    // The index in this table is also the line index in the file. Each row gives the header name,
    // the message when the line is absent and the message when another header stands there.
    static const Header kHeaders[4] = {
        {"PuTTY-User-Key-File-2", "Invalid Putty Private Key (1)", "Expecting PuTTY-User-Key-File-2"},
        {"Encryption", "Invalid Putty Private Key (2)", "Expecting Encryption on 2nd line"},
        {"Comment", "Invalid Putty Private Key (3)", "Expecting Comment on 3rd line"},
        {"Public-Lines", "Invalid Putty Private Key (4)", "Expecting Public-Lines on 4th line"},
    };
    StringBuffer values[4];
    StringBuffer name;
    for (int i = 0; i < 4; ++i) {
        if (i >= lines.getSize()) {
            log.logError(kHeaders[i].missing);
            return false;
        }
        headerLine(lines.sbAt(i), name, values[i]);
        if (!name.equalsIgnoreCase(kHeaders[i].name)) {
            log.logError(kHeaders[i].wrong);
            return false;
        }
    }
    const StringBuffer &alg = values[0];
    const StringBuffer &encryption = values[1];
    // A first setting from the header text; loadPuttyBlobs replaces it with the type found in the
    // public blob.
    m_keyType = alg.equalsIgnoreCase("ssh-dss") ? 1 : 0;
    m_comment.setFromUtf8(values[2].getString());

    int32_t at = 4;
    DataBuffer publicBlob, privateBlob;
    if (!base64Lines(lines, at, values[3].intValue(), publicBlob)) {
        log.logError("Invalid Putty Private Key (5)");
        return false;
    }
    StringBuffer value;
    if (at >= lines.getSize()) {
        log.logError("Invalid Putty Private Key (6)");
        return false;
    }
    headerLine(lines.sbAt(at), name, value);
    if (!name.equalsIgnoreCase("Private-Lines")) {
        log.logError("Expecting Private-Lines");
        log.logDataSb("received", *lines.sbAt(at));
        return false;
    }
    ++at;
    if (!base64Lines(lines, at, value.intValue(), privateBlob)) {
        log.logError("Invalid Putty Private Key (7)");
        return false;
    }
    if (at >= lines.getSize()) {
        log.logError("Invalid Putty Private Key (8)");
        return false;
    }
    headerLine(lines.sbAt(at), name, value);
    if (!name.equalsIgnoreCase("Private-MAC")) {
        log.logError("Expecting Private-MAC");
        return false;
    }
    // 40 hex digits are the 20 bytes of a SHA-1 MAC; characters after them are cut off.
    if (value.getSize() > 40) value.shorten(value.getSize() - 40);
    DataBuffer fileMac;
    fileMac.appendEncoded(value.getString(), "hex");
    // In an unencrypted file these lines are the private key in plain base64, so they are wiped as
    // soon as the blobs have been decoded.
    for (int32_t i = 0; i < lines.getSize(); ++i) lines.sbAt(i)->secureClear();

    // The password's bytes in the ANSI code page feed both derivations.
    XString pwCopy;
    pwCopy.setFromUtf8(m_password.getUtf8());
    // pwAnsi points into pwCopy, so pwCopy may be wiped only after the MAC key text has been
    // built, or on the early return.
    const char *pwAnsi = pwCopy.getAnsi();
    const uint32_t pwLen = static_cast<uint32_t>(std::strlen(pwAnsi));
    const bool encrypted = !encryption.equalsIgnoreCase("none");
    if (encrypted) {
        log.logInfo("Decrypting...");
        DataBuffer key, in;
        // Hashes the 4-byte counter followed by the password, for counter 0 and then 1. The two
        // 20-byte digests gather in key, and the 40 bytes are cut to the first 32, the length of
        // an AES-256 key.
        for (uint32_t counter = 0; counter < 2; ++counter) {
            in.secureClear();
            sshPackUint32(counter, in);
            in.append(pwAnsi, pwLen);
            Sha1::digestData(in, key);
        }
        in.secureClear();
        key.shorten(key.getSize() - 32);
        ClsCrypt2 crypt;
        crypt.put_CryptAlgorithm("aes");
        crypt.put_KeyLength(256);
        crypt.put_CipherMode(0);
        crypt.put_PaddingScheme(3);
        crypt.SetSecretKey(key);
        DataBuffer iv;
        iv.appendCharN(0, 16);
        crypt.SetIV(iv);
        DataBuffer plain;
        const bool ok = crypt.decryptBytes(privateBlob, plain, log);
        key.secureClear();
        if (!ok) {
            log.logError("Failed to decrypt private key blob.");
            pwCopy.secureClear();
            return false;
        }
        privateBlob.secureClear();
        // The plain bytes take the place of the encrypted ones because both the MAC and
        // loadPuttyBlobs work on the decrypted blob.
        privateBlob.moveFrom(plain);
    }

    // The MAC covers these five fields in exactly this order, each packed as an SSH string.
    // Changing the order, or packing the blob before decryption, would make every file fail the
    // comparison.
    DataBuffer macData;
    sshPackSb(alg, macData);
    sshPackSb(encryption, macData);
    sshPackString(m_comment.getAnsi(), macData);
    sshPackBinString(publicBlob, macData);
    sshPackBinString(privateBlob, macData);
    StringBuffer macKeyText("putty-private-key-file-mac-key");
    // An unencrypted file uses the fixed text alone. With encryption the password follows
    // directly, so "abc" gives "putty-private-key-file-mac-keyabc"; the SHA-1 of that text is the
    // HMAC key.
    if (encrypted) macKeyText.appendN(pwAnsi, pwLen);
    pwCopy.secureClear();
    DataBuffer macKey, mac;
    Sha1::digestString(macKeyText, macKey);
    macKeyText.secureClear();
    Hmac hmac;
    hmac.doHMAC(macData.getData(), macData.getSize(), macKey.getData(),
                static_cast<int32_t>(macKey.getSize()), 1, mac);
    macData.secureClear();
    macKey.secureClear();
    // Decryption under a wrong password may report no error, so this comparison detects it, before
    // the blob is parsed as a key.
    if (!mac.equals(fileMac)) {
        log.logError("Calculated MAC does not match Private-MAC");
        log.logError(m_password.isEmpty() ? "Need to specify a password for this encrypted private key file."
                                          : "Invalid password");
        privateBlob.secureClear();
        clearKey();
        return false;
    }

    const bool built = loadPuttyBlobs(publicBlob, privateBlob, log);
    privateBlob.secureClear();
    if (!built) {
        clearKey();
        return false;
    }
    if (!validateKeyLog(log)) {
        log.logError(encrypted ? "Invalid password." : "Invalid key.");
        clearKey();
        return false;
    }
    return true;
}

// Turns the two blobs into one DER by way of XML. The public blob is parsed first because its key
// type and exponent are needed to read the private one. m_keyType is set only when both have been
// parsed.
bool ClsSshKey::loadPuttyBlobs(const DataBuffer &publicBlob, const DataBuffer &privateBlob, LogBase &log) {
    StringBuffer publicXml, privateXml;
    uint32_t keyType = 0, exponent = 0;
    if (!sshPublicBlobToKey(publicBlob, publicXml, keyType, exponent, log)) {
        log.logError("Failed to parse PUTTY public key blob");
        return false;
    }
    if (!sshPrivateBlobToXml(keyType, privateBlob, exponent, privateXml, log)) return false;
    m_keyType = keyType;
    bool ok = false;
    if (publicXml.containsSubstring("DSAKeyValue")) {
        // The private X goes into the public <DSAKeyValue>.
        const char *x = std::strstr(privateXml.getString(), "<X>");
        // The search for the end tag starts at x, so it cannot find one that comes earlier. If
        // either tag is absent, end stays null and the method returns false.
        const char *end = x != nullptr ? std::strstr(x, "</X>") : nullptr;
        if (end != nullptr) {
            StringBuffer tail;
            // The 4 is the length of "</X>", so tail becomes "<X>...</X></DSAKeyValue>". Putting
            // it in place of the closing tag adds X as the last element inside the public key's
            // XML.
            tail.appendN(x, static_cast<uint32_t>(end + 4 - x));
            tail.append("</DSAKeyValue>");
            ok = publicXml.replaceFirstOccurrence("</DSAKeyValue>", tail.getString()) &&
                 DsaXmlToDer(publicXml, m_privateKeyDer, log);
            tail.secureClear();
        }
    } else {
        // For RSA the private XML is converted by itself, without merging in publicXml; the public
        // exponent was handed to sshPrivateBlobToXml for it.
        ok = RsaXmlToDer(privateXml, m_privateKeyDer, false, log);
    }
    publicXml.secureClear();
    privateXml.secureClear();
    return ok;
}
