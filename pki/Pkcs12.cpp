#include "pki/Pkcs12.h"

#include "cipher/ClsCrypt2.h"
#include "core/XString.h"
#include "digest/HashAlgorithm.h"
#include "runtime/LogBase.h"
#include "runtime/LogContextExitor.h"

namespace {

// Appends src repeated to the next multiple of v bytes (nothing for an empty
// src).
void appendRepeated(const DataBuffer &src, uint32_t v, DataBuffer &out) {
    const uint32_t n = src.getSize();
    if (n == 0) return;
    const uint64_t total = static_cast<uint64_t>(v) * ((static_cast<uint64_t>(n) + v - 1) / v);
    for (uint64_t i = 0; i < total; ++i) out.appendChar(src.getData()[i % n]);
}

// Block := (block + b + 1) mod 2^(8v), both v bytes big-endian.
void addBlockPlusOne(uint8_t *block, const uint8_t *b, uint32_t v) {
    unsigned carry = 1;
    for (uint32_t i = v; i-- > 0;) {
        unsigned sum = block[i] + b[i] + carry;
        block[i] = static_cast<uint8_t>(sum);
        carry = sum >> 8;
    }
}

}  // namespace

// ---------------------------------------------------------------- key derivation

bool iterationCountAllowed(uint32_t iterations, LogBase &log) {
    if (iterations <= kMaxFileIterations) return true;
    log.logError("Iteration count is above the limit.");
    log.logDataUint32("iterations", iterations);
    log.logDataUint32("maxIterations", kMaxFileIterations);
    return false;
}

bool deriveKey(const char *password, bool nullPassword, const DataBuffer &salt, uint8_t id,
               uint32_t iterations, const char *hashName, uint32_t n, DataBuffer &out, LogBase &log) {
    LogContextExitor ctx(log, "deriveKey");
    out.clear();
    const uint32_t hashId = hashAlgorithmId(hashName);
    const uint32_t u = static_cast<uint32_t>(hashDigestLength(hashId));
    // The hash's input block: 128 bytes for the SHA-512 family, 64 otherwise.
    const uint32_t v = u > 32 ? 128 : 64;

    // The password as a BMPString with its two-byte terminator.
    DataBuffer p0;
    const bool empty = password == nullptr || *password == 0;
    if (!(nullPassword && empty)) {
        XString pw;
        pw.setFromUtf8(password == nullptr ? "" : password);
        pw.getUtf16LeBytes(true, p0);
        p0.byteSwap21();
        pw.secureClear();
    }

    DataBuffer d;
    if (!d.appendCharN(id, v)) return false;
    DataBuffer i;
    appendRepeated(salt, v, i);
    appendRepeated(p0, v, i);
    p0.secureClear();

    DataBuffer a;
    DataBuffer input;
    uint32_t wanted = n;
    while (wanted > 0) {
        input.clear();
        input.appendDb(d);
        input.appendDb(i);
        hashBytes(input.getData(), input.getSize(), hashId, a);
        for (uint32_t k = 1; k < iterations; ++k) hashBytes(a.getData(), a.getSize(), hashId, a);
        if (a.getSize() != u) return false;
        if (wanted <= u) {
            out.append(a.getData(), wanted);
            break;
        }
        out.append(a.getData(), u);
        wanted -= u;
        DataBuffer b;
        for (uint32_t k = 0; k < v; ++k) b.appendChar(a.getData()[k % u]);
        for (uint32_t off = 0; off + v <= i.getSize(); off += v)
            addBlockPlusOne(i.getData() + off, b.getData(), v);
    }
    input.secureClear();
    i.secureClear();
    a.secureClear();
    return out.getSize() == n;
}

bool decryptPkcs12(const char *password, const char *hashName, const char *cipherName, int keyBits,
                   const DataBuffer &salt, uint32_t iterations, const DataBuffer &input, DataBuffer &out,
                   LogBase &log) {
    LogContextExitor ctx(log, "decryptPkcs12");
    const bool nullForm = password == nullptr;
    ClsCrypt2 crypt;
    crypt.put_CryptAlgorithm(cipherName);
    crypt.put_KeyLength(static_cast<uint32_t>(keyBits));
    crypt.put_Rc2EffectiveKeyLength(static_cast<uint32_t>(keyBits));
    crypt.put_CipherMode(0);
    crypt.put_PaddingScheme(0);
    crypt.put_FirstChunk(true);
    crypt.put_LastChunk(true);

    DataBuffer key;
    if (!deriveKey(password, nullForm, salt, 1, iterations, hashName, static_cast<uint32_t>(keyBits) / 8, key,
                   log)) {
        log.logError("PKCS12 derive key failed.");
        return false;
    }
    DataBuffer iv;
    if (!deriveKey(password, nullForm, salt, 2, iterations, hashName, crypt.getBlockSize(), iv, log)) {
        key.secureClear();
        log.logError("PKCS12 derive IV failed.");
        return false;
    }
    crypt.SetSecretKey(key);
    crypt.SetIV(iv);
    key.secureClear();
    return crypt.decryptBytes(input, out, log);
}
