#include "platform/CertStores.h"

#include <dirent.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "core/DataBuffer.h"
#include "core/StringBuffer.h"
#include "digest/HashAlgorithm.h"
#include "pki/Asn1.h"
#include "pki/CertExtensions.h"
#include "pki/GeneralNames.h"
#include "pki/KeyConversions.h"
#include "pki/NameConstraints.h"
#include "pki/VelbrinX509.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/LastError.h"
#include "platform/Registry.h"
#include "pubkey/Rsa2.h"
#include "pubkey/RsaKey.h"
#include "runtime/LogNull.h"

namespace plat {

namespace {

using Bytes = std::vector<uint8_t>;

bool fail(uint32_t code) {
    setLastError(code);
    return false;
}

struct KeyProv {
    std::u16string container;
    std::u16string provider;
    uint32_t type = 0;
    uint32_t flags = 0;
    uint32_t keySpec = 0;
};

// One certificate context: the public record followed by the storage it
// points into. Duplicates share the object through its reference count.
struct CtxImpl : CertContext {
    std::atomic<int> refs{1};
    Bytes der;
    CertInfo info;
    Bytes serialLe, issuer, subject, publicKey, tbs, signature;
    std::string sigAlg, keyAlg;
    std::vector<std::string> extOids;
    std::vector<Bytes> extValues;
    std::vector<CertExtension> exts;
    // How the extensions field reads (CertExtensions), whether there is one,
    // and the position of each extension. A certificate whose extensions are
    // malformed has none to judge; one with an OID twice fails every path
    // (formStatus), and its first occurrences are read only for the other
    // bits of that path, as they always were.
    CertExtensions::Form extForm = CertExtensions::kWellFormed;
    bool hasExtField = false;
    std::map<std::string, size_t> extIndex;
    // The subject's RSA key, read once: null for another algorithm, for a key
    // that does not parse, for an even modulus and for one past the bounds
    // of the public operation (a huge exponent or modulus), which no
    // signature is checked with.
    std::unique_ptr<RsaKey> rsaKey;
    // The algorithm outside tbsCertificate differs from the one inside.
    bool sigAlgMismatch = false;
    // notBefore and notAfter are both in their whole form (x509TimeIsWhole);
    // NotBefore and NotAfter are read leniently either way.
    bool timesWhole = false;
    std::mutex propMu;
    bool hasKeyProv = false;
    KeyProv keyProv;
};

CtxImpl *impl(PCCertContext c) {
    return static_cast<CtxImpl *>(const_cast<CertContext *>(c));
}

void release(CtxImpl *c) {
    if (c && c->refs.fetch_sub(1) == 1) delete c;
}

Bytes encodeItem(const Asn1 *item) {
    DataBuffer db;
    LogNull log;
    if (item) item->EncodeToDer(db, log);
    return Bytes(db.getData(), db.getData() + db.getSize());
}

Bytes contentOf(const Asn1 *item) {
    DataBuffer db;
    if (item) item->getContent(db);
    return Bytes(db.getData(), db.getData() + db.getSize());
}

const uint64_t kUnixToFiletime = 11644473600ull;
const char kRsaEncryption[] = "1.2.840.113549.1.1.1";

// UTCTime (tag 23) or GeneralizedTime (24) into a FILETIME.
bool parseTime(const Asn1 *item, uint64_t &out) {
    if (!item) return false;
    Bytes t = contentOf(item);
    std::string s(t.begin(), t.end());
    size_t yearDigits = item->getTag() == 23 ? 2 : item->getTag() == 24 ? 4 : 0;
    if (!yearDigits || s.size() < yearDigits + 8) return false;
    for (size_t i = 0; i < yearDigits + 8; ++i)
        if (s[i] < '0' || s[i] > '9') return false;
    auto num = [&](size_t pos, size_t n) { return std::stoi(s.substr(pos, n)); };
    int year = num(0, yearDigits);
    if (yearDigits == 2) year += year < 50 ? 2000 : 1900;
    size_t p = yearDigits;
    int mon = num(p, 2), day = num(p + 2, 2), hour = num(p + 4, 2), min = num(p + 6, 2), sec = 0;
    if (s.size() >= p + 10 && s[p + 8] >= '0' && s[p + 8] <= '9') sec = num(p + 8, 2);
    if (mon < 1 || mon > 12 || day < 1 || day > 31) return false;
    int64_t unix = daysFromCivil(year, static_cast<unsigned>(mon), static_cast<unsigned>(day)) * 86400 +
                   hour * 3600 + min * 60 + sec;
    out = static_cast<uint64_t>(unix + static_cast<int64_t>(kUnixToFiletime)) * 10000000ull;
    return true;
}

// The library's wall clock (its test seam included) as a FILETIME.
uint64_t nowFiletime() {
    return static_cast<uint64_t>(wallClockMs() + static_cast<int64_t>(kUnixToFiletime) * 1000) * 10000ull;
}

CtxImpl *parseCert(const uint8_t *data, uint32_t len) {
    LogNull log;
    std::unique_ptr<Asn1> cert(Asn1::DecodeToAsn(data, len, log));
    if (!cert || !cert->isSequence() || cert->numSubItems() < 3) return nullptr;
    Asn1 *tbs = cert->getSubItem(0);
    if (!tbs || !tbs->isSequence()) return nullptr;
    int i = 0;
    auto *c = new CtxImpl();
    std::unique_ptr<CtxImpl, void (*)(CtxImpl *)> holder(c, release);
    memset(&c->info, 0, sizeof c->info);
    Asn1 *first = tbs->getSubItem(0);
    if (first && first->getClass() == 2 && first->getTag() == 0) {
        uint32_t v = 0;
        first->getSubItemU32(0, v);
        c->info.dwVersion = v;
        ++i;
    }
    Asn1 *serial = tbs->getSubItem(i);
    Asn1 *sigAlg = tbs->getSubItem(i + 1);
    Asn1 *issuer = tbs->getSubItem(i + 2);
    Asn1 *validity = tbs->getSubItem(i + 3);
    Asn1 *subject = tbs->getSubItem(i + 4);
    Asn1 *spki = tbs->getSubItem(i + 5);
    if (!serial || !serial->isInteger() || !issuer || !validity || !subject || !spki) return nullptr;
    Bytes serialBe = contentOf(serial);
    c->serialLe.assign(serialBe.rbegin(), serialBe.rend());
    StringBuffer oid;
    if (sigAlg && sigAlg->getSubItem(0) && sigAlg->getSubItem(0)->getOidString(oid))
        c->sigAlg = oid.getString();
    c->issuer = encodeItem(issuer);
    c->subject = encodeItem(subject);
    if (!parseTime(validity->getSubItem(0), c->info.NotBefore) ||
        !parseTime(validity->getSubItem(1), c->info.NotAfter))
        return nullptr;
    c->timesWhole = true;
    for (int t = 0; t < 2; ++t) {
        const Asn1 *item = validity->getSubItem(t);
        const Bytes text = contentOf(item);
        c->timesWhole = c->timesWhole && x509TimeIsWhole(text.data(), text.size(), item->getTag() == 24);
    }
    Asn1 *keyAlg = spki->getSubItem(0);
    oid.clear();
    if (keyAlg && keyAlg->getSubItem(0) && keyAlg->getSubItem(0)->getOidString(oid))
        c->keyAlg = oid.getString();
    Bytes bits = contentOf(spki->getSubItem(1));
    if (!bits.empty()) c->publicKey.assign(bits.begin() + 1, bits.end());
    if (c->keyAlg == kRsaEncryption && !c->publicKey.empty() &&
        !RsaPublicDerPastBounds(c->publicKey.data(), static_cast<uint32_t>(c->publicKey.size()), log)) {
        DataBuffer keyDer;
        keyDer.append(c->publicKey.data(), static_cast<uint32_t>(c->publicKey.size()));
        std::unique_ptr<RsaKey> key(new RsaKey());
        // An even modulus is no RSA key (no signature of a real signer
        // verifies with it), and would take the general exponentiation.
        if (RsaPublicDerToKey(keyDer, *key, log) && mp_int::isOdd(&key->N)) c->rsaKey = std::move(key);
    }
    // The extensions from their one place, as every other check of a
    // certificate reads them.
    CertExtensions extensions;
    extensions.read(data, len);
    c->extForm = extensions.form();
    c->hasExtField = extensions.hasField();
    for (const CertExtensions::Extension &e : extensions.all()) {
        c->extIndex.emplace(e.oid, c->extOids.size());
        c->extOids.push_back(e.oid);
        c->extValues.push_back(Bytes(e.value, e.value + e.len));
        c->exts.push_back(CertExtension{nullptr, e.critical ? 1 : 0, {0, nullptr}});
    }
    c->tbs = encodeItem(tbs);
    c->sigAlgMismatch = encodeItem(sigAlg) != encodeItem(cert->getSubItem(1));
    Bytes sig = contentOf(cert->getSubItem(2));
    if (!sig.empty()) c->signature.assign(sig.begin() + 1, sig.end());
    c->der.assign(data, data + len);
    for (size_t e = 0; e < c->exts.size(); ++e) {
        c->exts[e].pszObjId = c->extOids[e].c_str();
        c->exts[e].Value.cbData = static_cast<uint32_t>(c->extValues[e].size());
        c->exts[e].Value.pbData = c->extValues[e].data();
    }
    auto blob = [](Bytes &b) { return CryptBlob{static_cast<uint32_t>(b.size()), b.data()}; };
    c->info.SerialNumber = blob(c->serialLe);
    c->info.SignatureAlgorithm = c->sigAlg.c_str();
    c->info.Issuer = blob(c->issuer);
    c->info.Subject = blob(c->subject);
    c->info.PublicKeyAlgorithm = c->keyAlg.c_str();
    c->info.SubjectPublicKey = blob(c->publicKey);
    c->info.cExtension = static_cast<uint32_t>(c->exts.size());
    c->info.rgExtension = c->exts.empty() ? nullptr : c->exts.data();
    c->dwCertEncodingType = kMsgEncoding;
    c->pbCertEncoded = c->der.data();
    c->cbCertEncoded = static_cast<uint32_t>(c->der.size());
    c->pCertInfo = &c->info;
    c->hCertStore = 0;
    return holder.release();
}

// ---- key-provider sidecar files ----

bool parseKeyProvFile(const std::string &path, KeyProv &kp) {
    FILE *f = fopen(path.c_str(), "r");
    if (!f) return false;
    char line[1024];
    kp = KeyProv();
    kp.type = kProvRsaFull;
    kp.keySpec = kAtKeyExchange;
    kp.provider = utf8ToUtf16("Microsoft Enhanced Cryptographic Provider v1.0");
    while (fgets(line, sizeof line, f)) {
        std::string s(line);
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
        size_t eq = s.find('=');
        if (eq == std::string::npos) continue;
        std::string name = s.substr(0, eq), value = s.substr(eq + 1);
        uint32_t num = static_cast<uint32_t>(strtoul(value.c_str(), nullptr, 10));
        if (name == "container") kp.container = utf8ToUtf16(value.c_str());
        if (name == "provider") kp.provider = utf8ToUtf16(value.c_str());
        if (name == "type") kp.type = num;
        if (name == "keyspec") kp.keySpec = num;
        if (name == "machine" && num) kp.flags |= kCryptMachineKeyset;
        if (name == "silent" && num) kp.flags |= kCryptSilent;
    }
    fclose(f);
    return true;
}

// ---- stores ----

struct StoreImpl {
    std::vector<CtxImpl *> certs;  // one reference each
    bool memory = false;
    ~StoreImpl() {
        for (CtxImpl *c : certs) release(c);
    }
};

struct Stores {
    std::mutex mu;
    std::map<HCertStore, std::shared_ptr<StoreImpl>> open;
    std::map<HCertChainEngine, int> engines;
    uintptr_t next = 0x5000;
    bool failLoad = false;
    std::string missingEntry;
};

Stores &stores() {
    static Stores *s = new Stores();  // never destroyed, like the handles it hands out
    return *s;
}

std::shared_ptr<StoreImpl> findStore(HCertStore h) {
    Stores &s = stores();
    std::lock_guard<std::mutex> g(s.mu);
    auto it = s.open.find(h);
    return it == s.open.end() ? nullptr : it->second;
}

bool readFile(const std::string &path, Bytes &out) {
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) return false;
    uint8_t buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
    fclose(f);
    return true;
}

// The DER of every certificate in the file: PEM blocks when it holds any,
// else the whole file as DER.
std::vector<Bytes> certificatesOfFile(const Bytes &file) {
    std::vector<Bytes> out;
    std::string text(file.begin(), file.end());
    const std::string begin = "-----BEGIN CERTIFICATE-----", end = "-----END CERTIFICATE-----";
    size_t pos = text.find(begin);
    if (pos == std::string::npos) {
        out.push_back(file);
        return out;
    }
    while (pos != std::string::npos) {
        size_t stop = text.find(end, pos);
        if (stop == std::string::npos) break;
        std::string body = text.substr(pos + begin.size(), stop - pos - begin.size());
        DataBuffer der;
        der.appendEncoded(body.c_str(), "base64");
        out.push_back(Bytes(der.getData(), der.getData() + der.getSize()));
        pos = text.find(begin, stop);
    }
    return out;
}

bool hasCertExtension(const std::string &name) {
    static const char *const exts[] = {".der", ".cer", ".crt", ".pem"};
    for (const char *e : exts) {
        size_t n = strlen(e);
        if (name.size() > n && strcasecmp(name.c_str() + name.size() - n, e) == 0) return true;
    }
    return false;
}

void loadDirectory(const std::string &dir, StoreImpl &store) {
    DIR *d = opendir(dir.c_str());
    if (!d) return;
    std::vector<std::string> names;
    while (struct dirent *e = readdir(d))
        if (hasCertExtension(e->d_name)) names.push_back(e->d_name);
    closedir(d);
    std::sort(names.begin(), names.end());
    for (const std::string &name : names) {
        Bytes file;
        if (!readFile(dir + "/" + name, file)) continue;
        KeyProv kp;
        bool withKey = parseKeyProvFile(dir + "/" + name.substr(0, name.rfind('.')) + ".keyprov", kp);
        bool firstOfFile = true;
        for (const Bytes &der : certificatesOfFile(file)) {
            CtxImpl *c = parseCert(der.data(), static_cast<uint32_t>(der.size()));
            if (!c) continue;
            if (withKey && firstOfFile) {
                c->hasKeyProv = true;
                c->keyProv = kp;
            }
            firstOfFile = false;
            store.certs.push_back(c);
        }
    }
}

void loadRegistryKey(RegKey key, StoreImpl &store) {
    RegKey certs = 0;
    if (regOpenKeyExA(key, "Certificates", 0, kKeyRead, &certs) != 0) return;
    std::string name;
    for (uint32_t i = 0; regEnumKeyA(certs, i, name) == 0; ++i) {
        RegKey sub = 0;
        if (regOpenKeyExA(certs, name.c_str(), 0, kKeyRead, &sub) != 0) continue;
        uint32_t type = 0, size = 0;
        if (regQueryValueExA(sub, "Blob", &type, nullptr, &size) == 0 && size > 0) {
            Bytes blob(size);
            if (regQueryValueExA(sub, "Blob", &type, blob.data(), &size) == 0) {
                CtxImpl *c = parseCert(blob.data(), size);
                if (c) store.certs.push_back(c);
            }
        }
        regCloseKey(sub);
    }
    regCloseKey(certs);
}

// ---- the system's trusted roots ----

// The roots a Debian system trusts (its ca-certificates bundle). Both ROOT
// stores hold them, as the Windows ROOT stores hold the system's roots; the
// crypto root's ROOT folders add to them.
const char kSystemRootsBundle[] = "/etc/ssl/certs/ca-certificates.crt";

struct SystemRoots {
    std::once_flag loaded;
    // Each certificate of the bundle that parses, parsed once for the chain
    // engine; never released.
    std::vector<CtxImpl *> anchors;
    std::mutex mu;
    bool settingKnown = false;
    bool use = true;
};

SystemRoots &systemRoots() {
    static SystemRoots *r = new SystemRoots();  // never destroyed: chains may hold its contexts
    return *r;
}

// The setting: certSetSystemRoots, else VELBRIN_NO_SYSTEM_ROOTS read on first
// use (set and not "0": off), else on.
bool systemRootsOn() {
    SystemRoots &r = systemRoots();
    std::lock_guard<std::mutex> g(r.mu);
    if (!r.settingKnown) {
        const char *env = ::getenv("VELBRIN_NO_SYSTEM_ROOTS");
        r.use = !(env && *env && strcmp(env, "0") != 0);
        r.settingKnown = true;
    }
    return r.use;
}

// The bundle, read the first time a ROOT store or a chain needs it; a
// missing bundle gives no system roots.
const SystemRoots &loadedSystemRoots() {
    SystemRoots &r = systemRoots();
    std::call_once(r.loaded, [&r] {
        Bytes file;
        if (!readFile(kSystemRootsBundle, file)) return;
        for (const Bytes &der : certificatesOfFile(file)) {
            CtxImpl *c = parseCert(der.data(), static_cast<uint32_t>(der.size()));
            if (c) r.anchors.push_back(c);
        }
    });
    return r;
}

// Appends to a ROOT store each system root it does not hold yet, as
// contexts of its own (the store stamps its handle on them).
void addSystemRoots(StoreImpl &store) {
    if (!systemRootsOn()) return;
    for (const CtxImpl *anchor : loadedSystemRoots().anchors) {
        const Bytes &der = anchor->der;
        bool held = false;
        for (const CtxImpl *c : store.certs)
            if (c->der == der) held = true;
        if (held) continue;
        CtxImpl *c = parseCert(der.data(), static_cast<uint32_t>(der.size()));
        if (c) store.certs.push_back(c);
    }
}

bool validStoreName(const std::string &name) {
    if (name.empty() || name == "." || name == "..") return false;
    return name.find('/') == std::string::npos && name.find('\\') == std::string::npos;
}

HCertStore publish(std::shared_ptr<StoreImpl> store) {
    Stores &s = stores();
    std::lock_guard<std::mutex> g(s.mu);
    HCertStore h = s.next++;
    for (CtxImpl *c : store->certs) c->hCertStore = h;
    s.open[h] = store;
    return h;
}

// Every certificate of MY, CA and ROOT of both locations; roots flags which
// came from a ROOT store.
void loadWorld(std::vector<CtxImpl *> &all, std::vector<bool> &roots) {
    std::string root = cryptRoot();
    const char *const locations[] = {"/CurrentUser/", "/LocalMachine/"};
    const char *const names[] = {"MY", "CA", "ROOT"};
    for (const char *loc : locations) {
        for (const char *name : names) {
            if (root.empty()) break;
            StoreImpl tmp;
            loadDirectory(root + loc + name, tmp);
            for (CtxImpl *c : tmp.certs) {
                c->refs.fetch_add(1);
                all.push_back(c);
                roots.push_back(strcmp(name, "ROOT") == 0);
            }
        }
    }
    // The system's roots after the folders' certificates, shared by every
    // chain (their store handle stays 0).
    if (!systemRootsOn()) return;
    for (CtxImpl *c : loadedSystemRoots().anchors) {
        c->refs.fetch_add(1);
        all.push_back(c);
        roots.push_back(true);
    }
}

// ---- signatures ----

uint32_t hashIdOfSignature(const std::string &oid) {
    if (oid == "1.2.840.113549.1.1.5") return kHashSha1;
    if (oid == "1.2.840.113549.1.1.11") return kHashSha256;
    if (oid == "1.2.840.113549.1.1.12") return kHashSha384;
    if (oid == "1.2.840.113549.1.1.13") return kHashSha512;
    if (oid == "1.2.840.113549.1.1.4") return kHashMd5;
    if (oid == "1.2.840.113549.1.1.2") return kHashMd2;
    return 0;
}

// The DER DigestInfo of a hash, with the algorithm's NULL parameters.
Bytes digestInfo(uint32_t hashId, const DataBuffer &hash) {
    static const std::map<uint32_t, const char *> oids = {{kHashSha1, "1.3.14.3.2.26"},
                                                          {kHashSha256, "2.16.840.1.101.3.4.2.1"},
                                                          {kHashSha384, "2.16.840.1.101.3.4.2.2"},
                                                          {kHashSha512, "2.16.840.1.101.3.4.2.3"},
                                                          {kHashMd5, "1.2.840.113549.2.5"},
                                                          {kHashMd2, "1.2.840.113549.2.2"}};
    std::unique_ptr<Asn1> seq(Asn1::newSequence());
    Asn1 *alg = Asn1::newSequence();
    alg->appendSubItem(Asn1::newOid(oids.at(hashId)));
    alg->appendSubItem(Asn1::newNull());
    seq->appendSubItem(alg);
    seq->appendSubItem(Asn1::newOctetString(hash.getData(), hash.getSize()));
    return encodeItem(seq.get());
}

// RSA public operations the chain engine has made, for the tests that count
// them.
std::atomic<uint64_t> g_signatureOperations{0};

// The DigestInfo a signer of c built: the hash of its tbsCertificate with the
// algorithm's identifier; empty for an algorithm the engine does not check.
Bytes signedDigestInfo(const CtxImpl &c) {
    const uint32_t hashId = hashIdOfSignature(c.sigAlg);
    if (!hashId) return Bytes();
    DataBuffer hash;
    hashBytes(c.tbs.data(), static_cast<uint32_t>(c.tbs.size()), hashId, hash);
    return digestInfo(hashId, hash);
}

// PKCS#1 v1.5 RSA check of the child's signature (over the DigestInfo info)
// with the issuer's key, through the library's RSA public operation. The
// recovered block must be exactly the one a signer builds.
bool signatureVerifies(const CtxImpl &child, const Bytes &info, const CtxImpl &issuer) {
    if (info.empty() || !issuer.rsaKey) return false;
    const RsaKey &key = *issuer.rsaKey;
    const uint32_t k = key.getModulusByteLen();
    if (k < info.size() + 11) return false;
    g_signatureOperations.fetch_add(1);
    LogNull log;
    DataBuffer recovered;
    if (!Rsa2::exptmod(child.signature.data(), static_cast<uint32_t>(child.signature.size()), 0, key, false,
                       recovered, log))
        return false;
    // The block without its leading 00 byte: 01 FF..FF 00 DigestInfo.
    Bytes expected(k - 1, 0xFF);
    expected[0] = 0x01;
    expected[k - 2 - info.size()] = 0x00;
    std::copy(info.begin(), info.end(), expected.end() - static_cast<long>(info.size()));
    return recovered.getSize() == expected.size() &&
           memcmp(recovered.getData(), expected.data(), expected.size()) == 0;
}

bool isSelfIssued(const CtxImpl &c) {
    return c.subject == c.issuer;
}

const Bytes *extensionValue(const CtxImpl &c, const char *oid) {
    auto it = c.extIndex.find(oid);
    return it == c.extIndex.end() ? nullptr : &c.extValues[it->second];
}

// basicConstraints cA TRUE in a v3 certificate, and pathLen (-1 when
// absent). A constraint that does not read by its grammar makes no CA.
bool isCa(const CtxImpl &c, int &pathLen) {
    pathLen = -1;
    const Bytes *v = extensionValue(c, "2.5.29.19");
    if (!v || c.info.dwVersion != 2) return false;
    bool ca = false;
    int len = -1;
    if (!CertExtensions::readBasicConstraints(v->data(), v->size(), ca, len) || !ca) return false;
    pathLen = len;
    return true;
}

// A version 1 certificate, which has no extensions field: the one kind of
// trust anchor that may issue without saying it is a CA.
bool isV1(const CtxImpl &c) {
    return c.info.dwVersion == 0 && !c.hasExtField;
}

// Without a keyUsage extension every use is allowed; with one, a CA must have
// keyCertSign (bit 5). An extension that does not read allows nothing.
bool mayCertSign(const CtxImpl &c) {
    const Bytes *v = extensionValue(c, "2.5.29.15");
    if (!v) return true;
    uint16_t bits = 0;
    return CertExtensions::readKeyUsage(v->data(), v->size(), bits) && (bits & CertExtensions::kKeyCertSign);
}

// Without an extendedKeyUsage extension every usage is allowed; with one,
// each requested OID (or anyExtendedKeyUsage) must be listed.
bool allowsUsages(const CtxImpl &c, const CertChainPara *para) {
    if (!para || para->cUsageIdentifier == 0 || !para->rgpszUsageIdentifier) return true;
    const Bytes *v = extensionValue(c, "2.5.29.37");
    if (!v) return true;
    std::vector<std::string> listed;
    if (!CertExtensions::readExtendedKeyUsage(v->data(), v->size(), listed)) return false;
    if (std::find(listed.begin(), listed.end(), "2.5.29.37.0") != listed.end()) return true;
    for (uint32_t i = 0; i < para->cUsageIdentifier; ++i) {
        const char *want = para->rgpszUsageIdentifier[i];
        if (!want || std::find(listed.begin(), listed.end(), want) == listed.end()) return false;
    }
    return true;
}

// MD2 and MD5 no longer prove who signed: their signatures are refused
// everywhere below the trust anchor.
bool weakSignature(const CtxImpl &c) {
    uint32_t id = hashIdOfSignature(c.sigAlg);
    return id == kHashMd5 || id == kHashMd2;
}

// Extensions the engine knows; any other marked critical makes the
// certificate unusable.
bool knownExtension(const std::string &oid) {
    static const char *const known[] = {
        "2.5.29.14", "2.5.29.15", "2.5.29.17", "2.5.29.18", "2.5.29.19",
        "2.5.29.30", "2.5.29.31", "2.5.29.32", "2.5.29.33", "2.5.29.35",
        "2.5.29.36", "2.5.29.37", "2.5.29.46", "2.5.29.54", "1.3.6.1.5.5.7.1.1",
    };
    for (const char *k : known)
        if (oid == k) return true;
    return false;
}

// The bits of one certificate's own form: an unknown critical extension,
// extensions not well formed (another shape, or an OID twice) or a
// subjectAltName that does not parse, and a signature algorithm that differs
// between the outside and tbsCertificate.
uint32_t formStatus(const CtxImpl &c) {
    uint32_t status = 0;
    for (size_t i = 0; i < c.extOids.size(); ++i)
        if (c.exts[i].fCritical && !knownExtension(c.extOids[i]))
            status |= kCertTrustHasNotSupportedCriticalExt;
    if (c.extForm != CertExtensions::kWellFormed) status |= kCertTrustInvalidExtension;
    std::vector<GeneralName> names;
    const Bytes *san = extensionValue(c, "2.5.29.17");
    if (san && !GeneralNames::parse(san->data(), san->size(), names)) status |= kCertTrustInvalidExtension;
    if (c.sigAlgMismatch) status |= kCertTrustIsNotSignatureValid;
    return status;
}

bool criticalExtension(const CtxImpl &c, const char *oid) {
    auto it = c.extIndex.find(oid);
    return it != c.extIndex.end() && c.exts[it->second].fCritical != 0;
}

uint32_t nameConstraintBit(NameConstraints::Verdict v) {
    switch (v) {
        case NameConstraints::kOk:
            return 0;
        case NameConstraints::kNotPermitted:
            return kCertTrustHasNotPermittedNameConstraint;
        case NameConstraints::kExcluded:
            return kCertTrustHasExcludedNameConstraint;
        case NameConstraints::kUnsupported:
            return kCertTrustHasNotSupportedNameConstraint;
        default:
            return kCertTrustInvalidNameConstraints;
    }
}

// How a path under construction ends: at a certificate that verifies with
// its own key, at a ROOT certificate whose own signature fails, without an
// issuer, or in a loop.
enum class PathEnd { kSelfSigned, kBadRootSignature, kNoIssuer, kCycle };

// Builds certification paths from the end certificate upwards, trying every
// issuer candidate (best scored first) until a path verifies. When none does,
// the first path completed is reported: the one the best candidate of each
// step gives. The work is bounded: at most kMaxIssuersTried candidates are
// followed, paths are at most kMaxPathLength long, and the name-constraint
// comparisons of all paths together stop at four times those of one. Within
// one search each signature (certificate, candidate issuer) is checked once
// and each certificate's own checks run once, whatever the number of paths
// it is on: the certificates are known by their encoding, so a certificate
// found in two stores is one.
class PathSearch {
public:
    static const unsigned kMaxIssuersTried = 64;
    static const size_t kMaxPathLength = 17;

    PathSearch(const std::vector<CtxImpl *> &world, const std::vector<bool> &isRoot, uint64_t at,
               const CertChainPara *para)
        : m_world(world), m_isRoot(isRoot), m_at(at), m_para(para) {}

    void run(const CtxImpl *end) {
        index(end);
        m_path.assign(1, 0);
        m_edgeOk.clear();
        extend();
        if (!m_reported) {
            // The bounds ended the search before any path was complete.
            m_best = m_path;
            m_bestStatus = kCertTrustIsPartialChain;
        }
    }
    std::vector<const CtxImpl *> path() const { return certsOf(m_best); }
    uint32_t status() const { return m_bestStatus; }

private:
    // Orders certificates by their encoding.
    struct DerLess {
        bool operator()(const Bytes *a, const Bytes *b) const { return *a < *b; }
    };

    // What the search asks of one certificate, worked out on first use.
    struct Facts {
        bool known = false;
        bool selfIssued = false, ca = false, v1 = false, certSign = false, weak = false, inDates = false,
             usageOk = true;
        bool constrained = false;  // it has a nameConstraints extension
        int pathLen = -1;
        uint32_t form = 0;
        Bytes signedInfo;             // the DigestInfo its signature must carry
        std::vector<size_t> issuers;  // the certificates named as its issuer, in world order
    };

    // One entry per distinct encoding, the end certificate first (entry 0);
    // a certificate is trusted when any copy of it came from a ROOT store.
    void index(const CtxImpl *end) {
        std::map<const Bytes *, size_t, DerLess> idOfDer;
        auto idOf = [&](const CtxImpl *c) {
            auto it = idOfDer.emplace(&c->der, m_certs.size());
            if (it.second) {
                m_certs.push_back(c);
                m_trusted.push_back(false);
            }
            return it.first->second;
        };
        // Ids in order of first appearance, so the end certificate is 0 and
        // candidates keep the order of the stores.
        idOf(end);
        for (size_t w = 0; w < m_world.size(); ++w) {
            m_idOfWorld.push_back(idOf(m_world[w]));
            if (m_isRoot[w]) m_trusted[m_idOfWorld.back()] = true;
        }
        m_facts.assign(m_certs.size(), Facts());
    }

    std::vector<const CtxImpl *> certsOf(const std::vector<size_t> &ids) const {
        std::vector<const CtxImpl *> out;
        for (size_t id : ids) out.push_back(m_certs[id]);
        return out;
    }

    const Facts &facts(size_t id) {
        Facts &f = m_facts[id];
        if (f.known) return f;
        const CtxImpl &c = *m_certs[id];
        f.known = true;
        f.selfIssued = isSelfIssued(c);
        f.ca = isCa(c, f.pathLen);
        f.v1 = isV1(c);
        f.certSign = mayCertSign(c);
        f.weak = weakSignature(c);
        // A time not read whole is no time the certificate is valid at.
        f.inDates = c.timesWhole && m_at >= c.info.NotBefore && m_at <= c.info.NotAfter;
        f.usageOk = allowsUsages(c, m_para);
        f.constrained = extensionValue(c, "2.5.29.30") != nullptr;
        f.form = formStatus(c);
        f.signedInfo = signedDigestInfo(c);
        std::vector<bool> listed(m_certs.size(), false);
        for (size_t w = 0; w < m_world.size(); ++w) {
            const size_t cand = m_idOfWorld[w];
            if (cand == id || listed[cand] || m_world[w]->subject != c.issuer) continue;
            listed[cand] = true;
            f.issuers.push_back(cand);
        }
        return f;
    }

    // Whether child's signature verifies with issuer's key, checked once.
    bool verifies(size_t child, size_t issuer) {
        auto it = m_verified.find(std::make_pair(child, issuer));
        if (it != m_verified.end()) return it->second;
        const bool ok = signatureVerifies(*m_certs[child], facts(child).signedInfo, *m_certs[issuer]);
        m_verified.emplace(std::make_pair(child, issuer), ok);
        return ok;
    }

    bool selfSigned(size_t id) { return facts(id).selfIssued && verifies(id, id); }

    // How well a candidate serves as the issuer of child: its signature over
    // the child verifies first, then it may issue at all, then it is in its
    // dates.
    int issuerScore(size_t child, size_t cand) {
        const Facts &f = facts(cand);
        return (verifies(child, cand) ? 4 : 0) + (f.ca && f.certSign ? 2 : 0) + (f.inDates ? 1 : 0);
    }

    bool onPath(size_t id) const { return std::find(m_path.begin(), m_path.end(), id) != m_path.end(); }
    bool exhausted() const {
        return m_tried >= kMaxIssuersTried || m_checks > 4 * NameConstraints::kMaxChecks;
    }

    // True when a path that verifies has been found.
    bool extend() {
        const size_t cur = m_path.back();
        if (selfSigned(cur)) return complete(PathEnd::kSelfSigned);
        if (m_path.size() >= kMaxPathLength) return complete(PathEnd::kCycle);
        std::vector<std::pair<int, size_t>> cands;
        bool looped = false;
        const std::vector<size_t> &issuers = facts(cur).issuers;
        for (size_t cand : issuers) {
            if (onPath(cand)) {
                looped = true;
                continue;
            }
            cands.emplace_back(issuerScore(cur, cand), cand);
        }
        std::stable_sort(cands.begin(), cands.end(),
                         [](const std::pair<int, size_t> &a, const std::pair<int, size_t> &b) {
                             return a.first > b.first;
                         });
        if (cands.empty()) {
            // A ROOT certificate whose own signature fails, with no other
            // issuer, is the top (and its signature is reported); any other
            // self-issued certificate is one whose issuer was not found.
            if (facts(cur).selfIssued && m_trusted[cur]) return complete(PathEnd::kBadRootSignature);
            return complete(looped ? PathEnd::kCycle : PathEnd::kNoIssuer);
        }
        for (const auto &cand : cands) {
            if (exhausted()) return false;
            ++m_tried;
            m_path.push_back(cand.second);
            m_edgeOk.push_back(cand.first >= 4);
            const bool done = extend();
            if (done) return true;
            m_path.pop_back();
            m_edgeOk.pop_back();
        }
        return false;
    }

    bool complete(PathEnd end) {
        const uint32_t status = judge(end);
        if (!m_reported || status == 0) {
            m_reported = true;
            m_best = m_path;
            m_bestStatus = status;
        }
        return status == 0;
    }

    uint32_t judge(PathEnd end) {
        uint32_t status = 0;
        const size_t n = m_path.size();
        const bool anchored = end == PathEnd::kSelfSigned || end == PathEnd::kBadRootSignature;
        // The trust anchor is an input of the path, not a certificate of it:
        // its extended key usage is not judged, its path length and key usage
        // are. It issues only as a CA, as every certificate below it, unless
        // it is a version 1 certificate, which has no extensions to say so
        // (a v3 anchor with cA FALSE, or without basicConstraints, is a
        // pinned or self-made end certificate, and issues nothing). A trusted
        // certificate that is itself the end certificate issues nothing, so
        // it needs no CA flag.
        const bool anchor = anchored && m_trusted[m_path.back()];
        int below = 0;  // CA certificates between the current one and the end certificate
        for (size_t i = 0; i < n; ++i) {
            const Facts &cur = facts(m_path[i]);
            const bool top = i + 1 == n;
            if (!cur.inDates) status |= kCertTrustIsNotTimeValid;
            // Each certificate below the anchor limits the usages of the
            // ones it issues to those it lists itself.
            if (!cur.usageOk && !(top && anchor)) status |= kCertTrustIsNotValidForUsage;
            if (i > 0) {
                // Self-issued CAs do not count towards a path length.
                if ((!cur.ca && !(top && anchor && cur.v1)) || (cur.pathLen >= 0 && below > cur.pathLen))
                    status |= kCertTrustInvalidBasicConstraints;
                if (!cur.certSign) status |= kCertTrustIsNotValidForUsage;
                if (!cur.selfIssued) ++below;
            }
            status |= cur.form;
            // The trust anchor's own signature is checked, its hash is not
            // judged.
            if (!(top && anchored) && cur.weak)
                status |= kCertTrustIsNotSignatureValid | kCertTrustHasWeakSignature;
            if (!top && !m_edgeOk[i]) status |= kCertTrustIsNotSignatureValid;
        }
        if (anchored) {
            // The top's own signature was checked where the path ended.
            if (end == PathEnd::kBadRootSignature) status |= kCertTrustIsNotSignatureValid;
            if (!m_trusted[m_path.back()]) status |= kCertTrustIsUntrustedRoot;
        } else if (end == PathEnd::kNoIssuer) {
            status |= kCertTrustIsPartialChain;
        } else {
            status |= kCertTrustIsCyclic | kCertTrustIsPartialChain;
        }
        // The name constraints are judged last, on a path that holds in
        // every other way: a path refused already needs no names compared.
        if (status == 0) status = nameConstraintBits();
        return status;
    }

    // One CA's name constraints, read once per search.
    struct CaConstraints {
        bool known = false;
        NameConstraints::Verdict verdict = NameConstraints::kOk;
        NameConstraints nc;
    };
    const CaConstraints &constraintsOf(size_t id) {
        CaConstraints &ca = m_constraints[id];
        if (ca.known) return ca;
        ca.known = true;
        const CtxImpl &c = *m_certs[id];
        const Bytes *value = extensionValue(c, "2.5.29.30");
        ca.verdict = ca.nc.addCa(value->data(), value->size(), criticalExtension(c, "2.5.29.30"));
        m_checks += ca.nc.checksMade();
        return ca;
    }

    // One certificate's names, read once per search; null when its
    // subjectAltName or subject does not parse (formStatus reports that).
    const NameConstraints::Names *namesOf(size_t id) {
        auto it = m_names.find(id);
        if (it == m_names.end()) {
            const CtxImpl &c = *m_certs[id];
            const Bytes *san = extensionValue(c, "2.5.29.17");
            std::unique_ptr<NameConstraints::Names> names(new NameConstraints::Names());
            if (NameConstraints::readNames(san ? san->data() : nullptr, san ? san->size() : 0,
                                           c.subject.data(), c.subject.size(),
                                           *names) != NameConstraints::kOk)
                names.reset();
            it = m_names.emplace(id, std::move(names)).first;
        }
        return it->second.get();
    }

    // A certificate's names against one CA's constraints, checked once per
    // search: the verdict and the comparisons it counts for.
    std::pair<NameConstraints::Verdict, uint64_t> namesWithin(size_t cert, size_t ca) {
        const auto key = std::make_pair(cert, ca);
        auto it = m_namesWithin.find(key);
        if (it != m_namesWithin.end()) return it->second;
        std::pair<NameConstraints::Verdict, uint64_t> result(NameConstraints::kOk, 0);
        if (const NameConstraints::Names *names = namesOf(cert))
            result.first = constraintsOf(ca).nc.check(*names, result.second, m_checks);
        m_namesWithin.emplace(key, result);
        return result;
    }

    // A certificate's names against each constrained CA above position k of
    // the path not checked with them yet, checked together: each part of its
    // names is looked up once for all those CAs (namesWithin then finds each
    // verdict).
    void namesWithinAbove(size_t cert, size_t k) {
        std::vector<size_t> cas;
        std::vector<const NameConstraints *> sets;
        for (size_t j = m_path.size(); j-- > k + 1;) {
            const size_t ca = m_path[j];
            if (!facts(ca).constrained || m_namesWithin.count(std::make_pair(cert, ca))) continue;
            cas.push_back(ca);
            sets.push_back(&constraintsOf(ca).nc);
        }
        if (cas.size() < 2) return;
        std::vector<std::pair<NameConstraints::Verdict, uint64_t>> results(
            cas.size(), std::make_pair(NameConstraints::kOk, uint64_t(0)));
        if (const NameConstraints::Names *names = namesOf(cert))
            NameConstraints::checkEach(*names, sets, results, m_checks);
        for (size_t i = 0; i < cas.size(); ++i)
            m_namesWithin.emplace(std::make_pair(cert, cas[i]), results[i]);
    }

    // The name constraints of every CA of the path (the top included)
    // against the names of the certificates below it, from the top down. A
    // self-issued CA's own names are not judged; its constraints count.
    // Constraints in a certificate that is no CA are invalid. The
    // comparisons the path stands for are counted as one NameConstraints
    // gathering them all would count, and end in a refusal past its bound.
    // The end certificate's common name is no name here: only the TLS
    // client's host-name check knows whether it stands for the host, and
    // judges it there.
    uint32_t nameConstraintBits() {
        const size_t n = m_path.size();
        bool any = false;
        for (size_t id : m_path) any = any || facts(id).constrained;
        if (!any) return 0;
        uint64_t counted = 0;
        for (size_t k = n; k-- > 0;) {
            const size_t id = m_path[k];
            const Facts &f = facts(id);
            if (k + 1 < n && (k == 0 || !f.selfIssued)) {
                namesWithinAbove(id, k);
                for (size_t j = n; j-- > k + 1;) {
                    if (!facts(m_path[j]).constrained) continue;
                    const std::pair<NameConstraints::Verdict, uint64_t> v = namesWithin(id, m_path[j]);
                    counted += v.second;
                    if (uint32_t bit = nameConstraintBit(v.first)) return bit;
                    if (counted > NameConstraints::kMaxChecks) return kCertTrustInvalidNameConstraints;
                }
            }
            if (!f.constrained) continue;
            if (!f.ca) return kCertTrustInvalidNameConstraints;
            if (k == 0) continue;
            const CaConstraints &ca = constraintsOf(id);
            if (uint32_t bit = nameConstraintBit(ca.verdict)) return bit;
            counted += ca.nc.checksMade();
            if (counted > NameConstraints::kMaxChecks) return kCertTrustInvalidNameConstraints;
        }
        return 0;
    }

    const std::vector<CtxImpl *> &m_world;
    const std::vector<bool> &m_isRoot;
    uint64_t m_at;
    const CertChainPara *m_para;
    std::vector<const CtxImpl *> m_certs;  // one per distinct encoding
    std::vector<bool> m_trusted;           // m_certs[i] came from a ROOT store
    std::vector<size_t> m_idOfWorld;       // the entry of m_certs for each m_world entry
    std::vector<Facts> m_facts;
    std::map<std::pair<size_t, size_t>, bool> m_verified;
    std::map<size_t, CaConstraints> m_constraints;
    std::map<size_t, std::unique_ptr<NameConstraints::Names>> m_names;
    std::map<std::pair<size_t, size_t>, std::pair<NameConstraints::Verdict, uint64_t>> m_namesWithin;
    std::vector<size_t> m_path;
    std::vector<bool> m_edgeOk;  // m_path[i] verifies with the key of m_path[i + 1]
    std::vector<size_t> m_best;
    uint32_t m_bestStatus = 0;
    bool m_reported = false;
    unsigned m_tried = 0;
    uint64_t m_checks = 0;  // name-constraint work done, over all paths
};

struct ChainImpl : CertChainContext {
    std::vector<PCCertContext> elements;
};

}  // namespace

PCCertContext certCreateCertificateContext(uint32_t encoding, const uint8_t *data, uint32_t len) {
    if (!(encoding & kX509AsnEncoding) || !data || !len) {
        setLastError(kErrorInvalidParameter);
        return nullptr;
    }
    CtxImpl *c = parseCert(data, len);
    if (!c) setLastError(kCryptEAsn1Badtag);
    return c;
}

PCCertContext certDuplicateCertificateContext(PCCertContext ctx) {
    if (ctx) impl(ctx)->refs.fetch_add(1);
    return ctx;
}

bool certFreeCertificateContext(PCCertContext ctx) {
    release(ctx ? impl(ctx) : nullptr);
    return true;
}

bool certGetCertificateContextProperty(PCCertContext ctx, uint32_t propId, void *data, uint32_t *len) {
    if (!ctx || !len) return fail(kErrorInvalidParameter);
    if (propId != kCertKeyProvInfoPropId) return fail(kCryptENotFound);
    CtxImpl *c = impl(ctx);
    std::lock_guard<std::mutex> g(c->propMu);
    if (!c->hasKeyProv) return fail(kCryptENotFound);
    const KeyProv &kp = c->keyProv;
    uint32_t containerBytes = static_cast<uint32_t>((kp.container.size() + 1) * 2);
    uint32_t providerBytes = static_cast<uint32_t>((kp.provider.size() + 1) * 2);
    uint32_t size = static_cast<uint32_t>(sizeof(CryptKeyProvInfo)) + containerBytes + providerBytes;
    if (!data) {
        *len = size;
        return true;
    }
    if (*len < size) {
        *len = size;
        return fail(234);
    }
    auto *info = static_cast<CryptKeyProvInfo *>(data);
    char16_t *texts = reinterpret_cast<char16_t *>(info + 1);
    memcpy(texts, kp.container.c_str(), containerBytes);
    memcpy(texts + kp.container.size() + 1, kp.provider.c_str(), providerBytes);
    info->pwszContainerName = texts;
    info->pwszProvName = texts + kp.container.size() + 1;
    info->dwProvType = kp.type;
    info->dwFlags = kp.flags;
    info->cProvParam = 0;
    info->rgProvParam = nullptr;
    info->dwKeySpec = kp.keySpec;
    *len = size;
    return true;
}

bool certSetCertificateContextProperty(PCCertContext ctx, uint32_t propId, uint32_t flags, const void *data) {
    if (!ctx || flags) return fail(kErrorInvalidParameter);
    if (propId != kCertKeyProvInfoPropId) return fail(kErrorInvalidParameter);
    CtxImpl *c = impl(ctx);
    std::lock_guard<std::mutex> g(c->propMu);
    if (!data) {
        c->hasKeyProv = false;
        c->keyProv = KeyProv();
        return true;
    }
    const auto *info = static_cast<const CryptKeyProvInfo *>(data);
    c->keyProv.container = info->pwszContainerName ? info->pwszContainerName : u"";
    c->keyProv.provider = info->pwszProvName ? info->pwszProvName : u"";
    c->keyProv.type = info->dwProvType;
    c->keyProv.flags = info->dwFlags;
    c->keyProv.keySpec = info->dwKeySpec;
    c->hasKeyProv = true;
    return true;
}

namespace {

const char *attributeName(const std::string &oid) {
    static const std::map<std::string, const char *> names = {{"2.5.4.3", "CN"},
                                                              {"2.5.4.7", "L"},
                                                              {"2.5.4.10", "O"},
                                                              {"2.5.4.11", "OU"},
                                                              {"2.5.4.6", "C"},
                                                              {"2.5.4.8", "S"},
                                                              {"2.5.4.9", "STREET"},
                                                              {"1.2.840.113549.1.9.1", "E"},
                                                              {"0.9.2342.19200300.100.1.25", "DC"},
                                                              {"2.5.4.5", "SERIALNUMBER"},
                                                              {"2.5.4.12", "T"},
                                                              {"2.5.4.4", "SN"},
                                                              {"2.5.4.42", "G"},
                                                              {"2.5.4.43", "I"},
                                                              {"2.5.4.17", "PostalCode"}};
    auto it = names.find(oid);
    return it == names.end() ? nullptr : it->second;
}

// An attribute value as UTF-8.
std::string valueText(const Asn1 *v) {
    Bytes b = contentOf(v);
    switch (v->getTag()) {
        case 30: {  // BMPString
            std::u16string w;
            for (size_t i = 0; i + 1 < b.size(); i += 2) w += static_cast<char16_t>((b[i] << 8) | b[i + 1]);
            return utf16ToUtf8(w.c_str());
        }
        case 20: {  // T61String, read as Latin-1
            std::u16string w(b.begin(), b.end());
            return utf16ToUtf8(w.c_str());
        }
        case 12:
        case 18:
        case 19:
        case 22:
        case 26:
            return std::string(b.begin(), b.end());
        default: {
            StringBuffer hex;
            Bytes der = encodeItem(v);
            DataBuffer::encodeBytes("hex", der.data(), static_cast<uint32_t>(der.size()), hex);
            return std::string("#") + hex.getString();
        }
    }
}

std::string quoteIfNeeded(const std::string &v) {
    bool quote = v.empty() || v.front() == ' ' || v.back() == ' ' ||
                 v.find_first_of(",+=\"\n<>#;") != std::string::npos;
    if (!quote) return v;
    std::string out = "\"";
    for (char c : v) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

std::string nameToText(const uint8_t *der, uint32_t len) {
    LogNull log;
    std::unique_ptr<Asn1> name(Asn1::DecodeToAsn(der, len, log));
    std::string out;
    if (!name) return out;
    for (int r = 0; r < name->numSubItems(); ++r) {
        Asn1 *rdn = name->getSubItem(r);
        for (int a = 0; rdn && a < rdn->numSubItems(); ++a) {
            Asn1 *atv = rdn->getSubItem(a);
            if (!atv || atv->numSubItems() < 2) continue;
            StringBuffer oid;
            if (!atv->getSubItem(0)->getOidString(oid)) continue;
            if (!out.empty()) out += a == 0 ? ", " : " + ";
            const char *key = attributeName(oid.getString());
            out += key ? std::string(key) : std::string("OID.") + oid.getString();
            out += "=";
            out += quoteIfNeeded(valueText(atv->getSubItem(1)));
        }
    }
    return out;
}

}  // namespace

uint32_t certNameToStrW(uint32_t encoding, const CryptBlob *name, uint32_t strType, char16_t *psz,
                        uint32_t csz) {
    (void)encoding;
    (void)strType;
    std::u16string text;
    if (name && name->pbData) text = utf8ToUtf16(nameToText(name->pbData, name->cbData).c_str());
    uint32_t needed = static_cast<uint32_t>(text.size() + 1);
    if (!psz || csz == 0) return needed;
    uint32_t n = std::min(needed - 1, csz - 1);
    memcpy(psz, text.data(), n * sizeof(char16_t));
    psz[n] = 0;
    return n + 1;
}

bool cryptDecodeObject(uint32_t encoding, const char *structType, const uint8_t *data, uint32_t len,
                       uint32_t flags, void *out, uint32_t *outLen) {
    (void)encoding;
    if (!structType || !data || !outLen || flags) return fail(kErrorInvalidParameter);
    LogNull log;
    std::unique_ptr<Asn1> item(Asn1::DecodeToAsn(data, len, log));
    if (!item) return fail(kCryptEAsn1Badtag);
    Bytes keyId;
    uint32_t head;
    if (strcmp(structType, "2.5.29.14") == 0) {
        if (!item->isOctetString()) return fail(kCryptEAsn1Badtag);
        keyId = contentOf(item.get());
        head = sizeof(CryptBlob);
    } else if (strcmp(structType, "2.5.29.35") == 0) {
        // AuthorityKeyIdentifier ::= SEQUENCE { keyIdentifier [0],
        // authorityCertIssuer [1], authorityCertSerialNumber [2] }, each
        // optional, in that order: the key identifier is the first item when
        // that is [0], and no item further on.
        if (!item->isSequence() || item->getClass() != 0 || item->isPrimitive())
            return fail(kCryptEAsn1Badtag);
        int last = -1;
        for (int i = 0; i < item->numSubItems(); ++i) {
            const Asn1 *sub = item->getSubItem(i);
            const int tag = static_cast<int>(sub->getTag());
            if (sub->getClass() != 2 || tag > 2 || tag <= last) return fail(kCryptEAsn1Badtag);
            last = tag;
        }
        const Asn1 *first = item->getSubItem(0);
        if (first && first->getTag() == 0 && first->isPrimitive()) keyId = contentOf(first);
        head = sizeof(CertAuthorityKeyId2Info);
    } else {
        return fail(kCryptEAsn1Badtag);
    }
    uint32_t size = head + static_cast<uint32_t>(keyId.size());
    if (!out) {
        *outLen = size;
        return true;
    }
    if (*outLen < size) {
        *outLen = size;
        return fail(234);
    }
    memset(out, 0, head);
    uint8_t *bytes = static_cast<uint8_t *>(out) + head;
    if (!keyId.empty()) memcpy(bytes, keyId.data(), keyId.size());
    CryptBlob *blob = static_cast<CryptBlob *>(out);  // KeyId is the first member of both
    blob->cbData = static_cast<uint32_t>(keyId.size());
    blob->pbData = keyId.empty() ? nullptr : bytes;
    *outLen = size;
    return true;
}

HCertStore certOpenStore(uint32_t provider, uint32_t encoding, HCryptProv prov, uint32_t flags,
                         const void *para) {
    (void)encoding;
    (void)prov;
    auto store = std::make_shared<StoreImpl>();
    if (provider == kCertStoreProvMemory) {
        store->memory = true;
        return publish(store);
    }
    if (provider == kCertStoreProvReg) {
        RegKey key = reinterpret_cast<RegKey>(para);
        if (!key) {
            setLastError(kErrorInvalidHandle);
            return 0;
        }
        loadRegistryKey(key, *store);
        return publish(store);
    }
    if (provider != kCertStoreProvSystemW || !para) {
        setLastError(kErrorInvalidParameter);
        return 0;
    }
    std::string name = utf16ToUtf8(static_cast<const char16_t *>(para));
    for (char &ch : name)
        if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    uint32_t location = flags & 0xFF0000;
    const char *folder = location == kCertSystemStoreCurrentUser    ? "/CurrentUser/"
                         : location == kCertSystemStoreLocalMachine ? "/LocalMachine/"
                                                                    : nullptr;
    if (!folder || !validStoreName(name)) {
        setLastError(kErrorInvalidParameter);
        return 0;
    }
    std::string root = cryptRoot();
    if (!root.empty()) loadDirectory(root + folder + name, *store);
    if (name == "ROOT") addSystemRoots(*store);
    return publish(store);
}

void certSetSystemRoots(bool use) {
    SystemRoots &r = systemRoots();
    std::lock_guard<std::mutex> g(r.mu);
    r.use = use;
    r.settingKnown = true;
}

bool certSystemRoots() {
    return systemRootsOn();
}

bool certCloseStore(HCertStore store, uint32_t flags) {
    (void)flags;
    Stores &s = stores();
    std::shared_ptr<StoreImpl> held;
    {
        std::lock_guard<std::mutex> g(s.mu);
        auto it = s.open.find(store);
        if (it == s.open.end()) return fail(kErrorInvalidHandle);
        held = it->second;
        s.open.erase(it);
    }
    return true;
}

PCCertContext certEnumCertificatesInStore(HCertStore store, PCCertContext prev) {
    auto st = findStore(store);
    if (!st) {
        if (prev) release(impl(prev));
        setLastError(kErrorInvalidHandle);
        return nullptr;
    }
    size_t next = 0;
    if (prev) {
        auto it = std::find(st->certs.begin(), st->certs.end(), impl(prev));
        next = it == st->certs.end() ? st->certs.size() : static_cast<size_t>(it - st->certs.begin()) + 1;
        release(impl(prev));
    }
    if (next >= st->certs.size()) {
        setLastError(kCryptENotFound);
        return nullptr;
    }
    CtxImpl *c = st->certs[next];
    c->refs.fetch_add(1);
    return c;
}

PCCertContext certGetSubjectCertificateFromStore(HCertStore store, uint32_t encoding,
                                                 const CertInfo *certInfo) {
    (void)encoding;
    auto st = findStore(store);
    if (!st || !certInfo) {
        setLastError(kErrorInvalidParameter);
        return nullptr;
    }
    for (CtxImpl *c : st->certs) {
        const CryptBlob &s = certInfo->SerialNumber, &i = certInfo->Issuer;
        if (c->serialLe.size() == s.cbData && c->issuer.size() == i.cbData &&
            (s.cbData == 0 || memcmp(c->serialLe.data(), s.pbData, s.cbData) == 0) &&
            (i.cbData == 0 || memcmp(c->issuer.data(), i.pbData, i.cbData) == 0)) {
            c->refs.fetch_add(1);
            return c;
        }
    }
    setLastError(kCryptENotFound);
    return nullptr;
}

bool certAddEncodedCertificateToStore(HCertStore store, uint32_t encoding, const uint8_t *data,
                                      uint32_t len) {
    auto st = findStore(store);
    if (!st || !st->memory) return fail(kErrorInvalidParameter);
    PCCertContext c = certCreateCertificateContext(encoding, data, len);
    if (!c) return false;
    impl(c)->hCertStore = store;
    Stores &s = stores();
    std::lock_guard<std::mutex> g(s.mu);
    st->certs.push_back(impl(c));
    return true;
}

bool certCreateCertificateChainEngine(const CertChainEngineConfig *config, HCertChainEngine *engine) {
    if (!config || !engine) return fail(kErrorInvalidParameter);
    Stores &s = stores();
    std::lock_guard<std::mutex> g(s.mu);
    *engine = s.next++;
    s.engines[*engine] = 1;
    return true;
}

void certFreeCertificateChainEngine(HCertChainEngine engine) {
    Stores &s = stores();
    std::lock_guard<std::mutex> g(s.mu);
    s.engines.erase(engine);
}

bool certGetCertificateChain(HCertChainEngine engine, PCCertContext ctx, const uint64_t *time,
                             HCertStore additionalStore, const CertChainPara *para, uint32_t flags,
                             void *reserved, PCCertChainContext *chain) {
    (void)flags;
    (void)reserved;
    if (!ctx || !chain) return fail(kErrorInvalidParameter);
    *chain = nullptr;
    {
        Stores &s = stores();
        std::lock_guard<std::mutex> g(s.mu);
        if (engine && !s.engines.count(engine)) return fail(kErrorInvalidHandle);
    }
    std::vector<CtxImpl *> world;
    std::vector<bool> isRoot;
    loadWorld(world, isRoot);
    // The certificate's own store (the certificates a peer sent with it) and
    // the additional store supply intermediates; they are never trusted
    // themselves, trust comes from a ROOT store only.
    auto addUntrusted = [&](HCertStore h) {
        auto extra = h ? findStore(h) : nullptr;
        if (!extra) return;
        Stores &s = stores();
        std::lock_guard<std::mutex> g(s.mu);
        for (CtxImpl *c : extra->certs) {
            c->refs.fetch_add(1);
            world.push_back(c);
            isRoot.push_back(false);
        }
    };
    addUntrusted(ctx->hCertStore);
    if (additionalStore != ctx->hCertStore) addUntrusted(additionalStore);
    uint64_t at = time ? *time : nowFiletime();
    auto *result = new ChainImpl();
    memset(static_cast<CertChainContext *>(result), 0, sizeof(CertChainContext));
    result->cbSize = sizeof(CertChainContext);
    PathSearch search(world, isRoot, at, para);
    search.run(impl(ctx));
    const uint32_t status = search.status();
    for (const CtxImpl *c : search.path()) result->elements.push_back(certDuplicateCertificateContext(c));
    for (CtxImpl *c : world) release(c);
    result->TrustStatus.dwErrorStatus = status;
    result->cElement = static_cast<uint32_t>(result->elements.size());
    result->rgpElement = result->elements.data();
    *chain = result;
    return true;
}

void certFreeCertificateChain(PCCertChainContext chain) {
    if (!chain) return;
    auto *c = static_cast<ChainImpl *>(const_cast<CertChainContext *>(chain));
    for (PCCertContext e : c->elements) certFreeCertificateContext(e);
    delete c;
}

bool cryptAcquireCertificatePrivateKey(PCCertContext ctx, uint32_t flags, void *reserved, HCryptProv *prov,
                                       uint32_t *keySpec, int32_t *callerFree) {
    (void)reserved;
    if (!ctx || !prov) return fail(kErrorInvalidParameter);
    *prov = 0;
    if (keySpec) *keySpec = 0;
    if (callerFree) *callerFree = 0;
    KeyProv kp;
    {
        CtxImpl *c = impl(ctx);
        std::lock_guard<std::mutex> g(c->propMu);
        if (!c->hasKeyProv) return fail(kCryptENoKeyProperty);
        kp = c->keyProv;
    }
    HCryptProv h = 0;
    if (!cryptAcquireContextW(&h, kp.container.c_str(), kp.provider.c_str(), kp.type,
                              kp.flags & (kCryptMachineKeyset | kCryptSilent)))
        return false;
    if (flags & kCryptAcquireCompareKeyFlag) {
        Bytes modulus;
        bool match = false;
        if (cryptKeyModulus(h, kp.keySpec, modulus)) {
            LogNull log;
            const CertInfo &info = *ctx->pCertInfo;
            std::unique_ptr<Asn1> key(
                Asn1::DecodeToAsn(info.SubjectPublicKey.pbData, info.SubjectPublicKey.cbData, log));
            Bytes n = key && key->getSubItem(0) ? contentOf(key->getSubItem(0)) : Bytes();
            // Both without leading zero bytes.
            n.erase(n.begin(), std::find_if(n.begin(), n.end(), [](uint8_t b) { return b != 0; }));
            modulus.erase(modulus.begin(),
                          std::find_if(modulus.begin(), modulus.end(), [](uint8_t b) { return b != 0; }));
            match = !n.empty() && n == modulus;
        }
        if (!match) {
            cryptReleaseContext(h, 0);
            return fail(0x80090015u);
        }
    }
    *prov = h;
    if (keySpec) *keySpec = kp.keySpec;
    if (callerFree) *callerFree = 1;
    return true;
}

ModuleHandle loadLibraryA(const char *name) {
    Stores &s = stores();
    std::lock_guard<std::mutex> g(s.mu);
    if (!name || strcasecmp(name, "crypt32.dll") != 0 || s.failLoad) {
        setLastError(126);
        return 0;
    }
    return 0x32;
}

void *getProcAddress(ModuleHandle module, const char *name) {
    Stores &s = stores();
    std::lock_guard<std::mutex> g(s.mu);
    if (module != 0x32 || !name || s.missingEntry == name) {
        setLastError(127);
        return nullptr;
    }
    if (!strcmp(name, "CertCreateCertificateChainEngine"))
        return reinterpret_cast<void *>(&certCreateCertificateChainEngine);
    if (!strcmp(name, "CertGetCertificateChain")) return reinterpret_cast<void *>(&certGetCertificateChain);
    if (!strcmp(name, "CertFreeCertificateChain")) return reinterpret_cast<void *>(&certFreeCertificateChain);
    if (!strcmp(name, "CertFreeCertificateChainEngine"))
        return reinterpret_cast<void *>(&certFreeCertificateChainEngine);
    if (!strcmp(name, "CryptAcquireCertificatePrivateKey"))
        return reinterpret_cast<void *>(&cryptAcquireCertificatePrivateKey);
    setLastError(127);
    return nullptr;
}

uint64_t certChainSignatureOperationsForTest() {
    return g_signatureOperations.load();
}

void cryptSetModuleFailureForTest(bool failLoad, const char *missingEntryPoint) {
    Stores &s = stores();
    std::lock_guard<std::mutex> g(s.mu);
    s.failLoad = failLoad;
    s.missingEntry = missingEntryPoint ? missingEntryPoint : "";
}

}  // namespace plat
