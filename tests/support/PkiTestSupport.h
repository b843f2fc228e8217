// Small helpers of the DER, certificate and name tests: a log that keeps
// its lines, hexadecimal test inputs, fixture files.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "core/DataBuffer.h"
#include "runtime/LogBase.h"
#include "tests/support/Oracle.h"

namespace pkitest {

class RecordingLog : public LogBase {
public:
    bool logError(const char *text) override {
        errors += text;
        errors += "\n";
        return true;
    }
    bool logInfo(const char *text) override {
        infos += text;
        infos += "\n";
        return true;
    }
    bool logData(const char *tag, const char *value) override {
        data += tag;
        data += "=";
        data += value;
        data += "\n";
        return true;
    }
    bool hasError(const std::string &s) const { return errors.find(s) != std::string::npos; }
    bool hasInfo(const std::string &s) const { return infos.find(s) != std::string::npos; }
    bool hasData(const std::string &s) const { return data.find(s) != std::string::npos; }
    std::string errors, infos, data;
};

// "30 03 02 01 05" (blanks optional) to bytes.
inline std::vector<uint8_t> hex(const std::string &text) {
    std::vector<uint8_t> out;
    int hi = -1;
    for (char c : text) {
        int v = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : -1;
        if (v < 0) continue;
        if (hi < 0) {
            hi = v;
        } else {
            out.push_back(static_cast<uint8_t>(hi * 16 + v));
            hi = -1;
        }
    }
    return out;
}

inline std::string toHexUpper(const uint8_t *p, size_t n) {
    static const char *d = "0123456789ABCDEF";
    std::string s;
    for (size_t i = 0; i < n; i++) {
        s += d[p[i] >> 4];
        s += d[p[i] & 15];
    }
    return s;
}

inline std::string toHexUpper(const DataBuffer &db) {
    return toHexUpper(db.getData(), db.getSize());
}

inline std::vector<uint8_t> fixture(const std::string &name) {
    std::ifstream f(testsupport::sourcePath("tests/pki/data/" + name), std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline void toDb(const std::vector<uint8_t> &v, DataBuffer &db) {
    db.clear();
    db.append(v.data(), static_cast<uint32_t>(v.size()));
}

// One item line of `openssl asn1parse -inform DER` (end-of-contents lines
// left out): depth, form, length text ("inf" for indefinite), type name
// ("SEQUENCE", "cont", ...) and what follows the name ("[ 3 ]", ":text").
struct Asn1ParseLine {
    int depth;
    bool constructed;
    std::string length;
    std::string name;
    std::string rest;
};

inline std::vector<Asn1ParseLine> asn1parse(const std::vector<uint8_t> &der) {
    std::vector<Asn1ParseLine> out;
    testsupport::OracleResult r = testsupport::runOracle("openssl asn1parse -inform DER", der);
    if (r.exitCode != 0) return out;
    std::istringstream lines(testsupport::toString(r.out));
    std::string line;
    while (std::getline(lines, line)) {
        size_t d = line.find("d="), l = line.find(" l="), colon = line.find(": ", l);
        if (d == std::string::npos || l == std::string::npos || colon == std::string::npos) continue;
        Asn1ParseLine e;
        e.depth = std::atoi(line.c_str() + d + 2);
        size_t lp = line.find_first_not_of(' ', l + 3);
        e.length = line.substr(lp, line.find(' ', lp) - lp);
        e.constructed = line.compare(colon - 4, 4, "cons") == 0;
        std::string after = line.substr(colon + 2);
        size_t cut = after.find_first_of(":[");
        e.name = after.substr(0, cut);
        while (!e.name.empty() && e.name.back() == ' ') e.name.pop_back();
        e.rest = cut == std::string::npos ? "" : after.substr(cut);
        if (e.name != "EOC") out.push_back(e);
    }
    return out;
}

}  // namespace pkitest
