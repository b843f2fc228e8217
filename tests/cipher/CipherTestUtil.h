// Small helpers shared by the cipher tests: hex in and out, DataBuffer from and
// to byte vectors, and a log that records what it is told.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/DataBuffer.h"
#include "runtime/LogBase.h"

namespace ciphertest {

inline std::string hex(const uint8_t *p, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

inline std::string hex(const std::vector<uint8_t> &v) {
    return hex(v.data(), v.size());
}

inline std::string hex(const DataBuffer &d) {
    return hex(d.getData(), d.getSize());
}

inline std::vector<uint8_t> unhex(const std::string &s) {
    std::vector<uint8_t> v;
    for (size_t i = 0; i + 1 < s.size(); i += 2)
        v.push_back(static_cast<uint8_t>(std::stoi(s.substr(i, 2), nullptr, 16)));
    return v;
}

inline void fill(DataBuffer &d, const std::vector<uint8_t> &v) {
    d.clear();
    d.append(v.data(), static_cast<uint32_t>(v.size()));
}

inline void fillHex(DataBuffer &d, const std::string &h) {
    fill(d, unhex(h));
}

inline std::vector<uint8_t> bytes(const DataBuffer &d) {
    return std::vector<uint8_t>(d.getData(), d.getData() + d.getSize());
}

// Keeps every error, information line and tag as one line of text each.
class RecordingLog : public LogBase {
public:
    bool logError(const char *text) override {
        errors += std::string(text) + "\n";
        all += std::string("E:") + text + "\n";
        return true;
    }
    bool logInfo(const char *text) override {
        all += std::string("I:") + text + "\n";
        return true;
    }
    bool logData(const char *tag, const char *value) override {
        all += std::string(tag) + "=" + value + "\n";
        return true;
    }
    bool hasError(const std::string &s) const { return errors.find(s) != std::string::npos; }
    bool has(const std::string &s) const { return all.find(s) != std::string::npos; }
    void reset() {
        errors.clear();
        all.clear();
    }
    std::string errors;
    std::string all;
};

}  // namespace ciphertest
