// ssh-dss host keys: the key blob (p, q, g, y), its fingerprint, and the
// signature over the exchange hash (r and s of 20 bytes each).
#include <cstring>

#include "digest/Sha1.h"
#include "pubkey/DsaKey.h"
#include "runtime/LogBase.h"
#include "runtime/LogContextExitor.h"
#include "ssh/SshTransport.h"
#include "ssh/SshWireCodec.h"

namespace {

// Checks a server's ssh-dss host key and its signature over the exchange hash. verifyDssHostKey
// drives the work: parseDssHostKey turns the serverHostKey blob into a DsaKey, the fingerprint is
// taken from that key, and dssVerifySig tests hostKeySignature against exchangeHash. Those three
// buffers must be filled before the call, and hostKeyFingerprint is left behind for the caller.
// Whether the key is the one expected is not decided here.
void logHex(LogBase &log, const char *tag, const DataBuffer &b) {
    StringBuffer hex;
    b.toHexString(hex);
    log.logDataSb(tag, hex);
}

// One non-negative component: a string whose first byte is at most 0x7F.
bool readComponent(const DataBuffer &blob, uint32_t &pos, mp_int &out, uint32_t &bits, LogBase &log) {
    DataBuffer raw;
    if (!sshParseBinaryString(blob, pos, raw, log)) return false;
    // SSH sends a positive number whose top bit is set with a zero byte in front, so 00 9F passes
    // while a bare 9F would be negative and is refused.
    if (raw.getSize() == 0 || raw.getData()[0] > 0x7F) return false;
    bits = raw.getSize() * 8;
    return mp_int::readUnsignedBin(&out, raw.getData(), static_cast<int32_t>(raw.getSize()));
}

}  // namespace

bool SshTransport::parseDssHostKey(const DataBuffer &blob, DsaKey &key, LogBase &log) {
    if (blob.getSize() == 0) {
        log.logError("DSS key is 0-length");
        log.logError("Failed to parse DSS host key");
        return false;
    }
    uint32_t pos = 0;
    StringBuffer name;
    if (!sshParseString(blob, pos, name)) {
        log.logError("Failed to decode DSS key from binary string.");
        log.logError("Failed to parse DSS host key");
        return false;
    }
    uint32_t pBits = 0, qBits = 0, gBits = 0, yBits = 0;
    // The components carry no tags on the wire, so pos runs on from call to call and the order p,
    // q, g, y is fixed. After a failure key may be partly filled.
    if (!readComponent(blob, pos, key.p, pBits, log) || !readComponent(blob, pos, key.q, qBits, log) ||
        !readComponent(blob, pos, key.g, gBits, log) || !readComponent(blob, pos, key.y, yBits, log)) {
        log.logError("Failed to get DSS key component values.");
        log.logError("Failed to parse DSS host key");
        return false;
    }
    if (log.verbose) {
        log.logDataUint32("pNumBits", pBits);
        log.logDataUint32("qNumBits", qBits);
        log.logDataUint32("gNumBits", gBits);
        log.logDataUint32("yNumBits", yBits);
    }
    key.type = 0;
    key.qord = 20;
    return true;
}

bool SshTransport::dssVerifySig(DsaKey &key, const uint8_t *sig, uint32_t sigLen, const uint8_t *data,
                                uint32_t dataLen, bool verbose, LogBase &log) {
    LogContextExitor ctx(log, "dssVerifySig", verbose);
    if (verbose) {
        log.logDataUint32("siglen", sigLen);
        log.logDataUint32("datalen", dataLen);
    }
    uint32_t pos = 0;
    // Two layouts are taken: 40 bare bytes of r and s, or the named form of 4 + 7 + 4 + 40 = 55
    // bytes, where r starts at 15 and s at 35.
    if (sigLen != 40) {
        if (sigLen < 11 || std::memcmp(sig, "\0\0\0\x07ssh-dss", 11) != 0) {
            log.logError("Expected ssh-dss");
            return false;
        }
        pos = 11 + 4;  // the name, then the signature length, not read
    }
    // The first test keeps the unsigned subtraction from wrapping: with sigLen 12, pos is already
    // 15.
    if (pos > sigLen || sigLen - pos < 20) {
        log.logError("Failed to get r");
        return false;
    }
    mp_int r, s;
    mp_int::readUnsignedBin(&r, sig + pos, 20);
    pos += 20;
    if (sigLen - pos < 20) {
        log.logError("Failed to get s");
        return false;
    }
    mp_int::readUnsignedBin(&s, sig + pos, 20);
    DataBuffer hash;
    // ssh-dss signs a SHA-1 digest of the exchange hash, so the hash is hashed again here, even
    // when it was itself made with SHA-256.
    Sha1::digestBytes(data, dataLen, hash);
    bool valid = false;
    if (!dsaVerifyHashRaw(r, s, hash.getData(), hash.getSize(), key, valid, log)) return false;
    log.logDataInt("dsaSigValid", valid ? 1 : 0);
    return valid;
}

bool SshTransport::verifyDssHostKey(bool firstKex, LogBase &log) {
    DsaKey key;
    if (!parseDssHostKey(serverHostKey, key, log)) return false;
    log.logInfo("DSS host key parsed successfully.");
    hostKeyFingerprint.clear();
    dsaSshFingerprint(key, hostKeyFingerprint);
    const bool ok = dssVerifySig(key, hostKeySignature.getData(), hostKeySignature.getSize(),
                                 exchangeHash.getData(), exchangeHash.getSize(), log.verbose, log);
    // The raw inputs are logged on failure even without verbose, so that a failed check can be
    // reproduced from the log.
    if (!ok || log.verbose) {
        logHex(log, "dss_key", serverHostKey);
        logHex(log, "sigH", hostKeySignature);
        logHex(log, "exchangeHash", exchangeHash);
    }
    if (!ok) {
        log.logError(firstKex ? "DSS signature verification failure. (1)"
                              : "DSS signature verification failure. (2)");
        return false;
    }
    if (log.verbose) log.logInfo(firstKex ? "DSS signature verification success" : "DSS signature is valid.");
    return true;
}
