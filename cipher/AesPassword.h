// AES keyed by a password: the 32-byte password key, and the stored-secret form
// in which secrets are kept under a password (AES-CBC, zero IV, the secret padded
// twice with PKCS#7, optionally as base64 text).
//
// The password key is MD5(P) followed by MD5(base64(P)); AES uses as many
// leading bytes as its key length needs, so AES-128 is keyed with MD5(P).
// This form is kept for the data already stored in it; an empty password is
// refused for encryption, as it would amount to a fixed, public key.
#pragma once

#include <cstdint>

class DataBuffer;
class StringBuffer;
class LogBase;

// output := the 32-byte password key of the password's bytes up to its NUL.
void aesKeyFromPassword(const char *password, DataBuffer &output);
// The same for a password given as bytes.
void aesKeyFromPasswordBytes(const DataBuffer &password, DataBuffer &output);

// The stored-secret ciphertext of n bytes: 16 * (n / 16 + 2) bytes. n = 0 gives an
// empty output and true; a null or empty password or null data gives false.
bool aesPasswordEncrypt(int keyBits, const char *password, const uint8_t *data, uint32_t n,
                        DataBuffer &output);
// The secret back from its ciphertext. False (logged) when the ciphertext does
// not decrypt to a correctly padded secret, as with a wrong password.
bool aesPasswordDecrypt(int keyBits, const char *password, const uint8_t *data, uint32_t n,
                        DataBuffer &output, LogBase &log);
// Replaces the text by the base64 of its stored-secret ciphertext. An empty
// text stays empty (true). On failure the text is emptied, so the secret is
// never left in the clear where its encrypted form is expected.
bool aesPasswordEncryptToBase64(const char *password, StringBuffer &text, LogBase &log);
// Replaces a base64 stored-secret text by its secret (trailing NUL bytes
// dropped). An empty text stays empty (true); on failure the text is emptied.
bool aesPasswordDecryptFromBase64(const char *password, StringBuffer &text, LogBase &log);
