// Helpers for differential tests: run an independent program (Python, openssl,
// zlib through Python, ...) with some bytes on its standard input and take what
// it prints. Tests compare the library's results with that output.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

using Bytes = std::vector<uint8_t>;

struct OracleResult {
    int exitCode = -1;
    Bytes out;
};

// Runs `command` through /bin/sh with `input` on stdin; stdout is captured.
OracleResult runOracle(const std::string &command, const Bytes &input = {});

// Runs a Python 3 script (passed as text) with `input` on stdin.
OracleResult runPython(const std::string &script, const Bytes &input = {});

// True when `command -v name` finds the program.
bool haveProgram(const std::string &name);

// The ids of the children named `name` of the process whose id is written
// in `pidFile` (a server's worker processes), space separated, for stalling
// them with a stop signal; empty when there are none.
std::string childProcessIds(const std::string &pidFile, const std::string &name);

// Absolute path of a file under the source tree ("tests/compress/data/x.bin").
std::string sourcePath(const std::string &relative);

// Path of a file among the public test vectors, which are read where they lie
// outside the repository: the folder named by VELBRIN_VECTORS, by default
// ../shared/vectors beside the source tree ("wycheproof/hmac_sha1_test.json").
std::string vectorsPath(const std::string &relative);

// True when the tests run under continuous integration (CI=true), where a
// missing prerequisite is a failure rather than a skip.
bool underCi();

// A fresh empty directory under the temporary area, removed with everything
// in it when the test program exits (the Windows programs' by the script that
// runs them under Wine).
std::string makeTempDir(const std::string &tag);

// Environment and folders the same way on every build (the Windows CRT
// names these calls differently).
void setEnv(const char *name, const char *value);
void unsetEnv(const char *name);
// `mode` is the POSIX permission set; the Windows build has none to give.
bool makeDir(const std::string &path, int mode = 0755);

Bytes toBytes(const std::string &s);
std::string toString(const Bytes &b);
std::string toHex(const uint8_t *p, size_t n);
inline std::string toHex(const Bytes &b) {
    return toHex(b.data(), b.size());
}

// Deterministic pseudo-random bytes for test inputs (never for key material).
Bytes randomBytes(uint64_t seed, size_t n);

}  // namespace testsupport
