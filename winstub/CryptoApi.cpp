#include "platform/CryptoApi.h"

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <cstdio>
#include <map>
#include <memory>
#include <mutex>

#include "cipher/VelbrinArc4.h"
#include "core/DataBuffer.h"
#include "digest/HashAlgorithm.h"
#include "pki/Asn1.h"
#include "pki/KeyConversions.h"
#include "platform/Files.h"
#include "platform/LastError.h"
#include "platform/Registry.h"
#include "platform/SystemInfo.h"
#include "pubkey/Rsa2.h"
#include "pubkey/RsaKey.h"
#include "runtime/LogNull.h"

namespace plat {

namespace {

struct AlgDef {
    uint32_t id;
    uint32_t bits;
    const char *name;
};

const AlgDef kBaseAlgs[] = {{kCalgRc2, 40, "RC2"},
                            {kCalgRc4, 40, "RC4"},
                            {kCalgDes, 56, "DES"},
                            {kCalgSha1, 160, "SHA-1"},
                            {kCalgMd2, 128, "MD2"},
                            {kCalgMd4, 128, "MD4"},
                            {kCalgMd5, 128, "MD5"},
                            {kCalgSsl3ShaMd5, 288, "SSL3 SHAMD5"},
                            {kCalgMac, 0, "MAC"},
                            {kCalgRsaSign, 512, "RSA_SIGN"},
                            {kCalgRsaKeyx, 512, "RSA_KEYX"},
                            {kCalgHmac, 0, "HMAC"}};

const AlgDef kEnhancedAlgs[] = {{kCalgRc2, 128, "RC2"},
                                {kCalgRc4, 128, "RC4"},
                                {kCalgDes, 56, "DES"},
                                {kCalg3Des112, 112, "3DES TWO KEY"},
                                {kCalg3Des, 168, "3DES"},
                                {kCalgSha1, 160, "SHA-1"},
                                {kCalgMd2, 128, "MD2"},
                                {kCalgMd4, 128, "MD4"},
                                {kCalgMd5, 128, "MD5"},
                                {kCalgSsl3ShaMd5, 288, "SSL3 SHAMD5"},
                                {kCalgMac, 0, "MAC"},
                                {kCalgRsaSign, 1024, "RSA_SIGN"},
                                {kCalgRsaKeyx, 1024, "RSA_KEYX"},
                                {kCalgHmac, 0, "HMAC"}};

const AlgDef kAesAlgs[] = {{kCalgRc2, 128, "RC2"},
                           {kCalgRc4, 128, "RC4"},
                           {kCalgDes, 56, "DES"},
                           {kCalg3Des112, 112, "3DES TWO KEY"},
                           {kCalg3Des, 168, "3DES"},
                           {kCalgSha1, 160, "SHA-1"},
                           {kCalgSha256, 256, "SHA-256"},
                           {kCalgSha384, 384, "SHA-384"},
                           {kCalgSha512, 512, "SHA-512"},
                           {kCalgMd2, 128, "MD2"},
                           {kCalgMd4, 128, "MD4"},
                           {kCalgMd5, 128, "MD5"},
                           {kCalgSsl3ShaMd5, 288, "SSL3 SHAMD5"},
                           {kCalgMac, 0, "MAC"},
                           {kCalgRsaSign, 1024, "RSA_SIGN"},
                           {kCalgRsaKeyx, 1024, "RSA_KEYX"},
                           {kCalgHmac, 0, "HMAC"},
                           {kCalgAes128, 128, "AES 128"},
                           {kCalgAes192, 192, "AES 192"},
                           {kCalgAes256, 256, "AES 256"}};

const AlgDef kSignatureAlgs[] = {{kCalgSha1, 160, "SHA-1"},
                                 {kCalgMd2, 128, "MD2"},
                                 {kCalgMd4, 128, "MD4"},
                                 {kCalgMd5, 128, "MD5"},
                                 {kCalgRsaSign, 1024, "RSA_SIGN"}};

const AlgDef kSchannelAlgs[] = {{kCalgRc2, 128, "RC2"},          {kCalgRc4, 128, "RC4"},
                                {kCalgDes, 56, "DES"},           {kCalg3Des112, 112, "3DES TWO KEY"},
                                {kCalg3Des, 168, "3DES"},        {kCalgSha1, 160, "SHA-1"},
                                {kCalgMd5, 128, "MD5"},          {kCalgSsl3ShaMd5, 288, "SSL3 SHAMD5"},
                                {kCalgRsaKeyx, 1024, "RSA_KEYX"}};

struct ProviderDef {
    const char *name;
    uint32_t type;
    const AlgDef *algs;
    size_t numAlgs;
};

#define VL_ALGS(a) a, sizeof(a) / sizeof(a[0])
const ProviderDef kProviders[] = {
    {"Microsoft Base Cryptographic Provider v1.0", kProvRsaFull, VL_ALGS(kBaseAlgs)},
    {"Microsoft Enhanced Cryptographic Provider v1.0", kProvRsaFull, VL_ALGS(kEnhancedAlgs)},
    {"Microsoft Enhanced RSA and AES Cryptographic Provider", kProvRsaAes, VL_ALGS(kAesAlgs)},
    {"Microsoft RSA SChannel Cryptographic Provider", kProvRsaSchannel, VL_ALGS(kSchannelAlgs)},
    {"Microsoft RSA Signature Cryptographic Provider", kProvRsaSig, VL_ALGS(kSignatureAlgs)},
    {"Microsoft Strong Cryptographic Provider", kProvRsaFull, VL_ALGS(kEnhancedAlgs)},
};
#undef VL_ALGS
const size_t kNumProviders = sizeof(kProviders) / sizeof(kProviders[0]);

// Overwrites its bytes when dropped.
struct SecretBytes : std::vector<uint8_t> {
    ~SecretBytes() { wipe(); }
    void wipe() {
        if (!empty()) memset(data(), 0, size());
    }
};

// An RSA private key as the blob lays it out: big-endian numbers of the
// blob's fixed sizes (modulus and private exponent bits/8, the rest bits/16).
struct RsaParts {
    SecretBytes der;  // the PKCS#1 DER it was read from (empty for an imported key)
    uint32_t bits = 0;
    uint32_t e = 0;
    SecretBytes n, p, q, dp, dq, qinv, d;
};

struct Container {
    std::shared_ptr<RsaParts> keys[2];  // [0] exchange, [1] signature
    bool exportable = false;
};

struct KeyObj {
    std::shared_ptr<RsaParts> rsa;  // null for a session key
    uint32_t algId = 0;
    bool exportable = false;
    SecretBytes session;
};

struct HashObj {
    std::shared_ptr<Container> cont;  // of the context it was made in
    uint32_t algId = 0;
    SecretBytes data;   // bytes hashed so far
    SecretBytes value;  // set through HP_HASHVAL
    bool valueSet = false;
};

struct ProvCtx {
    const ProviderDef *def = nullptr;
    std::string container;
    bool verify = false;
    std::shared_ptr<Container> cont;
    size_t enumIndex = 0;
};

struct State {
    std::mutex mu;
    std::string root;
    bool envChecked = false;
    std::map<std::string, std::shared_ptr<Container>> memoryContainers;  // "U:" / "M:" + name
    std::map<uintptr_t, std::shared_ptr<ProvCtx>> provs;
    std::map<uintptr_t, std::shared_ptr<KeyObj>> keys;
    std::map<uintptr_t, std::shared_ptr<HashObj>> hashes;
    uintptr_t next = 0x1000;
};

State &state() {
    static State *s = new State();  // never destroyed: handles may outlive static destruction
    return *s;
}

// Caller holds the lock.
void checkEnvLocked(State &s) {
    if (s.envChecked) return;
    s.envChecked = true;
    const char *env = ::getenv("VELBRIN_CRYPT_ROOT");
    if (env && *env && s.root.empty()) s.root = env;
}

bool fail(uint32_t code) {
    setLastError(code);
    return false;
}

bool equalsNoCase(const char *a, const char *b) {
    return strcasecmp(a, b) == 0;
}

const ProviderDef *findProvider(const char *name) {
    for (size_t i = 0; i < kNumProviders; ++i)
        if (equalsNoCase(kProviders[i].name, name)) return &kProviders[i];
    return nullptr;
}

const ProviderDef *defaultProvider(uint32_t type) {
    const char *name = nullptr;
    if (type == kProvRsaFull) name = "Microsoft Strong Cryptographic Provider";
    if (type == kProvRsaAes) name = "Microsoft Enhanced RSA and AES Cryptographic Provider";
    if (type == kProvRsaSchannel) name = "Microsoft RSA SChannel Cryptographic Provider";
    if (type == kProvRsaSig) name = "Microsoft RSA Signature Cryptographic Provider";
    return name ? findProvider(name) : nullptr;
}

bool readFile(const std::string &path, std::vector<uint8_t> &out) {
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) return false;
    uint8_t buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
    fclose(f);
    return true;
}

bool isDirectory(const std::string &path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool fileExists(const std::string &path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// Left-pads a big-endian number to exactly size bytes; false when it does not fit.
bool padTo(const DataBuffer &in, uint32_t size, SecretBytes &out) {
    const uint8_t *p = in.getData();
    uint32_t n = in.getSize();
    while (n > size && n > 0 && *p == 0) {
        ++p;
        --n;
    }
    if (n > size) return false;
    out.assign(size, 0);
    if (n) memcpy(out.data() + (size - n), p, n);
    return true;
}

// A PKCS#1 RSAPrivateKey into the blob's layout.
std::shared_ptr<RsaParts> partsFromDer(const std::vector<uint8_t> &der) {
    LogNull log;
    Asn1 *asn = Asn1::DecodeToAsn(der.data(), static_cast<uint32_t>(der.size()), log);
    if (!asn) return nullptr;
    std::unique_ptr<Asn1> holder(asn);
    if (!asn->isSequence() || asn->numSubItems() < 9) return nullptr;
    DataBuffer v[9];
    for (int i = 0; i < 9; ++i) {
        Asn1 *item = asn->getSubItem(i);
        if (!item || !item->isInteger()) return nullptr;
        item->getUnsignedBytes(v[i]);
    }
    auto parts = std::make_shared<RsaParts>();
    uint32_t nLen = v[1].getSize();
    while (nLen > 0 && v[1].getData()[v[1].getSize() - nLen] == 0) --nLen;
    if (nLen < 16 || nLen % 2 != 0) return nullptr;
    parts->bits = nLen * 8;
    DataBuffer &e = v[2];
    if (e.getSize() == 0 || e.getSize() > 5) return nullptr;
    uint64_t ev = 0;
    for (uint32_t i = 0; i < e.getSize(); ++i) ev = (ev << 8) | e.getData()[i];
    if (ev == 0 || ev > 0xFFFFFFFFu) return nullptr;
    parts->e = static_cast<uint32_t>(ev);
    uint32_t half = nLen / 2;
    bool ok = padTo(v[1], nLen, parts->n) && padTo(v[3], nLen, parts->d) && padTo(v[4], half, parts->p) &&
              padTo(v[5], half, parts->q) && padTo(v[6], half, parts->dp) && padTo(v[7], half, parts->dq) &&
              padTo(v[8], half, parts->qinv);
    for (auto &b : v) b.secureClear();
    if (ok) parts->der.assign(der.begin(), der.end());
    return ok ? parts : nullptr;
}

// Loads a container directory; null when it does not exist.
std::shared_ptr<Container> loadContainer(const std::string &dir) {
    if (!isDirectory(dir)) return nullptr;
    auto c = std::make_shared<Container>();
    const char *const files[2] = {"/exchange.der", "/signature.der"};
    for (int i = 0; i < 2; ++i) {
        SecretBytes der;
        if (readFile(dir + files[i], der)) c->keys[i] = partsFromDer(der);
    }
    c->exportable = fileExists(dir + "/exportable");
    return c;
}

bool validContainerName(const std::string &name) {
    if (name.empty() || name == "." || name == "..") return false;
    return name.find('/') == std::string::npos && name.find('\\') == std::string::npos;
}

void putLe32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t getLe32(const uint8_t *p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Appends a big-endian number little-endian.
void appendReversed(std::vector<uint8_t> &out, const SecretBytes &num) {
    for (size_t i = num.size(); i > 0; --i) out.push_back(num[i - 1]);
}

void takeReversed(const uint8_t *p, uint32_t n, SecretBytes &out) {
    out.resize(n);
    for (uint32_t i = 0; i < n; ++i) out[i] = p[n - 1 - i];
}

const uint32_t kMagicRsa1 = 0x31415352;  // "RSA1"
const uint32_t kMagicRsa2 = 0x32415352;  // "RSA2"

std::shared_ptr<ProvCtx> findProv(State &s, HCryptProv h) {
    auto it = s.provs.find(h);
    return it == s.provs.end() ? nullptr : it->second;
}

// The digest id of a hash algorithm id (SHA-1 for the rest).
uint32_t hashIdOf(uint32_t algId) {
    switch (algId) {
        case kCalgMd5:
            return kHashMd5;
        case kCalgSha256:
            return kHashSha256;
        case kCalgSha384:
            return kHashSha384;
        case kCalgSha512:
            return kHashSha512;
        default:
            return kHashSha1;
    }
}

bool copyOut(const void *src, uint32_t size, uint8_t *data, uint32_t *len) {
    if (!len) return fail(kErrorInvalidParameter);
    if (!data) {
        *len = size;
        return true;
    }
    if (*len < size) {
        *len = size;
        return fail(234);
    }
    memcpy(data, src, size);
    *len = size;
    return true;
}

}  // namespace

void cryptSetRoot(const char *dir) {
    State &s = state();
    std::lock_guard<std::mutex> g(s.mu);
    s.envChecked = true;
    s.root = dir ? dir : "";
}

std::string cryptRoot() {
    State &s = state();
    std::lock_guard<std::mutex> g(s.mu);
    checkEnvLocked(s);
    return s.root;
}

void cryptResetForTest() {
    State &s = state();
    std::lock_guard<std::mutex> g(s.mu);
    s.memoryContainers.clear();
    s.root.clear();
    s.envChecked = true;
}

bool cryptAcquireContextA(HCryptProv *prov, const char *container, const char *provider, uint32_t provType,
                          uint32_t flags) {
    if (!prov) return fail(kErrorInvalidParameter);
    *prov = 0;
    const ProviderDef *def = provider ? findProvider(provider) : defaultProvider(provType);
    if (!def) return fail(provider ? kNteKeysetNotDef : 0x80090017u);
    if (def->type != provType) return fail(kNteProvTypeNoMatch);
    if (flags & ~(kCryptVerifyContext | kCryptNewKeyset | kCryptMachineKeyset | kCryptSilent))
        return fail(kNteBadFlags);

    auto ctx = std::make_shared<ProvCtx>();
    ctx->def = def;
    State &s = state();
    std::lock_guard<std::mutex> g(s.mu);
    checkEnvLocked(s);
    if ((flags & kCryptVerifyContext) == kCryptVerifyContext) {
        ctx->verify = true;
        ctx->cont = std::make_shared<Container>();
    } else {
        std::string name;
        if (container) {
            name = container;
        } else {
            char buf[256];
            uint32_t size = sizeof buf;
            if (getUserNameA(buf, &size)) name = buf;
        }
        if (!validContainerName(name)) return fail(kNteBadKeyset);
        bool machine = (flags & kCryptMachineKeyset) != 0;
        std::string memKey = (machine ? "M:" : "U:") + name;
        std::shared_ptr<Container> cont;
        auto it = s.memoryContainers.find(memKey);
        if (it != s.memoryContainers.end()) cont = it->second;
        if (!cont && !s.root.empty())
            cont = loadContainer(s.root + (machine ? "/Keys/Machine/" : "/Keys/User/") + name);
        if (flags & kCryptNewKeyset) {
            if (cont) return fail(kNteExists);
            cont = std::make_shared<Container>();
            s.memoryContainers[memKey] = cont;
        }
        if (!cont) return fail(kNteBadKeyset);
        ctx->container = name;
        ctx->cont = cont;
    }
    HCryptProv h = s.next++;
    s.provs[h] = ctx;
    *prov = h;
    return true;
}

bool cryptAcquireContextW(HCryptProv *prov, const char16_t *container, const char16_t *provider,
                          uint32_t provType, uint32_t flags) {
    std::string c = container ? utf16ToUtf8(container) : "", p = provider ? utf16ToUtf8(provider) : "";
    return cryptAcquireContextA(prov, container ? c.c_str() : nullptr, provider ? p.c_str() : nullptr,
                                provType, flags);
}

bool cryptReleaseContext(HCryptProv prov, uint32_t flags) {
    if (flags) return fail(kNteBadFlags);
    State &s = state();
    std::lock_guard<std::mutex> g(s.mu);
    if (!s.provs.erase(prov)) return fail(kNteBadUid);
    return true;
}

bool cryptGetProvParam(HCryptProv prov, uint32_t param, uint8_t *data, uint32_t *len, uint32_t flags) {
    State &s = state();
    std::lock_guard<std::mutex> g(s.mu);
    auto ctx = findProv(s, prov);
    if (!ctx) return fail(kNteBadUid);
    uint8_t word[4];
    switch (param) {
        case kPpContainer:
            return copyOut(ctx->container.c_str(), static_cast<uint32_t>(ctx->container.size() + 1), data,
                           len);
        case kPpName:
            return copyOut(ctx->def->name, static_cast<uint32_t>(strlen(ctx->def->name) + 1), data, len);
        case kPpImpType:
            putLe32(word, kCryptImplSoftware);
            return copyOut(word, 4, data, len);
        case kPpVersion:
            putLe32(word, 0x200);
            return copyOut(word, 4, data, len);
        case kPpEnumAlgs: {
            size_t index = (flags & kCryptFirst) ? 0 : ctx->enumIndex;
            if (index >= ctx->def->numAlgs) return fail(kErrorNoMoreItems);
            const AlgDef &a = ctx->def->algs[index];
            ProvEnumAlgs rec;
            memset(&rec, 0, sizeof rec);
            rec.aiAlgid = a.id;
            rec.dwBitLen = a.bits;
            rec.dwNameLen = static_cast<uint32_t>(strlen(a.name) + 1);
            memcpy(rec.szName, a.name, rec.dwNameLen);
            if (!copyOut(&rec, sizeof rec, data, len)) return false;
            if (data) ctx->enumIndex = index + 1;
            return true;
        }
        default:
            return fail(kNteBadType);
    }
}

bool cryptEnumProvidersA(uint32_t index, uint32_t *reserved, uint32_t flags, uint32_t *provType, char *name,
                         uint32_t *nameLen) {
    if (reserved || flags) return fail(kErrorInvalidParameter);
    if (index >= kNumProviders) return fail(kErrorNoMoreItems);
    if (provType) *provType = kProviders[index].type;
    const char *n = kProviders[index].name;
    return copyOut(n, static_cast<uint32_t>(strlen(n) + 1), reinterpret_cast<uint8_t *>(name), nameLen);
}

bool cryptGetUserKey(HCryptProv prov, uint32_t keySpec, HCryptKey *key) {
    if (!key) return fail(kErrorInvalidParameter);
    *key = 0;
    State &s = state();
    std::lock_guard<std::mutex> g(s.mu);
    auto ctx = findProv(s, prov);
    if (!ctx) return fail(kNteBadUid);
    if (keySpec != kAtKeyExchange && keySpec != kAtSignature) return fail(kNteBadKey);
    auto parts = ctx->cont->keys[keySpec - 1];
    if (!parts) return fail(kNteNoKey);
    auto k = std::make_shared<KeyObj>();
    k->rsa = parts;
    k->algId = keySpec == kAtKeyExchange ? kCalgRsaKeyx : kCalgRsaSign;
    k->exportable = ctx->cont->exportable;
    HCryptKey h = s.next++;
    s.keys[h] = k;
    *key = h;
    return true;
}

bool cryptExportKey(HCryptKey key, HCryptKey expKey, uint32_t blobType, uint32_t flags, uint8_t *data,
                    uint32_t *len) {
    State &s = state();
    std::lock_guard<std::mutex> g(s.mu);
    auto it = s.keys.find(key);
    if (it == s.keys.end()) return fail(kNteBadKey);
    KeyObj &k = *it->second;
    if (expKey || flags) return fail(kNteBadFlags);
    if (!k.rsa) return fail(kNteBadKey);
    if (blobType != kPrivateKeyBlob && blobType != kPublicKeyBlob) return fail(kNteBadType);
    if (blobType == kPrivateKeyBlob && !k.exportable) return fail(kNteBadKeyState);
    const RsaParts &r = *k.rsa;
    SecretBytes blob;
    blob.resize(20);
    blob[0] = static_cast<uint8_t>(blobType);
    blob[1] = 2;
    putLe32(&blob[4], k.algId);
    putLe32(&blob[8], blobType == kPrivateKeyBlob ? kMagicRsa2 : kMagicRsa1);
    putLe32(&blob[12], r.bits);
    putLe32(&blob[16], r.e);
    appendReversed(blob, r.n);
    if (blobType == kPrivateKeyBlob) {
        appendReversed(blob, r.p);
        appendReversed(blob, r.q);
        appendReversed(blob, r.dp);
        appendReversed(blob, r.dq);
        appendReversed(blob, r.qinv);
        appendReversed(blob, r.d);
    }
    return copyOut(blob.data(), static_cast<uint32_t>(blob.size()), data, len);
}

bool cryptImportKey(HCryptProv prov, const uint8_t *data, uint32_t len, HCryptKey pubKey, uint32_t flags,
                    HCryptKey *key) {
    if (!key || !data) return fail(kErrorInvalidParameter);
    *key = 0;
    State &s = state();
    std::lock_guard<std::mutex> g(s.mu);
    if (!findProv(s, prov)) return fail(kNteBadUid);
    if (len < 20 || data[0] != kPrivateKeyBlob) return fail(kNteBadData);
    SecretBytes blob;
    blob.assign(data, data + len);
    if (pubKey) {
        auto sk = s.keys.find(pubKey);
        if (sk == s.keys.end() || sk->second->rsa || sk->second->algId != kCalgRc4) return fail(kNteBadKey);
        DataBuffer keyBytes;
        keyBytes.append(sk->second->session.data(), static_cast<uint32_t>(sk->second->session.size()));
        VelbrinArc4 rc4;
        rc4.setKey(keyBytes, keyBytes.getSize());
        rc4.cryptInPlace(blob.data() + 8, len - 8);
        keyBytes.secureClear();
    }
    uint32_t bits = getLe32(&blob[12]);
    if (getLe32(&blob[8]) != kMagicRsa2 || bits < 128 || bits % 16 != 0 || bits > 16384)
        return fail(kNteBadData);
    uint32_t full = bits / 8, half = bits / 16;
    if (len < 20 + 2 * full + 5 * half) return fail(kNteBadData);
    auto parts = std::make_shared<RsaParts>();
    parts->bits = bits;
    parts->e = getLe32(&blob[16]);
    const uint8_t *p = blob.data() + 20;
    takeReversed(p, full, parts->n);
    p += full;
    SecretBytes *halves[5] = {&parts->p, &parts->q, &parts->dp, &parts->dq, &parts->qinv};
    for (SecretBytes *h : halves) {
        takeReversed(p, half, *h);
        p += half;
    }
    takeReversed(p, full, parts->d);
    auto k = std::make_shared<KeyObj>();
    k->rsa = parts;
    k->algId = getLe32(&blob[4]) ? getLe32(&blob[4]) : kCalgRsaKeyx;
    k->exportable = (flags & kCryptExportable) != 0;
    HCryptKey h = s.next++;
    s.keys[h] = k;
    *key = h;
    return true;
}

bool cryptDestroyKey(HCryptKey key) {
    State &s = state();
    std::lock_guard<std::mutex> g(s.mu);
    if (!s.keys.erase(key)) return fail(kNteBadKey);
    return true;
}

bool cryptCreateHash(HCryptProv prov, uint32_t algId, HCryptKey key, uint32_t flags, HCryptHash *hash) {
    if (!hash) return fail(kErrorInvalidParameter);
    *hash = 0;
    if (key || flags) return fail(kNteBadFlags);
    State &s = state();
    std::lock_guard<std::mutex> g(s.mu);
    if (!findProv(s, prov)) return fail(kNteBadUid);
    switch (algId) {
        case kCalgMd5:
        case kCalgSha1:
        case kCalgSha256:
        case kCalgSha384:
        case kCalgSha512:
        case kCalgSsl3ShaMd5:
            break;
        default:
            return fail(kNteBadAlgId);
    }
    auto h = std::make_shared<HashObj>();
    h->algId = algId;
    h->cont = findProv(s, prov)->cont;
    HCryptHash handle = s.next++;
    s.hashes[handle] = h;
    *hash = handle;
    return true;
}

bool cryptHashData(HCryptHash hash, const uint8_t *data, uint32_t len, uint32_t flags) {
    State &s = state();
    std::lock_guard<std::mutex> g(s.mu);
    auto it = s.hashes.find(hash);
    if (it == s.hashes.end()) return fail(kNteBadHash);
    if (flags) return fail(kNteBadFlags);
    HashObj &h = *it->second;
    if (h.valueSet || h.algId == kCalgSsl3ShaMd5) return fail(kNteBadHash);
    if (len && !data) return fail(kErrorInvalidParameter);
    if (len) h.data.insert(h.data.end(), data, data + len);
    return true;
}

bool cryptSetHashParam(HCryptHash hash, uint32_t param, const uint8_t *data, uint32_t flags) {
    State &s = state();
    std::lock_guard<std::mutex> g(s.mu);
    auto it = s.hashes.find(hash);
    if (it == s.hashes.end()) return fail(kNteBadHash);
    if (param != kHpHashVal || flags || !data) return fail(kNteBadType);
    HashObj &h = *it->second;
    uint32_t size = h.algId == kCalgSsl3ShaMd5 ? 36
                    : h.algId == kCalgMd5      ? 16
                    : h.algId == kCalgSha1     ? 20
                    : h.algId == kCalgSha256   ? 32
                    : h.algId == kCalgSha384   ? 48
                                               : 64;
    h.value.assign(data, data + size);
    h.valueSet = true;
    return true;
}

bool cryptDeriveKey(HCryptProv prov, uint32_t algId, HCryptHash hash, uint32_t flags, HCryptKey *key) {
    if (!key) return fail(kErrorInvalidParameter);
    *key = 0;
    State &s = state();
    std::lock_guard<std::mutex> g(s.mu);
    if (!findProv(s, prov)) return fail(kNteBadUid);
    auto it = s.hashes.find(hash);
    if (it == s.hashes.end()) return fail(kNteBadHash);
    if (algId != kCalgRc4) return fail(kNteBadAlgId);
    if (flags & ~kCryptExportable) return fail(kNteBadFlags);
    HashObj &h = *it->second;
    DataBuffer digest;
    if (h.valueSet) {
        digest.append(h.value.data(), static_cast<uint32_t>(h.value.size()));
    } else {
        uint32_t id = hashIdOf(h.algId);
        hashBytes(h.data.data(), static_cast<uint32_t>(h.data.size()), id, digest);
    }
    if (digest.getSize() < 16) return fail(kNteBadHash);
    auto k = std::make_shared<KeyObj>();
    k->algId = kCalgRc4;
    k->exportable = (flags & kCryptExportable) != 0;
    k->session.assign(digest.getData(), digest.getData() + 16);
    digest.secureClear();
    HCryptKey handle = s.next++;
    s.keys[handle] = k;
    *key = handle;
    return true;
}

bool cryptDestroyHash(HCryptHash hash) {
    State &s = state();
    std::lock_guard<std::mutex> g(s.mu);
    if (!s.hashes.erase(hash)) return fail(kNteBadHash);
    return true;
}

bool cryptSignHashA(HCryptHash hash, uint32_t keySpec, const char *description, uint32_t flags, uint8_t *sig,
                    uint32_t *sigLen) {
    (void)description;
    if (!sigLen) return fail(kErrorInvalidParameter);
    std::shared_ptr<HashObj> h;
    {
        State &s = state();
        std::lock_guard<std::mutex> g(s.mu);
        auto it = s.hashes.find(hash);
        if (it == s.hashes.end()) return fail(kNteBadHash);
        h = it->second;
    }
    if (flags) return fail(kNteBadFlags);
    if (keySpec != kAtKeyExchange && keySpec != kAtSignature) return fail(kNteBadKey);
    auto parts = h->cont ? h->cont->keys[keySpec - 1] : nullptr;
    if (!parts || parts->der.empty()) return fail(kNteNoKey);
    uint32_t size = parts->bits / 8;
    if (!sig) {
        *sigLen = size;
        return true;
    }
    if (*sigLen < size) {
        *sigLen = size;
        return fail(234);
    }
    LogNull log;
    DataBuffer der, value, out;
    der.append(parts->der.data(), static_cast<uint32_t>(parts->der.size()));
    RsaKey key;
    bool ok = RsaDerToKey(der, key, log, false);
    der.secureClear();
    if (!ok) return fail(kNteBadKey);
    if (h->valueSet) {
        value.append(h->value.data(), static_cast<uint32_t>(h->value.size()));
    } else {
        uint32_t id = hashIdOf(h->algId);
        if (h->algId == kCalgSsl3ShaMd5) return fail(kNteBadHash);
        hashBytes(h->data.data(), static_cast<uint32_t>(h->data.size()), id, value);
    }
    if (h->algId == kCalgSsl3ShaMd5) {
        ok = Rsa2::signSslSig(value.getData(), value.getSize(), key, out, log);
    } else {
        uint32_t id = hashIdOf(h->algId);
        ok = Rsa2::padAndSignHash(value.getData(), value.getSize(), 1, id, key, 1, true, out, log);
    }
    if (!ok || out.getSize() > size) return fail(kNteBadKey);
    // Little-endian, as the platform writes signatures.
    uint32_t n = out.getSize();
    memset(sig, 0, size);
    for (uint32_t i = 0; i < n; ++i) sig[i] = out.getData()[n - 1 - i];
    *sigLen = size;
    return true;
}

namespace {

// The context's container key of that spec, or null (last error set).
std::shared_ptr<RsaParts> containerKey(HCryptProv prov, uint32_t keySpec) {
    State &s = state();
    std::lock_guard<std::mutex> g(s.mu);
    auto ctx = findProv(s, prov);
    if (!ctx) return fail(kNteBadUid), nullptr;
    if (keySpec != kAtKeyExchange && keySpec != kAtSignature) return fail(kNteBadKey), nullptr;
    auto parts = ctx->cont->keys[keySpec - 1];
    if (!parts) fail(kNteNoKey);
    return parts;
}

}  // namespace

bool cryptProviderKeyDer(HCryptProv prov, uint32_t keySpec, std::vector<uint8_t> &der) {
    der.clear();
    auto parts = containerKey(prov, keySpec);
    if (!parts) return false;
    if (parts->der.empty()) return fail(kNteNoKey);
    der.assign(parts->der.begin(), parts->der.end());
    return true;
}

bool cryptKeyModulus(HCryptProv prov, uint32_t keySpec, std::vector<uint8_t> &modulus) {
    modulus.clear();
    auto parts = containerKey(prov, keySpec);
    if (!parts) return false;
    modulus.assign(parts->n.begin(), parts->n.end());
    return true;
}

}  // namespace plat
