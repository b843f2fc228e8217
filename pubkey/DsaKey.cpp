/*
 * Signs and verifies hashes with DSA, and writes keys as an SSH fingerprint or XML and reads them
 * back from XML. Signing and verifying share the domain check and the cut of the hash to q's
 * length, which must agree or valid signatures would be rejected. dsaSignHash wraps the raw signer
 * and lays r and s out at equal width. Failures other than a mismatching signature are logged and
 * returned as false.
 */
#include "pubkey/DsaKey.h"

#include "core/DataBuffer.h"
#include "core/StringBuffer.h"
#include "pubkey/Rsa2.h"
#include "runtime/ClsXml.h"
#include "runtime/LogBase.h"

namespace {

// Signing gives up after this many unusable nonces; a well-formed key needs one or two.
const int kMaxSignTries = 1000;

// True when the domain parameters can be computed with: 1 < q, 1 < g < p, p of bounded size.
bool usableDomain(const DsaKey &key, LogBase &log) {
    if (mp_int::compareDigit(&key.q, 1) != MP_GREATER || mp_int::compareDigit(&key.g, 1) != MP_GREATER ||
        mp_int::compare(&key.g, &key.p) != MP_LESS) {
        log.logError("Invalid DSA domain parameters");
        return false;
    }
    // Bounds the cost of the modular powers; g is already known to be below p.
    if ((uint32_t)mp_int::countBits(&key.p) > DsaKey::kMaxPBits) {
        log.logError("DSA prime too large");
        log.logDataInt("pBits", mp_int::countBits(&key.p));
        return false;
    }
    return true;
}

// H: the leftmost bits of the hash, as many as q has (the whole hash when it is not longer).
void hashToNumber(const uint8_t *hash, uint32_t hashLen, const mp_int &q, mp_int &h) {
    uint32_t qBits = (uint32_t)mp_int::countBits(&q);
    uint32_t useLen = hashLen;
    // With a 161-bit q and a 32-byte hash, 21 bytes (168 bits) are read and the shift below drops
    // the last 7 bits.
    if ((uint64_t)hashLen * 8 > qBits) useLen = (qBits + 7) / 8;
    mp_int::readUnsignedBin(&h, hash, (int32_t)useLen);
    if ((uint64_t)useLen * 8 > qBits) mp_int::div2d(&h, (int32_t)(useLen * 8 - qBits), &h, nullptr);
}

// Pads with leading zeros to len bytes, so a reader can split r from s by position. A value longer
// than len is written whole.
void appendFixed(const mp_int &v, uint32_t len, DataBuffer &out) {
    DataBuffer bytes;
    mp_int::toUnsignedBin(&v, bytes);
    if (bytes.getSize() < len) out.appendCharN(0, len - bytes.getSize());
    out.appendDb(bytes);
}

}  // namespace

DsaKey::DsaKey() : type(0), qord(0) {}

DsaKey::~DsaKey() {}

bool dsaSignHashRaw(const uint8_t *hash, uint32_t hashLen, mp_int &r, mp_int &s, DsaKey &key, LogBase &log) {
    if (hash == nullptr || hashLen == 0) {
        log.logError("null input for DSA sign hash raw");
        return false;
    }
    if (key.type != 1) {
        log.logError("Must use a private key to create DSA signature.");
        return false;
    }
    if (key.qord >= 512) {
        log.logError("DSA group order size out of range");
        return false;
    }
    // A key just read from XML into a new record has qord 0 and gets 20 here.
    if (key.qord < 16) key.qord = 20;
    if (!usableDomain(key, log)) return false;
    mp_int h;
    hashToNumber(hash, hashLen, key.q, h);
    // The nonce is drawn uniformly from [2, q): random bits of q's length, redrawn when too large.
    int32_t qBits = mp_int::countBits(&key.q);
    int32_t qBytes = mp_int::unsignedBinSize(&key.q);
    for (int attempt = 0; attempt < kMaxSignTries; ++attempt) {
        mp_int k, kInv, gk, t;
        mp_int::setRandom(&k, qBytes);
        // Cuts the surplus bits of the top byte; otherwise, for a q of 161 bits, most 168-bit
        // draws would be too large.
        mp_int::mod2d(&k, qBits, &k);
        if (mp_int::compareDigit(&k, 1) != MP_GREATER || mp_int::compare(&k, &key.q) != MP_LESS) continue;
        if (mp_int::invmod(&k, &key.q, &kInv) != MP_OK) continue;
        // r = (g^k mod p) mod q. With p = 23, q = 11, g = 4 and k = 2: 16 mod 11 gives r = 5.
        if (mp_int::exptmod(&key.g, &k, &key.p, &gk) != MP_OK || mp_int::mod(&gk, &key.q, &r) != MP_OK)
            continue;
        // With r = 0 the private value would drop out of s.
        if (mp_int::isZero(&r)) continue;
        // s = (x r + H) / k mod q. Continuing with x = 3 and H = 5: the sum is 20, the inverse of
        // 2 is 6, and 120 mod 11 gives s = 10.
        if (mp_int::mulmod(&key.x, &r, &key.q, &t) != MP_OK || mp_int::add(&t, &h, &t) != MP_OK ||
            mp_int::mulmod(&t, &kInv, &key.q, &s) != MP_OK)
            continue;
        // A zero s has no inverse, and the verifier refuses it.
        if (mp_int::isZero(&s)) continue;
        return true;
    }
    log.logError("Failed to create DSA signature.");
    return false;
}

bool dsaSignHash(const uint8_t *hash, uint32_t hashLen, DsaKey &key, DataBuffer &out, LogBase &log) {
    out.clear();
    mp_int r, s;
    if (!dsaSignHashRaw(hash, hashLen, r, s, key, log)) return false;
    // Read after signing, because the raw signer may have replaced a small qord. With qord 20 and
    // a 32-byte q, the output is 64 bytes.
    uint32_t len = key.qord;
    uint32_t qBytes = (uint32_t)mp_int::unsignedBinSize(&key.q);
    if (qBytes > len) len = qBytes;
    appendFixed(r, len, out);
    appendFixed(s, len, out);
    return true;
}

bool dsaVerifyHashRaw(const mp_int &r, const mp_int &s, const uint8_t *hash, uint32_t hashLen,
                      const DsaKey &key, bool &verified, LogBase &log) {
    verified = false;
    if (hash == nullptr || hashLen == 0) {
        log.logError("null hash input in DSA verify");
        return false;
    }
    // Both numbers must lie in 1 to q - 1; anything else makes the call itself fail, not just the
    // match.
    if (mp_int::isZero(&r) || mp_int::isZero(&s) || r.sign == MP_NEGATIVE || s.sign == MP_NEGATIVE ||
        mp_int::compare(&r, &key.q) != MP_LESS || mp_int::compare(&s, &key.q) != MP_LESS) {
        log.logError("Invalid r/s in DSA signature validation");
        return false;
    }
    if (!usableDomain(key, log)) return false;
    mp_int w, h, u1, u2, a, b, v;
    hashToNumber(hash, hashLen, key.q, h);
    // w = 1/s, u1 = H w, u2 = r w (mod q), then v = (g^u1 y^u2 mod p) mod q. For the signature r =
    // 5, s = 10 above, y is 18, w is 10, u1 and u2 are both 6, and v = (2 * 8) mod 11 = 5, which
    // equals r.
    if (mp_int::invmod(&s, &key.q, &w) != MP_OK || mp_int::mulmod(&h, &w, &key.q, &u1) != MP_OK ||
        mp_int::mulmod(&r, &w, &key.q, &u2) != MP_OK || mp_int::exptmod(&key.g, &u1, &key.p, &a) != MP_OK ||
        mp_int::exptmod(&key.y, &u2, &key.p, &b) != MP_OK || mp_int::mulmod(&a, &b, &key.p, &v) != MP_OK ||
        mp_int::mod(&v, &key.q, &v) != MP_OK) {
        log.logError("DSA verification arithmetic failed");
        return false;
    }
    verified = mp_int::compare(&v, &r) == MP_EQUAL;
    return true;
}

bool dsaSshFingerprint(const DsaKey &key, StringBuffer &out) {
    DataBuffer blob;
    // The blob is the length-prefixed name, then p, q, g, y; this order is part of the SSH format,
    // and changing it changes the fingerprint.
    appendUint32Be(7, blob);
    blob.append("ssh-dss", 7);
    mpIntToSshMpint(key.p, blob);
    mpIntToSshMpint(key.q, blob);
    mpIntToSshMpint(key.g, blob);
    mpIntToSshMpint(key.y, blob);
    sshMd5FingerprintText("ssh-dss", (uint32_t)mp_int::countBits(&key.p), blob, out);
    return true;
}

bool dsaKeyToXml(const DsaKey &key, bool publicOnly, StringBuffer &out, LogBase &log) {
    out.clear();
    struct Part {
        const char *tag;
        const mp_int *value;
    } parts[] = {{"P", &key.p}, {"Q", &key.q}, {"G", &key.g}, {"Y", &key.y}, {"X", &key.x}};
    out.append("<DSAKeyValue>");
    // X stands last in the table, so stopping at 4 leaves the private value out. publicOnly alone
    // decides this; the key's type is not consulted.
    for (int i = 0; i < (publicOnly ? 4 : 5); ++i) {
        out.append3("<", parts[i].tag, ">");
        if (!mp_int::mpToBase64(parts[i].value, 0, out, false, log)) {
            // The text built so far is wiped rather than handed back incomplete.
            out.secureClear();
            return false;
        }
        out.append3("</", parts[i].tag, ">");
    }
    out.append("</DSAKeyValue>");
    return true;
}

bool dsaXmlToKey(const char *xml, DsaKey &key, LogBase &log) {
    ClsXml doc;
    Rsa2::loadKeyXml(doc, xml);
    // Assumed private until X turns out to be absent. Parts are stored as they are read, so a
    // failed call can leave the key partly filled.
    key.type = 1;
    struct Part {
        const char *tag;
        mp_int *value;
        const char *missing;
        const char *invalid;
    } parts[] = {{"G", &key.g, "G not found", "Invalid G"},
                 {"P", &key.p, "P not found", "Invalid P"},
                 {"Q", &key.q, "Q not found", "Invalid Q"},
                 {"Y", &key.y, "Y not found", "Invalid Y"}};
    StringBuffer text;
    for (const Part &part : parts) {
        text.clear();
        if (!doc.getChildContent(part.tag, text) || text.getSize() == 0) {
            log.logError(part.missing);
            return false;
        }
        if (!mp_int::fromBase64(part.value, text.getString())) {
            log.logError(part.invalid);
            return false;
        }
    }
    text.clear();
    if (!doc.getChildContent("X", text) || text.getSize() == 0) {
        key.type = 0;
        return true;
    }
    bool ok = mp_int::fromBase64(&key.x, text.getString());
    // The text held the private value, so it is wiped before either outcome returns.
    text.secureClear();
    if (!ok) {
        log.logError("Invalid X");
        return false;
    }
    return true;
}
