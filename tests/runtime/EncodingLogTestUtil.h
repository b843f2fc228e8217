// A log that records what it is given, for the tests of the log data helpers
// and of reading until a match.
#pragma once

#include <string>
#include <vector>

#include "runtime/LogBase.h"

namespace enclogtest {

class RecordingLog : public LogBase {
public:
    struct Entry {
        std::string kind, tag, value;
    };
    std::vector<Entry> entries;

    bool logError(const char *text) override {
        entries.push_back({"error", "", text ? text : ""});
        return true;
    }
    bool logInfo(const char *text) override {
        entries.push_back({"info", "", text ? text : ""});
        return true;
    }
    bool logData(const char *tag, const char *value) override {
        entries.push_back({"data", tag ? tag : "", value ? value : ""});
        return true;
    }
    // The value logged under `tag`, or "<none>".
    std::string valueOf(const std::string &tag) const {
        for (const Entry &e : entries)
            if (e.kind == "data" && e.tag == tag) return e.value;
        return "<none>";
    }
    bool hasLine(const std::string &kind, const std::string &text) const {
        for (const Entry &e : entries)
            if (e.kind == kind && e.value == text) return true;
        return false;
    }
};

}  // namespace enclogtest
