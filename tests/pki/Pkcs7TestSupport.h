// Keys, certificates and openssl runs shared by the PKCS#7 and S/MIME tests:
// two self-signed RSA certificates with their PKCS#1 keys, made once per
// test program in a temporary directory.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "core/DataBuffer.h"
#include "tests/support/Oracle.h"
#include "tests/support/PkiTestSupport.h"

namespace p7test {

using testsupport::Bytes;

struct Pki {
    std::string dir;
    std::string cert, key;    // PEM paths of the first identity
    std::string cert2, key2;  // a second identity
    Bytes certDer, keyDer;    // DER (certificate, PKCS#1 key)
    Bytes cert2Der, key2Der;
    std::string serialHex;  // of the first certificate, upper case
    bool ok = false;
};

inline std::string sh(const std::string &cmd) {
    testsupport::OracleResult r = testsupport::runOracle(cmd + " 2>/dev/null");
    return r.exitCode == 0 ? testsupport::toString(r.out) : std::string("\x01");
}

inline Bytes readFile(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline void writeFile(const std::string &path, const Bytes &b) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char *>(b.data()), static_cast<std::streamsize>(b.size()));
}

inline const Pki &pki() {
    static Pki p = [] {
        Pki r;
        if (!testsupport::haveProgram("openssl")) return r;
        r.dir = testsupport::makeTempDir("pkcs7");
        auto make = [&](const std::string &name, const std::string &cn, const std::string &serial) {
            std::string k = r.dir + "/" + name + ".key", c = r.dir + "/" + name + ".pem";
            sh("openssl req -x509 -newkey rsa:2048 -nodes -keyout " + k + " -out " + c +
               " -days 30 -subj '/CN=" + cn + "/O=Velbrin Tests' -set_serial " + serial);
            sh("openssl rsa -in " + k + " -traditional -outform DER -out " + k + ".der");
            sh("openssl x509 -in " + c + " -outform DER -out " + c + ".der");
            return std::make_pair(c, k);
        };
        // The first serial has its top bit set, so its DER integer carries a
        // leading 00 byte.
        auto a = make("alice", "Alice Test CA", "0x9A11CE0102");
        auto b = make("bob", "Bob Test CA", "0x0B0B");
        r.cert = a.first;
        r.key = a.second;
        r.cert2 = b.first;
        r.key2 = b.second;
        r.certDer = readFile(r.cert + ".der");
        r.keyDer = readFile(r.key + ".der");
        r.cert2Der = readFile(r.cert2 + ".der");
        r.key2Der = readFile(r.key2 + ".der");
        r.serialHex = "9A11CE0102";
        r.ok = !r.certDer.empty() && !r.keyDer.empty() && !r.cert2Der.empty() && !r.key2Der.empty();
        return r;
    }();
    return p;
}

// Runs openssl with the given arguments (paths inside the PKI directory)
// and, after the output option, the positional arguments in tail; returns
// its output file, or empty on failure.
inline Bytes opensslToFile(const std::string &args, const std::string &outName,
                           const std::string &tail = "") {
    std::string out = pki().dir + "/" + outName;
    std::remove(out.c_str());
    testsupport::OracleResult r = testsupport::runOracle("cd " + pki().dir + " && openssl " + args +
                                                         " -out " + out + " " + tail + " 2>/dev/null");
    if (r.exitCode != 0) return {};
    return readFile(out);
}

inline DataBuffer *db(const Bytes &b, DataBuffer &out) {
    out.clear();
    out.append(b.data(), static_cast<uint32_t>(b.size()));
    return &out;
}

#define REQUIRE_PKI()                                        \
    do {                                                     \
        if (!p7test::pki().ok) GTEST_SKIP() << "no openssl"; \
    } while (0)

}  // namespace p7test
