#include "pki/PemCoder.h"

#include <cstring>

#include "cipher/ClsCrypt2.h"
#include "core/ContentCoding.h"
#include "digest/Md5.h"
#include "mime/MimeBuildHelpers.h"
#include "runtime/LogBase.h"
#include "runtime/LogContextExitor.h"

namespace {

const char *const kEntityHead = "Content-Transfer-Encoding: base64\r\n";

// The first occurrence of a, else of b, at or after from; -1 when neither.
int64_t findEither(const char *text, uint32_t size, uint32_t from, const char *a, const char *b) {
    if (from > size) return -1;
    const char *p = std::strstr(text + from, a);
    if (p == nullptr) p = std::strstr(text + from, b);
    return p == nullptr ? -1 : static_cast<int64_t>(p - text);
}

bool isLineEnd(char c) {
    return c == '\r' || c == '\n';
}

// One row of the DEK-Info cipher table.
struct PemCipher {
    const char *dekName;
    const char *cryptName;
    uint32_t mode;
    uint32_t keyBits;
    bool isAes;
    bool isTripleDes;
};

const PemCipher kCiphers[] = {
    {"DES-EDE3-CBC", "3DES", 0, 192, false, true}, {"DES-EDE3-CFB", "3DES", 2, 192, false, true},
    {"AES-256-CBC", "aes", 0, 256, true, false},   {"AES-128-CBC", "aes", 0, 128, true, false},
    {"AES-192-CBC", "aes", 0, 192, true, false},   {"DES-CBC", "DES", 0, 64, false, false},
};

}  // namespace

PemCoder::PemCoder() {}

PemCoder::~PemCoder() {
    m_keyMaterial.secureClear();
}

bool PemCoder::loadPemString(XString &text, LogBase &log) {
    LogContextExitor ctx(log, "loadPemString");
    return loadPemSb(text.getUtf8Sb(), log);
}

bool PemCoder::loadPemSb(const StringBuffer &sb, LogBase &log) {
    LogContextExitor ctx(log, "loadPemSb");
    const char *text = sb.getString();
    const uint32_t size = sb.getSize();

    const int64_t begin = findEither(text, size, 0, "-----BEGIN", "---- BEGIN");
    if (begin < 0) {
        log.logError("Invalid encapsulation boundary (1)");
        return false;
    }
    const int64_t end = findEither(text, size, 0, "-----END", "---- END");
    if (end < 0) {
        log.logError("Invalid encapsulation boundary (3)");
        return false;
    }
    // Past the marker and the one character after it ("-----BEGIN " is 11).
    const uint32_t labelStart = static_cast<uint32_t>(begin) + 11;
    const int64_t dashes = findEither(text, size, labelStart, "-----", "----");
    if (dashes < 0) {
        log.logError("Invalid encapsulation boundary (2)");
        return false;
    }
    StringBuffer label;
    label.appendN(text + labelStart, static_cast<uint32_t>(dashes) - labelStart);
    label.trimWhitespace();
    m_label.setFromUtf8Sb(label);

    uint32_t p = static_cast<uint32_t>(dashes);
    while (p < size && !isLineEnd(text[p])) ++p;
    if (p >= size) {
        log.logError("Invalid encapsulation boundary (4)");
        return false;
    }
    while (p < size && isLineEnd(text[p])) ++p;
    if (p > static_cast<uint32_t>(end)) {
        log.logError("Invalid PEM format. (5)");
        return false;
    }
    StringBuffer entity;
    entity.appendN(text + p, static_cast<uint32_t>(end) - p);
    entity.trimWhitespace();
    if (!entity.containsChar(':')) entity.prepend("\r\n");
    entity.prepend(kEntityHead);
    m_entity.takeSb(entity);
    return true;
}

void PemCoder::getPemType(XString &out) const {
    out.copyFromX(m_label);
}

bool PemCoder::getHeaderField(const char *name, StringBuffer &value) const {
    value.clear();
    return findRawHeaderField(m_entity.getString(), name, value);
}

bool PemCoder::isEncrypted() const {
    StringBuffer value;
    return getHeaderField("Proc-Type", value) && value.containsSubstringNoCase("ENCRYPTED");
}

void PemCoder::getDekAlgorithm(XString &out) const {
    out.clear();
    StringBuffer value;
    if (!getHeaderField("DEK-Info", value)) return;
    value.chopAtFirstChar(',');
    out.setFromAnsi(value.getString());
}

void PemCoder::getIv(DataBuffer &out) const {
    out.clear();
    StringBuffer value;
    if (!getHeaderField("DEK-Info", value)) return;
    const char *comma = std::strchr(value.getString(), ',');
    if (comma == nullptr) return;
    StringBuffer hex(comma + 1);
    hex.trimWhitespace();
    out.appendEncoded(hex.getString(), "hex");
}

void PemCoder::getBody(DataBuffer &out) {
    out.clear();
    const char *body = std::strstr(m_entity.getString(), "\r\n\r\n");
    if (body == nullptr) {
        // Bare LF line ends: normalise the stored text and look again.
        m_entity.removeCharOccurrences('\r');
        m_entity.replaceAllOccurrences("\n", "\r\n");
        body = std::strstr(m_entity.getString(), "\r\n\r\n");
        if (body == nullptr) return;
    }
    body += 4;
    ContentCoding coder;
    const uint32_t n = m_entity.getSize() - static_cast<uint32_t>(body - m_entity.getString());
    coder.decodeBase64(body, n, out);
}

bool PemCoder::setOpenSshPassword(XString &password, LogBase &log) {
    LogContextExitor ctx(log, "setOpenSshPassword");
    DataBuffer iv;
    getIv(iv);
    // The salt is the first 8 bytes of the IV; a shorter IV defines no key.
    if (iv.getSize() < 8) {
        log.logError("No IV found in DEK-Info header.");
        return false;
    }
    const char *pw = password.getAnsi();
    const uint32_t pwLen = static_cast<uint32_t>(std::strlen(pw));

    uint8_t d1[16], d2[16];
    Md5 md5;
    md5.initialize();
    md5.update(reinterpret_cast<const uint8_t *>(pw), pwLen);
    md5.update(iv.getData(), 8);
    md5.final(d1);
    md5.initialize();
    md5.update(d1, 16);
    md5.update(reinterpret_cast<const uint8_t *>(pw), pwLen);
    md5.update(iv.getData(), 8);
    md5.final(d2);

    m_keyMaterial.secureClear();
    m_keyMaterial.append(d1, 16);
    m_keyMaterial.append(d2, 16);
    std::memset(d1, 0, sizeof d1);
    std::memset(d2, 0, sizeof d2);
    return true;
}

bool PemCoder::decryptPem(DataBuffer &out, LogBase &log) {
    LogContextExitor ctx(log, "decryptPem");
    out.clear();
    if (!isEncrypted()) {
        log.logInfo("Not encrypted.");
        getBody(out);
        return true;
    }
    XString alg;
    getDekAlgorithm(alg);
    alg.toUpperCase();
    if (alg.isEmpty()) {
        log.logInfo("No encryption algorithm found in DEK-Info header");
        return false;
    }
    log.logDataX("encryptionAlg", alg);

    const PemCipher *cipher = nullptr;
    for (const PemCipher &c : kCiphers) {
        if (alg.equalsUtf8(c.dekName)) cipher = &c;
    }
    if (cipher == nullptr) {
        log.logError("Unsupported PEM encryption algorithm");
        log.logDataX("algorithm", alg);
        return false;
    }

    DataBuffer iv;
    getIv(iv);
    if (iv.getSize() == 0) {
        log.logInfo(cipher->isTripleDes ? "No IV found in DEK-Info header for DES-EDE3-CBC decryption."
                    : cipher->isAes     ? "No IV found in DEK-Info header for decryption."
                                        : "No IV found in DEK-Info header for DES-CBC decryption.");
        return false;
    }
    DataBuffer body;
    getBody(body);
    log.logDataUint32(cipher->isTripleDes ? "ivNumBytes1" : "ivNumBytes", iv.getSize());
    log.logDataUint32(cipher->isTripleDes ? "encNumBytes1" : "encNumBytes", body.getSize());

    const uint32_t keyBytes = cipher->keyBits / 8;
    if (m_keyMaterial.getSize() < keyBytes) {
        // No password was set: there is no key to decrypt with.
        log.logError(cipher->isAes ? "PEM AES decryption failed." : "Decryption failed.");
        return false;
    }
    ClsCrypt2 crypt;
    crypt.put_CipherMode(cipher->mode);
    crypt.put_KeyLength(cipher->keyBits);
    crypt.put_CryptAlgorithm(cipher->cryptName);
    crypt.SetSecretKeyBytes(m_keyMaterial.getData(), keyBytes);
    crypt.SetIV(iv);
    // CFB needs no padding; zero-byte padding removes nothing on decryption.
    crypt.put_PaddingScheme(cipher->mode == 2 ? 3 : 0);
    crypt.put_FirstChunk(true);
    crypt.put_LastChunk(true);
    if (!crypt.decryptBytes(body, out, log)) {
        log.logError(cipher->isAes ? "PEM AES decryption failed." : "Decryption failed.");
        return false;
    }
    // CFB is a stream mode: the plaintext is exactly as long as the body,
    // whatever the cipher did with the last partial block.
    if (cipher->mode == 2 && out.getSize() > body.getSize()) out.shorten(out.getSize() - body.getSize());
    log.logDataUint32("decNumBytes", out.getSize());
    return true;
}
