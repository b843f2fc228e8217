/*
 * Computes a keyed MAC by running one HashEngine over an inner and then an outer message. The
 * public forms differ only in argument order, fixed hash and destination; all of them go through
 * compute, which keeps its state in locals and clears its key pad and inner digest before
 * returning.
 */
#include "digest/Hmac.h"

#include <cstring>

#include "core/DataBuffer.h"
#include "digest/HashAlgorithm.h"
#include "digest/HashEngine.h"

namespace {

// The volatile pointer keeps the compiler from dropping these writes as dead stores.
void wipe(uint8_t *p, size_t n) {
    volatile uint8_t *v = p;
    while (n--) *v++ = 0;
}

}  // namespace

Hmac::Hmac() {}

Hmac::~Hmac() {}

uint32_t Hmac::compute(const uint8_t *data, uint32_t dataLen, const uint8_t *key, int32_t keyLen,
                       uint32_t hashId, uint8_t *out) {
    HashEngine engine(hashId);
    const uint32_t blockLen = engine.blockLength();
    const uint32_t digestLen = engine.digestLength();
    if (key == nullptr || keyLen < 0) keyLen = 0;

    // The key, zero-padded to one block; a key longer than a block is replaced by its digest.
    uint8_t pad[128];
    std::memset(pad, 0, sizeof pad);
    // A key of exactly one block is used as it is; with SHA-256, 64 bytes are copied and 65 are
    // hashed down to 32, the zeros after them staying as padding.
    if (static_cast<uint32_t>(keyLen) > blockLen) {
        engine.update(key, static_cast<uint32_t>(keyLen));
        engine.finalRaw(pad);
        // The engine has just digested the key, so it must restart before the inner message.
        engine.initialize();
    } else if (keyLen > 0) {
        std::memcpy(pad, key, static_cast<uint32_t>(keyLen));
    }

    uint8_t inner[HashEngine::kMaxDigest];
    for (uint32_t k = 0; k < blockLen; k++) pad[k] ^= 0x36;
    engine.update(pad, blockLen);
    engine.update(data, dataLen);
    engine.finalRaw(inner);

    // 0x36 ^ 0x5C turns the inner pad into the outer pad.
    for (uint32_t k = 0; k < blockLen; k++) pad[k] ^= 0x36 ^ 0x5C;
    engine.initialize();
    engine.update(pad, blockLen);
    engine.update(inner, digestLen);
    engine.finalRaw(out);

    wipe(pad, sizeof pad);
    wipe(inner, sizeof inner);
    return digestLen;
}

void Hmac::doHMAC(const uint8_t *data, uint32_t dataLen, const uint8_t *key, int32_t keyLen, uint32_t hashId,
                  DataBuffer &out) {
    // The MAC is built in a local array because data or key may lie inside out, which is cleared
    // only afterwards.
    uint8_t mac[HashEngine::kMaxDigest];
    uint32_t n = compute(data, dataLen, key, keyLen, hashId, mac);
    out.clear();
    out.append(mac, n);
}

void Hmac::md5HmacRaw(const uint8_t *key, int32_t keyLen, const uint8_t *data, uint32_t dataLen,
                      uint8_t *out) {
    if (out == nullptr) return;
    compute(data, dataLen, key, keyLen, kHashMd5, out);
}

void Hmac::sha1HmacRaw(const uint8_t *key, int32_t keyLen, const uint8_t *data, uint32_t dataLen,
                       uint8_t *out) {
    if (out == nullptr) return;
    compute(data, dataLen, key, keyLen, kHashSha1, out);
}
