// Small helpers shared by the SSH tests.
#pragma once

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "core/StringBuffer.h"
#include "runtime/Logger.h"
#include "tests/support/Oracle.h"

namespace sshtest {

// The returned string is a copy, so it outlives the local buffer and can be searched or streamed
// into a failure message.
inline std::string logText(Logger &log) {
    StringBuffer sb;
    log.getLastErrorText(sb);
    return sb.getString();
}

// A file that cannot be opened gives an empty string, not an error.
inline std::string readFile(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// The keys and accounts of all servers of this process, made once.
class SshdKeys {
public:
    // The static is built on the first call, so a failed setup is kept too and not tried again.
    static SshdKeys &get() {
        static SshdKeys k;
        return k;
    }
    // The constructor sets dir as its last step, so a non-empty dir means that the keys were made.
    bool ok() const { return !dir.empty(); }
    std::string dir;
    std::string why;

private:
    SshdKeys() {
        if (!testsupport::haveProgram("ssh-keygen") || !testsupport::haveProgram("python3")) {
            why = "ssh-keygen or python3 missing";
            return;
        }
        const std::string d = testsupport::makeTempDir("sshd") + "/keys";
        const std::string cmd = testsupport::sourcePath("tests/peers/sshd.sh") + " keys " + d + " 2>&1";
        testsupport::OracleResult r = testsupport::runOracle(cmd);
        if (r.exitCode != 0) {
            why = "sshd.sh keys failed: " + testsupport::toString(r.out);
            return;
        }
        dir = d;
    }
};

// One running sshd with the options of a test case, stopped at the end.
class Sshd {
public:
    explicit Sshd(const std::string &options) {
        // The servers share one key directory; the counter gives each its own name, s1, s2 and so
        // on, for its port and log files.
        static int counter = 0;
        SshdKeys &k = SshdKeys::get();
        if (!k.ok()) {
            why = k.why;
            return;
        }
        // The name is set before the start, so the destructor runs the stop command even after a
        // failed start, but not when the keys were missing.
        name = "s" + std::to_string(++counter);
        testsupport::OracleResult r =
            testsupport::runOracle(testsupport::sourcePath("tests/peers/sshd.sh") + " start " + k.dir + " " +
                                   name + " " + options + " 2>&1");
        if (r.exitCode != 0) {
            why = "sshd did not start: " + testsupport::toString(r.out);
            return;
        }
        // atoi turns a missing or empty port file into 0, the same value as when no server
        // started.
        port = static_cast<uint32_t>(std::atoi(readFile(k.dir + "/" + name + ".port").c_str()));
    }
    ~Sshd() {
        if (!name.empty())
            testsupport::runOracle(testsupport::sourcePath("tests/peers/sshd.sh") + " stop " +
                                   SshdKeys::get().dir + " " + name);
    }
    std::string serverLog() const { return readFile(SshdKeys::get().dir + "/" + name + ".log"); }
    std::string name;
    std::string why;
    uint32_t port = 0;
};

}  // namespace sshtest
