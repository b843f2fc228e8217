// Small helpers shared by the SSH tests.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

#include "core/StringBuffer.h"
#include "runtime/Logger.h"

namespace sshtest {

inline std::string logText(Logger &log) {
    StringBuffer sb;
    log.getLastErrorText(sb);
    return sb.getString();
}

inline std::string readFile(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

}  // namespace sshtest
