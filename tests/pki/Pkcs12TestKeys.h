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

inline void writeFile(const std::string &name, const Bytes &content) {
    std::ofstream f(path(name), std::ios::binary);
    f.write(reinterpret_cast<const char *>(content.data()), static_cast<std::streamsize>(content.size()));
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

// Python 3 functions for the DER scripts of the tests: tlv(b, i) reads the
// header at i (tag, content start, content length), enc(tag, content) writes
// an item with a minimal length.
inline std::string derPython() {
    return R"PY(
import sys
def tlv(b, i):
    t = b[i]; l = b[i + 1]; i += 2
    if l & 0x80:
        n = l & 0x7f; l = int.from_bytes(b[i:i + n], 'big'); i += n
    return t, i, l
def enc(t, c):
    n = len(c)
    if n < 128: h = bytes([n])
    else:
        lb = n.to_bytes((n.bit_length() + 7) // 8, 'big'); h = bytes([0x80 | len(lb)]) + lb
    return bytes([t]) + h + c
)PY";
}

// derPython() and a tree of items: parse(b) gives the list of items in b,
// each [tag, children] for a constructed one or [tag, content bytes];
// build(items) writes them back with minimal lengths.
inline std::string derTreePython() {
    return derPython() + R"PY(
def parse(b):
    out = []; i = 0
    while i < len(b):
        t, j, l = tlv(b, i); c = b[j:j + l]; i = j + l
        out.append([t, parse(c) if t & 0x20 else c])
    return out
def build(items):
    return b''.join(enc(t, build(v) if isinstance(v, list) else v) for t, v in items)
)PY";
}

// Runs a Python script of derTreePython() over the input, with MUT the name
// of the change it is to make; empty when it fails.
inline Bytes rewritten(const std::string &script, const Bytes &input, const std::string &mutation) {
    testsupport::OracleResult r =
        testsupport::runPython(derTreePython() + "MUT = '" + mutation + "'\n" + script, input);
    return r.exitCode == 0 ? r.out : Bytes();
}

// Rewrites every INTEGER of value `from` in a DER file (also inside OCTET
// STRINGs that hold DER, as the contents of a PFX do) to the value `to`
// (unsigned, any width) and re-encodes every length around it.
inline Bytes replaceIntegers(const Bytes &der, uint64_t from, const std::string &toHex) {
    const std::string script = derPython() + R"PY(
FROM = )PY" + std::to_string(from) +
                               R"PY(
TO = bytes.fromhex(')PY" + toHex +
                               R"PY(')
if TO[0] & 0x80: TO = b'\x00' + TO
def walk(b, rewrite):
    out = b''; i = 0
    while i < len(b):
        t, j, l = tlv(b, i); c = b[j:j + l]; i = j + l
        if j + l > len(b): raise ValueError('short')
        if t & 0x20: c = walk(c, rewrite)
        elif t == 0x04 and len(c) > 1:
            try:
                if walk(c, False) == c: c = walk(c, rewrite)
            except Exception: pass
        elif t == 0x02 and rewrite and int.from_bytes(c, 'big') == FROM: c = TO
        out += enc(t, c)
    return out
sys.stdout.buffer.write(walk(sys.stdin.buffer.read(), True))
)PY";
    testsupport::OracleResult r = testsupport::runPython(script, der);
    return r.exitCode == 0 ? r.out : Bytes();
}

#define PKCS_REQUIRE_OPENSSL() \
    if (pkcstest::workDir().empty()) GTEST_SKIP() << "openssl is not available"

}  // namespace pkcstest
