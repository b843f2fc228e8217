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

// A DER item as the tests take messages apart and put them together again:
// the identifier octet (tags below 31), and the content of a primitive item
// or the items of a constructed one. Definite lengths only, as openssl
// writes them without -stream.
struct Der {
    uint8_t id = 0;
    Bytes content;
    std::vector<Der> kids;

    Der() {}
    Der(uint8_t identifier, Bytes c) : id(identifier), content(std::move(c)) {}
    Der(uint8_t identifier, std::vector<Der> k) : id(identifier), kids(std::move(k)) {}

    bool constructed() const { return (id & 0x20) != 0; }

    Bytes encode() const {
        Bytes body;
        if (constructed()) {
            for (const Der &k : kids) {
                Bytes b = k.encode();
                body.insert(body.end(), b.begin(), b.end());
            }
        } else {
            body = content;
        }
        Bytes out = {id};
        size_t n = body.size();
        if (n < 0x80) {
            out.push_back(static_cast<uint8_t>(n));
        } else {
            Bytes len;
            for (; n; n >>= 8) len.insert(len.begin(), static_cast<uint8_t>(n));
            out.push_back(static_cast<uint8_t>(0x80 | len.size()));
            out.insert(out.end(), len.begin(), len.end());
        }
        out.insert(out.end(), body.begin(), body.end());
        return out;
    }

    // The item at p; used is its encoded size. False for what is not DER.
    static bool parse(const uint8_t *p, size_t n, size_t &used, Der &out) {
        if (n < 2 || (p[0] & 0x1F) == 0x1F) return false;
        out = Der();
        out.id = p[0];
        size_t len = p[1], at = 2;
        if (len == 0x80) return false;
        if (len > 0x80) {
            size_t k = len & 0x7F;
            if (k > 4 || n < 2 + k) return false;
            len = 0;
            for (size_t i = 0; i < k; ++i) len = len << 8 | p[2 + i];
            at += k;
        }
        if (len > n - at) return false;
        used = at + len;
        if (!out.constructed()) {
            out.content.assign(p + at, p + at + len);
            return true;
        }
        for (size_t pos = at; pos < at + len;) {
            Der kid;
            size_t u = 0;
            if (!parse(p + pos, at + len - pos, u, kid)) return false;
            out.kids.push_back(std::move(kid));
            pos += u;
        }
        return true;
    }
    static Der parse(const Bytes &b) {
        Der d;
        size_t used = 0;
        if (!parse(b.data(), b.size(), used, d)) d = Der();
        return d;
    }
};

// Pieces of CMS structures.
inline Der derOid(const char *hex) {
    return Der(0x06, pkitest::hex(hex));
}
inline Der derOctets(const Bytes &b) {
    return Der(0x04, b);
}
const char kOidMessageDigest[] = "2A864886F70D010904";
const char kOidContentType[] = "2A864886F70D010903";
const char kOidSigningTime[] = "2A864886F70D010905";
const char kOidData[] = "2A864886F70D010701";
// Attribute ::= SEQUENCE { attrType OBJECT IDENTIFIER, attrValues SET OF value }
inline Der derAttribute(const char *oidHex, std::vector<Der> values) {
    return Der(0x30, std::vector<Der>{derOid(oidHex), Der(0x31, std::move(values))});
}

// The SignedData of a ContentInfo, its signerInfos and one SignerInfo.
inline Der &signedDataOf(Der &contentInfo) {
    return contentInfo.kids.at(1).kids.at(0);
}
inline Der &signerInfoOf(Der &contentInfo, size_t i = 0) {
    return signedDataOf(contentInfo).kids.back().kids.at(i);
}

#define REQUIRE_PKI()                                        \
    do {                                                     \
        if (!p7test::pki().ok) GTEST_SKIP() << "no openssl"; \
    } while (0)

}  // namespace p7test
