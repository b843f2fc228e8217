// The <RSAKeyValue> form of RSA keys, keys completed from their parts, and SSH fingerprints.
#include <cstdio>
#include <cstring>

#include "core/DataBuffer.h"
#include "core/StringBuffer.h"
#include "digest/Md5.h"
#include "pubkey/Rsa2.h"
#include "pubkey/RsaKey.h"
#include "runtime/ClsXml.h"
#include "runtime/LogBase.h"
#include "runtime/LogContextExitor.h"

namespace {

// Both xmlToKey and keyToXml walk rows of this type, so reading and writing agree on tags and
// order. The field is a pointer to member: key.*field picks the number out of whichever key is at
// hand.
struct XmlPart {
    const char *tag;
    const char *bitsTag;
    mp_int RsaKey::*field;
    const char *writeError;
    const char *readError;
};

// The private components in the order they are written; Modulus and Exponent come first.
const XmlPart kPrivateParts[] = {
    {"P", "P_numBits", &RsaKey::p, "Failed to retrieve P as base64.", "Invalid P"},
    {"Q", "Q_numBits", &RsaKey::q, "Failed to retrieve Q as base64.", "Invalid Q"},
    {"DP", "DP_numBits", &RsaKey::dP, "Failed to retrieve dP as base64.", "Invalid DP"},
    {"DQ", "DQ_numBits", &RsaKey::dQ, "Failed to retrieve dQ as base64.", "Invalid DQ"},
    {"InverseQ", "InverseQ_numBits", &RsaKey::qP, "Failed to retrieve qP as base64.", "Invalid InverseQ"},
    {"D", "D_numBits", &RsaKey::d, "Failed to retrieve d as base64.", "Invalid D"},
};

// On failure the opening tag is already in out. The element is not rolled back here; keyToXml
// empties the whole buffer instead.
bool writeElement(const char *tag, const mp_int &value, uint32_t minBytes, StringBuffer &out, LogBase &log) {
    out.append3("<", tag, ">");
    if (!mp_int::mpToBase64(&value, minBytes, out, false, log)) return false;
    out.append3("</", tag, ">");
    return true;
}

}  // namespace

void appendUint32Be(uint32_t value, DataBuffer &out) {
    uint8_t b[4] = {(uint8_t)(value >> 24), (uint8_t)(value >> 16), (uint8_t)(value >> 8), (uint8_t)value};
    out.append(b, 4);
}

// Adding 8 rather than 7 before dividing keeps the top bit of the first byte clear, since an SSH
// mpint with that bit set reads as negative. The exponent 65537 has 17 bits: 25 / 8 = 3 bytes, no
// padding. A 2048-bit modulus gives 2056 / 8 = 257, so one zero byte goes before its 256.
void mpIntToSshMpint(const mp_int &value, DataBuffer &out) {
    uint32_t m = ((uint32_t)mp_int::countBits(&value) + 8) / 8;
    DataBuffer bytes;
    mp_int::toUnsignedBin(&value, bytes);
    appendUint32Be(m, out);
    out.appendCharN(0, m - bytes.getSize());
    out.appendDb(bytes);
}

void sshMd5FingerprintText(const char *keyType, uint32_t bits, const DataBuffer &blob, StringBuffer &out) {
    uint8_t digest[16];
    Md5 md5;
    md5.digestData(blob, digest);
    char head[48];
    std::snprintf(head, sizeof(head), "%s %u ", keyType, bits);
    out.clear();
    out.append(head);
    for (int i = 0; i < 16; ++i) {
        // Room for a colon, two hex digits and the terminating zero. The first pair has no colon,
        // so 16 bytes give 47 characters.
        char hex[4];
        std::snprintf(hex, sizeof(hex), i ? ":%02x" : "%02x", digest[i]);
        out.append(hex);
    }
}

// Only N, dP and dQ are computed; d and qP are taken as given, so the caller vouches that d
// matches e and that qP is the inverse of q modulo p. With p = 11, q = 3, e = 3, d = 7 and qP = 4
// the result is N = 33, dP = 7 mod 10 = 7 and dQ = 7 mod 2 = 1.
bool Rsa2::keyFromParts(const mp_int &p, const mp_int &q, uint32_t e, const mp_int &d, const mp_int &qP,
                        RsaKey &key) {
    mp_int::setInt(&key.e, e);
    mp_int::copy(&d, &key.d);
    mp_int::copy(&p, &key.p);
    mp_int::copy(&q, &key.q);
    mp_int::copy(&qP, &key.qP);
    mp_int::mul(&key.p, &key.q, &key.N);
    mp_int pm1, qm1;
    mp_int::subDigit(&key.p, 1, &pm1);
    mp_int::subDigit(&key.q, 1, &qm1);
    mp_int::mod(&key.d, &pm1, &key.dP);
    mp_int::mod(&key.d, &qm1, &key.dQ);
    key.type = 1;
    return true;
}

// Text without a '<' cannot hold an element and is turned down before parsing. The null test has
// to come first, because strchr would read through the pointer.
bool Rsa2::loadKeyXml(ClsXml &xml, const char *text) {
    if (text == nullptr || std::strchr(text, '<') == nullptr) return false;
    return xml.LoadXml(text, true);
}

bool Rsa2::xmlToKeyStr(const char *xml, RsaKey &key, LogBase &log) {
    ClsXml doc;
    loadKeyXml(doc, xml);
    return xmlToKey(doc, key, log);
}

bool Rsa2::xmlToKey(ClsXml &xml, RsaKey &key, LogBase &log) {
    LogContextExitor ctx(log, "xmlToKey");
    // Private is assumed until the loop below finds no P. A false return can leave the key partly
    // filled, so its type and numbers count only after true.
    key.type = 1;
    StringBuffer text;
    if (!xml.getChildContent("Modulus", text) || text.getSize() == 0) {
        log.logError("No modulus");
        return false;
    }
    if (!mp_int::fromBase64(&key.N, text.getString())) {
        log.logError("Invalid modulus");
        return false;
    }
    if (log.verbose) log.logDataInt("N_numBits", mp_int::countBits(&key.N));
    text.clear();
    if (!xml.getChildContent("Exponent", text) || text.getSize() == 0) {
        log.logError("No exponent");
        return false;
    }
    if (!mp_int::fromBase64(&key.e, text.getString())) {
        log.logError("Invalid exponent");
        return false;
    }
    for (size_t i = 0; i < sizeof(kPrivateParts) / sizeof(kPrivateParts[0]); ++i) {
        const XmlPart &part = kPrivateParts[i];
        text.clear();
        if (!xml.getChildContent(part.tag, text) || text.getSize() == 0) {
            // Without P the key is public; the other parts are optional.
            if (i == 0) {
                // The test on i relies on P being the first row of kPrivateParts. With another row
                // in front, a missing optional part would turn a private key into a public one.
                key.type = 0;
                return true;
            }
            continue;
        }
        if (!mp_int::fromBase64(&(key.*part.field), text.getString())) {
            log.logError(part.readError);
            return false;
        }
        if (log.verbose) log.logDataInt(part.bitsTag, mp_int::countBits(&(key.*part.field)));
    }
    text.secureClear();
    return true;
}

bool Rsa2::keyToXml(const RsaKey &key, bool publicOnly, StringBuffer &out, bool verbose, LogBase &log) {
    out.clear();
    // Bits rounded up to whole bytes: 2048 bits give n = 256, and 1023 bits give 128.
    uint32_t n = ((uint32_t)mp_int::countBits(&key.N) + 7) / 8;
    if (verbose) {
        log.logDataUint32("modulusBitLen", key.getModulusBitLen());
        log.logDataInt("N_numBits", mp_int::countBits(&key.N));
    }
    out.append("<RSAKeyValue>");
    if (!writeElement("Modulus", key.N, n, out, log)) {
        out.clear();
        log.logError("Failed to retrieve modulus as base64.");
        return false;
    }
    if (!writeElement("Exponent", key.e, 0, out, log)) {
        out.clear();
        log.logError("Failed to retrieve exponent as base64.");
        return false;
    }
    if (!publicOnly) {
        for (const XmlPart &part : kPrivateParts) {
            const mp_int &value = key.*part.field;
            if (verbose) log.logDataInt(part.bitsTag, mp_int::countBits(&value));
            // The private exponent can be as long as the modulus, while primes and CRT values are
            // about half of it: 256 and 128 bytes for a 2048-bit key.
            uint32_t minBytes = part.field == &RsaKey::d ? n : n / 2;
            if (!writeElement(part.tag, value, minBytes, out, log)) {
                // By now out may hold private parts already written, hence the wipe where the
                // public elements above need only a clear.
                out.secureClear();
                log.logError(part.writeError);
                return false;
            }
        }
    }
    out.append("</RSAKeyValue>");
    return true;
}

// Hashes the SSH public key blob: the name with its length, then e, then N. The order is fixed by
// the SSH format, and swapping the numbers would give a fingerprint that matches no other tool.
bool Rsa2::sshRsaFingerprint(const RsaKey &key, StringBuffer &out) {
    DataBuffer blob;
    appendUint32Be(7, blob);
    blob.append("ssh-rsa", 7);
    mpIntToSshMpint(key.e, blob);
    mpIntToSshMpint(key.N, blob);
    sshMd5FingerprintText("ssh-rsa", key.getModulusBitLen(), blob, out);
    return true;
}
