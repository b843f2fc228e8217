// The certificate chains of tests/peers/cert-chains.sh and the path-rule
// certificates of tests/peers/cert-rules.sh (each made with the openssl CLI
// once per test program), for the chain-check tests of the certificate
// stand-in, the certificate contexts and the TLS channel.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "tests/support/Oracle.h"

namespace chaintest {

struct ChainSet {
    std::string dir;  // empty when it could not be made
    std::string why;  // the script's output then
};

// The certificates one generator script makes in a fresh folder.
inline ChainSet makeSet(const std::string &script, const std::string &tag) {
    ChainSet s;
    if (!testsupport::haveProgram("openssl")) {
        s.why = "openssl is not installed";
        return s;
    }
    std::string d = testsupport::makeTempDir(tag);
    testsupport::OracleResult r =
        testsupport::runOracle("bash " + testsupport::sourcePath(script) + " " + d + " 2>&1");
    if (r.exitCode == 0)
        s.dir = d;
    else
        s.why = "the " + tag + " set could not be made: " + testsupport::toString(r.out);
    return s;
}

inline const ChainSet &chainSet() {
    static const ChainSet set = makeSet("tests/peers/cert-chains.sh", "chains");
    return set;
}

// The folder of the chain set; empty when it could not be made.
inline const std::string &chainDir() {
    return chainSet().dir;
}

inline testsupport::Bytes chainFile(const std::string &file) {
    return testsupport::runOracle("cat '" + chainDir() + "/" + file + "'").out;
}

// The path-rule certificates of tests/peers/cert-rules.sh (name constraints,
// extensions, self-issued and alternate issuers).
inline const ChainSet &ruleSet() {
    static const ChainSet set = makeSet("tests/peers/cert-rules.sh", "rules");
    return set;
}

inline testsupport::Bytes ruleFile(const std::string &file) {
    return testsupport::runOracle("cat '" + ruleSet().dir + "/" + file + "'").out;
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
