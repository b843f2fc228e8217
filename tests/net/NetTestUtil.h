// Small shared pieces of the connection tests: a log whose text can be
// searched, a progress sink that aborts on request, and resolver scripts.
#pragma once

#include <atomic>
#include <string>

#include "core/StringBuffer.h"
#include "runtime/Logger.h"
#include "runtime/ProgressEvent.h"

namespace nettest {

inline std::string logText(Logger &log) {
    StringBuffer sb;
    log.getLastErrorText(sb);
    return sb.getString();
}

// Aborts once `abortAfter` AbortCheck calls were made (negative: never).
class AbortingSink : public ProgressEvent {
public:
    explicit AbortingSink(int abortAfter = -1) : m_abortAfter(abortAfter) {}
    void AbortCheck(bool *abort) override {
        int n = ++checks;
        if (abort) *abort = m_abortAfter >= 0 && n > m_abortAfter;
    }
    void PercentDone(int32_t, bool *abort) override {
        if (abort) *abort = false;
    }
    void ProgressInfo(const char *name, const char *value) override {
        infos += std::string(name) + "=" + (value ? value : "") + ";";
    }
    std::atomic<int> checks{0};
    std::string infos;

private:
    int m_abortAfter;
};

}  // namespace nettest
