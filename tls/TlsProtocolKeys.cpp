// Master secret, key block and Finished verify data for TLS 1.0 (the PRF of
// MD5 and SHA-1) and SSL 3.0 (its nested MD5/SHA-1 constructions).
#include <cstring>
#include <new>

#include "digest/Hmac.h"
#include "net/SocketParams.h"
#include "runtime/LogBase.h"
#include "runtime/LogContextExitor.h"
#include "tls/TlsFinished.h"
#include "tls/TlsProtocol.h"
#include "tls/TlsSecurityParams.h"
#include "tls/TlsServerHello.h"
#include "tls/TlsWipe.h"

namespace {
const uint32_t kMaxLabelSeed = 108;

// One P_hash stream of the PRF (RFC 2246 section 5), XORed into out when
// `xorInto`, else written.
void pHash(bool sha1, const uint8_t *secret, uint32_t secretLen, const uint8_t *labelSeed, uint32_t lsLen,
           uint8_t *out, uint32_t outLen, bool xorInto) {
    Hmac h;
    const uint32_t dl = sha1 ? 20 : 16;
    uint8_t a[20];
    uint8_t buf[20 + kMaxLabelSeed];
    uint8_t block[20];
    auto mac = [&](const uint8_t *d, uint32_t n, uint8_t *o) {
        if (sha1)
            h.sha1HmacRaw(secret, (int32_t)secretLen, d, n, o);
        else
            h.md5HmacRaw(secret, (int32_t)secretLen, d, n, o);
    };
    mac(labelSeed, lsLen, a);  // A(1)
    uint32_t done = 0;
    while (done < outLen) {
        memcpy(buf, a, dl);
        memcpy(buf + dl, labelSeed, lsLen);
        mac(buf, dl + lsLen, block);
        const uint32_t take = outLen - done < dl ? outLen - done : dl;
        for (uint32_t i = 0; i < take; ++i)
            out[done + i] = xorInto ? (uint8_t)(out[done + i] ^ block[i]) : block[i];
        done += take;
        mac(a, dl, a);  // A(i+1)
    }
    TlsWipe::bytes(a, sizeof(a));
    TlsWipe::bytes(buf, sizeof(buf));
    TlsWipe::bytes(block, sizeof(block));
}

// MD5(secret || SHA1(prefix || secret || r1 || r2)): one 16-byte block of the
// SSL 3.0 master secret and key block.
void ssl3Block(const uint8_t *prefix, uint32_t prefixLen, const uint8_t *secret, uint32_t secretLen,
               const uint8_t *r1, const uint8_t *r2, uint8_t out[16]) {
    Sha1 sha;
    sha.initialize();
    sha.update(prefix, prefixLen);
    sha.update(secret, secretLen);
    sha.update(r1, 32);
    sha.update(r2, 32);
    uint8_t inner[20];
    sha.finalRaw(inner);
    Md5 md5;
    md5.initialize();
    md5.update(secret, secretLen);
    md5.update(inner, 20);
    md5.final(out);
    TlsWipe::bytes(inner, sizeof(inner));
}

struct SuiteRow {
    uint8_t code;
    const char *cipher;
    uint32_t keyBits;
    uint32_t keyBytes;
    uint32_t ivBytes;
    uint8_t blockCipher;
    uint32_t mac;
    uint32_t macBytes;
};

const SuiteRow kSuites[] = {
    {0x04, "rc4", 128, 16, 0, 0, TlsSecurityParams::kMacMd5, 16},
    {0x05, "rc4", 128, 16, 0, 0, TlsSecurityParams::kMacSha1, 20},
    {0x0A, "3des", 192, 24, 8, 1, TlsSecurityParams::kMacSha1, 20},
    {0x2F, "aes", 128, 16, 16, 1, TlsSecurityParams::kMacSha1, 20},
    {0x35, "aes", 256, 32, 16, 1, TlsSecurityParams::kMacSha1, 20},
};
}  // namespace

bool TlsProtocol::tls1Prf(const uint8_t *secret, uint32_t secretLen, const char *label, const uint8_t *seed,
                          uint32_t seedLen, uint8_t *out, uint32_t outLen) {
    if (!out) return false;
    memset(out, 0, outLen);
    const size_t labelLen = label ? strlen(label) : 0;
    if (labelLen + seedLen > kMaxLabelSeed) return false;
    uint8_t ls[kMaxLabelSeed];
    if (labelLen) memcpy(ls, label, labelLen);
    if (seedLen) memcpy(ls + labelLen, seed, seedLen);
    const uint32_t lsLen = (uint32_t)labelLen + seedLen;
    // Two halves of ceil(n/2) bytes; with an odd length they share the middle
    // byte.
    const uint32_t half = (secretLen + 1) / 2;
    pHash(false, secret, half, ls, lsLen, out, outLen, false);
    pHash(true, secret ? secret + (secretLen - half) : nullptr, half, ls, lsLen, out, outLen, true);
    TlsWipe::bytes(ls, sizeof(ls));
    return true;
}

bool TlsProtocol::computeMasterSecret(LogBase &log) {
    if (!serverHello) {
        log.logError("Cannot compute master secret without ServerHello.");
        return false;
    }
    const uint8_t *cr = getClientRandom();
    if (!cr) {
        log.logError("Failed to get client random data for computing master secret.");
        return false;
    }
    const uint8_t *sr = getServerRandom(log);
    if (!sr) {
        log.logError("Failed to get server random data for computing master secret.");
        return false;
    }
    uint8_t ms[48];
    const uint8_t *pms = preMasterSecret.getData();
    const uint32_t pmsLen = preMasterSecret.getSize();
    if (minorVersion != 0) {
        uint8_t seed[64];
        memcpy(seed, cr, 32);
        memcpy(seed + 32, sr, 32);
        tls1Prf(pms, pmsLen, "master secret", seed, 64, ms, 48);
        TlsWipe::bytes(seed, sizeof(seed));
    } else {
        const char *prefixes[3] = {"A", "BB", "CCC"};
        for (uint32_t i = 0; i < 3; ++i) {
            ssl3Block((const uint8_t *)prefixes[i], i + 1, pms, pmsLen, cr, sr, ms + 16 * i);
        }
    }
    masterSecret.secureClear();
    const bool ok = masterSecret.append(ms, 48);
    preMasterSecret.secureClear();
    TlsWipe::bytes(ms, sizeof(ms));
    if (!ok) log.logError("Memory allocation failed.");
    return ok;
}

bool TlsProtocol::derive_keys(LogBase &log) {
    LogContextExitor ctx(log, "derive_keys");
    const uint8_t *cr = getClientRandom();
    if (!cr) {
        log.logError("Failed to get client random data for deriving keys.");
        return false;
    }
    const uint8_t *sr = getServerRandom(log);
    if (!sr) {
        log.logError("Failed to get server random data for deriving keys.");
        return false;
    }
    if (!pendingReadParams || !pendingWriteParams || masterSecret.getSize() != 48) {
        log.logError("Master secret is not ready.");
        return false;
    }
    uint8_t kb[256];
    const uint8_t *ms = masterSecret.getData();
    if (minorVersion != 0) {
        uint8_t seed[64];
        memcpy(seed, sr, 32);
        memcpy(seed + 32, cr, 32);
        tls1Prf(ms, 48, "key expansion", seed, 64, kb, 256);
        TlsWipe::bytes(seed, sizeof(seed));
    } else {
        uint8_t prefix[16];
        for (uint32_t i = 0; i < 16; ++i) {
            memset(prefix, 'A' + (int)i, i + 1);
            ssl3Block(prefix, i + 1, ms, 48, sr, cr, kb + 16 * i);
        }
    }
    TlsSecurityParams *w = pendingWriteParams;
    TlsSecurityParams *r = pendingReadParams;
    TlsSecurityParams *both[2] = {r, w};
    for (TlsSecurityParams *p : both) {
        p->crypt.put_CipherMode(0);
        p->crypt.put_FirstChunk(true);
        p->crypt.put_LastChunk(false);
    }
    r->crypt.put_PaddingScheme(0);
    w->crypt.put_PaddingScheme(3);
    const SuiteRow *row = nullptr;
    for (const SuiteRow &s : kSuites) {
        const uint8_t code[2] = {0, s.code};
        if (serverHello->isCipherSuite(code)) row = &s;
    }
    if (!row) {
        log.logError("Unsupported cipher suite.");
        TlsWipe::bytes(kb, sizeof(kb));
        return false;
    }
    for (TlsSecurityParams *p : both) {
        p->crypt.put_KeyLength(row->keyBits);
        p->crypt.put_CryptAlgorithm(row->cipher);
        p->macSecret.secureClear();
    }
    const uint8_t *k = kb;
    w->macSecret.append(k, row->macBytes);
    k += row->macBytes;
    r->macSecret.append(k, row->macBytes);
    k += row->macBytes;
    w->crypt.SetSecretKeyBytes(k, row->keyBytes);
    k += row->keyBytes;
    r->crypt.SetSecretKeyBytes(k, row->keyBytes);
    k += row->keyBytes;
    if (row->ivBytes) {
        w->crypt.SetIVBytes(k, row->ivBytes);
        k += row->ivBytes;
        r->crypt.SetIVBytes(k, row->ivBytes);
    }
    for (TlsSecurityParams *p : both) {
        p->blockSize = row->ivBytes;
        p->blockCipher = row->blockCipher;
        p->macAlgorithm = row->mac;
        p->cipherActive = 1;
    }
    TlsWipe::bytes(kb, sizeof(kb));
    return true;
}

bool TlsProtocol::computeFinishedVerifyData(bool senderIsClient, LogBase &log, uint8_t *out,
                                            uint32_t &outLen) {
    outLen = 0;
    if (!out) return false;
    if (masterSecret.getSize() != 48) {
        log.logError("Master secret is not ready.");
        return false;
    }
    const uint8_t *ms = masterSecret.getData();
    Md5 md5;
    md5.copyState(md5HandshakeHash);
    Sha1 sha;
    sha.copyState(shaHandshakeHash);
    if (minorVersion != 0) {
        uint8_t hashes[36];
        md5.final(hashes);
        sha.finalRaw(hashes + 16);
        tls1Prf(ms, 48, senderIsClient ? "client finished" : "server finished", hashes, 36, out, 12);
        TlsWipe::bytes(hashes, sizeof(hashes));
        outLen = 12;
        return true;
    }
    const uint8_t *sender = (const uint8_t *)(senderIsClient ? "CLNT" : "SRVR");
    uint8_t pad1[48];
    uint8_t pad2[48];
    memset(pad1, 0x36, sizeof(pad1));
    memset(pad2, 0x5C, sizeof(pad2));
    uint8_t innerMd5[16];
    uint8_t innerSha[20];
    md5.update(sender, 4);
    md5.update(ms, 48);
    md5.update(pad1, 48);
    md5.final(innerMd5);
    sha.update(sender, 4);
    sha.update(ms, 48);
    sha.update(pad1, 40);
    sha.finalRaw(innerSha);
    Md5 outer5;
    outer5.initialize();
    outer5.update(ms, 48);
    outer5.update(pad2, 48);
    outer5.update(innerMd5, 16);
    outer5.final(out);
    Sha1 outer1;
    outer1.initialize();
    outer1.update(ms, 48);
    outer1.update(pad2, 40);
    outer1.update(innerSha, 20);
    outer1.finalRaw(out + 16);
    TlsWipe::bytes(innerMd5, sizeof(innerMd5));
    TlsWipe::bytes(innerSha, sizeof(innerSha));
    outLen = 36;
    return true;
}

bool TlsProtocol::buildFinished(LogBase &log) {
    delete clientFinished;
    clientFinished = new (std::nothrow) TlsFinished();
    if (!clientFinished) return false;
    return computeFinishedVerifyData(true, log, clientFinished->verifyData, clientFinished->verifyDataLen);
}

bool TlsProtocol::sendFinished(TlsEndpoint &endpoint, uint32_t timeoutMs, SocketParams &sp, LogBase &log) {
    if (!clientFinished) return false;
    DataBuffer msg;
    if (!clientFinished->buildMessage(msg)) return false;
    updateHandshakeHashes(msg.getData(), msg.getSize());
    return sendHandshakeMessages(msg, majorVersion, minorVersion, endpoint, timeoutMs, sp, log);
}

void TlsProtocol::updateHandshakeHashes(const uint8_t *p, uint32_t n) {
    shaHandshakeHash.update(p, n);
    md5HandshakeHash.update(p, n);
}
