/*
 * Derives keys from passwords with PBKDF1 or PBKDF2 and encrypts or decrypts a whole buffer under
 * them. PBES1 and PBES2 each have one worker for both directions; the public scheme functions only
 * fix the direction flag. A worker derives the key, loads it and the IV into a local ClsCrypt2,
 * wipes the derived bytes and ends in runScheme. PBKDF2 is assembled block by block from
 * pbkdf2Raw, which iterates on a PreparedHmac. Outputs are cleared before the inputs are read, so
 * an output must not be the salt, IV or input buffer.
 */
#include "cipher/Pkcs5.h"

#include <cstring>

#include "cipher/ClsCrypt2.h"
#include "core/DataBuffer.h"
#include "digest/HashAlgorithm.h"
#include "digest/HashEngine.h"
#include "runtime/LogBase.h"
#include "runtime/LogContextExitor.h"

namespace {

// The volatile access makes each store count as a side effect, so the wipe of a dying local is not
// optimized away.
void secureZero(void *p, size_t n) {
    volatile uint8_t *v = static_cast<volatile uint8_t *>(p);
    while (n--) *v++ = 0;
}

// A null password counts as an empty one.
uint32_t passwordLength(const char *password) {
    return password ? static_cast<uint32_t>(std::strlen(password)) : 0;
}

// HMAC with the key's inner and outer pad states computed once, so that each
// iteration costs two digest runs over one block of pad each less.
class PreparedHmac {
public:
    // Leaves m_inner and m_outer having absorbed exactly one pad block each; mac() continues from
    // copies of them. The 128-byte arrays bound the block length this class can take.
    PreparedHmac(uint32_t hashId, const uint8_t *key, uint32_t keyLen) : m_inner(hashId), m_outer(hashId) {
        const uint32_t block = m_inner.blockLength();
        uint8_t k[128] = {};
        // HMAC replaces a key longer than the block by its digest; a shorter one is zero-filled by
        // the initializer of k. With a 64-byte block, a 64-byte key is still used as it is and a
        // 65-byte key is hashed.
        if (keyLen > block) {
            HashEngine h(hashId);
            h.initialize();
            h.update(key, keyLen);
            h.finalRaw(k);
        } else if (keyLen) {
            std::memcpy(k, key, keyLen);
        }
        uint8_t pad[128];
        for (uint32_t i = 0; i < block; ++i) pad[i] = static_cast<uint8_t>(k[i] ^ 0x36);
        m_inner.initialize();
        m_inner.update(pad, block);
        for (uint32_t i = 0; i < block; ++i) pad[i] = static_cast<uint8_t>(k[i] ^ 0x5c);
        m_outer.initialize();
        m_outer.update(pad, block);
        secureZero(k, sizeof(k));
        secureZero(pad, sizeof(pad));
    }
    uint32_t length() const { return m_inner.digestLength(); }
    // out := HMAC(a || b).
    void mac(const uint8_t *a, uint32_t aLen, const uint8_t *b, uint32_t bLen, uint8_t *out) const {
        // Working on copies keeps the prepared states reusable for the next call.
        HashEngine in = m_inner;
        in.update(a, aLen);
        if (bLen) in.update(b, bLen);
        uint8_t inner[HashEngine::kMaxDigest];
        in.finalRaw(inner);
        HashEngine o = m_outer;
        o.update(inner, in.digestLength());
        // out is written only after a and b have been consumed, so it may be the same buffer as
        // either; the iteration in pbkdf2Raw depends on this.
        o.finalRaw(out);
        secureZero(inner, sizeof(inner));
    }

private:
    HashEngine m_inner;
    HashEngine m_outer;
};

// The temporary crypt object of the schemes: CBC, PKCS#7 padding, then the
// cipher's whole-buffer run into the output.
bool runScheme(ClsCrypt2 &crypt, bool encrypt, const DataBuffer &input, DataBuffer &output, LogBase &log) {
    crypt.put_CipherMode(0);
    crypt.put_PaddingScheme(0);
    // Marking the data as both first and last chunk makes it one complete message, with the IV at
    // its start and the padding at its end.
    crypt.put_FirstChunk(true);
    crypt.put_LastChunk(true);
    return encrypt ? crypt.encryptBytes(input, output, log, false) : crypt.decryptBytes(input, output, log);
}

bool pbes1(bool encrypt, const char *password, const char *hashName, const char *cipherName,
           const DataBuffer &salt, uint32_t iterations, const DataBuffer &input, DataBuffer &output,
           LogBase &log) {
    output.clear();
    DataBuffer dk;
    // The 16 derived bytes are split into key (bytes 0 to 7) and IV (bytes 8 to 15).
    pbkdf1(password, hashName, salt, iterations, 16, dk);
    ClsCrypt2 crypt;
    crypt.put_CryptAlgorithm(cipherName);
    const uint32_t id = crypt.getAlgorithmId();
    // Id 7 is DES and id 8 is RC2. The check works on the id the crypt object resolved, so it also
    // covers names that resolve to some other cipher.
    if (id != 7 && id != 8) {
        log.logInfo(encrypt
                        ? "Using RC2.  Underlying encryption algorithm for PBES1 must be either DES or RC2."
                        : "Using RC2.  Underlying decryption algorithm for PBES1 must be either DES or RC2.");
        crypt.setAlgorithmId(8);
    }
    // Both values mean single DES for DES; the RC2 key is 8 bytes.
    crypt.put_KeyLength(!encrypt && crypt.getAlgorithmId() == 7 ? 56 : 64);
    crypt.put_Rc2EffectiveKeyLength(64);
    // pbkdf1 yields no more than one digest, so a hash shorter than 16 bytes would leave the IV
    // read below running past the end; zero bytes fill the gap.
    if (dk.getSize() < 16) dk.appendCharN(0, 16 - dk.getSize());
    crypt.SetSecretKeyBytes(dk.getData(), 8);
    crypt.SetIVBytes(dk.getData() + 8, 8);
    // The wipe has to follow both setters, which read from dk.
    dk.secureClear();
    return runScheme(crypt, encrypt, input, output, log);
}

bool pbes2(bool encrypt, const char *password, const char *hashName, const char *cipherName, int keyBits,
           int rc2EffectiveBits, const DataBuffer &salt, uint32_t iterations, const DataBuffer &iv,
           const DataBuffer &input, DataBuffer &output, LogBase &log) {
    output.clear();
    // The guard keeps a negative size from turning into a huge unsigned length: -8 / 8 would
    // become 4294967295. Odd bits are dropped, so 100 bits give 12 bytes.
    const uint32_t dkLen = keyBits > 0 ? static_cast<uint32_t>(keyBits / 8) : 0;
    DataBuffer dk;
    Pbkdf2(password, hashName, salt, iterations, dkLen, dk, log);
    ClsCrypt2 crypt;
    crypt.put_CryptAlgorithm(cipherName);
    crypt.put_KeyLength(static_cast<uint32_t>(keyBits));
    crypt.put_Rc2EffectiveKeyLength(static_cast<uint32_t>(rc2EffectiveBits));
    crypt.SetSecretKey(dk);
    crypt.SetIV(iv);
    dk.secureClear();
    return runScheme(crypt, encrypt, input, output, log);
}

}  // namespace

// Computes U_1 = HMAC(salt || index), then U_j = HMAC(U_(j-1)), and XORs them all into t. Block
// indexes start at 1, and output is appended to, so the caller clears it and asks for the blocks
// in order.
void pbkdf2Raw(const uint8_t *password, uint32_t passwordLen, const uint8_t *salt, uint32_t saltLen,
               uint32_t iterations, uint32_t blockIndex, uint32_t hashId, uint32_t dkLen,
               DataBuffer &output) {
    PreparedHmac hmac(hashId, password, passwordLen);
    const uint32_t hLen = hmac.length();
    const uint32_t n = dkLen < hLen ? dkLen : hLen;
    // The index is hashed as four big-endian bytes whatever the platform: block 258 becomes 0, 0,
    // 1, 2.
    const uint8_t index[4] = {static_cast<uint8_t>(blockIndex >> 24), static_cast<uint8_t>(blockIndex >> 16),
                              static_cast<uint8_t>(blockIndex >> 8), static_cast<uint8_t>(blockIndex)};
    uint8_t u[HashEngine::kMaxDigest];
    uint8_t t[HashEngine::kMaxDigest];
    hmac.mac(salt, saltLen, index, 4, u);
    std::memcpy(t, u, hLen);
    // U_1 is already in t, so the loop adds iterations - 1 rounds and a count of 0 or 1 adds none.
    for (uint32_t j = 1; j < iterations; ++j) {
        // Each round needs the full hLen bytes of u, while only the n bytes that are output have
        // to be XORed.
        hmac.mac(u, hLen, nullptr, 0, u);
        for (uint32_t b = 0; b < n; ++b) t[b] = static_cast<uint8_t>(t[b] ^ u[b]);
    }
    output.append(t, n);
    secureZero(u, sizeof(u));
    secureZero(t, sizeof(t));
}

bool Pbkdf2(const char *password, const char *hashName, const DataBuffer &salt, uint32_t iterations,
            uint32_t dkLen, DataBuffer &output, LogBase &log) {
    LogContextExitor ctx(log, "Pbkdf2", log.verbose);
    output.clear();
    const uint32_t hashId = hashAlgorithmId(hashName);
    const uint32_t hLen = static_cast<uint32_t>(hashDigestLength(hashId));
    const uint32_t pwLen = passwordLength(password);
    const auto *pw = reinterpret_cast<const uint8_t *>(password);
    // 64-bit block arithmetic: a dkLen near 2^32 must not wrap the count.
    const uint64_t blocks = (uint64_t(dkLen) + hLen - 1) / hLen;
    for (uint64_t i = 1; i <= blocks; ++i) {
        // For dkLen 50 and a 20-byte hash, blocks is 69 / 20 = 3 and left runs 50, 30, 10, so the
        // blocks give 20, 20 and 10 bytes.
        const uint64_t left = uint64_t(dkLen) - (i - 1) * hLen;
        pbkdf2Raw(pw, pwLen, salt.getData(), salt.getSize(), iterations, static_cast<uint32_t>(i), hashId,
                  static_cast<uint32_t>(left < hLen ? left : hLen), output);
    }
    return true;
}

bool pbkdf1(const char *password, const char *hashName, const DataBuffer &salt, uint32_t iterations,
            uint32_t dkLen, DataBuffer &output) {
    output.clear();
    const uint32_t hashId = hashAlgorithmId(hashName);
    DataBuffer t;
    // The first hash runs over password then salt; the order is part of the PBKDF1 definition.
    t.append(password, passwordLength(password));
    t.appendDb(salt);
    DataBuffer digest;
    hashBytes(t.getData(), t.getSize(), hashId, digest);
    // Input and output are the same buffer here, so hashBytes must finish reading before it
    // replaces the content. The first hash above counts as iteration 1.
    for (uint32_t k = 1; k < iterations; ++k) hashBytes(digest.getData(), digest.getSize(), hashId, digest);
    // PBKDF1 cannot stretch beyond one digest, so the caller has to check the size it got, as
    // pbes1 does.
    output.append(digest.getData(), dkLen < digest.getSize() ? dkLen : digest.getSize());
    t.secureClear();
    digest.secureClear();
    return true;
}

bool pbes1Encrypt(const char *password, const char *hashName, const char *cipherName, const DataBuffer &salt,
                  uint32_t iterations, const DataBuffer &input, DataBuffer &output, LogBase &log) {
    return pbes1(true, password, hashName, cipherName, salt, iterations, input, output, log);
}

bool pbes1Decrypt(const char *password, const char *hashName, const char *cipherName, const DataBuffer &salt,
                  uint32_t iterations, const DataBuffer &input, DataBuffer &output, LogBase &log) {
    return pbes1(false, password, hashName, cipherName, salt, iterations, input, output, log);
}

bool pbes2Encrypt(const char *password, const char *hashName, const char *cipherName, int keyBits,
                  int rc2EffectiveBits, const DataBuffer &salt, uint32_t iterations, const DataBuffer &iv,
                  const DataBuffer &input, DataBuffer &output, LogBase &log) {
    return pbes2(true, password, hashName, cipherName, keyBits, rc2EffectiveBits, salt, iterations, iv, input,
                 output, log);
}

bool pbes2Decrypt(const char *password, const char *hashName, const char *cipherName, int keyBits,
                  int rc2EffectiveBits, const DataBuffer &salt, uint32_t iterations, const DataBuffer &iv,
                  const DataBuffer &input, DataBuffer &output, LogBase &log) {
    return pbes2(false, password, hashName, cipherName, keyBits, rc2EffectiveBits, salt, iterations, iv,
                 input, output, log);
}
