// Keys, certificates, PFX and PKCS#8 files made by openssl for the PEM,
// PKCS#8, PFX and private-key tests, once per test run, in a temporary
// directory. Tests skip when openssl is missing.
#pragma once

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/DataBuffer.h"
#include "tests/support/Oracle.h"

namespace pkcstest {

using Bytes = std::vector<uint8_t>;

inline const std::string &workDir() {
    static std::string dir = [] {
        if (!testsupport::haveProgram("openssl")) return std::string();
        std::string d = testsupport::makeTempDir("pkcs");
        std::string cmd =
            "cd '" + d +
            "' && openssl genrsa -out key.pem 1024 2>/dev/null"
            " && openssl req -x509 -new -key key.pem -out cert.pem -days 30 -subj '/CN=Pkcs Test/O=Velbrin"
            " Test' -addext subjectKeyIdentifier=hash 2>/dev/null"
            " && openssl genrsa -out ca.key 1024 2>/dev/null"
            " && openssl req -x509 -new -key ca.key -out ca.pem -days 30 -subj '/CN=Pkcs CA' 2>/dev/null"
            " && openssl rsa -in key.pem -traditional -outform DER -out key.der 2>/dev/null"
            " && openssl pkcs8 -topk8 -nocrypt -in key.pem -outform DER -out key.p8 2>/dev/null"
            " && openssl x509 -in cert.pem -outform DER -out cert.der"
            " && openssl x509 -in ca.pem -outform DER -out ca.der";
        if (testsupport::runOracle(cmd).exitCode != 0) return std::string();
        return d;
    }();
    return dir;
}

inline std::string path(const std::string &name) {
    return workDir() + "/" + name;
}

// Runs an openssl command line (without the leading "openssl") in the work
// directory; true when it exits with 0.
inline bool openssl(const std::string &args) {
    std::string cmd = "cd '" + workDir() + "' && openssl " + args + " >/dev/null 2>&1";
    return testsupport::runOracle(cmd).exitCode == 0;
}

inline Bytes readFile(const std::string &name) {
    std::ifstream f(path(name), std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline std::string readText(const std::string &name) {
    Bytes b = readFile(name);
    return std::string(b.begin(), b.end());
}

inline void toDb(const Bytes &v, DataBuffer &db) {
    db.clear();
    db.append(v.data(), static_cast<uint32_t>(v.size()));
}

inline Bytes fromDb(const DataBuffer &db) {
    return Bytes(db.getData(), db.getData() + db.getSize());
}

#define PKCS_REQUIRE_OPENSSL() \
    if (pkcstest::workDir().empty()) GTEST_SKIP() << "openssl is not available"

}  // namespace pkcstest
