// Encryption and decryption with keys given as PKCS#1 DER (the recipient keys of PKCS#7).
#include "core/DataBuffer.h"
#include "digest/HashAlgorithm.h"
#include "pki/KeyConversions.h"
#include "pubkey/Rsa2.h"
#include "pubkey/RsaKey.h"
#include "runtime/LogBase.h"

bool Rsa2::encryptWithPubKeyDer(const DataBuffer &keyDer, const DataBuffer &in, DataBuffer &out, LogBase &log,
                                bool verbose) {
    RsaKey key;
    if (!RsaPublicDerToKey(keyDer, key, log)) return false;
    return encrypt(in.getData(), in.getSize(), nullptr, 0, kHashSha1, 1, key, 0, true, out, verbose, log);
}

bool Rsa2::decryptWithPrivKeyDer(const DataBuffer &keyDer, bool useOaep, const DataBuffer &in,
                                 DataBuffer &out, LogBase &log, bool verbose) {
    // An empty ciphertext holds no content key: a failure here, not an empty key.
    if (in.getSize() == 0) {
        log.logError("Nothing to RSA decrypt.");
        return false;
    }
    RsaKey key;
    if (!RsaDerToKey(keyDer, key, log, false)) return false;
    DataBuffer plain;
    bool ok = decrypt(in.getData(), in.getSize(), nullptr, 0, kHashSha1, useOaep ? 2 : 1, key, 1, true, plain,
                      verbose, log);
    if (ok) out.appendDb(plain);
    plain.secureClear();
    return ok;
}
