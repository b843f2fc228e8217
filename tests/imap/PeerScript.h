// Starting and stopping a private server of the IMAP tests through its script
// in tests/peers/ ("NAME.sh start DIR" writes DIR/port; "NAME.sh stop DIR").
#pragma once

#include <fstream>
#include <string>

#include "tests/support/Oracle.h"

namespace peerscript {

// Starts tests/peers/`script` in a new directory under /tmp (every parent of
// it traversable by the server's own users) when `program` is installed.
// The port, or 0 with the reason in `why`; `dir` is the server's directory.
inline int start(const char *script, const char *program, std::string &dir, std::string &why) {
    if (!testsupport::haveProgram(program)) {
        why = std::string(program) + " is not installed";
        return 0;
    }
    std::string base = testsupport::makeTempDir(program);
    if (base.empty()) {
        why = "no temporary directory";
        return 0;
    }
    testsupport::runOracle("chmod 755 " + base);
    dir = base + "/d";
    testsupport::OracleResult r = testsupport::runOracle(
        testsupport::sourcePath(std::string("tests/peers/") + script) + " start " + dir + " 2>&1");
    if (r.exitCode != 0) {
        why = std::string(program) + " did not start: " + testsupport::toString(r.out);
        return 0;
    }
    int port = 0;
    std::ifstream in(dir + "/port");
    in >> port;
    return port;
}

// Stops the server of `dir` and removes the directory made for it.
inline void stop(const char *script, const std::string &dir) {
    if (dir.empty()) return;
    testsupport::runOracle(testsupport::sourcePath(std::string("tests/peers/") + script) + " stop " + dir);
    testsupport::runOracle("rm -rf " + dir.substr(0, dir.size() - 2));
}

}  // namespace peerscript
