// The cryptographic providers on Windows: every call goes to the system's
// CryptoAPI, so the providers, the user's and the machine's key containers
// and their keys are the system's. Handles and records have the system's
// layout; a failure leaves the system's error code as plat::lastError. The
// Linux build answers the same calls with winstub/CryptoApi.cpp.
#include "platform/CryptoApi.h"

#ifdef _WIN32

#include <windows.h>
#include <wincrypt.h>

#include <cstring>

#include "platform/LastError.h"

namespace plat {

namespace {

static_assert(sizeof(HCryptProv) == sizeof(HCRYPTPROV), "provider handle");
static_assert(sizeof(ProvEnumAlgs) == sizeof(PROV_ENUMALGS), "PROV_ENUMALGS layout");

bool done(BOOL ok) {
    if (!ok) setLastError(GetLastError());
    return ok != FALSE;
}

DWORD *dw(uint32_t *p) {
    static_assert(sizeof(DWORD) == sizeof(uint32_t), "DWORD");
    return reinterpret_cast<DWORD *>(p);
}

}  // namespace

// The system's containers are where the system keeps them.
void cryptSetRoot(const char *) {}
std::string cryptRoot() {
    return std::string();
}
void cryptResetForTest() {}

bool cryptAcquireContextA(HCryptProv *prov, const char *container, const char *provider, uint32_t provType,
                          uint32_t flags) {
    return done(CryptAcquireContextA(reinterpret_cast<HCRYPTPROV *>(prov), container, provider, provType, flags));
}

bool cryptAcquireContextW(HCryptProv *prov, const char16_t *container, const char16_t *provider,
                          uint32_t provType, uint32_t flags) {
    return done(CryptAcquireContextW(reinterpret_cast<HCRYPTPROV *>(prov), reinterpret_cast<LPCWSTR>(container),
                                     reinterpret_cast<LPCWSTR>(provider), provType, flags));
}

bool cryptReleaseContext(HCryptProv prov, uint32_t flags) {
    return done(CryptReleaseContext(prov, flags));
}

bool cryptGetProvParam(HCryptProv prov, uint32_t param, uint8_t *data, uint32_t *len, uint32_t flags) {
    return done(CryptGetProvParam(prov, param, data, dw(len), flags));
}

bool cryptEnumProvidersA(uint32_t index, uint32_t *reserved, uint32_t flags, uint32_t *provType, char *name,
                         uint32_t *nameLen) {
    return done(CryptEnumProvidersA(index, dw(reserved), flags, dw(provType), name, dw(nameLen)));
}

bool cryptGetUserKey(HCryptProv prov, uint32_t keySpec, HCryptKey *key) {
    return done(CryptGetUserKey(prov, keySpec, reinterpret_cast<HCRYPTKEY *>(key)));
}

bool cryptExportKey(HCryptKey key, HCryptKey expKey, uint32_t blobType, uint32_t flags, uint8_t *data,
                    uint32_t *len) {
    return done(CryptExportKey(key, expKey, blobType, flags, data, dw(len)));
}

bool cryptImportKey(HCryptProv prov, const uint8_t *data, uint32_t len, HCryptKey pubKey, uint32_t flags,
                    HCryptKey *key) {
    return done(CryptImportKey(prov, data, len, pubKey, flags, reinterpret_cast<HCRYPTKEY *>(key)));
}

bool cryptDestroyKey(HCryptKey key) {
    return done(CryptDestroyKey(key));
}

bool cryptCreateHash(HCryptProv prov, uint32_t algId, HCryptKey key, uint32_t flags, HCryptHash *hash) {
    return done(CryptCreateHash(prov, algId, key, flags, reinterpret_cast<HCRYPTHASH *>(hash)));
}

bool cryptHashData(HCryptHash hash, const uint8_t *data, uint32_t len, uint32_t flags) {
    return done(CryptHashData(hash, data, len, flags));
}

bool cryptSetHashParam(HCryptHash hash, uint32_t param, const uint8_t *data, uint32_t flags) {
    return done(CryptSetHashParam(hash, param, data, flags));
}

bool cryptDeriveKey(HCryptProv prov, uint32_t algId, HCryptHash hash, uint32_t flags, HCryptKey *key) {
    return done(CryptDeriveKey(prov, algId, hash, flags, reinterpret_cast<HCRYPTKEY *>(key)));
}

bool cryptDestroyHash(HCryptHash hash) {
    return done(CryptDestroyHash(hash));
}

bool cryptSignHashA(HCryptHash hash, uint32_t keySpec, const char *description, uint32_t flags, uint8_t *sig,
                    uint32_t *sigLen) {
    return done(CryptSignHashA(hash, keySpec, description, flags, sig, dw(sigLen)));
}

// The modulus from the key's PUBLICKEYBLOB: BLOBHEADER, RSAPUBKEY, then the
// modulus least significant byte first.
bool cryptKeyModulus(HCryptProv prov, uint32_t keySpec, std::vector<uint8_t> &modulus) {
    HCRYPTKEY key = 0;
    if (!CryptGetUserKey(prov, keySpec, &key)) return done(FALSE);
    DWORD len = 0;
    bool ok = CryptExportKey(key, 0, PUBLICKEYBLOB, 0, nullptr, &len) != FALSE;
    std::vector<uint8_t> blob(len);
    ok = ok && CryptExportKey(key, 0, PUBLICKEYBLOB, 0, blob.data(), &len) != FALSE;
    if (!ok) setLastError(GetLastError());
    CryptDestroyKey(key);
    const size_t head = sizeof(BLOBHEADER) + sizeof(RSAPUBKEY);
    if (!ok || len < head) return false;
    RSAPUBKEY rsa;
    memcpy(&rsa, blob.data() + sizeof(BLOBHEADER), sizeof(rsa));
    size_t n = rsa.bitlen / 8;
    if (len < head + n) return false;
    modulus.assign(blob.rbegin() + static_cast<ptrdiff_t>(blob.size() - head - n), blob.rend() - head);
    return true;
}

// The system's keys stay inside their provider.
bool cryptProviderKeyDer(HCryptProv, uint32_t, std::vector<uint8_t> &) {
    setLastError(kNteBadKeyState);
    return false;
}

}  // namespace plat

#endif  // _WIN32
