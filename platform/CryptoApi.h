// The cryptographic-provider facility. The Windows build calls the system's
// CryptoAPI (CryptoApiWin32.cpp); the Linux build answers with the stand-in in
// winstub/CryptoApi.cpp, described here: provider contexts, key containers,
// keys and hashes with the Win32 calls, numbers and error codes that the
// key-container, provider and message code relies on (every failure sets the
// thread's last error, plat::lastError).
//
// Providers are a fixed table (the Microsoft RSA providers with their
// algorithm lists). Key containers are read from the crypto root directory,
// a setting that is empty by default (no containers exist then); the setting
// can also come from the environment variable VELBRIN_CRYPT_ROOT, read on
// first use. Nothing is ever written under the root: containers made with
// CRYPT_NEWKEYSET and keys imported into a container live in memory only, so
// no private key reaches a file.
//
//   <root>/Keys/User/<container>/     the current user's key set
//   <root>/Keys/Machine/<container>/  the machine key set
//       exchange.der, signature.der   PKCS#1 RSAPrivateKey DER (either or both)
//       exportable                    marker file: without it the keys refuse export
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace plat {

using HCryptProv = uintptr_t;
using HCryptKey = uintptr_t;
using HCryptHash = uintptr_t;

enum : uint32_t {
    // provider types
    kProvRsaFull = 1,
    kProvRsaSig = 2,
    kProvDss = 3,
    kProvRsaSchannel = 12,
    kProvDssDh = 13,
    kProvDhSchannel = 18,
    kProvRsaAes = 24,
    // CryptAcquireContext flags
    kCryptVerifyContext = 0xF0000000u,
    kCryptNewKeyset = 0x8,
    kCryptDeleteKeyset = 0x10,
    kCryptMachineKeyset = 0x20,
    kCryptSilent = 0x40,
    // CryptGetProvParam
    kPpEnumAlgs = 1,
    kPpImpType = 3,
    kPpName = 4,
    kPpVersion = 5,
    kPpContainer = 6,
    kCryptFirst = 1,
    kCryptImplSoftware = 2,
    kCryptImplUnknown = 4,
    // key specs, blobs, flags
    kAtKeyExchange = 1,
    kAtSignature = 2,
    kPrivateKeyBlob = 7,
    kPublicKeyBlob = 6,
    kCryptExportable = 1,
    kHpHashVal = 2,
    // algorithm ids
    kCalgMd2 = 0x8001,
    kCalgMd4 = 0x8002,
    kCalgMd5 = 0x8003,
    kCalgSha1 = 0x8004,
    kCalgMac = 0x8005,
    kCalgSsl3ShaMd5 = 0x8008,
    kCalgHmac = 0x8009,
    kCalgSha256 = 0x800c,
    kCalgSha384 = 0x800d,
    kCalgSha512 = 0x800e,
    kCalgRsaSign = 0x2400,
    kCalgRsaKeyx = 0xa400,
    kCalgDes = 0x6601,
    kCalgRc2 = 0x6602,
    kCalg3Des = 0x6603,
    kCalg3Des112 = 0x6609,
    kCalgAes128 = 0x660e,
    kCalgAes192 = 0x660f,
    kCalgAes256 = 0x6610,
    kCalgRc4 = 0x6801,
    // errors
    kNteBadUid = 0x80090001u,
    kNteBadHash = 0x80090002u,
    kNteBadKey = 0x80090003u,
    kNteBadData = 0x80090005u,
    kNteBadAlgId = 0x80090008u,
    kNteBadFlags = 0x80090009u,
    kNteBadType = 0x8009000Au,
    kNteBadKeyState = 0x8009000Bu,
    kNteNoKey = 0x8009000Du,
    kNteExists = 0x8009000Fu,
    kNteBadProvType = 0x80090014u,
    kNteBadKeyset = 0x80090016u,
    kNteKeysetNotDef = 0x80090019u,
    kNteProvTypeNoMatch = 0x8009001Bu,
};

// PP_ENUMALGS answer (PROV_ENUMALGS): the name length counts its NUL.
struct ProvEnumAlgs {
    uint32_t aiAlgid;
    uint32_t dwBitLen;
    uint32_t dwNameLen;
    char szName[20];
};

// ---- settings (the stand-in's; on Windows the containers and stores are the
// system's, the root is always empty and setting it does nothing) ----
// The crypto root directory ("" or null: none). Also read by the certificate
// stores (platform/CertStores.h).
void cryptSetRoot(const char *dir);
std::string cryptRoot();
// Forgets every in-memory container and the root setting (tests).
void cryptResetForTest();

// ---- providers and contexts (advapi32) ----
bool cryptAcquireContextA(HCryptProv *prov, const char *container, const char *provider, uint32_t provType,
                          uint32_t flags);
bool cryptAcquireContextW(HCryptProv *prov, const char16_t *container, const char16_t *provider,
                          uint32_t provType, uint32_t flags);
bool cryptReleaseContext(HCryptProv prov, uint32_t flags);
// With data null, *len receives the size needed.
bool cryptGetProvParam(HCryptProv prov, uint32_t param, uint8_t *data, uint32_t *len, uint32_t flags);
// The index-th installed provider; ERROR_NO_MORE_ITEMS past the end. *nameLen
// counts the NUL.
bool cryptEnumProvidersA(uint32_t index, uint32_t *reserved, uint32_t flags, uint32_t *provType, char *name,
                         uint32_t *nameLen);

// ---- keys ----
bool cryptGetUserKey(HCryptProv prov, uint32_t keySpec, HCryptKey *key);
// PRIVATEKEYBLOB (7) or PUBLICKEYBLOB (6); no wrapping key is supported.
bool cryptExportKey(HCryptKey key, HCryptKey expKey, uint32_t blobType, uint32_t flags, uint8_t *data,
                    uint32_t *len);
// A PRIVATEKEYBLOB, plain or (with a session key) RC4-encrypted after its
// 8-byte header. The key lives in the context only.
bool cryptImportKey(HCryptProv prov, const uint8_t *data, uint32_t len, HCryptKey pubKey, uint32_t flags,
                    HCryptKey *key);
bool cryptDestroyKey(HCryptKey key);

// ---- hashes ----
// CALG_MD5, CALG_SHA1, CALG_SHA_256/384/512 and CALG_SSL3_SHAMD5 (set only
// through HP_HASHVAL).
bool cryptCreateHash(HCryptProv prov, uint32_t algId, HCryptKey key, uint32_t flags, HCryptHash *hash);
bool cryptHashData(HCryptHash hash, const uint8_t *data, uint32_t len, uint32_t flags);
bool cryptSetHashParam(HCryptHash hash, uint32_t param, const uint8_t *data, uint32_t flags);
// CALG_RC4 session key: the first 16 bytes of the hash value.
bool cryptDeriveKey(HCryptProv prov, uint32_t algId, HCryptHash hash, uint32_t flags, HCryptKey *key);
bool cryptDestroyHash(HCryptHash hash);
// A PKCS#1 v1.5 signature (block type 1) of the hash value with the context's
// key of that spec, written least significant byte first. CALG_SSL3_SHAMD5
// signs its 36 bytes as they are; other hashes inside a DigestInfo.
bool cryptSignHashA(HCryptHash hash, uint32_t keySpec, const char *description, uint32_t flags, uint8_t *sig,
                    uint32_t *sigLen);

// ---- for the certificate-store stand-in (on Windows the modulus comes from
// the key's public blob, and no key DER ever leaves the system's provider) ----
// The big-endian modulus of the context's key of that spec; false when the
// container has no such key.
bool cryptKeyModulus(HCryptProv prov, uint32_t keySpec, std::vector<uint8_t> &modulus);
// The container key's PKCS#1 DER for the provider's own work (decryption
// inside the provider); exportability does not apply.
bool cryptProviderKeyDer(HCryptProv prov, uint32_t keySpec, std::vector<uint8_t> &der);

}  // namespace plat
