// Password-based cryptography of PKCS #5 v2: the key derivations PBKDF1 and
// PBKDF2 (HMAC over any hash id) and the encryption schemes PBES1 and PBES2,
// which run the block cipher through a temporary crypt object in CBC mode with
// PKCS#7 padding. Free functions without state.
//
// Passwords are NUL-terminated byte strings: the bytes before the first zero
// byte are the password. Hash names are resolved by hashAlgorithmId (unknown
// names mean SHA-1); cipher names by the crypt object's algorithm names.
#pragma once

#include <cstdint>

class DataBuffer;
class LogBase;

// output := PBKDF2(password, salt, iterations, dkLen) with HMAC over the named
// hash. An iteration count of 0 acts as 1; a dkLen of 0 gives an empty output.
bool Pbkdf2(const char *password, const char *hashName, const DataBuffer &salt, uint32_t iterations,
            uint32_t dkLen, DataBuffer &output, LogBase &log);
// Appends block T_blockIndex (min(hLen, dkLen) bytes) of PBKDF2.
void pbkdf2Raw(const uint8_t *password, uint32_t passwordLen, const uint8_t *salt, uint32_t saltLen,
               uint32_t iterations, uint32_t blockIndex, uint32_t hashId, uint32_t dkLen, DataBuffer &output);
// output := PBKDF1: the first dkLen bytes of T_c (the whole digest when dkLen is larger).
bool pbkdf1(const char *password, const char *hashName, const DataBuffer &salt, uint32_t iterations,
            uint32_t dkLen, DataBuffer &output);

// PBES1: DES or RC2 (other names are replaced by RC2, logged) with key and IV
// from PBKDF1. The output is cleared first; the result is the cipher's success.
bool pbes1Encrypt(const char *password, const char *hashName, const char *cipherName, const DataBuffer &salt,
                  uint32_t iterations, const DataBuffer &input, DataBuffer &output, LogBase &log);
bool pbes1Decrypt(const char *password, const char *hashName, const char *cipherName, const DataBuffer &salt,
                  uint32_t iterations, const DataBuffer &input, DataBuffer &output, LogBase &log);

// PBES2: any cipher of the crypt object, keyed with keyBits / 8 bytes of PBKDF2
// over the named hash, with the given IV.
bool pbes2Encrypt(const char *password, const char *hashName, const char *cipherName, int keyBits,
                  int rc2EffectiveBits, const DataBuffer &salt, uint32_t iterations, const DataBuffer &iv,
                  const DataBuffer &input, DataBuffer &output, LogBase &log);
bool pbes2Decrypt(const char *password, const char *hashName, const char *cipherName, int keyBits,
                  int rc2EffectiveBits, const DataBuffer &salt, uint32_t iterations, const DataBuffer &iv,
                  const DataBuffer &input, DataBuffer &output, LogBase &log);
