#include "tests/support/Oracle.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

namespace testsupport {

namespace {

std::string writeTemp(const Bytes &data, const char *suffix) {
    char path[] = "/tmp/velbrin-oracle-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) return {};
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    close(fd);
    std::string p = path;
    if (suffix && *suffix) {
        std::string q = p + suffix;
        std::rename(p.c_str(), q.c_str());
        p = q;
    }
    return p;
}

}  // namespace

OracleResult runOracle(const std::string &command, const Bytes &input) {
    OracleResult r;
    std::string inPath = writeTemp(input, "");
    std::string full = "(" + command + ") < '" + inPath + "'";
    FILE *p = popen(full.c_str(), "r");
    if (!p) {
        std::remove(inPath.c_str());
        return r;
    }
    uint8_t buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.insert(r.out.end(), buf, buf + n);
    int status = pclose(p);
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::remove(inPath.c_str());
    return r;
}

OracleResult runPython(const std::string &script, const Bytes &input) {
    std::string scriptPath = writeTemp(Bytes(script.begin(), script.end()), ".py");
    OracleResult r = runOracle("python3 '" + scriptPath + "'", input);
    std::remove(scriptPath.c_str());
    return r;
}

bool haveProgram(const std::string &name) {
    std::string cmd = "command -v '" + name + "' >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

std::string sourcePath(const std::string &relative) {
    return std::string(VELBRIN_SOURCE_DIR) + "/" + relative;
}

std::string makeTempDir(const std::string &tag) {
    std::string tmpl = "/tmp/velbrin-" + tag + "-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back(0);
    const char *d = mkdtemp(buf.data());
    return d ? std::string(d) : std::string();
}

Bytes toBytes(const std::string &s) {
    return Bytes(s.begin(), s.end());
}

std::string toString(const Bytes &b) {
    return std::string(b.begin(), b.end());
}

std::string toHex(const uint8_t *p, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    s.reserve(n * 2);
    for (size_t i = 0; i < n; ++i) {
        s.push_back(digits[p[i] >> 4]);
        s.push_back(digits[p[i] & 15]);
    }
    return s;
}

Bytes randomBytes(uint64_t seed, size_t n) {
    std::mt19937_64 gen(seed);
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(gen() >> 56);
    return b;
}

}  // namespace testsupport
