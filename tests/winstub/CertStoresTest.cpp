// The certificate-store stand-in itself: the X.500 text of names (the form the
// subject searches match against), the chain engine's trust bits, the latter
// compared with openssl verify on the same chains, and the system's trusted
// roots in the ROOT stores.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/DataBuffer.h"
#include "pki/Asn1.h"
#include "platform/CertStores.h"
#include "platform/Files.h"
#include "runtime/LogNull.h"
#include "tests/support/CertChains.h"
#include "tests/support/PkiTestSupport.h"
#include "tests/support/Require.h"
#include "tests/wincrypt/WincryptTestSupport.h"

namespace {

using wctest::Bytes;

// One attribute: OID, string tag, value bytes.
struct Attr {
    const char *oid;
    uint32_t tag;
    std::string value;
};

// A Name of RDNs, each a set of attributes.
Bytes nameDer(const std::vector<std::vector<Attr>> &rdns) {
    std::unique_ptr<Asn1> name(Asn1::newSequence());
    for (const auto &rdn : rdns) {
        Asn1 *set = Asn1::newSet();
        for (const Attr &a : rdn) {
            Asn1 *atv = Asn1::newSequence();
            atv->appendSubItem(Asn1::newOid(a.oid));
            Asn1 *v = Asn1::createNewObject();
            v->setHeader(0, true, a.tag);
            v->setContentBytes(reinterpret_cast<const uint8_t *>(a.value.data()),
                               static_cast<uint32_t>(a.value.size()));
            atv->appendSubItem(v);
            set->appendSubItem(atv);
        }
        name->appendSubItem(set);
    }
    DataBuffer der;
    LogNull log;
    name->EncodeToDer(der, log);
    return Bytes(der.getData(), der.getData() + der.getSize());
}

std::string x500(const Bytes &der) {
    plat::CryptBlob blob = {static_cast<uint32_t>(der.size()), const_cast<uint8_t *>(der.data())};
    uint32_t n = plat::certNameToStrW(plat::kMsgEncoding, &blob, plat::kCertX500NameStr, nullptr, 0);
    std::u16string text(n, 0);
    plat::certNameToStrW(plat::kMsgEncoding, &blob, plat::kCertX500NameStr, &text[0], n);
    return plat::utf16ToUtf8(text.c_str());
}

TEST(CertStoresNames, X500Text) {
    struct Case {
        std::vector<std::vector<Attr>> rdns;
        const char *text;
    };
    const Case cases[] = {
        {{{{"2.5.4.3", 12, "Test Root CA"}}, {{"2.5.4.10", 19, "Velbrin Test"}}},
         "CN=Test Root CA, O=Velbrin Test"},
        {{{{"2.5.4.3", 12, "Alice, Smith"}}}, "CN=\"Alice, Smith\""},
        {{{{"2.5.4.3", 12, "say \"hi\""}}}, "CN=\"say \"\"hi\"\"\""},
        {{{{"2.5.4.3", 12, " padded"}}}, "CN=\" padded\""},
        {{{{"2.5.4.3", 12, "a+b"}}, {{"2.5.4.11", 12, "x=y"}}}, "CN=\"a+b\", OU=\"x=y\""},
        {{{{"2.5.4.6", 19, "DE"}, {"2.5.4.8", 12, "Bayern"}}}, "C=DE + S=Bayern"},
        {{{{"1.2.840.113549.1.9.1", 22, "a@b.example"}}, {{"0.9.2342.19200300.100.1.25", 22, "example"}}},
         "E=a@b.example, DC=example"},
        {{{{"2.5.4.3", 30, std::string("\0J\0\xfc\0r\0g", 8)}}}, "CN=J\xc3\xbcrg"},
        {{{{"2.5.4.3", 20, "M\xfcller"}}}, "CN=M\xc3\xbcller"},
        {{{{"1.2.3.4", 12, "odd"}}}, "OID.1.2.3.4=odd"},
        {{}, ""},
    };
    for (const Case &c : cases) EXPECT_EQ(x500(nameDer(c.rdns)), c.text) << c.text;
}

// The authority key identifier's keyIdentifier is its [0], the first item
// when present: a [0] after the issuer or serial items, or a second [0], is
// no keyIdentifier but a value out of its grammar, and a [0] nested in the
// issuer is none; the one reader fails on the former and finds nothing in
// the latter.
TEST(CertStoresNames, AuthorityKeyIdentifierFromItsPlace) {
    const struct {
        const char *der;
        bool ok;
        const char *keyId;
    } rows[] = {
        {"30048002 0102", true, "0102"},
        {"300d8002 0102 a1043002 3000 820101", true, "0102"},
        {"3006a1043002 3000", true, ""},
        {"3000", true, ""},
        {"3008a1043002 3000 8000", false, ""},
        {"30078201 01800203 04", false, ""},
        {"30088002 01028002 0304", false, ""},
        {"3008a1068004 01020304", true, ""},
        {"04020102", false, ""},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.der);
        const Bytes der = pkitest::hex(r.der);
        std::vector<uint64_t> out(16, 0);
        uint32_t size = static_cast<uint32_t>(out.size() * sizeof(uint64_t));
        const bool ok = plat::cryptDecodeObject(plat::kMsgEncoding, "2.5.29.35", der.data(),
                                                static_cast<uint32_t>(der.size()), 0, out.data(), &size);
        EXPECT_EQ(ok, r.ok);
        if (!ok) continue;
        const auto *info = reinterpret_cast<const plat::CertAuthorityKeyId2Info *>(out.data());
        EXPECT_EQ(pkitest::toHexUpper(info->KeyId.pbData, info->KeyId.cbData), r.keyId);
    }
}

// The chain of a context at the current time, with no usage asked for (null
// when it could not be built).
plat::PCCertChainContext chainOf(plat::PCCertContext ctx) {
    plat::CertChainEngineConfig config = {};
    config.cbSize = 64;
    plat::HCertChainEngine engine = 0;
    if (!plat::certCreateCertificateChainEngine(&config, &engine)) return nullptr;
    plat::CertChainPara para = {};
    para.cbSize = 32;
    plat::PCCertChainContext chain = nullptr;
    if (!plat::certGetCertificateChain(engine, ctx, nullptr, 0, &para, 0, nullptr, &chain)) chain = nullptr;
    plat::certFreeCertificateChainEngine(engine);
    return chain;
}

class CertStoresChain : public wctest::PkiStoreTest {
protected:
    // The trust bits of the chain of <cert>.der at the current time.
    uint32_t chainStatus(const Bytes &der) {
        plat::PCCertContext ctx = plat::certCreateCertificateContext(plat::kX509AsnEncoding, der.data(),
                                                                     static_cast<uint32_t>(der.size()));
        EXPECT_TRUE(ctx);
        if (!ctx) return 0xFFFFFFFFu;
        plat::PCCertChainContext chain = chainOf(ctx);
        uint32_t status = chain ? chain->TrustStatus.dwErrorStatus : 0xFFFFFFFFu;
        plat::certFreeCertificateChain(chain);
        plat::certFreeCertificateContext(ctx);
        return status;
    }
    // openssl verify's verdict on the same placement: 0 when it verifies.
    int opensslVerify(const std::string &leaf, const std::string &trusted, const std::string &untrusted) {
        std::string cmd = "openssl verify -no-CApath -no-CAstore";
        cmd += trusted.empty() ? " -CAfile /dev/null" : " -CAfile " + trusted + ".pem";
        if (!untrusted.empty()) cmd += " -untrusted " + untrusted + ".pem";
        cmd += " " + leaf;
        return wctest::sh(pki(), cmd) ? 0 : 1;
    }
};

TEST_F(CertStoresChain, TrustBitsAgreeWithOpensslVerify) {
    Bytes tampered = fixture("bob.der");
    tampered[tampered.size() - 5] ^= 0x01;  // inside the signature
    wctest::writeFile(pki() + "/bob_bad.der", tampered);
    ASSERT_TRUE(wctest::sh(pki(), "openssl x509 -inform DER -in bob_bad.der -out bob_bad.pem"));
    struct Case {
        const char *leaf;
        const char *rootStore;  // the certificate placed in LocalMachine/ROOT, or ""
        const char *caStore;    // in CurrentUser/CA, or ""
        uint32_t status;
    };
    const Case cases[] = {
        {"bob", "ca", "", 0},
        {"ca", "ca", "", 0},
        {"bob", "", "ca", plat::kCertTrustIsUntrustedRoot},
        {"bob", "", "", plat::kCertTrustIsPartialChain},
        {"bob", "other_ca", "", plat::kCertTrustIsPartialChain},
        {"carol_old", "ca", "", plat::kCertTrustIsNotTimeValid},
        {"bob_bad", "ca", "", plat::kCertTrustIsNotSignatureValid},
        {"eve", "ca", "bob", plat::kCertTrustInvalidBasicConstraints},
    };
    for (const Case &c : cases) {
        freshRoot();
        if (*c.rootStore) place("LocalMachine/ROOT", "root.der", c.rootStore);
        if (*c.caStore) place("CurrentUser/CA", "ca.der", c.caStore);
        EXPECT_EQ(chainStatus(fixture(std::string(c.leaf) + ".der")), c.status) << c.leaf;
        EXPECT_EQ(opensslVerify(std::string(c.leaf) + ".pem", c.rootStore, c.caStore), c.status ? 1 : 0)
            << c.leaf;
    }
}

// A ROOT certificate whose own signature fails still tops the path: the
// signature is reported, the root is not called untrusted, and a certificate
// it signed with its intact key inherits the signature error.
TEST_F(CertStoresChain, RootWhoseOwnSignatureFails) {
    Bytes bad = fixture("ca.der");
    bad[bad.size() - 5] ^= 0x01;  // inside the signature
    wctest::writeFile(root + "/LocalMachine/ROOT/root.der", bad);
    EXPECT_EQ(chainStatus(bad), plat::kCertTrustIsNotSignatureValid);
    EXPECT_EQ(chainStatus(fixture("bob.der")), plat::kCertTrustIsNotSignatureValid);
}

const char kBundle[] = "/etc/ssl/certs/ca-certificates.crt";

// The certificates of the system's bundle as hex DER, as Python's ssl module
// (OpenSSL) reads the file.
std::vector<std::string> bundleHex() {
    testsupport::OracleResult r = testsupport::runPython(
        "import ssl\n"
        "c = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)\n"
        "c.load_verify_locations(cafile='" +
        std::string(kBundle) +
        "')\n"
        "for d in c.get_ca_certs(True): print(d.hex())\n");
    std::vector<std::string> out;
    std::istringstream lines(testsupport::toString(r.out));
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) out.push_back(line);
    return r.exitCode == 0 ? out : std::vector<std::string>();
}

// The certificates of a system store, in enumeration order, as hex DER.
std::vector<std::string> storeHex(uint32_t location, const char16_t *name) {
    std::vector<std::string> out;
    plat::HCertStore store =
        plat::certOpenStore(plat::kCertStoreProvSystemW, 0, 0, location | plat::kCertStoreReadOnlyFlag, name);
    EXPECT_TRUE(store);
    if (!store) return out;
    for (plat::PCCertContext c = plat::certEnumCertificatesInStore(store, nullptr); c;
         c = plat::certEnumCertificatesInStore(store, c))
        out.push_back(testsupport::toHex(c->pbCertEncoded, c->cbCertEncoded));
    plat::certCloseStore(store, 0);
    return out;
}

using HexSet = std::set<std::string>;

// Run in a fresh process by the test below, under the environment it chooses:
// the setting is read from the environment on first use only.
TEST(CertStoresSystemRootsFresh, DISABLED_Probe) {
    std::printf("rootStoreCount=%zu\n", storeHex(plat::kCertSystemStoreCurrentUser, u"ROOT").size());
}

class CertStoresSystemRoots : public CertStoresChain {
protected:
    void SetUp() override {
        CertStoresChain::SetUp();
        if (IsSkipped()) return;
        bundle = bundleHex();
        VELBRIN_REQUIRE(!bundle.empty(), "the ca-certificates bundle (or python3 to read it) is missing");
        plat::certSetSystemRoots(true);
    }
    Bytes bundleDer(size_t i) const { return pkitest::hex(bundle[i]); }
    std::vector<std::string> bundle;
};

TEST_F(CertStoresSystemRoots, BothRootStoresHoldThemBesideTheFolders) {
    const HexSet system(bundle.begin(), bundle.end());
    ASSERT_EQ(system.size(), bundle.size());
    // The folder's own root in the user's store; in the machine's store a
    // copy of a system root, which must not come twice.
    place("CurrentUser/ROOT", "ca.der", "ca");
    wctest::writeFile(root + "/LocalMachine/ROOT/copy.der", bundleDer(0));

    std::vector<std::string> user = storeHex(plat::kCertSystemStoreCurrentUser, u"ROOT");
    ASSERT_EQ(user.size(), bundle.size() + 1);
    EXPECT_EQ(user[0], fixtureHex("ca.der"));  // the folder's certificates come first
    EXPECT_EQ(HexSet(user.begin() + 1, user.end()), system);

    std::vector<std::string> machine = storeHex(plat::kCertSystemStoreLocalMachine, u"root");
    EXPECT_EQ(machine.size(), bundle.size());
    EXPECT_EQ(HexSet(machine.begin(), machine.end()), system);

    // The other stores stay the folder's.
    EXPECT_TRUE(storeHex(plat::kCertSystemStoreCurrentUser, u"CA").empty());
    EXPECT_TRUE(storeHex(plat::kCertSystemStoreLocalMachine, u"MY").empty());

    // The chain engine trusts them, and the folder's root as well.
    for (size_t i : {size_t(0), bundle.size() / 2, bundle.size() - 1})
        EXPECT_EQ(chainStatus(bundleDer(i)) & plat::kCertTrustIsUntrustedRoot, 0u) << bundle[i].substr(0, 64);
    EXPECT_EQ(chainStatus(fixture("bob.der")), 0u);
}

TEST_F(CertStoresSystemRoots, TheSettingLeavesThemOut) {
    place("CurrentUser/ROOT", "ca.der", "ca");
    const Bytes systemRoot = bundleDer(bundle.size() - 1);
    plat::certSetSystemRoots(false);
    EXPECT_FALSE(plat::certSystemRoots());
    EXPECT_EQ(storeHex(plat::kCertSystemStoreCurrentUser, u"ROOT"),
              std::vector<std::string>{fixtureHex("ca.der")});
    EXPECT_TRUE(storeHex(plat::kCertSystemStoreLocalMachine, u"ROOT").empty());
    EXPECT_NE(chainStatus(systemRoot) & plat::kCertTrustIsUntrustedRoot, 0u);
    EXPECT_EQ(chainStatus(fixture("bob.der")), 0u);
    // And back on: the bundle read before is taken again.
    plat::certSetSystemRoots(true);
    EXPECT_EQ(storeHex(plat::kCertSystemStoreLocalMachine, u"ROOT").size(), bundle.size());
    EXPECT_EQ(chainStatus(systemRoot) & plat::kCertTrustIsUntrustedRoot, 0u);

    // From the environment, read on first use in a fresh process.
    const std::string folder = root;
    struct Case {
        std::string env;
        size_t count;
    } cases[] = {
        {"VELBRIN_NO_SYSTEM_ROOTS=1 VELBRIN_CRYPT_ROOT=" + folder, 1},
        {"VELBRIN_NO_SYSTEM_ROOTS=yes", 0},
        {"VELBRIN_NO_SYSTEM_ROOTS=0 VELBRIN_CRYPT_ROOT=" + folder, bundle.size() + 1},
        {"VELBRIN_NO_SYSTEM_ROOTS=", bundle.size()},
        {"", bundle.size()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.env);
        testsupport::OracleResult r =
            testsupport::runOracle("env -u VELBRIN_NO_SYSTEM_ROOTS -u VELBRIN_CRYPT_ROOT " + c.env +
                                   " '/proc/" + std::to_string(getpid()) +
                                   "/exe' --gtest_filter=CertStoresSystemRootsFresh.DISABLED_Probe "
                                   "--gtest_also_run_disabled_tests 2>&1");
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_NE(testsupport::toString(r.out).find("rootStoreCount=" + std::to_string(c.count) + "\n"),
                  std::string::npos)
            << testsupport::toString(r.out);
    }
}

// The bundle is read on first need, and several threads may need it at once:
// each of them sees the whole of it, in the store and in the chain engine.
TEST(CertStoresSystemRootsThreads, FirstUseFromManyThreads) {
    const size_t expected = bundleHex().size();
    VELBRIN_REQUIRE(expected > 0, "the ca-certificates bundle (or python3 to read it) is missing");
    const bool saved = plat::certSystemRoots();
    plat::cryptSetRoot("");
    plat::certSetSystemRoots(true);
    struct Seen {
        size_t count = 0;
        bool lastTrusted = false;
    };
    std::vector<Seen> seen(8);
    std::vector<std::thread> threads;
    for (Seen &mine : seen) {
        threads.emplace_back([&mine] {
            plat::HCertStore store = plat::certOpenStore(plat::kCertStoreProvSystemW, 0, 0,
                                                         plat::kCertSystemStoreLocalMachine, u"ROOT");
            if (!store) return;
            plat::PCCertContext last = nullptr;
            for (plat::PCCertContext c = plat::certEnumCertificatesInStore(store, nullptr); c;
                 c = plat::certEnumCertificatesInStore(store, c)) {
                plat::certFreeCertificateContext(last);
                last = plat::certDuplicateCertificateContext(c);
                ++mine.count;
            }
            plat::PCCertChainContext chain = nullptr;
            if (last && plat::certGetCertificateChain(0, last, nullptr, 0, nullptr, 0, nullptr, &chain))
                mine.lastTrusted = (chain->TrustStatus.dwErrorStatus & plat::kCertTrustIsUntrustedRoot) == 0;
            plat::certFreeCertificateChain(chain);
            plat::certFreeCertificateContext(last);
            plat::certCloseStore(store, 0);
        });
    }
    for (std::thread &t : threads) t.join();
    plat::certSetSystemRoots(saved);
    for (const Seen &s : seen) {
        EXPECT_EQ(s.count, expected);
        EXPECT_TRUE(s.lastTrusted);
    }
}

// The path the engine reports is the one it judged: past a constrained
// candidate to the next one, and through a self-issued certificate of a key
// rollover to the root that signed it, with the certificates sent along
// taken from the end certificate's own store. Name constraints are judged
// last, only on a path that holds in every other way.
TEST(CertStoresPaths, ElementsOfThePathThatVerifies) {
    if (!testsupport::haveProgram("openssl")) GTEST_SKIP() << "openssl is not installed";
    ASSERT_FALSE(chaintest::ruleSet().dir.empty()) << chaintest::ruleSet().why;
    const struct {
        const char *leaf;
        std::vector<std::string> sent, caStore;
        const char *root;
        std::vector<std::string> path;  // after the leaf
        uint32_t status;
    } rows[] = {
        {"altleaf", {}, {"altnc", "altok"}, "root", {"altok", "root"}, 0},
        {"altleaf", {}, {"altnc"}, "root", {"altnc", "root"}, plat::kCertTrustHasExcludedNameConstraint},
        // Without the root the path already fails: its names are not judged.
        {"altleaf", {}, {"altnc"}, "", {"altnc", "root"}, plat::kCertTrustIsPartialChain},
        {"rollleaf", {"roll"}, {}, "rroot", {"roll", "rroot"}, 0},
        {"rollleaf", {"roll"}, {}, "", {"roll", "rroot"}, plat::kCertTrustIsPartialChain},
        {"innerok", {"inner", "ncdns"}, {}, "root", {"inner", "ncdns", "root"}, 0},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.leaf);
        const std::string root = testsupport::makeTempDir("paths");
        plat::cryptSetRoot(root.c_str());
        auto der = [](const std::string &n) { return chaintest::ruleFile(n + ".der"); };
        if (*r.root) wctest::writeFile(root + "/CurrentUser/ROOT/root.der", der(r.root));
        for (const std::string &n : r.caStore)
            wctest::writeFile(root + "/CurrentUser/CA/" + n + ".der", der(n));
        plat::HCertStore store =
            plat::certOpenStore(plat::kCertStoreProvMemory, plat::kMsgEncoding, 0, 0, nullptr);
        std::vector<std::string> inStore = {r.leaf};
        inStore.insert(inStore.end(), r.sent.begin(), r.sent.end());
        for (const std::string &n : inStore) {
            Bytes b = der(n);
            ASSERT_TRUE(plat::certAddEncodedCertificateToStore(store, plat::kX509AsnEncoding, b.data(),
                                                               static_cast<uint32_t>(b.size())));
        }
        plat::PCCertContext ctx = plat::certEnumCertificatesInStore(store, nullptr);
        plat::PCCertChainContext chain = chainOf(ctx);
        ASSERT_TRUE(chain);
        // The partial rollover path ends at rroot only when it is around.
        std::vector<std::string> path = r.path;
        if (!*r.root) path.pop_back();
        EXPECT_EQ(chain->TrustStatus.dwErrorStatus, r.status);
        ASSERT_EQ(chain->cElement, path.size() + 1);
        for (size_t i = 0; i < path.size(); ++i) {
            const plat::CertContext *e = chain->rgpElement[i + 1];
            EXPECT_EQ(Bytes(e->pbCertEncoded, e->pbCertEncoded + e->cbCertEncoded), der(path[i])) << path[i];
        }
        plat::certFreeCertificateChain(chain);
        plat::certFreeCertificateContext(ctx);
        plat::certCloseStore(store, 0);
        plat::cryptResetForTest();
    }
}

}  // namespace
