// The record layer: framing, MAC, padding and encryption on the way out;
// reading, decryption, padding removal and MAC check on the way in; dispatch
// by content type, alerts, close_notify and application data.
#include <cstring>
#include <new>

#include "digest/Hmac.h"
#include "net/SocketParams.h"
#include "runtime/LogBase.h"
#include "runtime/LogNull.h"
#include "runtime/LogContextExitor.h"
#include "runtime/SystemInfo.h"
#include "tls/TlsClientHello.h"
#include "tls/TlsClientKeyExchange.h"
#include "tls/TlsEndpoint.h"
#include "tls/TlsHandshakeMessage.h"
#include "tls/TlsProtocol.h"
#include "tls/TlsRawRecord.h"
#include "tls/TlsSecurityParams.h"
#include "tls/TlsWipe.h"

namespace {
// Lets the engine's lock go for one blocking endpoint call.
class LockRelease {
public:
    // The caller must already hold the lock, because this leaves it first and takes it back in the
    // destructor. The retake happens however the block is left, so code after the block runs under
    // the lock again. Other threads may change the protocol's fields while the object lives.
    explicit LockRelease(VelbrinCritSec &cs) : m_cs(cs) { m_cs.leaveCriticalSection(); }
    ~LockRelease() { m_cs.enterCriticalSection(); }
    LockRelease(const LockRelease &) = delete;
    LockRelease &operator=(const LockRelease &) = delete;

private:
    VelbrinCritSec &m_cs;
};

// Holds the lock for a whole scope. The entry points that callers use directly, such as
// sendApplicationData and receiveApplicationData, take it through this class, and the inner
// helpers rely on it being held when they create a LockRelease.
class LockHold {
public:
    explicit LockHold(VelbrinCritSec &cs) : m_cs(cs) { m_cs.enterCriticalSection(); }
    ~LockHold() { m_cs.leaveCriticalSection(); }
    LockHold(const LockHold &) = delete;
    LockHold &operator=(const LockHold &) = delete;

private:
    VelbrinCritSec &m_cs;
};

// Turns the log's verbose flag off for one cipher call.
class QuietLog {
public:
    // The old flag is saved and put back, not simply set to true, so a log that was already quiet
    // stays quiet afterwards.
    explicit QuietLog(LogBase &log) : m_log(log), m_saved(log.verbose) { m_log.verbose = false; }
    ~QuietLog() { m_log.verbose = m_saved; }
    QuietLog(const QuietLog &) = delete;
    QuietLog &operator=(const QuietLog &) = delete;

private:
    LogBase &m_log;
    bool m_saved;
};

// Byte comparison whose time does not depend on where the first difference is.
bool sameBytes(const uint8_t *a, const uint8_t *b, uint32_t n) {
    // Differences are OR-ed together over the whole length with no early exit. One differing bit
    // leaves d nonzero, and n of 0 compares as equal.
    uint8_t d = 0;
    for (uint32_t i = 0; i < n; ++i) d |= (uint8_t)(a[i] ^ b[i]);
    return d == 0;
}

// Maps an alert description code to readable text. An unlisted code gives nullptr, which
// logTlsAlert takes as the sign to log the bare number instead.
const char *alertName(uint32_t d) {
    switch (d) {
        case 0:
            return "close notify";
        case 10:
            return "unexpected message";
        case 20:
            return "bad record mac";
        case 21:
            return "decryption failed";
        case 22:
            return "record overflow";
        case 30:
            return "decompression failure";
        case 40:
            return "handshake failure";
        case 42:
            return "bad certificate";
        case 43:
            return "unsupported certificate";
        case 44:
            return "certificate revoked";
        case 45:
            return "certificate expired";
        case 46:
            return "certificate unknown";
        case 47:
            return "illegal parameter";
        case 48:
            return "unknown certificate authority";
        case 49:
            return "access denied";
        case 50:
            return "decode error";
        case 51:
            return "decrypt error";
        case 60:
            return "export restriction";
        case 70:
            return "protocol version";
        case 71:
            return "insufficient security";
        case 80:
            return "internal error";
        case 90:
            return "user canceled";
        case 100:
            return "no renegotiation";
        default:
            return nullptr;
    }
}

// hash(secret || pad2 || hash(secret || pad1 || seq || type || length || data)),
// the SSL 3.0 record MAC over either hash.
template <class H, class F>
void ssl3MacWith(H &h, F final, uint32_t digestLen, const uint8_t *secret, uint32_t secretLen, uint8_t *pad,
                 uint32_t padLen, const uint8_t hdr[11], const uint8_t *data, uint32_t len, uint8_t *inner,
                 uint8_t *out) {
    // The same hash object serves both passes, so it is initialized again before the outer one.
    // The pad buffer is also reused: it holds 0x36 bytes for the inner hash and is refilled with
    // 0x5C for the outer. The inner buffer must have room for digestLen bytes.
    h.initialize();
    memset(pad, 0x36, padLen);
    h.update(secret, secretLen);
    h.update(pad, padLen);
    h.update(hdr, 11);
    h.update(data, len);
    (h.*final)(inner);
    h.initialize();
    memset(pad, 0x5C, padLen);
    h.update(secret, secretLen);
    h.update(pad, padLen);
    h.update(inner, digestLen);
    (h.*final)(out);
}

// SSL 2.0 cipher specs (0, 0, x) that name one of the supported suites.
bool isSupportedSuiteByte(uint8_t b) {
    // Only the last byte of the three-byte spec is tested here. convertSsl2Hello checks that the
    // first two are zero before it calls this.
    return b == 4 || b == 5 || b == 10 || b == 47 || b == 53;
}
}  // namespace

// Treats the eight bytes as one big-endian counter. A byte that wraps to 0 carries into the byte
// before it, and the first byte that does not wrap ends the loop: 00 FF at the end becomes 01 00.
// After all FF bytes the counter starts again at zero.
void TlsProtocol::incrementSeq(uint8_t seq[8]) {
    for (int i = 7; i >= 0; --i) {
        if (++seq[i] != 0) break;
    }
}

// Takes ownership of params and deletes the set it replaces. The sequence number restarts at zero
// because it counts records under one set of keys, and the peer starts its own count at the same
// point. A mismatch would make the next MAC check fail.
void TlsProtocol::installOutgoingParams(TlsSecurityParams *params) {
    delete writeParams;
    writeParams = params;
    memset(writeSeqNum, 0, 8);
}

// Read-side twin of installOutgoingParams, with the same ownership rule. Clearing
// readKeysConfirmed also makes processTlsRecord refuse application data until the flag is set
// again.
void TlsProtocol::installIncomingParams(TlsSecurityParams *params) {
    delete readParams;
    readParams = params;
    memset(readSeqNum, 0, 8);
    // New read keys are not trusted until the server's Finished under them
    // has been checked.
    readKeysConfirmed = 0;
}

// Works out how long one blocking call may wait. With no handshake limit the caller's timeout is
// passed through. Otherwise the wait is cut to what remains of the limit: with a limit of 30000,
// 25000 elapsed and a timeout of 10000, waitMs becomes 5000. Once the limit is used up it sets
// sp.timedOut and returns false, which readIncomingMessages reports as a timeout.
bool TlsProtocol::timeLeft(uint32_t timeoutMs, uint32_t &waitMs, SocketParams &sp, LogBase &log) {
    waitMs = timeoutMs;
    if (handshakeLimitMs == 0) return true;
    // Unsigned subtraction gives the right elapsed time even when the tick counter has wrapped
    // past zero since the handshake began.
    const uint32_t elapsed = getTickCount() - handshakeStartTick;
    if (elapsed >= handshakeLimitMs) {
        sp.timedOut = true;
        log.logError("The TLS handshake did not complete within the timeout.");
        log.logDataUint32("timeoutMs", handshakeLimitMs);
        return false;
    }
    // This is at least 1, because the case where elapsed reaches the limit has already returned.
    const uint32_t left = handshakeLimitMs - elapsed;
    // A wait of 0 would mean "no limit" to the socket.
    if (waitMs == 0 || waitMs > left) waitMs = left;
    return true;
}

// ---------------------------------------------------------------------------
// MAC

void TlsProtocol::ssl3Mac(uint32_t hashId, const uint8_t *secret, const uint8_t seq[8], uint32_t contentType,
                          const uint8_t *data, uint32_t len, uint8_t *out) {
    // Any id other than kMacSha1 is treated as MD5. The choice also fixes the secret length (20 or
    // 16) and the pad length (40 or 48), so the secret buffer must hold at least that many bytes.
    const bool sha = hashId == TlsSecurityParams::kMacSha1;
    const uint32_t secretLen = sha ? 20 : 16;
    const uint32_t padLen = sha ? 40 : 48;
    uint8_t pad[48];
    uint8_t hdr[11];
    // The 11-byte header is the sequence number, the type and a two-byte big-endian length. Unlike
    // the TLS header built in computeRecordMac, it carries no protocol version.
    memcpy(hdr, seq, 8);
    hdr[8] = (uint8_t)contentType;
    hdr[9] = (uint8_t)(len >> 8);
    hdr[10] = (uint8_t)len;
    uint8_t inner[20];
    if (sha) {
        Sha1 h;
        ssl3MacWith(h, &Sha1::finalRaw, 20, secret, secretLen, pad, padLen, hdr, data, len, inner, out);
    } else {
        Md5 h;
        ssl3MacWith(h, &Md5::final, 16, secret, secretLen, pad, padLen, hdr, data, len, inner, out);
    }
    // The inner digest is derived from the MAC secret, so it is overwritten before the stack space
    // is reused.
    TlsWipe::bytes(inner, sizeof(inner));
}

// Writes the MAC of one record to out and returns its length, or returns 0 and leaves out
// untouched when the parameters have no MAC. The out buffer needs room for 20 bytes, the longer of
// the two hashes. The sequence number is only read here; callers advance it once the record is
// dealt with.
uint32_t TlsProtocol::computeRecordMac(TlsSecurityParams &params, bool outgoing, uint32_t contentType,
                                       uint32_t major, uint32_t minor, const uint8_t *data, uint32_t len,
                                       uint8_t *out) {
    const uint32_t macLen = params.macLength();
    if (macLen == 0) return 0;
    // A secret shorter than the hash's is zero-padded so no read goes past it.
    uint8_t secret[20] = {0};
    // Clamped to macLen as well, so a secret longer than the hash's is cut and cannot overrun the
    // 20-byte buffer.
    const uint32_t have = params.macSecret.getSize() < macLen ? params.macSecret.getSize() : macLen;
    if (have) memcpy(secret, params.macSecret.getData(), have);
    const uint8_t *seq = outgoing ? writeSeqNum : readSeqNum;
    // Minor version 0 is SSL 3.0, which has its own MAC construction. Later versions use HMAC over
    // a 13-byte header followed by the data.
    if (minor != 0) {
        DataBuffer msg;
        uint8_t hdr[13];
        memcpy(hdr, seq, 8);
        hdr[8] = (uint8_t)contentType;
        hdr[9] = (uint8_t)major;
        hdr[10] = (uint8_t)minor;
        // The length is that of the plain data, without MAC or padding. The receiver therefore has
        // to strip both before it can compute the same value.
        hdr[11] = (uint8_t)(len >> 8);
        hdr[12] = (uint8_t)len;
        msg.append(hdr, 13);
        if (len) msg.append(data, len);
        Hmac h;
        if (params.macAlgorithm == TlsSecurityParams::kMacSha1)
            h.sha1HmacRaw(secret, 20, msg.getData(), msg.getSize(), out);
        else
            h.md5HmacRaw(secret, 16, msg.getData(), msg.getSize(), out);
    } else {
        ssl3Mac(params.macAlgorithm, secret, seq, contentType, data, len, out);
    }
    TlsWipe::bytes(secret, sizeof(secret));
    return macLen;
}

// ---------------------------------------------------------------------------
// Sending

bool TlsProtocol::encryptFragment(uint32_t contentType, uint32_t major, uint32_t minor, const uint8_t *data,
                                  uint32_t &len, DataBuffer &out, LogBase &log) {
    // Turns plain data into a record body in the order data, MAC, padding, encryption. On entry
    // len is the plain length; on success it is the length of the body in out, and on failure it
    // is 0. unprotectRecord undoes the same steps in reverse.
    out.clear();
    if (!writeParams) {
        log.logError("Failed to encrypt fragment.");
        len = 0;
        return false;
    }
    TlsSecurityParams &wp = *writeParams;
    // With neither MAC nor cipher, as before the first key change, the body is the data itself and
    // len already has the right value.
    if (wp.macAlgorithm == 0 && !wp.cipherActive) {
        if (len && !out.append(data, len)) {
            len = 0;
            return false;
        }
        return true;
    }
    DataBuffer plain;
    bool ok = len == 0 || plain.append(data, len);
    if (wp.macAlgorithm != 0) {
        // Sized for SHA-1, the longer of the two MACs.
        uint8_t mac[20];
        const uint32_t n = computeRecordMac(wp, true, contentType, major, minor, data, len, mac);
        ok = ok && plain.append(mac, n);
    }
    if (ok && wp.cipherActive && wp.blockSize != 0) {
        // The 1 counts the length byte that ends the padding. With 16-byte blocks, 100 data bytes
        // and a 20-byte MAC, 121 % 16 is 9, so padding is 7 and eight bytes of value 7 bring the
        // total to 128.
        uint32_t padding = wp.blockSize - (plain.getSize() + 1) % wp.blockSize;
        // When data, MAC and length byte already fill whole blocks, the line above gives a full
        // block. It is reduced to 0, leaving a single zero byte: 127 bytes become 128.
        if (padding == wp.blockSize) padding = 0;
        ok = plain.appendCharN((uint8_t)padding, padding + 1);
    }
    // A MAC without a cipher: data and MAC go out in the clear, and no padding was added.
    if (ok && !wp.cipherActive) {
        out.moveFrom(plain);
        len = out.getSize();
        return true;
    }
    if (ok) {
        QuietLog quiet(log);
        ok = wp.crypt.encryptBytes(plain, out, log, false);
    }
    if (!ok) {
        log.logError("Failed to encrypt fragment.");
        out.clear();
        len = 0;
        return false;
    }
    // Cleared only after a successful call, so that the next record carries on the cipher state
    // this one left instead of starting afresh.
    wp.crypt.put_FirstChunk(false);
    len = out.getSize();
    return true;
}

// Builds the complete wire form in out: the five-byte header, then the protected body. It sends
// nothing and does not advance the sequence number, so the caller must do that for each record
// sealed.
bool TlsProtocol::sealRecord(const uint8_t *data, uint32_t len, uint32_t contentType, uint32_t major,
                             uint32_t minor, DataBuffer &out, LogBase &log) {
    out.clear();
    DataBuffer body;
    // A copy, because encryptFragment replaces it with the protected length. The header must carry
    // that length and not the plain one.
    uint32_t n = len;
    if (!encryptFragment(contentType, major, minor, data, n, body, log)) return false;
    const uint8_t hdr[5] = {(uint8_t)contentType, (uint8_t)major, (uint8_t)minor, (uint8_t)(n >> 8),
                            (uint8_t)n};
    if (!out.append(hdr, 5) || (n && !out.appendDb(body))) {
        log.logError("Memory allocation failed.");
        out.clear();
        return false;
    }
    return true;
}

// Every record sent through the normal path passes here: it is sealed under the lock, then written
// with the lock released so that a slow peer does not block other users of this object.
bool TlsProtocol::sendRecord(const uint8_t *data, uint32_t len, uint32_t contentType, uint32_t major,
                             uint32_t minor, TlsEndpoint &endpoint, uint32_t timeoutMs, SocketParams &sp,
                             LogBase &log) {
    DataBuffer rec;
    if (!sealRecord(data, len, contentType, major, minor, rec, log)) return false;
    uint32_t waitMs = 0;
    bool ok = timeLeft(timeoutMs, waitMs, sp, log);
    if (ok) {
        LockRelease unlocked(*this);
        ok = endpoint.sendBytes(rec, 4096, waitMs, log, sp);
    }
    if (!ok) log.logError("Failed to send TLS message.");
    incrementSeq(writeSeqNum);
    return ok;
}

// Splits the data into records of at most kMaxFragment bytes, so kMaxFragment + 1 bytes go out as
// two records, the second holding one byte. Empty input is a failure and sends nothing. After a
// failed record the earlier ones are already sent, so the caller cannot tell from the result how
// much went out.
bool TlsProtocol::sendAppDataRecords(const uint8_t *data, uint32_t len, uint32_t major, uint32_t minor,
                                     TlsEndpoint &endpoint, uint32_t timeoutMs, SocketParams &sp,
                                     LogBase &log) {
    if (!data || len == 0) return false;
    for (uint32_t pos = 0; pos < len;) {
        const uint32_t n = len - pos < kMaxFragment ? len - pos : kMaxFragment;
        if (!sendRecord(data + pos, n, kApplicationData, major, minor, endpoint, timeoutMs, sp, log))
            return false;
        pos += n;
    }
    return true;
}

// Takes handshake bytes that already carry their message headers and cuts them into records
// without regard to message boundaries. One long message may thus span several records.
bool TlsProtocol::sendHandshakeMessages(const DataBuffer &bytes, uint32_t major, uint32_t minor,
                                        TlsEndpoint &endpoint, uint32_t timeoutMs, SocketParams &sp,
                                        LogBase &log) {
    const uint32_t len = bytes.getSize();
    if (len == 0) return false;
    for (uint32_t pos = 0; pos < len;) {
        const uint32_t n = len - pos < kMaxFragment ? len - pos : kMaxFragment;
        if (!sendRecord(bytes.getData() + pos, n, kHandshake, major, minor, endpoint, timeoutMs, sp, log))
            return false;
        pos += n;
    }
    return true;
}

// The message is a single byte of value 1. It goes out under the write parameters in force at the
// time of the call, so new ones must be installed after it and not before.
bool TlsProtocol::sendChangeCipherSpec(TlsEndpoint &endpoint, uint32_t timeoutMs, SocketParams &sp,
                                       LogBase &log) {
    const uint8_t one = 1;
    return sendRecord(&one, 1, kChangeCipherSpec, majorVersion, minorVersion, endpoint, timeoutMs, sp, log);
}

bool TlsProtocol::sendAlert(uint8_t level, uint8_t description, uint32_t major, uint32_t minor,
                            TlsEndpoint &endpoint, uint32_t timeoutMs, SocketParams &sp, LogBase &log) {
    const uint8_t body[2] = {level, description};
    return sendRecord(body, 2, kAlert, major, minor, endpoint, timeoutMs, sp, log);
}

// The hello must have been set up beforehand. sendClientKeyExchange follows the same three steps
// of build, hash and send.
bool TlsProtocol::sendClientHello(TlsEndpoint &endpoint, uint32_t timeoutMs, SocketParams &sp, LogBase &log) {
    if (!clientHello) {
        log.logError("No client hello to send!");
        return false;
    }
    DataBuffer msg;
    if (!clientHello->buildMessage(msg, log)) return false;
    // Hashed once as a whole message before it is split into records, because the handshake hashes
    // cover messages and not record headers.
    updateHandshakeHashes(msg.getData(), msg.getSize());
    return sendHandshakeMessages(msg, majorVersion, minorVersion, endpoint, timeoutMs, sp, log);
}

bool TlsProtocol::sendClientKeyExchange(TlsEndpoint &endpoint, uint32_t timeoutMs, SocketParams &sp,
                                        LogBase &log) {
    if (!clientKeyExchange) {
        log.logError("No ClientKeyExchange to send!");
        return false;
    }
    DataBuffer msg;
    // The encoding depends on the negotiated minor version, so that must be settled before this is
    // called.
    if (!clientKeyExchange->buildMessage((int)minorVersion, msg, log)) return false;
    updateHandshakeHashes(msg.getData(), msg.getSize());
    return sendHandshakeMessages(msg, majorVersion, minorVersion, endpoint, timeoutMs, sp, log);
}

bool TlsProtocol::sendApplicationData(const uint8_t *data, uint32_t len, TlsEndpoint &endpoint,
                                      uint32_t timeoutMs, SocketParams &sp, LogBase &log) {
    LockHold lock(*this);
    return sendAppDataRecords(data, len, majorVersion, minorVersion, endpoint, timeoutMs, sp, log);
}

// Sends a warning-level alert (1) with description 0, close notify. The connection stays open;
// closing it is left to the caller.
bool TlsProtocol::sendCloseNotify(TlsEndpoint &endpoint, uint32_t timeoutMs, SocketParams &sp, LogBase &log) {
    LockHold lock(*this);
    // Turns off the delay TCP may apply to small segments, so that the tiny alert leaves at once.
    endpoint.setTcpNoDelay(true, log);
    return sendAlert(1, 0, majorVersion, minorVersion, endpoint, timeoutMs, sp, log);
}

// ---------------------------------------------------------------------------
// Receiving

bool TlsProtocol::unprotectRecord(TlsRawRecord &rec, LogBase &log) {
    // Without read parameters (memory ran out, or the session was dropped)
    // nothing can be checked.
    if (!readParams) {
        log.logError("Failed to decrypt SSL/TLS record.");
        return false;
    }
    // Undoes encryptFragment step by step: decrypt, drop the padding, check and drop the MAC. On
    // success rec.body holds only the plain data. With no cipher and no MAC the body is left as it
    // came, and only the sequence number moves.
    TlsSecurityParams &rp = *readParams;
    if (rp.cipherActive) {
        // A block-cipher body that is not whole blocks cannot be decrypted; the
        // chunked cipher would otherwise hold the remainder back and put it in
        // front of the next record.
        if (rp.blockSize && rec.body.getSize() % rp.blockSize != 0) {
            log.logError("Failed to decrypt SSL/TLS record.");
            return false;
        }
        DataBuffer plain;
        bool ok = true;
        if (rec.body.getSize()) {
            QuietLog quiet(log);
            ok = rp.crypt.decryptBytes(rec.body, plain, log);
        }
        // The decrypted text must be exactly as long as the input. A shorter result would mean
        // that the cipher held bytes back, and the padding and MAC would then be looked for in the
        // wrong place.
        if (!ok || plain.getSize() != rec.body.getSize()) {
            log.logError("Failed to decrypt SSL/TLS record.");
            plain.secureClear();
            return false;
        }
        rp.crypt.put_FirstChunk(false);
        // Record bodies carry application data and handshake messages, never
        // key material, so they are released without being overwritten.
        rec.body.clear();
        rec.body.moveFrom(plain);
    }
    bool badPadding = false;
    if (rp.cipherActive && rp.blockCipher && rec.body.getSize()) {
        // The last byte gives the number of padding bytes before it, so pad + 1 bytes go. A
        // 128-byte body ending in 7 loses eight bytes and keeps 120, which is 100 bytes of data
        // and a 20-byte MAC.
        const uint32_t size = rec.body.getSize();
        const uint32_t pad = rec.body.getData()[size - 1];
        // Capped at the body size, so that a padding value larger than the record cannot move the
        // pointer below in front of the body.
        const uint32_t drop = pad + 1 <= size ? pad + 1 : size;
        // TLS fixes the value of every padding byte; SSL 3.0 leaves them free
        // but keeps the padding shorter than one block.
        if (rec.minorVersion == 0) {
            // With 16-byte blocks, 15 is the largest value accepted.
            badPadding = pad >= rp.blockSize;
        } else {
            const uint8_t *p = rec.body.getData() + size - drop;
            uint8_t d = 0;
            // The range includes the length byte itself, which matches trivially. Any other byte
            // that differs from it leaves d nonzero.
            for (uint32_t i = 0; i < drop; ++i) d |= (uint8_t)(p[i] ^ pad);
            badPadding = d != 0 || pad + 1 > size;
        }
        rec.body.shorten(drop);
    }
    const uint32_t macLen = rp.macLength();
    if (macLen) {
        const uint32_t size = rec.body.getSize();
        // Checked before the subtraction below, which would otherwise wrap to a huge length.
        if (size < macLen) {
            log.logError("SSL/TLS record shorter than MAC length!");
            return false;
        }
        uint8_t mac[20];
        const uint32_t dataLen = size - macLen;
        // Uses the version and type from the received header, so a change to either one in a TLS
        // record makes the MAC differ.
        computeRecordMac(rp, false, rec.contentType, rec.majorVersion, rec.minorVersion, rec.body.getData(),
                         dataLen, mac);
        const bool same = sameBytes(mac, rec.body.getData() + dataLen, macLen);
        if (!same || badPadding) {
            // Bad padding and a bad MAC are one failure, so the two cannot be
            // told apart from outside.
            log.logError("Invalid MAC");
            return false;
        }
        rec.body.shorten(macLen);
    } else if (badPadding) {
        log.logError("Invalid MAC");
        return false;
    }
    // Reached only by an accepted record. The count has to move once per record, MAC or not, to
    // stay in step with the sender's.
    incrementSeq(readSeqNum);
    return true;
}

// Parses one record from memory instead of the socket. A false result with used at 0 means that
// the record is incomplete or could not be copied; with used set, the record was whole but did not
// pass unprotectRecord.
bool TlsProtocol::takeRecordFromBytes(const uint8_t *p, uint32_t n, uint32_t &used, TlsRawRecord &rec,
                                      LogBase &log) {
    used = 0;
    rec.reset();
    if (!p || n < 5) return false;
    // The top bit is masked off, so the length is at most 32767. Bytes 01 02 give 258, and the
    // input must then hold at least 263 bytes.
    const uint32_t len = ((uint32_t)(p[3] & 0x7F) << 8) | p[4];
    if ((uint64_t)n < 5 + (uint64_t)len) return false;
    rec.contentType = p[0];
    rec.majorVersion = p[1];
    rec.minorVersion = p[2];
    if (len && !rec.body.append(p + 5, len)) return false;
    used = 5 + len;
    return unprotectRecord(rec, log);
}

bool TlsProtocol::convertSsl2Hello(TlsEndpoint &endpoint, uint32_t timeoutMs, SocketParams &sp, LogBase &log,
                                   TlsRawRecord &rec) {
    // rec.body holds the 5 bytes read: 2 header bytes and 3 body bytes.
    const uint8_t *h = rec.body.getData();
    // The two-byte header holds a 15-bit length that does not count the header itself. Three of
    // those bytes have already been read, so len - 3 are still on the wire.
    const uint32_t len = ((uint32_t)(h[0] & 0x7F) << 8) | h[1];
    DataBuffer body;
    body.append(h + 2, 3);
    if (len < 3) {
        log.logError("Failed to read TLS record (1)");
        return false;
    }
    if (len > 3) {
        uint32_t got = 0;
        uint32_t waitMs = 0;
        bool ok = timeLeft(timeoutMs, waitMs, sp, log);
        if (ok) {
            LockRelease unlocked(*this);
            ok = endpoint.readNBytes(len - 3, body, waitMs, sp, log, got);
        }
        if (!ok || body.getSize() != len) {
            log.logError("Failed to read TLS record (1)");
            return false;
        }
    }
    rec.ssl2 = true;
    // The bytes are added as the peer sent them, without the two-byte header. The hello rebuilt
    // below is a different byte string, and hashing that one would not match the peer's handshake
    // hash.
    handshakeBytes.appendDb(body);
    const uint8_t *b = body.getData();
    // Nine bytes are the fixed part: the message type, two version bytes and three two-byte
    // lengths. The reads up to b[8] depend on this check.
    if (len < 9) {
        log.logError("Invalid cipher list length");
        return false;
    }
    rec.contentType = kHandshake;
    rec.majorVersion = b[1];
    rec.minorVersion = b[2];
    const uint32_t specLen = ((uint32_t)b[3] << 8) | b[4];
    const uint32_t sidLen = ((uint32_t)b[5] << 8) | b[6];
    const uint32_t chLen = ((uint32_t)b[7] << 8) | b[8];
    // Each cipher spec takes three bytes, so between 1 and 64 of them are accepted.
    if (specLen < 3 || specLen > 192 || specLen % 3 != 0) {
        log.logError("Invalid cipher list length");
        return false;
    }
    if (sidLen >= 33) {
        log.logError("Invalid session ID length");
        return false;
    }
    if (chLen < 8 || chLen > 32) {
        log.logError("Invalid challenge length");
        return false;
    }
    // The three parts must lie inside the record.
    if (9 + (uint64_t)specLen + sidLen + chLen > len) {
        log.logError("SSL 2.0 ClientHello is longer than its record.");
        return false;
    }
    TlsClientHello hello;
    hello.majorVersion = rec.majorVersion;
    hello.minorVersion = rec.minorVersion;
    const uint8_t *spec = b + 9;
    // Keeps the specs that have a TLS equivalent and writes each as a two-byte suite, so 00 00 2F
    // becomes 00 2F. Others are dropped silently, and the resulting list may be empty.
    for (uint32_t i = 0; i < specLen; i += 3) {
        if (spec[i] == 0 && spec[i + 1] == 0 && isSupportedSuiteByte(spec[i + 2])) {
            hello.cipherSuites.appendChar(0);
            hello.cipherSuites.appendChar(spec[i + 2]);
        }
    }
    const uint8_t *sid = spec + specLen;
    if (sidLen) hello.sessionId.append(sid, sidLen);
    // A challenge shorter than 32 bytes is right-aligned with zeros in front: 16 bytes land at
    // offsets 16 to 31. The earlier bound of 32 keeps the offset from going negative.
    uint8_t random[32] = {0};
    memcpy(random + (32 - chLen), sid + sidLen, chLen);
    hello.random.append(random, 32);
    // The old format has no compression field, so the list offers just 0, no compression.
    hello.compressionMethods.appendChar(0);
    // From here on, h points at content that is gone. The body is refilled with the rebuilt hello,
    // so the handshake code can treat it like any other.
    rec.body.clear();
    return hello.buildMessage(rec.body, log);
}

// Reads one record from the endpoint in two steps, the five header bytes and then the body, and
// hands it to unprotectRecord. The remaining time is worked out again before each read, so a slow
// peer cannot stretch the handshake past its limit by sending the parts late.
bool TlsProtocol::readTlsRecord(TlsEndpoint &endpoint, uint32_t timeoutMs, SocketParams &sp, LogBase &log,
                                TlsRawRecord &rec) {
    rec.reset();
    // Cleared by hand because reset() leaves it alone and readIncomingMessages reuses one record
    // object across reads.
    rec.ssl2 = false;
    uint32_t got = 0;
    uint32_t waitMs = 0;
    bool ok = timeLeft(timeoutMs, waitMs, sp, log);
    if (ok) {
        LockRelease unlocked(*this);
        ok = endpoint.readNBytes(5, rec.body, waitMs, sp, log, got);
    }
    if (!ok || rec.body.getSize() < 5) {
        log.logError("Failed to read beginning of SSL/TLS record.");
        return false;
    }
    const uint8_t *h = rec.body.getData();
    // A set top bit cannot belong to one of the handled TLS content types. Together with message
    // type 1 in the third byte, it marks an SSL 2.0 ClientHello.
    if ((h[0] & 0x80) && h[2] == 1) {
        if (!convertSsl2Hello(endpoint, timeoutMs, sp, log, rec)) return false;
        return unprotectRecord(rec, log);
    }
    rec.contentType = h[0];
    rec.majorVersion = h[1];
    rec.minorVersion = h[2];
    const uint32_t len = ((uint32_t)(h[3] & 0x7F) << 8) | h[4];
    // h points into this body, so the header fields and the length must be taken out before it is
    // emptied.
    rec.body.clear();
    // A record of length zero skips the second read and passes on with an empty body.
    if (len && (ok = timeLeft(timeoutMs, waitMs, sp, log))) {
        LockRelease unlocked(*this);
        ok = endpoint.readNBytes(len, rec.body, waitMs, sp, log, got);
    }
    if (!ok || rec.body.getSize() != len) {
        log.logError("Failed to read TLS record (2)");
        log.logDataUint32("tlsRec_msg", rec.body.getSize());
        log.logDataUint32("msgLen", len);
        return false;
    }
    return unprotectRecord(rec, log);
}

void TlsProtocol::logTlsAlert(uint32_t level, uint32_t description, LogBase &log) {
    LogContextExitor ctx(log, "TlsAlert");
    if (level == 1)
        log.logData("level", "warning");
    else if (level == 2)
        log.logData("level", "fatal");
    else
        log.logDataUint32("level", level);
    const char *name = alertName(description);
    if (name)
        log.logData("descrip", name);
    else
        log.logDataUint32("descrip", description);
}

bool TlsProtocol::processChangeCipherSpec(const TlsRawRecord &rec, LogBase &log) {
    if (rec.body.getSize() != 1) {
        log.logError("Unexpected messages size when processing ChangeCipherSpec.");
        return false;
    }
    // Only notes that the message came. Read parameters are not switched here.
    ccsReceived = 1;
    return true;
}

// Returns true when reading may go on and false after a fatal or malformed alert. With a null
// endpoint a fatal alert still drops the keys, but there is no connection to close.
bool TlsProtocol::processAlert(TlsEndpoint *endpoint, const TlsRawRecord &rec, LogBase &log) {
    if (rec.body.getSize() != 2) {
        log.logError("Unexpected messages size when processing Alert.");
        return false;
    }
    const uint8_t level = rec.body.getData()[0];
    const uint8_t descrip = rec.body.getData()[1];
    // Set before the level is looked at, so a close notify counts at any level.
    // receiveApplicationData stops its loop on this flag.
    if (descrip == 0) closeNotifyReceived = 1;
    if (level != 2) return true;
    fatalAlertReceived = descrip;
    logTlsAlert(level, descrip, log);
    if (endpoint) {
        LockRelease unlocked(*this);
        if (endpoint->isConnected(log)) log.logInfo("Closing connection in response to fatal SSL/TLS alert.");
        endpoint->closeConnection(300, nullptr, log);
    }
    dropKeys();
    return false;
}

// Replaces both parameter sets with newly created ones, after a fatal alert in either direction.
void TlsProtocol::dropKeys() {
    // Makes processTlsRecord refuse any application data that arrives under the replacement
    // parameters.
    readKeysConfirmed = 0;
    TlsSecurityParams *r = TlsSecurityParams::createNew();
    TlsSecurityParams *w = TlsSecurityParams::createNew();
    // Both replacements are created before either old set is deleted, so the two pointers change
    // together and never point at freed memory.
    if (r && w) {
        delete readParams;
        delete writeParams;
        readParams = r;
        writeParams = w;
    } else {
        delete r;
        delete w;
    }
}

// Ends the session over a record that must not appear yet: logs the reason, tries to send a fatal
// alert, closes the connection and drops the keys. The keys go last because sealing the alert
// still needs them.
void TlsProtocol::failUnexpectedRecord(TlsEndpoint *endpoint, const char *why, LogBase &log) {
    log.logError(why);
    {
        LogContextExitor ctx(log, "sendingFatalAlert");
        logTlsAlert(2, kAlertUnexpectedMessage, log);
    }
    if (endpoint) {
        DataBuffer rec;
        const uint8_t body[2] = {2, kAlertUnexpectedMessage};
        // Sealing and sending report to a null log, so a failed alert does not add errors after
        // the real reason.
        LogNull quiet;
        if (sealRecord(body, 2, kAlert, majorVersion, minorVersion, rec, quiet)) {
            // The number was used up when the alert was sealed, so it is advanced while the lock
            // is still held.
            incrementSeq(writeSeqNum);
            LockRelease unlocked(*this);
            // Best effort: the connection is closed whether or not it goes out.
            SocketParams alertSp;
            // Has its own SocketParams and a one-second wait, so the outcome of the alert does not
            // show in the caller's flags and a dead peer cannot hold things up for the whole
            // timeout.
            endpoint->sendBytes(rec, 4096, 1000, quiet, alertSp);
            endpoint->closeConnection(300, nullptr, quiet);
        } else {
            LockRelease unlocked(*this);
            endpoint->closeConnection(300, nullptr, quiet);
        }
    }
    dropKeys();
}

bool TlsProtocol::processApplicationData(const TlsRawRecord &rec, LogBase &log) {
    // While receiveApplicationData runs, data goes straight into its output buffer. At other times
    // it collects in appDataBuffer, which the next receive call hands over first.
    DataBuffer *sink = appDataSink ? appDataSink : &appDataBuffer;
    ++appDataRecords;
    // A nonzero limit means that a handshake is running. The total is checked before the append,
    // so the record that crosses the bound is not stored.
    if (handshakeLimitMs) {
        // Data under the old keys while a renegotiation runs is kept, up to a bound.
        renegotiationAppData += rec.body.getSize();
        if (renegotiationAppData > kMaxRenegotiationAppData) {
            log.logError("Too much application data arrived during the renegotiation.");
            log.logDataUint32("maxBytes", kMaxRenegotiationAppData);
            return false;
        }
    }
    if (!sink->appendDb(rec.body)) {
        log.logError("Memory allocation failed.");
        return false;
    }
    return true;
}

// Dispatches one decrypted record. The result is negative on failure and 1 for a handled alert,
// cipher change or data record; for handshake records it is whatever processHandshakeRecord
// returns.
int32_t TlsProtocol::processTlsRecord(TlsEndpoint *endpoint, SocketParams &sp, TlsRawRecord &rec,
                                      LogBase &log, TlsProtocolCb *cb) {
    (void)sp;
    switch (rec.contentType) {
        case kChangeCipherSpec:
            return processChangeCipherSpec(rec, log) ? 1 : -1;
        case kAlert:
            return processAlert(endpoint, rec, log) ? 1 : -1;
        case kHandshake:
            return processHandshakeRecord(rec, cb, log);
        case kApplicationData:
            // Only data protected by keys of a completed handshake reaches the
            // caller; anything before that could have been written by anyone.
            if (!readKeysConfirmed) {
                failUnexpectedRecord(endpoint,
                                     "Application data arrived before the TLS handshake was complete.", log);
                return -1;
            }
            return processApplicationData(rec, log) ? 1 : -1;
        default:
            // Before the handshake is complete this is a fatal unexpected
            // record like early application data.
            if (!readKeysConfirmed)
                failUnexpectedRecord(endpoint, "Invalid TLS record type.", log);
            else
                log.logError("Invalid TLS record type.");
            return -1;
    }
}

// Waits until the endpoint is readable, then reads and processes records until one gives a
// positive result. Returns that result, 0 when the wait was aborted or timed out, and -1 for other
// failures. The lock must be held on entry.
int32_t TlsProtocol::readIncomingMessages(TlsEndpoint &endpoint, uint32_t timeoutMs, SocketParams &sp,
                                          TlsProtocolCb *cb, LogBase &log) {
    uint32_t waitMs = 0;
    bool readable = timeLeft(timeoutMs, waitMs, sp, log);
    if (readable) {
        LockRelease unlocked(*this);
        readable = endpoint.waitReadable(waitMs, sp, log);
    }
    if (!readable) {
        if (sp.aborted) {
            log.logError("Aborted by application callback.");
            return 0;
        }
        if (sp.timedOut) {
            log.logError("Timed out waiting for incoming SSL/TLS messages.");
            log.logDataUint32("timeoutMs", timeoutMs);
            return 0;
        }
        if (sp.fatalError) log.logError("Fatal socket error.");
        return -1;
    }
    TlsRawRecord rec;
    int32_t sum = 0;
    // A record that yields 0 does not count as progress, so the loop reads another one.
    while (sum <= 0) {
        // An abort or timeout in the middle of a record is reported the same way as one during the
        // first wait.
        if (!readTlsRecord(endpoint, timeoutMs, sp, log, rec)) return (sp.aborted || sp.timedOut) ? 0 : -1;
        const int32_t r = processTlsRecord(&endpoint, sp, rec, log, cb);
        if (r < 0) return -1;
        sum += r;
    }
    return sum;
}

bool TlsProtocol::readCloseNotify(TlsEndpoint &endpoint, uint32_t timeoutMs, SocketParams &sp, LogBase &log) {
    LockHold lock(*this);
    return readIncomingMessages(endpoint, timeoutMs, sp, this, log) > 0;
}

// Appends at least one byte of application data to out, or returns false. Data left over from
// earlier is returned at once without touching the socket. Otherwise it reads until out grows, and
// answers a server's request to renegotiate on the way.
bool TlsProtocol::receiveApplicationData(TlsEndpoint &endpoint, DataBuffer &out, TlsProtocolCb *cb,
                                         uint32_t timeoutMs, SocketParams &sp, LogBase &log) {
    LockHold lock(*this);
    if (appDataBuffer.getSize()) {
        const bool ok = out.appendDb(appDataBuffer);
        appDataBuffer.secureClear();
        return ok;
    }
    if (closeNotifyReceived)
        log.logError("Reading SSL/TLS application messages, but already received close-notify?");
    // Must be reset before returning, because out belongs to the caller and may not outlive this
    // call. The failure paths below therefore break out of the loop instead of returning.
    appDataSink = &out;
    const uint32_t start = out.getSize();
    bool ok = true;
    // Measured by size and not by records, so empty data records and warning alerts just lead to
    // another read.
    while (out.getSize() == start) {
        const int32_t r = readIncomingMessages(endpoint, timeoutMs, sp, cb, log);
        if (r == 1 && hasQueuedHandshakeMessage()) {
            // The one handshake message expected here is HelloRequest, by which the server asks
            // for a new handshake. Anything else empties the queue and fails the call.
            if (peekHandshakeType() != (int32_t)TlsHandshakeMessage::kHelloRequest) {
                log.logError("Received unexpected handshake message when expecting application data..");
                handshakeQueue.removeAllObjects();
                ok = false;
                break;
            }
            // The message has no further use, so it is taken off the queue and freed before the
            // new handshake starts and would find it there.
            delete dequeueHandshakeMessage(log);
            if (!clientHandshake2(endpoint, timeoutMs, sp, log)) {
                ok = false;
                break;
            }
        }
        // Tested before r, so an orderly close by the peer ends the call without the error logged
        // below.
        if (closeNotifyReceived) {
            ok = false;
            break;
        }
        if (r < 1) {
            log.logError("Failed to read SSL/TLS application messages.");
            ok = false;
            break;
        }
    }
    appDataSink = nullptr;
    return ok;
}
