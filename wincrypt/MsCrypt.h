// PKCS#7 work done by the platform's message functions, for private keys
// that stay in their provider (keys marked not exportable, smart cards,
// GOST providers): decrypting EnvelopedData, verifying opaque and detached
// SignedData, building EnvelopedData, and signing the TLS CertificateVerify
// hash with a client certificate's key.
#pragma once

#include <cstdint>

class Certificate;
class CryptoSettings2;
class DataBuffer;
class ExtPtrArray;
class LogBase;

// The high-level decryption over the MY stores, then the step-by-step one.
// certOut (may be null) receives the certificate whose key decrypted, from
// the high-level path only.
bool msDecrypt1(const DataBuffer &enveloped, DataBuffer &content, Certificate **certOut, LogBase &log);
bool msDecrypt2(const DataBuffer &enveloped, DataBuffer &content, Certificate **certOut, LogBase &log);
bool lowLevelMsDecrypt(const DataBuffer &enveloped, DataBuffer &content, LogBase &log);
// A 36-byte MD5 + SHA-1 hash signed with the certificate's exchange key; the
// signature big-endian.
bool msRsaSignHash(Certificate &cert, const uint8_t *hash36, DataBuffer &signature, LogBase &log);
// signerCerts receives Certificate objects.
bool msVerifySignature(const CryptoSettings2 &settings, const DataBuffer &signedData, DataBuffer &content,
                       ExtPtrArray &signerCerts, LogBase &log);
bool msVerifyDetachedSignature(const CryptoSettings2 &settings, const DataBuffer &signature,
                               const uint8_t *signedBytes, uint32_t signedLen, ExtPtrArray &signerCerts,
                               LogBase &log);
// recipients: Certificate objects.
bool msEncrypt(const CryptoSettings2 &settings, const uint8_t *data, uint32_t len, DataBuffer &out,
               ExtPtrArray &recipients, LogBase &log);
