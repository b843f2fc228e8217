// What hostile server chains cost the check the TLS client runs after its handshake, next to OpenSSL
// parsing each certificate once and verifying each (certificate, candidate issuer) pair once. The
// chains are made here, with random moduli (no key is generated: no signature of these chains can
// verify, which is what makes the search try every candidate): a leaf and 15 CA certificates of one
// name, each a candidate issuer of every other, with 8192-bit moduli and e = 65537 (odd, and even:
// no RSA key), with the largest keys within the bounds (16384-bit moduli, 33-bit exponents), with
// 8192-bit moduli and 8192-bit exponents, with 4096-bit moduli and 2048-bit exponents (both past the
// key bounds: refused before any RSA operation), a 245 KB leaf with 25,000 extensions beside 15
// 2048-bit ones, and four CAs of one name with name constraints over a leaf (2,625 directory-name
// subtrees each, 244 KB in all; 256 DNS or address subtrees each over a leaf of 1,001 names, every
// name inside; 91 DNS bases as long as every suffix of a leaf's 1,700 names of 45 labels, no name
// inside; 2048-bit keys), and that last chain once more with real keys, signed along a path to a
// trusted root, which the check accepts. For each chain two rows share the same anchor:
//   "check"      the whole check (SChannelVelbrin::verifyServerChain: parsing, key bounds, the chain
//                engine's search, the verdict);
//   "parse+pairs" our own parse of each certificate once (a certificate context) and each pair's
//                signature checked once with the library's RSA public operation (hash included).
// The check's ratio over the parse+pairs ratio is the check's cost in units of parsing and verifying
// once, printed for each chain. Before timing, both sides must refuse the chain and find no pair that
// verifies; for the valid chain, the check must accept it and both sides find the same pairs.
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/RatioReporter.h"
#include "core/DataBuffer.h"
#include "digest/HashAlgorithm.h"
#include "pki/KeyConversions.h"
#include "platform/CertStores.h"
#include "platform/CryptoApi.h"
#include "pubkey/Rsa2.h"
#include "pubkey/RsaKey.h"
#include "runtime/LogNull.h"
#include "tls/SChannelVelbrin.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes tlv(uint8_t tag, const Bytes &content) {
    Bytes out{tag};
    const size_t n = content.size();
    if (n < 0x80) {
        out.push_back(static_cast<uint8_t>(n));
    } else {
        Bytes len;
        for (size_t v = n; v; v >>= 8) len.insert(len.begin(), static_cast<uint8_t>(v));
        out.push_back(static_cast<uint8_t>(0x80 | len.size()));
        out.insert(out.end(), len.begin(), len.end());
    }
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A positive INTEGER of these magnitude bytes.
Bytes integer(Bytes magnitude) {
    if (magnitude[0] & 0x80) magnitude.insert(magnitude.begin(), 0);
    return tlv(0x02, magnitude);
}

Bytes name(const std::string &cn) {
    const Bytes oid = {0x06, 0x03, 0x55, 0x04, 0x03};
    return tlv(0x30, tlv(0x31, tlv(0x30, cat({oid, tlv(0x0c, Bytes(cn.begin(), cn.end()))}))));
}

const Bytes kSha256WithRsa = {0x30, 0x0d, 0x06, 0x09, 0x2a, 0x86, 0x48, 0x86, 0xf7,
                              0x0d, 0x01, 0x01, 0x0b, 0x05, 0x00};
const Bytes kRsaAlg = {0x30, 0x0d, 0x06, 0x09, 0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x01, 0x05, 0x00};
// basicConstraints, critical, cA TRUE.
const Bytes kCaExt = {0x30, 0x0f, 0x06, 0x03, 0x55, 0x1d, 0x13, 0x01, 0x01,
                      0xff, 0x04, 0x05, 0x30, 0x03, 0x01, 0x01, 0xff};

// `bits` random bits, the top one set (and the lowest, for a modulus).
Bytes randomMagnitude(std::mt19937 &rng, unsigned bits, bool odd) {
    Bytes b((bits + 7) / 8);
    for (uint8_t &x : b) x = static_cast<uint8_t>(rng());
    const unsigned topBits = bits - (static_cast<unsigned>(b.size()) - 1) * 8;
    b[0] &= static_cast<uint8_t>((1u << topBits) - 1);
    b[0] |= static_cast<uint8_t>(1u << (topBits - 1));
    if (odd) b.back() |= 1;
    return b;
}

struct Cert {
    Bytes der, tbs, signature;
};

// The TBSCertificate of subject `subj` issued by `issuer` with this subjectPublicKeyInfo. The
// serial's first byte is never zero: a padded INTEGER is no DER, and OpenSSL would not parse it.
Bytes tbsOf(int serial, const std::string &subj, const std::string &issuer, const Bytes &spki, bool ca,
            const Bytes &moreExts) {
    const std::string from = "250101000000Z", to = "491231235959Z";
    const Bytes validity = tlv(0x30, cat({tlv(0x17, Bytes(from.begin(), from.end())), tlv(0x17, Bytes(to.begin(), to.end()))}));
    const Bytes exts = tlv(0xa3, tlv(0x30, cat({ca ? kCaExt : Bytes(), moreExts})));
    return tlv(0x30, cat({tlv(0xa0, integer({0x02})), integer({static_cast<uint8_t>(serial + 1), 0x01}),
                          kSha256WithRsa, name(issuer), validity, name(subj), spki, exts}));
}

Cert certOf(Bytes tbs, Bytes signature) {
    Cert c;
    c.tbs = std::move(tbs);
    c.signature = std::move(signature);
    c.der = tlv(0x30, cat({c.tbs, kSha256WithRsa, tlv(0x03, cat({{0x00}, c.signature}))}));
    return c;
}

// A certificate of subject `subj` issued by `issuer`, with a random key of these sizes and a random
// signature of the modulus's length below it.
Cert makeCert(std::mt19937 &rng, int serial, const std::string &subj, const std::string &issuer,
              unsigned modBits, unsigned expBits, bool ca, const Bytes &moreExts, bool evenModulus) {
    Bytes n = randomMagnitude(rng, modBits, true);
    if (evenModulus) n.back() &= 0xfe;
    const Bytes e = expBits ? randomMagnitude(rng, expBits, true) : Bytes{0x01, 0x00, 0x01};
    const Bytes spki = tlv(0x30, cat({kRsaAlg, tlv(0x03, cat({{0x00}, tlv(0x30, cat({integer(n), integer(e)}))}))}));
    Bytes signature = randomMagnitude(rng, modBits - 1, false);
    signature.insert(signature.begin(), 0);
    if (signature.size() > n.size()) signature.erase(signature.begin());
    return certOf(tbsOf(serial, subj, issuer, spki, ca, moreExts), signature);
}

// A 2048-bit RSA key made by OpenSSL, with its subjectPublicKeyInfo.
struct RealKey {
    std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY *)> key{EVP_RSA_gen(2048), EVP_PKEY_free};
    Bytes spki() const {
        unsigned char *der = nullptr;
        const int n = i2d_PUBKEY(key.get(), &der);
        Bytes out(der, der + (n > 0 ? n : 0));
        OPENSSL_free(der);
        return out;
    }
};

// A certificate with a real key, signed with SHA-256 and RSA PKCS#1 v1.5 by `signer`.
Cert makeSignedCert(int serial, const std::string &subj, const std::string &issuer, const RealKey &key,
                    const RealKey &signer, bool ca, const Bytes &moreExts) {
    Bytes tbs = tbsOf(serial, subj, issuer, key.spki(), ca, moreExts);
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX *)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    size_t len = 0;
    Bytes signature;
    if (EVP_DigestSignInit(md.get(), nullptr, EVP_sha256(), nullptr, signer.key.get()) == 1 &&
        EVP_DigestSign(md.get(), nullptr, &len, tbs.data(), tbs.size()) == 1) {
        signature.resize(len);
        if (EVP_DigestSign(md.get(), signature.data(), &len, tbs.data(), tbs.size()) != 1) len = 0;
        signature.resize(len);
    }
    return certOf(std::move(tbs), std::move(signature));
}

// A leaf and 15 CAs of one name; the leaf may carry `leafExts` extensions of ten bytes each.
std::vector<Cert> sameNameChain(unsigned modBits, unsigned expBits, unsigned leafModBits, size_t leafExts,
                                bool evenModuli) {
    std::mt19937 rng(modBits * 131 + expBits);
    Bytes many;
    for (size_t i = 0; i < leafExts; ++i) {
        // 1.2.3.x.y with an empty OCTET STRING value.
        const Bytes ext = {0x30, 0x08, 0x06, 0x04, 0x2a, 0x03, static_cast<uint8_t>((i >> 7) & 0x7f),
                           static_cast<uint8_t>(i & 0x7f), 0x04, 0x00};
        many.insert(many.end(), ext.begin(), ext.end());
    }
    std::vector<Cert> chain;
    chain.push_back(makeCert(rng, 0, "localhost", "Bench Same", leafModBits, 0, false, many, evenModuli));
    for (int i = 1; i <= 15; ++i)
        chain.push_back(makeCert(rng, i, "Bench Same", "Bench Same", modBits, expBits, true, {}, evenModuli));
    return chain;
}

// An extension: OID 2.5.29.x, critical when asked, with this value.
Bytes extension(uint8_t arc, bool critical, const Bytes &value) {
    return tlv(0x30, cat({tlv(0x06, {0x55, 0x1d, arc}), critical ? Bytes{0x01, 0x01, 0xff} : Bytes(), tlv(0x04, value)}));
}

// Four CAs named and issued by "Hostile X", each with a critical nameConstraints extension of
// `subtrees` permitted subtrees, over a leaf with `names` DNS names: directory-name subtrees
// (CN=h0000 .. ), the leaf's subject the last of them ('d'); DNS subtrees (n0.example.test .. and
// zz.test last), the leaf's names h0.zz.test .. all within the last ('n'); or address subtrees
// (10.i.0.1/32 .. and 10.0.0.0/8 last), the leaf's addresses 10.x.y.2 all within the last ('i').
// Every name is inside, so every subtree is looked at.
std::vector<Cert> constrainedChain(char form, size_t subtrees, size_t names) {
    const bool directory = form == 'd', ip = form == 'i';
    std::mt19937 rng(static_cast<unsigned>(subtrees * 7 + names + static_cast<size_t>(form)));
    Bytes list;
    std::string lastDir;
    for (size_t i = 0; i < subtrees; ++i) {
        char buf[32];
        Bytes base;
        if (ip) {
            // 10.i.0.1/32, and 10.0.0.0/8 last.
            base = i + 1 == subtrees ? tlv(0x87, {10, 0, 0, 0, 255, 0, 0, 0})
                                     : tlv(0x87, {10, static_cast<uint8_t>(i), 0, 1, 255, 255, 255, 255});
        } else if (directory) {
            std::snprintf(buf, sizeof buf, "h%04zu", i);
            lastDir = buf;
            base = tlv(0xa4, name(buf));
        } else {
            std::snprintf(buf, sizeof buf, "n%zu.example.test", i);
            const std::string dns = i + 1 == subtrees ? std::string("zz.test") : std::string(buf);
            base = tlv(0x82, Bytes(dns.begin(), dns.end()));
        }
        const Bytes subtree = tlv(0x30, base);
        list.insert(list.end(), subtree.begin(), subtree.end());
    }
    const Bytes nc = extension(0x1e, true, tlv(0x30, tlv(0xa0, list)));
    // The directory-name chain's leaf names localhost; the others' names are all inside.
    Bytes san = directory ? tlv(0x82, Bytes{'l', 'o', 'c', 'a', 'l', 'h', 'o', 's', 't'}) : Bytes();
    for (size_t i = directory ? 1 : 0; i < names; ++i) {
        const std::string dns = "h" + std::to_string(i) + ".zz.test";
        const Bytes item = ip ? tlv(0x87, {10, static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i), 2})
                              : tlv(0x82, Bytes(dns.begin(), dns.end()));
        san.insert(san.end(), item.begin(), item.end());
    }
    std::vector<Cert> chain;
    chain.push_back(makeCert(rng, 0, directory ? lastDir : "localhost", "Hostile X", 2048, 0, false,
                             extension(0x11, false, tlv(0x30, san)), false));
    for (int i = 1; i <= 4; ++i) chain.push_back(makeCert(rng, i, "Hostile X", "Hostile X", 2048, 0, true, nc, false));
    return chain;
}

// The leaf's names for deepExcludedChain: "h0000" .. "h1699" over the same 44 two-letter labels
// (45 labels, 137 characters each).
const size_t kDeepNames = 1700, kDeepLabels = 45;
std::string deepLabel(size_t j) {
    return std::string{static_cast<char>('a' + j % 26), static_cast<char>('a' + j / 26)};
}
std::string deepName(size_t i) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "h%04zu", i);
    std::string out = buf;
    for (size_t j = 1; j < kDeepLabels; ++j) out += "." + deepLabel(j);
    return out;
}

// Four CAs of one name, each a candidate issuer of every other, each with a critical
// nameConstraints extension excluding 91 DNS bases, over a leaf with 1,700 names of 45 labels. The
// bases are as long as every suffix of the names, with and without a leading '.', and each ends
// in the names' own labels and differs only in its first, so no length and no shorter suffix
// tells them apart from a name they might hold: no name is inside. With random keys (valid
// false) no signature verifies; with real keys the first CA is a trusted root (placed in
// `rootDir`) that signs the second, which signs the third, and so on, the fourth signing the leaf,
// so the path is valid and its constraints are judged.
std::vector<Cert> deepExcludedChain(bool valid, const std::string &rootDir) {
    const std::string ca = valid ? "Deep Valid" : "Deep Hostile";
    std::vector<Bytes> nc;
    for (size_t k = 0; k < 4; ++k) {
        const std::string full = deepName(0);
        Bytes list;
        auto exclude = [&](const std::string &base) {
            const Bytes subtree = tlv(0x30, tlv(0x82, Bytes(base.begin(), base.end())));
            list.insert(list.end(), subtree.begin(), subtree.end());
        };
        // The suffix of the last `labels` labels, its first label replaced.
        for (size_t labels = 1; labels <= kDeepLabels; ++labels) {
            const size_t from = full.size() - (labels == kDeepLabels ? full.size() : 3 * labels - 1);
            std::string base = full.substr(from);
            const size_t dot = base.find('.');
            for (size_t c = 0; c < (dot == std::string::npos ? base.size() : dot); ++c)
                base[c] = static_cast<char>('w' + k);
            exclude(base);
            exclude("." + base);
        }
        exclude("example.com");
        nc.push_back(extension(0x1e, true, tlv(0x30, tlv(0xa1, list))));
    }
    Bytes san;
    for (size_t i = 0; i < kDeepNames; ++i) {
        const std::string dns = deepName(i);
        const Bytes item = tlv(0x82, Bytes(dns.begin(), dns.end()));
        san.insert(san.end(), item.begin(), item.end());
    }
    const Bytes sanExt = extension(0x11, false, tlv(0x30, san));
    std::vector<Cert> chain;
    if (!valid) {
        std::mt19937 rng(kDeepNames * 7 + kDeepLabels);
        chain.push_back(makeCert(rng, 0, "localhost", ca, 2048, 0, false, sanExt, false));
        for (int i = 1; i <= 4; ++i) chain.push_back(makeCert(rng, i, ca, ca, 2048, 0, true, nc[i - 1], false));
        return chain;
    }
    std::vector<RealKey> keys(5);
    chain.push_back(makeSignedCert(0, "localhost", ca, keys[0], keys[4], false, sanExt));
    for (int i = 4; i >= 1; --i)
        chain.push_back(makeSignedCert(i, ca, ca, keys[i], keys[i > 1 ? i - 1 : 1], true, nc[i - 1]));
    const std::string roots = rootDir + "/CurrentUser/ROOT";
    std::filesystem::create_directories(roots);
    if (FILE *f = std::fopen((roots + "/deep-valid.cer").c_str(), "wb")) {
        std::fwrite(chain.back().der.data(), 1, chain.back().der.size(), f);
        std::fclose(f);
    }
    return chain;
}

std::vector<DataBuffer> buffers(const std::vector<Cert> &chain) {
    std::vector<DataBuffer> out(chain.size());
    for (size_t i = 0; i < chain.size(); ++i)
        out[i].append(chain[i].der.data(), static_cast<uint32_t>(chain[i].der.size()));
    return out;
}

// Ours: the channel's whole check. True when the chain was accepted.
bool channelCheck(const std::vector<DataBuffer> &ders, const std::string &host = "localhost") {
    std::vector<const DataBuffer *> list;
    for (const DataBuffer &d : ders) list.push_back(&d);
    LogNull log;
    return SChannelVelbrin::verifyServerChain(list, host.c_str(), log);
}

// Ours: each certificate parsed once, and each pair whose names match verified once with the
// library's RSA public operation (a key past the bounds or with an even modulus verifies nothing and
// costs nothing).
// Returns the pairs that verified.
int oursParseAndPairs(const std::vector<Cert> &chain) {
    std::vector<plat::PCCertContext> ctx;
    for (const Cert &c : chain)
        ctx.push_back(plat::certCreateCertificateContext(plat::kX509AsnEncoding | plat::kMsgEncoding, c.der.data(),
                                                        static_cast<uint32_t>(c.der.size())));
    LogNull log;
    std::vector<std::unique_ptr<RsaKey>> keys;
    for (plat::PCCertContext c : ctx) {
        const plat::CryptBlob &k = c->pCertInfo->SubjectPublicKey;
        std::unique_ptr<RsaKey> key;
        if (!RsaPublicDerPastBounds(k.pbData, k.cbData, log)) {
            DataBuffer der;
            der.append(k.pbData, k.cbData);
            key.reset(new RsaKey());
            if (!RsaPublicDerToKey(der, *key, log) || !mp_int::isOdd(&key->N)) key.reset();
        }
        keys.push_back(std::move(key));
    }
    int verified = 0;
    for (size_t i = 0; i < chain.size(); ++i) {
        for (size_t j = 0; j < chain.size(); ++j) {
            const plat::CertInfo &child = *ctx[i]->pCertInfo, &issuer = *ctx[j]->pCertInfo;
            if (child.Issuer.cbData != issuer.Subject.cbData ||
                std::memcmp(child.Issuer.pbData, issuer.Subject.pbData, child.Issuer.cbData) != 0 || !keys[j])
                continue;
            DataBuffer hash, block;
            hashBytes(chain[i].tbs.data(), static_cast<uint32_t>(chain[i].tbs.size()), kHashSha256, hash);
            if (Rsa2::exptmod(chain[i].signature.data(), static_cast<uint32_t>(chain[i].signature.size()), 0,
                              *keys[j], false, block, log) &&
                block.getSize() > hash.getSize() &&
                std::memcmp(block.getData() + block.getSize() - hash.getSize(), hash.getData(), hash.getSize()) == 0)
                ++verified;
        }
    }
    for (plat::PCCertContext c : ctx) plat::certFreeCertificateContext(c);
    return verified;
}

// The anchor: OpenSSL parses each certificate once and verifies each pair whose names match once.
int opensslParseAndPairs(const std::vector<Cert> &chain) {
    std::vector<X509 *> certs;
    for (const Cert &c : chain) {
        const unsigned char *p = c.der.data();
        certs.push_back(d2i_X509(nullptr, &p, static_cast<long>(c.der.size())));
    }
    int verified = 0;
    for (X509 *child : certs) {
        for (X509 *issuer : certs) {
            if (!child || !issuer || X509_NAME_cmp(X509_get_issuer_name(child), X509_get_subject_name(issuer)) != 0)
                continue;
            EVP_PKEY *key = X509_get0_pubkey(issuer);
            if (key && X509_verify(child, key) == 1) ++verified;
        }
    }
    for (X509 *c : certs) X509_free(c);
    return verified;
}

}  // namespace

int main(int argc, char **argv) {
    RatioReporter rr("chain", argc, argv);
    rr.setting("16 certificates, no trusted root (an empty crypt root, system roots off) but the valid chain's own; ours: the channel's "
               "check, and our parse+pairs; anchor: OpenSSL d2i_X509 of each and X509_verify of each pair "
               "whose names match");
    if (!rr.listing()) {
        plat::cryptSetRoot(rr.tempDir().c_str());
        plat::certSetSystemRoots(false);
    }
    // The root folder, where the valid chain puts its trusted root.
    static std::string root;
    if (!rr.listing()) root = rr.tempDir();
    const struct {
        const char *name;
        std::vector<Cert> (*make)();
        bool valid;  // a path verifies and is accepted for the host of the leaf's first name
    } chains[] = {
        {"same-name 8192/e=65537", [] { return sameNameChain(8192, 0, 8192, 0, false); }, false},
        {"same-name 8192/e=65537 even n", [] { return sameNameChain(8192, 0, 8192, 0, true); }, false},
        {"same-name 16384/e 33 bits", [] { return sameNameChain(16384, 33, 16384, 0, false); }, false},
        {"same-name 8192/e 8192 bits", [] { return sameNameChain(8192, 8192, 8192, 0, false); }, false},
        {"same-name 4096/e 2048 bits", [] { return sameNameChain(4096, 2048, 4096, 0, false); }, false},
        {"25000-ext leaf + 15x2048", [] { return sameNameChain(2048, 0, 2048, 25000, false); }, false},
        {"4 NC CAs x 2625 dirName", [] { return constrainedChain('d', 2625, 1); }, false},
        {"4 NC CAs x 256 DNS, 1001 names", [] { return constrainedChain('n', 256, 1001); }, false},
        {"4 NC CAs x 256 IP, 1001 addresses", [] { return constrainedChain('i', 256, 1001); }, false},
        {"4 NC CAs x 91 deep DNS, 1700x45 labels", [] { return deepExcludedChain(false, root); }, false},
        {"valid 4 NC CAs x 91 deep DNS, 1700x45", [] { return deepExcludedChain(true, root); }, true},
    };
    for (const auto &c : chains) {
        const std::string base = c.name;
        if (!rr.mayRun(base)) continue;
        const std::vector<Cert> chain = c.make();
        const std::vector<DataBuffer> ders = buffers(chain);
        const std::string host = c.valid ? deepName(0) : std::string("localhost");
        size_t total = 0;
        for (const Cert &x : chain) total += x.der.size();
        if (!rr.listing()) std::printf("  %s: %zu bytes\n", c.name, total);
        auto check = [&]() -> std::string {
            if (c.valid) {
                if (!channelCheck(ders, host)) return "the check refused the valid chain";
                const int pairs = opensslParseAndPairs(chain);
                if (pairs == 0 || oursParseAndPairs(chain) != pairs) return "the pairs that verify differ";
                return "";
            }
            if (channelCheck(ders)) return "the check accepted the chain";
            if (oursParseAndPairs(chain) != 0 || opensslParseAndPairs(chain) != 0) return "a pair verified";
            return "";
        };
        rr.compare(base + " check", [&] { RatioReporter::keep(channelCheck(ders, host)); },
                   [&] { RatioReporter::keep(opensslParseAndPairs(chain)); }, check);
        rr.compare(base + " parse+pairs", [&] { RatioReporter::keep(oursParseAndPairs(chain)); },
                   [&] { RatioReporter::keep(opensslParseAndPairs(chain)); }, check);
        const double checkRatio = rr.ratioOf(base + " check"), baseRatio = rr.ratioOf(base + " parse+pairs");
        if (checkRatio > 0 && baseRatio > 0)
            std::printf("  %s: the check costs %.2f times parsing each certificate and verifying each pair once\n",
                        c.name, checkRatio / baseRatio);
    }
    return rr.finish();
}
