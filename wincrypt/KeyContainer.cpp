#include "wincrypt/KeyContainer.h"

#include <cstring>
#include <memory>

#include "core/DataBuffer.h"
#include "core/XString.h"
#include "pki/Asn1.h"
#include "platform/LastError.h"
#include "runtime/LogBase.h"
#include "runtime/LogContextExitor.h"

namespace {

const char kEnhancedProvider[] = "Microsoft Enhanced Cryptographic Provider v1.0";

uint32_t readLe32(const uint8_t *p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// A little-endian number of the blob as an unsigned INTEGER. The blob gives
// every field its full width, so the zero bytes at the top are dropped (one
// is kept for zero): DER wants the shortest form.
Asn1 *integerFromLe(const uint8_t *p, uint32_t n) {
    while (n > 1 && p[n - 1] == 0) --n;
    DataBuffer be;
    for (uint32_t i = n; i > 0; --i) be.appendChar(p[i - 1]);
    Asn1 *item = Asn1::newIntegerFromBytes(be.getData(), be.getSize());
    be.secureClear();
    return item;
}

// Everything a PVK read holds, released on every way out.
struct PvkSession {
    plat::HCryptProv prov = 0;
    plat::HCryptHash hash = 0;
    plat::HCryptKey sessionKey = 0;
    plat::HCryptKey key = 0;
    ~PvkSession() {
        if (key) plat::cryptDestroyKey(key);
        if (sessionKey) plat::cryptDestroyKey(sessionKey);
        if (hash) plat::cryptDestroyHash(hash);
        if (prov) plat::cryptReleaseContext(prov, 0);
    }
};

}  // namespace

KeyContainer::KeyContainer() : exchangeKey(0), signatureKey(0), provider(0) {}

KeyContainer::~KeyContainer() {
    if (signatureKey) plat::cryptDestroyKey(signatureKey);
    if (exchangeKey) plat::cryptDestroyKey(exchangeKey);
    // The context came from the certificate's private-key acquisition, which
    // hands it to the caller to release.
    if (provider) plat::cryptReleaseContext(provider, 0);
}

bool KeyContainer::fetchKey(uint32_t spec, plat::HCryptKey &slot, LogBase &log) {
    if (slot) {
        plat::cryptDestroyKey(slot);
        slot = 0;
    }
    if (plat::cryptGetUserKey(provider, spec, &slot)) return true;
    slot = 0;
    log.logLastWindowsError();
    log.logError(spec == plat::kAtKeyExchange ? "CryptGetUserKey(AT_KEYEXCHANGE) failed."
                                              : "CryptGetUserKey(AT_SIGNATURE) failed.");
    return false;
}

bool KeyContainer::getExchangeKey(LogBase &log) {
    return fetchKey(plat::kAtKeyExchange, exchangeKey, log);
}

bool KeyContainer::getSignatureKey(LogBase &log) {
    return fetchKey(plat::kAtSignature, signatureKey, log);
}

bool KeyContainer::kcExportPrivateKeyToDER(bool exchange, DataBuffer &outDer, bool &notExportable,
                                           LogBase &log) {
    LogContextExitor ctx(log, "kcExportPrivateKeyToDER");
    log.logDataInt("bExchangeKey", exchange ? 1 : 0);
    notExportable = false;
    outDer.clear();
    if (exchange ? !getExchangeKey(log) : !getSignatureKey(log)) {
        log.logError(exchange ? "Failed to access private key (1)" : "Failed to access private key (2)");
        return false;
    }
    bool ok = cryptoKeyExport(exchange ? exchangeKey : signatureKey, outDer, notExportable, log);
    if (!ok) log.logError("(warning) Cannot export private key.");
    if (log.verbose) log.logDataUint32("privateKeySizeInBytes", outDer.getSize());
    return ok;
}

bool cryptoKeyExport(plat::HCryptKey key, DataBuffer &outDer, bool &notExportable, LogBase &log) {
    LogContextExitor ctx(log, "cryptoKeyExport");
    notExportable = false;
    outDer.clear();
    if (!key) {
        log.logError("No key");
        return false;
    }
    uint32_t size = 0;
    if (!plat::cryptExportKey(key, 0, plat::kPrivateKeyBlob, 0, nullptr, &size)) {
        uint32_t err = plat::lastError();
        if (err == plat::kNteBadKeyState) {
            log.logError(
                "(warning) Cannot access private key because when installed, it was not marked as "
                "exportable.");
            log.logError("(optional) Re-install the certificate and private key from a PFX.");
            log.logError("(optional) Make sure to mark the key as exportable.");
            notExportable = true;
        } else if (err == plat::kErrorInvalidParameter) {
            notExportable = true;
            log.logLastWindowsError();
            log.logError("(warning) Cannot export private key blob (10)");
        } else {
            log.logLastWindowsError();
            log.logError("Failed to access private key blob (7)");
        }
        return false;
    }
    DataBuffer blob;
    if (!blob.ensureBuffer(size)) return false;
    if (!plat::cryptExportKey(key, 0, plat::kPrivateKeyBlob, 0, blob.getData(), &size)) {
        log.logLastWindowsError();
        log.logError("Failed to access private key blob (8)");
        return false;
    }
    blob.setDataSize(size);

    const uint8_t *b = blob.getData();
    uint32_t bits = size >= 20 ? readLe32(b + 12) : 0;
    uint32_t full = bits / 8, half = bits / 16;
    // A blob shorter than its bit length says is refused, never read past.
    if (bits == 0 || bits % 16 != 0 || static_cast<uint64_t>(size) < 20ull + 2ull * full + 5ull * half) {
        blob.secureClear();
        log.logError("Private key blob is shorter than its key length.");
        return false;
    }
    uint32_t e = readLe32(b + 16);
    DataBuffer eBytes;
    for (int shift = 24; shift >= 0; shift -= 8)
        if (eBytes.getSize() || (e >> shift) & 0xFF || shift == 0)
            eBytes.appendChar(static_cast<uint8_t>(e >> shift));

    const uint8_t *p = b + 20;
    const uint8_t *modulus = p, *prime1 = p + full, *prime2 = prime1 + half, *exp1 = prime2 + half,
                  *exp2 = exp1 + half, *coeff = exp2 + half, *priv = coeff + half;
    std::unique_ptr<Asn1> seq(Asn1::newSequence());
    bool ok = seq != nullptr;
    Asn1 *parts[9] = {Asn1::newIntegerU32(0),
                      integerFromLe(modulus, full),
                      Asn1::newIntegerFromBytes(eBytes.getData(), eBytes.getSize()),
                      integerFromLe(priv, full),
                      integerFromLe(prime1, half),
                      integerFromLe(prime2, half),
                      integerFromLe(exp1, half),
                      integerFromLe(exp2, half),
                      integerFromLe(coeff, half)};
    for (Asn1 *part : parts) {
        if (!part || !ok) {
            delete part;
            ok = false;
            continue;
        }
        seq->appendSubItem(part);
    }
    blob.secureClear();
    return ok && seq->EncodeToDer(outDer, log);
}

bool pvkToDer(const DataBuffer &pvk, XString &password, DataBuffer &outDer, bool &notExportable,
              LogBase &log) {
    notExportable = false;
    const uint8_t *d = pvk.getData();
    uint32_t n = pvk.getSize();
    if (n < 28) {
        log.logError("Not enough bytes to be a PVK");
        return false;
    }
    outDer.clear();
    uint32_t encrypted = readLe32(d + 12), saltLen = readLe32(d + 16), keyLen = readLe32(d + 20);
    if (n - 24 < saltLen) {
        log.logError("Not enough bytes for PVK salt");
        return false;
    }
    if (n - 24 - saltLen < keyLen) {
        log.logError("Not enough bytes for PVK key");
        return false;
    }
    const uint8_t *salt = d + 24, *keyBlob = d + 24 + saltLen;

    PvkSession s;
    if (!plat::cryptAcquireContextA(&s.prov, nullptr, kEnhancedProvider, plat::kProvRsaFull,
                                    plat::kCryptVerifyContext)) {
        s.prov = 0;
        log.logDataHex32("errorCode", plat::lastError());
        log.logError("Failed to acquire context for PVK session key");
        return false;
    }
    if (encrypted) {
        if (!plat::cryptCreateHash(s.prov, plat::kCalgSha1, 0, 0, &s.hash)) {
            s.hash = 0;
            log.logError("Failed to create SHA1 hash for PVK session key");
            return false;
        }
        if (saltLen && !plat::cryptHashData(s.hash, salt, saltLen, 0)) {
            log.logError("Failed to hash salt.");
            return false;
        }
        const char *ansi = password.getAnsi();
        uint32_t pwLen = ansi ? static_cast<uint32_t>(std::strlen(ansi)) : 0;
        if (!plat::cryptHashData(s.hash, reinterpret_cast<const uint8_t *>(ansi), pwLen, 0)) {
            log.logError("Failed to hash password.");
            return false;
        }
        if (!plat::cryptDeriveKey(s.prov, plat::kCalgRc4, s.hash, plat::kCryptExportable, &s.sessionKey)) {
            s.sessionKey = 0;
            log.logError("Failed to derive session key for PVK.");
            return false;
        }
    }
    if (!plat::cryptImportKey(s.prov, keyBlob, keyLen, s.sessionKey, plat::kCryptExportable, &s.key)) {
        s.key = 0;
        log.logDataHex32("errorCode", plat::lastError());
        log.logError("Failed to import private key.");
        return false;
    }
    return cryptoKeyExport(s.key, outDer, notExportable, log);
}
