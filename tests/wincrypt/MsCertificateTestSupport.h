// Helpers of the certificate-context tests: contexts made from DER, key
// provider records, counting log lines, and a scope that restores the
// crypto root, the clock and the run-time binding.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/Clock.h"
#include "platform/CryptoApi.h"
#include "tests/pki/CertificateTestPki.h"
#include "tests/support/PkiTestSupport.h"
#include "wincrypt/CertKeyProvider.h"
#include "wincrypt/MsCertificate.h"

namespace mscerttest {

inline MsCertificate *fromDer(const certtest::Bytes &der, const CertKeyProvider *record = nullptr) {
    pkitest::RecordingLog log;
    MsCertificate *c = msCert_createFromDer(der.data(), static_cast<uint32_t>(der.size()), record, log);
    EXPECT_NE(c, nullptr) << log.errors;
    return c;
}

inline CertKeyProvider *record(const char *container, bool machine, bool exchange) {
    CertKeyProvider *r = new CertKeyProvider();
    r->keyContainerName.setString(container);
    r->cspName.setString("Microsoft Enhanced Cryptographic Provider v1.0");
    r->providerType = 24;  // linked as type 1 whatever the record says
    r->machineKeyset = machine;
    r->keyExchange = exchange;
    return r;
}

inline size_t count(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
}

// Also restores the clock and the run-time binding when a test ends.
class PlatformScope : public certtest::CryptRootScope {
public:
    explicit PlatformScope(const std::string &root = "") : CryptRootScope(root) {}
    ~PlatformScope() override {
        plat::setWallClockForTest(nullptr);
        plat::cryptSetModuleFailureForTest(false, nullptr);
        MsCertificate::resetBindingForTest();
    }
};

}  // namespace mscerttest
