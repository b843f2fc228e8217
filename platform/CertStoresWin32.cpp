// The certificate stores on Windows: system, registry and memory stores, the
// contexts, their properties, names and extensions, the chain engine and the
// private key behind a certificate are the system's CryptoAPI (crypt32), so
// the user's and the machine's certificates and the system's trust decide.
// The Linux build answers the same calls with winstub/CertStores.cpp.
#include "platform/CertStores.h"

#ifdef _WIN32

#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "platform/CertContextWin32.h"
#include "platform/LastError.h"

namespace plat {

namespace {

// Extension arrays are cast rather than copied, and property and decode buffers go to the system
// as they are, so these records must have the system's shape. The checks compare total sizes only:
// two swapped members of equal size would still compile, so member order has to be kept by hand.
static_assert(sizeof(CryptBlob) == sizeof(CRYPT_DATA_BLOB), "blob layout");
static_assert(sizeof(CertExtension) == sizeof(CERT_EXTENSION), "extension layout");
static_assert(sizeof(CryptKeyProvInfo) == sizeof(CRYPT_KEY_PROV_INFO), "key-provider record layout");
static_assert(sizeof(CertAuthorityKeyId2Info) == sizeof(CERT_AUTHORITY_KEY_ID2_INFO), "key id layout");
static_assert(sizeof(CertTrustStatus) == sizeof(CERT_TRUST_STATUS), "trust status layout");

// One allocation holds the public view, the certificate fields and the system reference.
// pub.pCertInfo points at info in the same object, and the pointers in info lead into memory owned
// by real, so both views end when real is released.
struct Wrapped {
    CertContext pub;  // first, so that the plat pointer is the wrapper's
    CertInfo info;
    PCCERT_CONTEXT real;
    // Starts at 1 for the caller that receives the context. Duplicates are counted here only; real
    // stands for a single system reference however high this goes.
    std::atomic<int> refs{1};
};

// Works only on contexts made by wrap: a CertContext filled in by hand has no real or refs behind
// it. The const is cast away because duplicating and freeing change refs.
Wrapped *impl(PCCertContext ctx) {
    return reinterpret_cast<Wrapped *>(const_cast<CertContext *>(ctx));
}

// Widens the high half before shifting, since a 32-bit value cannot be shifted by 32. High 1 and
// low 0 give 4294967296.
uint64_t fileTime(const FILETIME &ft) {
    return (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

// Copies the length and the pointer, not the bytes. It serves for names too, because the system's
// name and integer blobs are one type.
CryptBlob blob(const CRYPT_INTEGER_BLOB &b) {
    return CryptBlob{b.cbData, b.pbData};
}

// The chain handed out: the end certificate's simple chain as wrapped
// contexts, over the system's chain context.
struct WrappedChain {
    // Must stay the first member: certFreeCertificateChain casts the public pointer straight back
    // to the whole record.
    CertChainContext pub;
    PCCERT_CHAIN_CONTEXT real;
    // Backs pub.rgpElement, so it must not grow once that pointer has been handed out.
    std::vector<PCCertContext> elements;
};

// Failure settings shared by loadLibraryA and getProcAddress; mu guards both members.
struct ModuleFailure {
    std::mutex mu;
    bool failLoad = false;
    std::string missingEntry;
};

// Made on first use and never deleted, so it can still be used while other static objects are
// being destroyed.
ModuleFailure &moduleFailure() {
    static ModuleFailure *m = new ModuleFailure();
    return *m;
}

}  // namespace

namespace win32cert {

// Call it straight after the failing system call, before another one can overwrite the thread's
// error. It returns false so that a bool function can end with "return fail()"; pointer functions
// use "return fail(), nullptr".
bool fail() {
    setLastError(GetLastError());
    return false;
}

PCCertContext wrap(PCCERT_CONTEXT real) {
    if (!real) return nullptr;
    Wrapped *w = new (std::nothrow) Wrapped();
    if (!w) {
        CertFreeCertificateContext(real);
        setLastError(8);  // ERROR_NOT_ENOUGH_MEMORY
        return nullptr;
    }
    w->real = real;
    const CERT_INFO *ri = real->pCertInfo;
    CertInfo &i = w->info;
    i.dwVersion = ri->dwVersion;
    i.SerialNumber = blob(ri->SerialNumber);
    i.SignatureAlgorithm = ri->SignatureAlgorithm.pszObjId;
    i.Issuer = blob(ri->Issuer);
    i.NotBefore = fileTime(ri->NotBefore);
    i.NotAfter = fileTime(ri->NotAfter);
    i.Subject = blob(ri->Subject);
    i.PublicKeyAlgorithm = ri->SubjectPublicKeyInfo.Algorithm.pszObjId;
    i.SubjectPublicKey = CryptBlob{ri->SubjectPublicKeyInfo.PublicKey.cbData,
                                   ri->SubjectPublicKeyInfo.PublicKey.pbData};
    i.cExtension = ri->cExtension;
    // Shares the system's array instead of copying it, which holds only while the two extension
    // records have the same layout.
    i.rgExtension = reinterpret_cast<CertExtension *>(ri->rgExtension);
    w->pub.dwCertEncodingType = real->dwCertEncodingType;
    w->pub.pbCertEncoded = real->pbCertEncoded;
    w->pub.cbCertEncoded = real->cbCertEncoded;
    w->pub.pCertInfo = &w->info;
    // Carried over as a plain number; no reference to the store is taken here.
    w->pub.hCertStore = reinterpret_cast<HCertStore>(real->hCertStore);
    return &w->pub;
}

PCCERT_CONTEXT unwrap(PCCertContext ctx) {
    return ctx ? impl(ctx)->real : nullptr;
}

}  // namespace win32cert

using win32cert::fail;
using win32cert::unwrap;
using win32cert::wrap;

PCCertContext certCreateCertificateContext(uint32_t encoding, const uint8_t *data, uint32_t len) {
    PCCERT_CONTEXT real = CertCreateCertificateContext(encoding, data, len);
    // The error is recorded first; wrap then turns the null into a null result without setting
    // another error.
    if (!real) fail();
    return wrap(real);
}

// Returns the same pointer, so all holders share one view and one set of properties. Each
// duplicate needs its own certFreeCertificateContext.
PCCertContext certDuplicateCertificateContext(PCCertContext ctx) {
    if (ctx) impl(ctx)->refs.fetch_add(1);
    return ctx;
}

bool certFreeCertificateContext(PCCertContext ctx) {
    if (!ctx) return true;
    Wrapped *w = impl(ctx);
    // fetch_sub returns the count before the decrement, so 1 marks the last holder. With two
    // holders, the first free sees 2 and leaves the context alone; the second sees 1 and releases
    // the system context, then the wrapper.
    if (w->refs.fetch_sub(1) == 1) {
        CertFreeCertificateContext(w->real);
        delete w;
    }
    return true;
}

bool certGetCertificateContextProperty(PCCertContext ctx, uint32_t propId, void *data, uint32_t *len) {
    if (!ctx || !len) {
        setLastError(kErrorInvalidParameter);
        return false;
    }
    DWORD n = *len;
    BOOL ok = CertGetCertificateContextProperty(unwrap(ctx), propId, data, &n);
    // A buffer that is too small still reports the size needed: for a 120-byte property and *len
    // 50 the call fails but leaves 120 in *len. Other failures leave *len untouched.
    if (ok || GetLastError() == ERROR_MORE_DATA) *len = n;
    return ok ? true : fail();
}

bool certSetCertificateContextProperty(PCCertContext ctx, uint32_t propId, uint32_t flags, const void *data) {
    if (!ctx) {
        setLastError(kErrorInvalidParameter);
        return false;
    }
    return CertSetCertificateContextProperty(unwrap(ctx), propId, flags, data) ? true : fail();
}

uint32_t certNameToStrW(uint32_t encoding, const CryptBlob *name, uint32_t strType, char16_t *psz,
                        uint32_t csz) {
    // A null name is treated as an empty one. Below, a null psz forces the size to 0, so a stray
    // csz cannot be taken for a real buffer.
    CERT_NAME_BLOB b{name ? name->cbData : 0, name ? name->pbData : nullptr};
    return CertNameToStrW(encoding, &b, strType, reinterpret_cast<LPWSTR>(psz), psz ? csz : 0);
}

bool cryptDecodeObject(uint32_t encoding, const char *structType, const uint8_t *data, uint32_t len,
                       uint32_t flags, void *out, uint32_t *outLen) {
    if (!outLen) {
        setLastError(kErrorInvalidParameter);
        return false;
    }
    DWORD n = *outLen;
    BOOL ok = CryptDecodeObject(encoding, structType, data, len, flags, out, &n);
    // Same size rule as certGetCertificateContextProperty: *outLen changes on success and when the
    // buffer is too small, not on other failures.
    if (ok || GetLastError() == ERROR_MORE_DATA) *outLen = n;
    return ok ? true : fail();
}

HCertStore certOpenStore(uint32_t provider, uint32_t encoding, HCryptProv prov, uint32_t flags,
                         const void *para) {
    // The system's predefined providers are small numbers passed in place of a string pointer, so
    // provider 10 becomes the pointer value 10 and is not read as text.
    HCERTSTORE s = CertOpenStore(reinterpret_cast<LPCSTR>(static_cast<uintptr_t>(provider)), encoding, prov,
                                 flags, para);
    if (!s) fail();
    return reinterpret_cast<HCertStore>(s);
}

// The system's ROOT stores are the system's own.
void certSetSystemRoots(bool) {}
bool certSystemRoots() {
    return true;
}

bool certCloseStore(HCertStore store, uint32_t flags) {
    // With the check flag the system reports failure when contexts of the store are still held,
    // although the store is closed all the same. A wrapper not yet freed counts as such a context.
    return CertCloseStore(reinterpret_cast<HCERTSTORE>(store), flags) ? true : fail();
}

PCCertContext certEnumCertificatesInStore(HCertStore store, PCCertContext prev) {
    // The system's enumeration frees the context it is given: hand it a
    // reference of its own, and release the caller's wrapper here.
    PCCERT_CONTEXT realPrev = prev ? CertDuplicateCertificateContext(unwrap(prev)) : nullptr;
    // Must come after the duplication above, as this may drop the last reference to the system
    // context. A caller that leaves its loop early still owes one free for the context it holds.
    certFreeCertificateContext(prev);
    PCCERT_CONTEXT next = CertEnumCertificatesInStore(reinterpret_cast<HCERTSTORE>(store), realPrev);
    if (!next) return fail(), nullptr;
    return wrap(next);
}

PCCertContext certGetSubjectCertificateFromStore(HCertStore store, uint32_t encoding,
                                                 const CertInfo *certInfo) {
    if (!certInfo) {
        setLastError(kErrorInvalidParameter);
        return nullptr;
    }
    // The search reads only the issuer and the serial number, so the other members stay zero. The
    // serial keeps its least-significant-first byte order.
    CERT_INFO id;
    std::memset(&id, 0, sizeof(id));
    id.Issuer = CERT_NAME_BLOB{certInfo->Issuer.cbData, certInfo->Issuer.pbData};
    id.SerialNumber = CRYPT_INTEGER_BLOB{certInfo->SerialNumber.cbData, certInfo->SerialNumber.pbData};
    PCCERT_CONTEXT real = CertGetSubjectCertificateFromStore(reinterpret_cast<HCERTSTORE>(store), encoding, &id);
    if (!real) return fail(), nullptr;
    return wrap(real);
}

bool certAddEncodedCertificateToStore(HCertStore store, uint32_t encoding, const uint8_t *data, uint32_t len) {
    // Adding always means that the same certificate added twice gives two entries. The last
    // argument declines a context for the new entry.
    return CertAddEncodedCertificateToStore(reinterpret_cast<HCERTSTORE>(store), encoding, data, len,
                                            CERT_STORE_ADD_ALWAYS, nullptr)
               ? true
               : fail();
}

bool certCreateCertificateChainEngine(const CertChainEngineConfig *config, HCertChainEngine *engine) {
    if (!config || !engine) {
        setLastError(kErrorInvalidParameter);
        return false;
    }
    CERT_CHAIN_ENGINE_CONFIG c;
    std::memset(&c, 0, sizeof(c));
    // The record without the exclusive-root members, as the callers fill it.
    c.cbSize = offsetof(CERT_CHAIN_ENGINE_CONFIG, CycleDetectionModulus) + sizeof(DWORD);
    // The caller's cbSize is not read; the size set above is what tells the system which members
    // exist. It comes to 64 bytes in a 64-bit build and 40 in a 32-bit one.
    c.hRestrictedRoot = reinterpret_cast<HCERTSTORE>(config->hRestrictedRoot);
    c.hRestrictedTrust = reinterpret_cast<HCERTSTORE>(config->hRestrictedTrust);
    c.hRestrictedOther = reinterpret_cast<HCERTSTORE>(config->hRestrictedOther);
    std::vector<HCERTSTORE> extra;
    // A count with a null array adds no stores. The vector must outlive the create call, since c
    // points into it.
    for (uint32_t i = 0; i < config->cAdditionalStore && config->rghAdditionalStore; ++i)
        extra.push_back(reinterpret_cast<HCERTSTORE>(config->rghAdditionalStore[i]));
    c.cAdditionalStore = static_cast<DWORD>(extra.size());
    c.rghAdditionalStore = extra.empty() ? nullptr : extra.data();
    c.dwFlags = config->dwFlags;
    c.dwUrlRetrievalTimeout = config->dwUrlRetrievalTimeout;
    c.MaximumCachedCertificates = config->MaximumCachedCertificates;
    c.CycleDetectionModulus = config->CycleDetectionModulus;
    HCERTCHAINENGINE e = nullptr;
    if (!CertCreateCertificateChainEngine(&c, &e)) return fail();
    *engine = reinterpret_cast<HCertChainEngine>(e);
    return true;
}

void certFreeCertificateChainEngine(HCertChainEngine engine) {
    // Handle 0 names the system's default engine, which is not the caller's to free.
    if (engine) CertFreeCertificateChainEngine(reinterpret_cast<HCERTCHAINENGINE>(engine));
}

bool certGetCertificateChain(HCertChainEngine engine, PCCertContext ctx, const uint64_t *time,
                             HCertStore additionalStore, const CertChainPara *para, uint32_t flags, void *reserved,
                             PCCertChainContext *chain) {
    if (!ctx || !chain) {
        setLastError(kErrorInvalidParameter);
        return false;
    }
    *chain = nullptr;
    CERT_CHAIN_PARA p;
    std::memset(&p, 0, sizeof(p));
    // Without para the usage part stays zero: an AND match over no identifiers, which demands no
    // particular usage.
    p.cbSize = sizeof(CERT_CHAIN_PARA);
    if (para) {
        p.RequestedUsage.dwType = para->dwUsageType;
        p.RequestedUsage.Usage.cUsageIdentifier = para->cUsageIdentifier;
        p.RequestedUsage.Usage.rgpszUsageIdentifier = para->rgpszUsageIdentifier;
    }
    FILETIME ft;
    if (time) {
        // The reverse of fileTime: 0x01DA000012345678 splits into low 0x12345678 and high
        // 0x01DA0000. When time is null, ft stays unset and is not passed on.
        ft.dwLowDateTime = static_cast<DWORD>(*time);
        ft.dwHighDateTime = static_cast<DWORD>(*time >> 32);
    }
    PCCERT_CHAIN_CONTEXT real = nullptr;
    // Success means that a chain was built, not that it is trusted; the verdict is in the
    // TrustStatus copied below.
    if (!CertGetCertificateChain(reinterpret_cast<HCERTCHAINENGINE>(engine), unwrap(ctx), time ? &ft : nullptr,
                                 reinterpret_cast<HCERTSTORE>(additionalStore), &p, flags, reserved, &real))
        return fail();
    WrappedChain *w = new (std::nothrow) WrappedChain();
    if (!w) {
        CertFreeCertificateChain(real);
        setLastError(8);
        return false;
    }
    w->real = real;
    w->pub.cbSize = sizeof(CertChainContext);
    w->pub.TrustStatus.dwErrorStatus = real->TrustStatus.dwErrorStatus;
    w->pub.TrustStatus.dwInfoStatus = real->TrustStatus.dwInfoStatus;
    // Only the first simple chain is handed out, while the trust status copied above is that of
    // the whole context. Each element is duplicated first because wrap takes over a reference, and
    // the chain keeps its own.
    if (real->cChain > 0) {
        const CERT_SIMPLE_CHAIN *simple = real->rgpChain[0];
        for (DWORD i = 0; i < simple->cElement; ++i)
            w->elements.push_back(wrap(CertDuplicateCertificateContext(simple->rgpElement[i]->pCertContext)));
    }
    w->pub.cElement = static_cast<uint32_t>(w->elements.size());
    // Taken after the last push_back, as growing the vector could move its storage.
    w->pub.rgpElement = w->elements.empty() ? nullptr : w->elements.data();
    *chain = &w->pub;
    return true;
}

void certFreeCertificateChain(PCCertChainContext chain) {
    if (!chain) return;
    WrappedChain *w = reinterpret_cast<WrappedChain *>(const_cast<CertChainContext *>(chain));
    // Drops the chain's hold on each element. A caller that wants to keep one beyond this call
    // must have duplicated it before.
    for (PCCertContext e : w->elements) certFreeCertificateContext(e);
    CertFreeCertificateChain(w->real);
    delete w;
}

bool cryptAcquireCertificatePrivateKey(PCCertContext ctx, uint32_t flags, void *reserved, HCryptProv *prov,
                                       uint32_t *keySpec, int32_t *callerFree) {
    if (!ctx || !prov) {
        setLastError(kErrorInvalidParameter);
        return false;
    }
    HCRYPTPROV_OR_NCRYPT_KEY_HANDLE h = 0;
    DWORD spec = 0;
    BOOL free = FALSE;
    if (!CryptAcquireCertificatePrivateKey(unwrap(ctx), flags, reserved, &h, &spec, &free)) return fail();
    *prov = static_cast<HCryptProv>(h);
    if (keySpec) *keySpec = spec;
    // True means that the caller must release the provider; false means that the handle is cached
    // with the certificate and must be left alone.
    if (callerFree) *callerFree = free;
    return true;
}

ModuleHandle loadLibraryA(const char *name) {
    {
        ModuleFailure &m = moduleFailure();
        std::lock_guard<std::mutex> g(m.mu);
        // The simulated failure gives the same error as a module that is really absent. The lock
        // is released before the system loads anything.
        if (m.failLoad) {
            setLastError(126);
            return 0;
        }
    }
    HMODULE h = name ? LoadLibraryA(name) : nullptr;
    if (!h) fail();
    return reinterpret_cast<ModuleHandle>(h);
}

// The system's entry point must be there; the caller gets this side's
// function of the same name, which has the header's record shapes.
void *getProcAddress(ModuleHandle module, const char *name) {
    {
        ModuleFailure &m = moduleFailure();
        std::lock_guard<std::mutex> g(m.mu);
        // The match is exact and case-sensitive. With no failure set missingEntry is empty, so an
        // empty name also ends here with 127.
        if (!name || m.missingEntry == name) {
            setLastError(127);
            return nullptr;
        }
    }
    if (!module || !GetProcAddress(reinterpret_cast<HMODULE>(module), name)) return fail(), nullptr;
    // The system's own pointer would not do: it expects system contexts and would misread the
    // wrapped ones that callers hold. The functions returned here unwrap them first.
    if (!std::strcmp(name, "CertCreateCertificateChainEngine"))
        return reinterpret_cast<void *>(&certCreateCertificateChainEngine);
    if (!std::strcmp(name, "CertGetCertificateChain")) return reinterpret_cast<void *>(&certGetCertificateChain);
    if (!std::strcmp(name, "CertFreeCertificateChain")) return reinterpret_cast<void *>(&certFreeCertificateChain);
    if (!std::strcmp(name, "CertFreeCertificateChainEngine"))
        return reinterpret_cast<void *>(&certFreeCertificateChainEngine);
    if (!std::strcmp(name, "CryptAcquireCertificatePrivateKey"))
        return reinterpret_cast<void *>(&cryptAcquireCertificatePrivateKey);
    // Reached for names that the module exports but this table lacks, such as "CertOpenStore".
    setLastError(127);
    return nullptr;
}

// Each call replaces both settings, so (false, nullptr) restores normal behaviour.
void cryptSetModuleFailureForTest(bool failLoad, const char *missingEntryPoint) {
    ModuleFailure &m = moduleFailure();
    std::lock_guard<std::mutex> g(m.mu);
    m.failLoad = failLoad;
    m.missingEntry = missingEntryPoint ? missingEntryPoint : "";
}

}  // namespace plat

#endif  // _WIN32
