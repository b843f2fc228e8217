// The server's proof of identity in each key exchange: its host key blob is
// read as an RSA or DSA key, its fingerprint recorded, its signature over the
// exchange hash checked, and the key accepted only when it is the key the
// owner pinned (when one was pinned) and, after the first exchange, the same
// key the connection started with.
#include <cstring>

#include "core/ContentCoding.h"
#include "digest/Sha1.h"
#include "digest/Sha2.h"
#include "pubkey/Rsa2.h"
#include "pubkey/RsaKey.h"
#include "runtime/LogBase.h"
#include "runtime/LogContextExitor.h"
#include "ssh/SshTransport.h"
#include "ssh/SshWireCodec.h"

namespace {

// Decides whether the server has proved its identity in a key exchange. verifyHostKey picks the
// RSA or DSS path by hostKeyAlg, and each path parses serverHostKey, records hostKeyFingerprint
// and checks hostKeySignature over exchangeHash. Only then is the key compared with the pinned
// fingerprint and, in later exchanges, with firstHostKey. The exchange hash must therefore be
// computed before verifyHostKey is called, and the fingerprint must be set before
// fingerprintMatches reads it.
void logHex(LogBase &log, const char *tag, const DataBuffer &b) {
    StringBuffer hex;
    b.toHexString(hex);
    log.logDataSb(tag, hex);
}

}  // namespace

bool SshTransport::parseRsaHostKey(const DataBuffer &blob, RsaKey &key, LogBase &log) {
    uint32_t pos = 0;
    StringBuffer name;
    DataBuffer e, n;
    bool ok = blob.getSize() != 0 && sshParseString(blob, pos, name) && sshParseMpintBytes(blob, pos, e, log);
    // The modulus length counts the string as sent, less the sign byte of
    // the common 1024- and 2048-bit sizes.
    uint32_t nStringLen = 0;
    if (ok) {
        // Peeks at the length of n through a copy of the position, so that sshParseMpintBytes
        // still starts at the length field.
        uint32_t lenPos = pos;
        ok = sshParseUint32(blob, lenPos, nStringLen) && sshParseMpintBytes(blob, pos, n, log);
    }
    if (ok && e.getSize() && n.getSize()) {
        ok = mp_int::readUnsignedBin(&key.e, e.getData(), static_cast<int32_t>(e.getSize())) &&
             mp_int::readUnsignedBin(&key.N, n.getData(), static_cast<int32_t>(n.getSize()));
    } else {
        ok = false;
    }
    if (!ok) {
        log.logError("Failed to parse RSA host key");
        return false;
    }
    uint32_t bits = nStringLen * 8;
    // A 1024-bit modulus has its top bit set and travels as 129 bytes, which would give 1032 bits;
    // 257 bytes would give 2056 in the same way. Other lengths keep the plain product.
    if (nStringLen == 129) bits = 1024;
    if (nStringLen == 257) bits = 2048;
    key.setModulusBitLen(bits);
    key.type = 0;
    return true;
}

bool SshTransport::verifyRsaHostKeySig(RsaKey &key, const uint8_t *sig, uint32_t sigLen, const uint8_t *data,
                                       uint32_t dataLen, LogBase &log) {
    DataBuffer blob;
    blob.borrowData(sig, sigLen);
    uint32_t pos = 0;
    uint32_t nameLen = 0;
    uint32_t p0 = 0;
    // The sum is made in 64 bits because nameLen comes from the server: 0xFFFFFFFF + 4 would wrap
    // to 3 in 32 bits and pass the test. Once this holds, the name can be read from sig + 4
    // without leaving the buffer.
    if (!sshParseUint32(blob, p0, nameLen) || static_cast<uint64_t>(nameLen) + 4 > sigLen) {
        log.logDataUint32("HostKeyFailCode", 10);
        log.logDataUint32("siglen", sigLen);
        log.logDataUint32("datalen", dataLen);
        logHex(log, "sigData", blob);
        return false;
    }
    StringBuffer name;
    name.appendN(reinterpret_cast<const char *>(sig + 4), nameLen);
    if (nameLen != 7) {
        log.logDataUint32("HostKeyFailCode", 11);
        log.logDataUint32("slen", nameLen);
        log.logDataSb("p", name);
        return false;
    }
    if (std::memcmp(sig + 4, "ssh-rsa", 7) != 0) {
        log.logDataUint32("HostKeyFailCode", 12);
        log.logDataSb("p", name);
        return false;
    }
    pos = 4 + 7 + 4;  // name string, then the length of the signature, not read
    // The checks so far prove only 4 + 7 = 11 bytes. A signature of 11 to 14 bytes ends inside the
    // second length field and is refused here, before sigLen - pos could wrap.
    if (pos > sigLen) {
        log.logDataUint32("HostKeyFailCode", 10);
        return false;
    }
    log.logDataUint32("HostKeyNumBits", key.getModulusBitLen());
    DataBuffer hash;
    Sha1::digestBytes(data, dataLen, hash);
    bool valid = false;
    // Code 3 means that the verification call itself failed, code 4 below that it ran and found
    // the signature not valid.
    if (!Rsa2::RSA_verify_SSH(sig + pos, sigLen - pos, hash.getData(), hash.getSize(), valid, key, log)) {
        log.logDataUint32("HostKeyFailCode", 3);
        return false;
    }
    if (!valid) {
        log.logDataUint32("HostKeyFailCode", 4);
        return false;
    }
    return true;
}

bool SshTransport::fingerprintMatches(const StringBuffer &expected) const {
    StringBuffer want;
    want.setFromSb(expected);
    want.trimWhitespace();
    if (want.beginsWith("SHA256:")) {
        // The form ssh-keygen prints: unpadded base64 of the SHA-256 of the blob.
        DataBuffer digest;
        // A SHA-256 digest of 32 bytes gives 44 base64 characters, the last of them '=', so 43 are
        // left to compare. Base64 tells upper from lower case, hence the exact comparison in this
        // branch.
        Sha2::sha256Data(serverHostKey, digest);
        StringBuffer b64;
        ContentCoding::encodeBase64NoCrlf(digest.getData(), digest.getSize(), b64);
        while (b64.lastChar() == '=') b64.shorten(1);
        StringBuffer have;
        have.append("SHA256:");
        have.appendSb(b64);
        return have.equalsSb(want);
    }
    // The MD5 form, with or without the "ssh-rsa 2048 " in front, hex in any case.
    if (want.beginsWith("MD5:")) {
        StringBuffer rest;
        rest.append(want.getString() + 4);
        want.setFromSb(rest);
    }
    const char *have = hostKeyFingerprint.getString();
    if (want.equalsIgnoreCase(have)) return true;
    // With "ssh-rsa 2048 aa:bb" recorded, the part after the last blank is "aa:bb", so a pinned
    // "AA:BB" matches as well as the whole line does.
    const char *lastBlank = std::strrchr(have, ' ');
    return lastBlank && want.equalsIgnoreCase(lastBlank + 1);
}

bool SshTransport::verifyHostKey(bool firstKex, LogBase &log) {
    if (hostKeyAlg == 1) {
        RsaKey key;
        if (!parseRsaHostKey(serverHostKey, key, log)) return false;
        log.logInfo("RSA host key parsed successfully.");
        // The fingerprint is replaced before the signature is checked, so a value in
        // hostKeyFingerprint alone does not mean that the key was accepted.
        hostKeyFingerprint.clear();
        Rsa2::sshRsaFingerprint(key, hostKeyFingerprint);
        if (firstKex) {
            StringBuffer xml;
            if (Rsa2::keyToXml(key, true, xml, false, log)) log.logDataSb("keyXml", xml);
        }
        if (!verifyRsaHostKeySig(key, hostKeySignature.getData(), hostKeySignature.getSize(),
                                 exchangeHash.getData(), exchangeHash.getSize(), log)) {
            log.logError("RSA signature verification failure.");
            return false;
        }
        if (firstKex) {
            log.logInfo("RSA signature verification success.");
        } else if (log.verbose) {
            log.logInfo("RSA signature is valid.");
            logHex(log, "rsa_key", serverHostKey);
            logHex(log, "sigH", hostKeySignature);
            logHex(log, "exchangeHash", exchangeHash);
        }
    } else if (!verifyDssHostKey(firstKex, log)) {
        return false;
    }
    log.logDataSb("hostKeyFingerprint", hostKeyFingerprint);

    // The signature has verified by now, so a refusal from here on concerns which key was shown.
    // Both such refusals set hostKeyMismatch.
    hostKeyMismatch = false;
    if (expectedHostKeyFingerprint.getSize() != 0 && !fingerprintMatches(expectedHostKeyFingerprint)) {
        log.logError("The SSH server's host key does not match the expected fingerprint.");
        log.logDataSb("expectedFingerprint", expectedHostKeyFingerprint);
        hostKeyMismatch = true;
        return false;
    }
    if (firstKex) {
        // The key is remembered only after the signature and any pinned fingerprint have passed.
        // Later exchanges compare the whole blob with it, byte for byte.
        firstHostKey.clear();
        firstHostKey.appendDb(serverHostKey);
    } else if (!firstHostKey.equals(serverHostKey)) {
        log.logError("The SSH server presented a different host key in a later key exchange.");
        hostKeyMismatch = true;
        return false;
    }
    return true;
}
