#include "cipher/AesPassword.h"

#include <cstring>
#include <new>

#include "cipher/Rijndael.h"
#include "core/ContentCoding.h"
#include "core/DataBuffer.h"
#include "core/StringBuffer.h"
#include "digest/Md5.h"
#include "runtime/LogBase.h"
#include "runtime/LogNull.h"

namespace {

void keyFromBytes(const uint8_t *p, uint32_t n, DataBuffer &output) {
    output.secureClear();
    uint8_t digest[16];
    Md5 md5;
    md5.digestBytes(p, n, digest);
    output.append(digest, 16);
    StringBuffer b64;
    ContentCoding::encodeBase64NoCrlf(p, n, b64);
    md5.digestBytes(reinterpret_cast<const uint8_t *>(b64.getString()), b64.getSize(), digest);
    output.append(digest, 16);
    b64.secureClear();
    std::memset(digest, 0, sizeof(digest));
}

// AES-CBC from a zero IV with PKCS#7 padding, keyed by the password key.
Rijndael *newPasswordAes(int keyBits, const char *password) {
    Rijndael *aes = new (std::nothrow) Rijndael();
    if (!aes) return nullptr;
    aes->setKeyLength(keyBits);
    aes->m_mode = 0;
    aes->m_paddingScheme = 0;
    aes->setKeyFromPassword(password);
    return aes;
}

}  // namespace

void aesKeyFromPassword(const char *password, DataBuffer &output) {
    const char *p = password ? password : "";
    keyFromBytes(reinterpret_cast<const uint8_t *>(p), static_cast<uint32_t>(std::strlen(p)), output);
}

void aesKeyFromPasswordBytes(const DataBuffer &password, DataBuffer &output) {
    keyFromBytes(password.getData(), password.getSize(), output);
}

bool aesPasswordEncrypt(int keyBits, const char *password, const uint8_t *data, uint32_t n,
                        DataBuffer &output) {
    if (n == 0) {
        output.clear();
        return true;
    }
    if (!password || !*password || !data) return false;
    Rijndael *aes = newPasswordAes(keyBits, password);
    if (!aes) return false;
    // The secret is padded here and once more by the cipher's own scheme 0: that
    // is the stored form.
    LogNull quiet;
    DataBuffer scratch;
    DataBuffer *result = nullptr;
    if (scratch.append(data, n)) {
        scratch.padForEncryption(0, 16);
        if (scratch.getSize() % 16 == 0) result = aes->encryptAll(scratch, quiet);
    }
    scratch.secureClear();
    delete aes;
    if (!result) return false;
    output.clear();
    output.moveFrom(*result);
    delete result;
    return true;
}

bool aesPasswordDecrypt(int keyBits, const char *password, const uint8_t *data, uint32_t n,
                        DataBuffer &output, LogBase &log) {
    if (n == 0) {
        output.clear();
        return true;
    }
    if (!data || !password) return false;
    Rijndael *aes = newPasswordAes(keyBits, password);
    if (!aes) return false;
    DataBuffer in;
    in.borrowData(data, n);
    DataBuffer *result = aes->decryptAll(in, log);
    delete aes;
    if (!result) return false;
    // The inner padding, added before the cipher's own.
    const bool ok = result->getSize() % 16 == 0 && result->unpadAfterDecryption(0, 16, log);
    if (!ok) {
        log.logError("The decrypted secret is not correctly padded (wrong password or corrupted data).");
        result->secureClear();
        delete result;
        return false;
    }
    output.secureClear();
    output.moveFrom(*result);
    delete result;
    return true;
}

bool aesPasswordEncryptToBase64(const char *password, StringBuffer &text, LogBase &log) {
    if (text.getSize() == 0) return true;
    DataBuffer scratch;
    const bool ok = aesPasswordEncrypt(128, password, reinterpret_cast<const uint8_t *>(text.getString()),
                                       text.getSize(), scratch);
    text.secureClear();
    if (!ok) {
        log.logError("Failed to encrypt the secret under the password.");
        return false;
    }
    return ContentCoding::encodeBase64NoCrlf(scratch.getData(), scratch.getSize(), text);
}

bool aesPasswordDecryptFromBase64(const char *password, StringBuffer &text, LogBase &log) {
    if (text.getSize() == 0) return true;
    DataBuffer decoded;
    ContentCoding coder;
    if (!coder.decodeBase64(text.getString(), text.getSize(), decoded)) return false;
    DataBuffer secret;
    const bool ok = aesPasswordDecrypt(128, password, decoded.getData(), decoded.getSize(), secret, log);
    text.clear();
    if (!ok) return false;
    text.appendN(secret.getData(), secret.getSize());
    secret.secureClear();
    return true;
}
