// Certificate contexts over the certificate-store stand-in, on an
// openssl-made PKI: the functions on a bare context (serial text, key
// identifiers against openssl, expiry at the boundary instants), the
// key-provider property and its cached states, linking a key container, the
// private-key export and its cache, the chain results, and the sticky
// failure of the run-time binding.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/DataBuffer.h"
#include "core/StringBuffer.h"
#include "core/XString.h"
#include "platform/CertStores.h"
#include "platform/Clock.h"
#include "platform/CryptoApi.h"
#include "runtime/LogNull.h"
#include "tests/pki/CertificateTestPki.h"
#include "tests/support/PkiTestSupport.h"
#include "tests/wincrypt/MsCertificateTestSupport.h"
#include "wincrypt/MsCertificate.h"

using certtest::Bytes;
using certtest::Pki;
using mscerttest::count;
using mscerttest::fromDer;
using mscerttest::PlatformScope;
using mscerttest::record;
using pkitest::RecordingLog;

namespace {

int64_t g_clockMs = 0;
int64_t fixedClock() {
    return g_clockMs;
}

}  // namespace

class MsCertificateTest : public certtest::PkiTest {};

TEST_F(MsCertificateTest, BareContextFunctions) {
    PlatformScope scope;
    MsCertificate *end = fromDer(pki.endDer);
    ASSERT_NE(end, nullptr);
    plat::PCCertContext ctx = end->getContext();

    // Every stored byte, most significant first: the sign byte 00 stays.
    StringBuffer serial;
    certContextSerialHex(ctx, serial);
    EXPECT_STREQ(serial.getString(), "008a0102030405");
    certContextSerialHex(nullptr, serial);
    EXPECT_EQ(serial.getSize(), 0u);

    // Key identifiers: the end certificate's own, and its issuer's (the CA's
    // subject key identifier), as openssl prints them.
    auto opensslKeyId = [](const Bytes &der, const char *ext) {
        std::string s = Pki::x509(std::string("-ext ") + ext, der);
        s = s.substr(s.find('\n') + 1);
        std::string hex;
        for (char c : s)
            if (isxdigit(static_cast<unsigned char>(c))) hex += static_cast<char>(toupper(c));
        return hex;
    };
    DataBuffer ski, aki;
    certContextKeyIdentifiers(ctx, ski, aki);
    EXPECT_EQ(pkitest::toHexUpper(ski), opensslKeyId(pki.endDer, "subjectKeyIdentifier"));
    EXPECT_EQ(pkitest::toHexUpper(aki), opensslKeyId(pki.caDer, "subjectKeyIdentifier"));
    EXPECT_EQ(ski.getSize(), 20u);
    MsCertificate *v1 = fromDer(pki.v1Der);
    ASSERT_NE(v1, nullptr);
    certContextKeyIdentifiers(v1->getContext(), ski, aki);
    EXPECT_EQ(ski.getSize() + aki.getSize(), 0u);

    XString subject, issuer;
    end->getSubjectX500(subject);
    certContextIssuerX500(ctx, issuer);
    EXPECT_NE(std::string(subject.getUtf8()).find("CN=mail.example.test"), std::string::npos);
    EXPECT_NE(std::string(issuer.getUtf8()).find("CN=Velbrin Test Root CA"), std::string::npos);

    DataBuffer der;
    RecordingLog log;
    EXPECT_TRUE(end->getDer(der, log));
    EXPECT_EQ(certtest::bytesOf(der), pki.endDer);
    MsCertificate *empty = MsCertificate::createNew();
    EXPECT_FALSE(empty->getDer(der, log));
    EXPECT_TRUE(log.hasError("Failed to get DER encoded certificate: no cert context found"));
    EXPECT_EQ(certtest::bytesOf(der), pki.endDer);  // left as it was
    delete empty;
    delete v1;
    delete end;
}

TEST_F(MsCertificateTest, ExpiryAtTheBoundaries) {
    PlatformScope scope;
    MsCertificate *expired = fromDer(pki.expiredDer);
    MsCertificate *future = fromDer(pki.futureDer);
    MsCertificate *end = fromDer(pki.endDer);
    ASSERT_TRUE(expired && future && end);
    EXPECT_TRUE(certContextIsExpired(expired->getContext()));
    EXPECT_TRUE(certContextIsExpired(future->getContext()));
    EXPECT_FALSE(certContextIsExpired(end->getContext()));
    EXPECT_TRUE(certContextIsExpired(nullptr));

    // The expired certificate runs from 2001-01-01 to 2002-01-01, UTC.
    plat::setWallClockForTest(fixedClock);
    struct Case {
        int64_t ms;
        bool expired;
    } cases[] = {
        {978307200000LL - 1, true},   // a millisecond before NotBefore
        {978307200000LL, false},      // NotBefore itself
        {990000000000LL, false},      // inside
        {1009843200000LL, false},     // NotAfter itself
        {1009843200000LL + 1, true},  // just after
    };
    for (const Case &c : cases) {
        g_clockMs = c.ms;
        EXPECT_EQ(certContextIsExpired(expired->getContext()), c.expired) << c.ms;
    }
    delete expired;
    delete future;
    delete end;
}

TEST_F(MsCertificateTest, KeyProviderPropertyStates) {
    PlatformScope scope;
    MsCertificate *c = fromDer(pki.endDer);
    ASSERT_NE(c, nullptr);
    RecordingLog first, second;
    EXPECT_FALSE(c->getKeyProviderInfo(first));
    EXPECT_TRUE(first.hasError("CertGetCertificateContextProperty - CERT_KEY_PROV_INFO_PROP_ID failed."));
    EXPECT_FALSE(c->hasKeyContainer(second));
    EXPECT_EQ(second.errors, "No key provider info is available.\n");

    // Linking after the failed read: the record then holds exactly the new names.
    CertKeyProvider *r = record("velbrin-end", true, false);
    RecordingLog log;
    EXPECT_TRUE(c->linkPrivateKey(*r, log)) << log.errors;
    XString name, csp;
    bool machine = false;
    EXPECT_TRUE(c->getKeyContainerName(name, log));
    EXPECT_TRUE(c->getCspName(csp, log));
    EXPECT_TRUE(c->isMachineKeyset(machine, log));
    EXPECT_EQ(certtest::utf8(name), "velbrin-end");
    EXPECT_EQ(certtest::utf8(csp), "Microsoft Enhanced Cryptographic Provider v1.0");
    EXPECT_TRUE(machine);
    CertKeyProvider &kp = c->getKeyProvider();
    EXPECT_EQ(kp.providerType, 1u);
    EXPECT_FALSE(kp.keyExchange);
    RecordingLog shown;
    c->logKeyProviderInfo(shown);
    EXPECT_TRUE(shown.hasData("keyContainer=velbrin-end"));
    EXPECT_TRUE(shown.hasData("providerType=0x1"));
    EXPECT_TRUE(shown.hasData("keyset=machine"));
    EXPECT_TRUE(shown.hasData("keyUsage=signature"));

    // The record survives a clone; an empty object has nothing to link.
    MsCertificate *copy = c->clone();
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy->getKeyProvider().keyContainerName.getString(), "velbrin-end");
    EXPECT_NE(copy->getContext(), nullptr);
    MsCertificate *empty = MsCertificate::createNew();
    EXPECT_FALSE(empty->linkPrivateKey(*r, log));
    EXPECT_TRUE(log.hasError("No certificate context exists."));
    delete empty;
    delete copy;
    delete c;
    delete r;
}

TEST_F(MsCertificateTest, ChainResults) {
    Bytes badSignature = pki.endDer;
    badSignature.back() ^= 0x01;
    struct Case {
        const char *name;
        Bytes cert;
        std::vector<std::pair<std::string, Bytes>> stores;
        bool signatureValid, trustedRoot, expired;
    };
    std::vector<Case> cases = {
        {"root in ROOT", pki.endDer, {{"CurrentUser/ROOT/ca.der", pki.caDer}}, true, true, false},
        {"root in the machine's ROOT",
         pki.endDer,
         {{"LocalMachine/ROOT/ca.der", pki.caDer}},
         true,
         true,
         false},
        {"issuer only in CA", pki.endDer, {{"CurrentUser/CA/ca.der", pki.caDer}}, true, false, false},
        {"no issuer (partial chain)", pki.endDer, {}, true, false, false},
        {"self-signed, untrusted", pki.caDer, {}, true, false, false},
        {"expired", pki.expiredDer, {{"CurrentUser/ROOT/ca.der", pki.caDer}}, true, true, true},
        {"not yet valid", pki.futureDer, {{"CurrentUser/ROOT/ca.der", pki.caDer}}, true, true, true},
        {"bad signature", badSignature, {{"CurrentUser/ROOT/ca.der", pki.caDer}}, false, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PlatformScope scope(certtest::makeCryptRoot(c.stores, {}));
        MsCertificate *ms = fromDer(c.cert);
        ASSERT_NE(ms, nullptr);
        RecordingLog log;
        EXPECT_EQ(ms->isSignatureVerified(log), c.signatureValid);
        EXPECT_EQ(ms->hasTrustedRoot(log), c.trustedRoot);
        EXPECT_EQ(ms->isExpired(log), c.expired);
        // Built once for all three questions.
        EXPECT_EQ(count(log.infos, "CryptoAPI certificate chain built."), 1u);
        delete ms;
    }
}

TEST_F(MsCertificateTest, MissingModuleOrEntryPointIsSticky) {
    {
        PlatformScope scope;
        MsCertificate::resetBindingForTest();
        plat::cryptSetModuleFailureForTest(true, nullptr);
        MsCertificate *c = fromDer(pki.endDer);
        ASSERT_NE(c, nullptr);
        RecordingLog first, later;
        EXPECT_FALSE(c->isSignatureVerified(first));
        EXPECT_TRUE(first.hasError("Failed to load crypt32.dll"));
        // Not expired, not verified, no trusted root: and never tried again.
        EXPECT_FALSE(c->isExpired(later));
        EXPECT_FALSE(c->hasTrustedRoot(later));
        EXPECT_FALSE(c->hasPrivateKey(later));
        EXPECT_FALSE(later.hasError("Failed to load crypt32.dll"));
        EXPECT_TRUE(later.hasError("Unable to acquire private key function."));
        delete c;
    }
    struct Case {
        const char *missing;
        bool chain;  // asked by the chain questions, else by the key probe
    } cases[] = {{"CertFreeCertificateChain", true},
                 {"CertFreeCertificateChainEngine", true},
                 {"CertGetCertificateChain", true},
                 {"CertCreateCertificateChainEngine", true},
                 {"CryptAcquireCertificatePrivateKey", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.missing);
        PlatformScope scope;
        MsCertificate::resetBindingForTest();
        plat::cryptSetModuleFailureForTest(false, c.missing);
        MsCertificate *ms = fromDer(pki.endDer);
        RecordingLog log;
        if (c.chain)
            EXPECT_FALSE(ms->isSignatureVerified(log));
        else
            EXPECT_FALSE(ms->hasPrivateKey(log));
        EXPECT_TRUE(log.hasError(std::string("Failed to find ") + c.missing + " function in crypt32.dll"))
            << log.errors;
        delete ms;
    }
}

// The process-wide binding is resolved once even when several threads ask
// first at the same time, each with its own context.
TEST(MsCertificateThreads, FirstUseFromManyThreads) {
    ASSERT_TRUE(Pki::get().ok);
    PlatformScope scope;
    MsCertificate::resetBindingForTest();
    std::vector<std::thread> threads;
    std::vector<int> results(8, -1);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t, &results] {
            LogNull quiet;
            const Bytes &der = Pki::get().endDer;
            MsCertificate *c =
                msCert_createFromDer(der.data(), static_cast<uint32_t>(der.size()), nullptr, quiet);
            if (!c) return;
            bool partial = !c->hasTrustedRoot(quiet);
            bool noKey = !c->hasPrivateKey(quiet);
            results[t] = partial && noKey && c->isSignatureVerified(quiet) ? 1 : 0;
            delete c;
        });
    }
    for (auto &th : threads) th.join();
    for (int r : results) EXPECT_EQ(r, 1);
}
