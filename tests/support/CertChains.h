// The certificate chains of tests/peers/cert-chains.sh (made with the openssl
// CLI once per test program), for the chain-check tests of the certificate
// stand-in, the certificate contexts and the TLS channel.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "tests/support/Oracle.h"

namespace chaintest {

// The folder of the chain set; empty when openssl could not make it.
inline const std::string &chainDir() {
    static const std::string dir = [] {
        if (!testsupport::haveProgram("openssl")) return std::string();
        std::string d = testsupport::makeTempDir("chains");
        testsupport::OracleResult r = testsupport::runOracle(
            "bash " + testsupport::sourcePath("tests/peers/cert-chains.sh") + " " + d + " 2>&1");
        return r.exitCode == 0 ? d : std::string();
    }();
    return dir;
}

inline testsupport::Bytes chainFile(const std::string &file) {
    return testsupport::runOracle("cat '" + chainDir() + "/" + file + "'").out;
}

// A wall clock for plat::setWallClockForTest that runs offsetDays() days ahead of
// the real one.
inline int64_t &offsetDays() {
    static int64_t days = 0;
    return days;
}
inline int64_t shiftedClockMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count() +
           offsetDays() * 86400000LL;
}

}  // namespace chaintest
