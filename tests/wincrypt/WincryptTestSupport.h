// Shared pieces of the certificate-store and provider tests: a crypto root in
// a fresh temporary directory, files written into it, key containers made
// from openssl keys, and openssl runs.
#pragma once

#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "core/DataBuffer.h"
#include "platform/CryptoApi.h"
#include "tests/support/Oracle.h"
#include "tests/support/PkiTestSupport.h"

namespace wctest {

using testsupport::Bytes;

inline void makeDirs(const std::string &path) {
    std::string cur;
    for (size_t i = 0; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/') {
            if (!cur.empty()) ::mkdir(cur.c_str(), 0700);
        }
        if (i < path.size()) cur += path[i];
    }
}

inline void writeFile(const std::string &path, const Bytes &data) {
    makeDirs(path.substr(0, path.rfind('/')));
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char *>(data.data()), static_cast<std::streamsize>(data.size()));
}

inline void writeText(const std::string &path, const std::string &text) {
    writeFile(path, testsupport::toBytes(text));
}

inline Bytes readFile(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Runs a shell command in dir; true on exit code 0.
inline bool sh(const std::string &dir, const std::string &command) {
    return testsupport::runOracle("cd '" + dir + "' && " + command + " 2>/dev/null").exitCode == 0;
}

// An RSA key made by openssl in dir: <name>.key (PKCS#8 PEM) and <name>.der
// (PKCS#1 RSAPrivateKey DER).
inline bool makeKey(const std::string &dir, const std::string &name, int bits, int exponent = 65537) {
    return sh(dir, "openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:" + std::to_string(bits) +
                       " -pkeyopt rsa_keygen_pubexp:" + std::to_string(exponent) + " -out " + name +
                       ".key") &&
           sh(dir, "openssl rsa -in " + name + ".key -traditional -outform DER -out " + name + ".der");
}

// A key container <root>/Keys/<User|Machine>/<container>/ holding the key DER.
inline void makeContainer(const std::string &root, const std::string &container, const Bytes &keyDer,
                          bool exportable, bool machine = false, bool exchange = true) {
    std::string dir = root + (machine ? "/Keys/Machine/" : "/Keys/User/") + container;
    writeFile(dir + (exchange ? "/exchange.der" : "/signature.der"), keyDer);
    if (exportable) writeText(dir + "/exportable", "");
}

inline void toDb(const Bytes &b, DataBuffer &db) {
    db.clear();
    db.append(b.data(), static_cast<uint32_t>(b.size()));
}

inline Bytes fromDb(const DataBuffer &db) {
    return Bytes(db.getData(), db.getData() + db.getSize());
}

}  // namespace wctest
