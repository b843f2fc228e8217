// The certificate-store facility. The Windows build calls the system's
// crypt32 (CertStoresWin32.cpp: each context handed out wraps a system context
// and carries this header's CertInfo view of it); the Linux build answers with
// the stand-in in winstub/CertStores.cpp, described here: certificate contexts, system and registry
// stores, name text, extension decoding, context properties, the chain
// engine and the private key behind a certificate, with the Win32 calls,
// numbers and error codes the certificate code relies on (every failure sets
// plat::lastError). Encodings are X509_ASN_ENCODING | PKCS_7_ASN_ENCODING.
//
// System stores are read from the crypto root directory (plat::cryptRoot,
// platform/CryptoApi.h; empty by default, so the system stores hold nothing of
// their own):
//
//   <root>/CurrentUser/MY/  CurrentUser/CA/  CurrentUser/ROOT/
//   <root>/LocalMachine/MY/ LocalMachine/CA/ LocalMachine/ROOT/
//       *.der, *.cer, *.crt, *.pem   certificates (DER or PEM, several per PEM file), in file-name order
//       <name>.keyprov               beside a certificate file: its key-provider property, lines
//                                    container=, provider=, type=, machine=0|1, silent=0|1, keyspec=1|2
//
// Both ROOT stores also hold the system's trusted roots, as on Windows: each
// certificate of /etc/ssl/certs/ca-certificates.crt (the bundle of Debian's
// ca-certificates package), read once when a ROOT store or a chain first
// needs it, after the certificates of the folder and without the ones the
// folder already holds. The chain engine trusts them like the folder's roots.
// certSetSystemRoots(false), or the environment variable
// VELBRIN_NO_SYSTEM_ROOTS set (to anything but "0") before first use, leaves
// them out: the ROOT stores then hold the folder's certificates only.
//
// A registry store reads the subkeys of the key's "Certificates" subkey in the
// registry stand-in, each with a binary value "Blob" holding one certificate's
// DER. Stores are read-only snapshots taken when opened; properties set on a
// context live in memory only. Contexts are reference-counted and stay valid
// after their store is closed.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/CryptoApi.h"

namespace plat {

using HCertStore = uintptr_t;
using HCertChainEngine = uintptr_t;

enum : uint32_t {
    kX509AsnEncoding = 1,
    kPkcs7AsnEncoding = 0x10000,
    kMsgEncoding = 0x10001,
    // CertOpenStore
    kCertStoreProvMemory = 2,
    kCertStoreProvReg = 4,
    kCertStoreProvSystemW = 10,
    kCertSystemStoreCurrentUser = 0x10000,
    kCertSystemStoreLocalMachine = 0x20000,
    kCertStoreReadOnlyFlag = 0x8000,
    kCertCloseStoreCheckFlag = 2,
    // properties
    kCertKeyProvInfoPropId = 2,
    // CertNameToStr
    kCertX500NameStr = 3,
    // CryptAcquireCertificatePrivateKey
    kCryptAcquireCompareKeyFlag = 4,
    // chain trust bits
    kCertTrustIsNotTimeValid = 0x1,
    kCertTrustIsNotSignatureValid = 0x8,
    kCertTrustIsNotValidForUsage = 0x10,
    kCertTrustIsUntrustedRoot = 0x20,
    kCertTrustIsCyclic = 0x80,
    kCertTrustInvalidExtension = 0x100,
    kCertTrustInvalidBasicConstraints = 0x400,
    kCertTrustInvalidNameConstraints = 0x800,
    kCertTrustHasNotSupportedNameConstraint = 0x1000,
    kCertTrustHasNotDefinedNameConstraint = 0x2000,
    kCertTrustHasNotPermittedNameConstraint = 0x4000,
    kCertTrustHasExcludedNameConstraint = 0x8000,
    kCertTrustIsPartialChain = 0x10000,
    kCertTrustHasWeakSignature = 0x100000,
    kCertTrustHasNotSupportedCriticalExt = 0x8000000,
    kCertChainCacheEndCert = 1,
    // errors
    kCryptENotFound = 0x80092004u,
    kCryptEExists = 0x80092005u,
    kCryptEAsn1Badtag = 0x8009310Bu,
    kCryptENoKeyProperty = 0x8009200Bu,
    kCryptENoSigner = 0x8009200Eu,
    kNteBadSignature = 0x80090006u,
};

struct CryptBlob {
    uint32_t cbData;
    uint8_t *pbData;
};

struct CertExtension {
    const char *pszObjId;
    int32_t fCritical;
    CryptBlob Value;
};

// What the certificate code reads of a parsed certificate. The serial number
// is stored least significant byte first; times are FILETIMEs (100 ns units
// since 1601) in UTC; SubjectPublicKey holds the key bits (an RSAPublicKey
// DER for RSA) and PublicKeyAlgorithm its algorithm's dotted OID.
struct CertInfo {
    uint32_t dwVersion;
    CryptBlob SerialNumber;
    const char *SignatureAlgorithm;
    CryptBlob Issuer;
    uint64_t NotBefore;
    uint64_t NotAfter;
    CryptBlob Subject;
    const char *PublicKeyAlgorithm;
    CryptBlob SubjectPublicKey;
    uint32_t cExtension;
    CertExtension *rgExtension;
};

struct CertContext {
    uint32_t dwCertEncodingType;
    uint8_t *pbCertEncoded;
    uint32_t cbCertEncoded;
    CertInfo *pCertInfo;
    HCertStore hCertStore;
};
using PCCertContext = const CertContext *;

// CERT_KEY_PROV_INFO_PROP_ID: the record, followed in the property's buffer
// by the two texts it points to.
struct CryptKeyProvInfo {
    char16_t *pwszContainerName;
    char16_t *pwszProvName;
    uint32_t dwProvType;
    uint32_t dwFlags;
    uint32_t cProvParam;
    void *rgProvParam;
    uint32_t dwKeySpec;
};

// CryptDecodeObject of "2.5.29.35": the key identifier only (the issuer and
// serial members are left empty).
struct CertAuthorityKeyId2Info {
    CryptBlob KeyId;
    CryptBlob AuthorityCertIssuer;
    CryptBlob AuthorityCertSerialNumber;
};

struct CertTrustStatus {
    uint32_t dwErrorStatus;
    uint32_t dwInfoStatus;
};

// The built chain: the end certificate first, the top last.
struct CertChainContext {
    uint32_t cbSize;
    CertTrustStatus TrustStatus;
    uint32_t cElement;
    PCCertContext *rgpElement;
};
using PCCertChainContext = const CertChainContext *;

struct CertChainEngineConfig {
    uint32_t cbSize;
    HCertStore hRestrictedRoot;
    HCertStore hRestrictedTrust;
    HCertStore hRestrictedOther;
    uint32_t cAdditionalStore;
    HCertStore *rghAdditionalStore;
    uint32_t dwFlags;
    uint32_t dwUrlRetrievalTimeout;
    uint32_t MaximumCachedCertificates;
    uint32_t CycleDetectionModulus;
};

// The requested usage: every identifier listed (dwUsageType AND) must be
// allowed by the extendedKeyUsage of each certificate below the trust anchor
// that has one (a CA limits the usages of what it issues).
struct CertChainPara {
    uint32_t cbSize;
    uint32_t dwUsageType;
    uint32_t cUsageIdentifier;
    char **rgpszUsageIdentifier;
};

// ---- contexts ----
PCCertContext certCreateCertificateContext(uint32_t encoding, const uint8_t *data, uint32_t len);
PCCertContext certDuplicateCertificateContext(PCCertContext ctx);
bool certFreeCertificateContext(PCCertContext ctx);
// With data null, *len receives the size needed.
bool certGetCertificateContextProperty(PCCertContext ctx, uint32_t propId, void *data, uint32_t *len);
// CERT_KEY_PROV_INFO_PROP_ID with a CryptKeyProvInfo, or null to remove it.
bool certSetCertificateContextProperty(PCCertContext ctx, uint32_t propId, uint32_t flags, const void *data);

// ---- names and decoding ----
// Returns the number of UTF-16 units written or needed, the NUL included (1
// for an empty name); psz null or csz 0 asks for the size.
uint32_t certNameToStrW(uint32_t encoding, const CryptBlob *name, uint32_t strType, char16_t *psz,
                        uint32_t csz);
// "2.5.29.14" gives a CryptBlob, "2.5.29.35" a CertAuthorityKeyId2Info, each
// followed by its bytes; other types fail with CRYPT_E_ASN1_BADTAG.
bool cryptDecodeObject(uint32_t encoding, const char *structType, const uint8_t *data, uint32_t len,
                       uint32_t flags, void *out, uint32_t *outLen);

// ---- stores ----
// System stores take the store name (UTF-16) as para, registry stores the
// RegKey (platform/Registry.h); memory stores start empty. 0 on failure.
HCertStore certOpenStore(uint32_t provider, uint32_t encoding, HCryptProv prov, uint32_t flags,
                         const void *para);
// Whether the ROOT stores and the chain engine take in the system's trusted
// roots (see above; on by default). The stand-in's setting: on Windows the
// ROOT stores are always the system's, setting it does nothing and the
// getter answers true.
void certSetSystemRoots(bool use);
bool certSystemRoots();
// Contexts handed out keep their own references and stay valid.
bool certCloseStore(HCertStore store, uint32_t flags);
// Frees prev (when not null) and returns the next context with a reference
// of its own, or null at the end (CRYPT_E_NOT_FOUND).
PCCertContext certEnumCertificatesInStore(HCertStore store, PCCertContext prev);
// The certificate with the issuer and serial number of certInfo.
PCCertContext certGetSubjectCertificateFromStore(HCertStore store, uint32_t encoding,
                                                 const CertInfo *certInfo);
// Adds a copy of the encoded certificate to a memory store.
bool certAddEncodedCertificateToStore(HCertStore store, uint32_t encoding, const uint8_t *data, uint32_t len);

// ---- chains ----
bool certCreateCertificateChainEngine(const CertChainEngineConfig *config, HCertChainEngine *engine);
void certFreeCertificateChainEngine(HCertChainEngine engine);
// Builds the chain at *time (FILETIME; null: the wall clock of
// platform/Clock.h) over MY, CA and ROOT of both locations, the store the
// context belongs to and the optional additional store; only a certificate
// of a ROOT store that verifies with its own key is trusted (a self-issued
// certificate signed by another key leads on to its issuer). Every issuer
// candidate is tried in turn until a path verifies, within bounds; when none
// does, the path of the best candidates is reported. Every issuer below the
// trust anchor must be a v3 CA (basicConstraints cA TRUE, else
// CERT_TRUST_INVALID_BASIC_CONSTRAINTS); the anchor, a ROOT certificate at the
// top, is an input of the path, so a version 1 root is one. Every issuer's
// pathLenConstraint is honoured with self-issued CAs not counted (else
// CERT_TRUST_INVALID_BASIC_CONSTRAINTS) and its keyUsage, when present, must
// have keyCertSign (else CERT_TRUST_IS_NOT_VALID_FOR_USAGE, as is a
// certificate below the anchor whose extendedKeyUsage lists neither a
// requested usage nor anyExtendedKeyUsage). A certificate whose notBefore or
// notAfter is not in the whole form of x509TimeIsWhole (pki/VelbrinX509.h) is
// valid at no time (CERT_TRUST_IS_NOT_TIME_VALID). MD2 and MD5 signatures below the
// trust anchor set CERT_TRUST_IS_NOT_SIGNATURE_VALID and
// CERT_TRUST_HAS_WEAK_SIGNATURE, as does (without the weak bit) an outer
// signature algorithm that differs from tbsCertificate's. The CAs' name
// constraints (dNSName, rfc822Name, iPAddress, directoryName) set the
// CERT_TRUST_*_NAME_CONSTRAINT bits; an unknown critical extension sets
// CERT_TRUST_HAS_NOT_SUPPORTED_CRITICAL_EXT, a repeated extension or a
// subjectAltName that does not parse CERT_TRUST_INVALID_EXTENSION.
// Revocation and certificate policies are not checked. Within one call each
// CA's nameConstraints are read once and each certificate's names checked
// against each CA's once, however many paths they are on. Signatures are
// checked with the library's RSA public operation, each (certificate,
// candidate issuer) pair once per call; an RSA key with an even modulus or
// past the bounds of Rsa2::publicKeyPastBounds verifies nothing and costs no
// operation.
bool certGetCertificateChain(HCertChainEngine engine, PCCertContext ctx, const uint64_t *time,
                             HCertStore additionalStore, const CertChainPara *para, uint32_t flags,
                             void *reserved, PCCertChainContext *chain);
void certFreeCertificateChain(PCCertChainContext chain);

// ---- private keys ----
// Acquires the provider named by the key-provider property. With
// CRYPT_ACQUIRE_COMPARE_KEY_FLAG the container's key must match the
// certificate's public key (NTE_BAD_PUBLIC_KEY 0x80090015 otherwise).
bool cryptAcquireCertificatePrivateKey(PCCertContext ctx, uint32_t flags, void *reserved, HCryptProv *prov,
                                       uint32_t *keySpec, int32_t *callerFree);

// ---- run-time binding of crypt32 ----
using ModuleHandle = uintptr_t;
// "crypt32.dll" (any case) is the one module known; 0 otherwise
// (ERROR_MOD_NOT_FOUND 126).
ModuleHandle loadLibraryA(const char *name);
// The five entry points looked up at run time: "CertCreateCertificateChainEngine",
// "CertGetCertificateChain", "CertFreeCertificateChain",
// "CertFreeCertificateChainEngine", "CryptAcquireCertificatePrivateKey";
// null otherwise (ERROR_PROC_NOT_FOUND 127).
void *getProcAddress(ModuleHandle module, const char *name);
using PfnCertCreateCertificateChainEngine = decltype(&certCreateCertificateChainEngine);
using PfnCertGetCertificateChain = decltype(&certGetCertificateChain);
using PfnCertFreeCertificateChain = decltype(&certFreeCertificateChain);
using PfnCertFreeCertificateChainEngine = decltype(&certFreeCertificateChainEngine);
using PfnCryptAcquireCertificatePrivateKey = decltype(&cryptAcquireCertificatePrivateKey);
// Test seam: make loadLibraryA fail, or one entry point be missing (null: none).
void cryptSetModuleFailureForTest(bool failLoad, const char *missingEntryPoint);
#ifndef _WIN32
// Test seam of the stand-in: the RSA public operations its chain engine has
// made in this process (one per signature checked).
uint64_t certChainSignatureOperationsForTest();
#endif

}  // namespace plat
