// A log for the tests that keeps every entry as one text line ("E: text",
// "I: text", "tag: value", "[context" and "]"), so that tests can look for
// the data items and error texts that the code wrote, and for what it must
// never write.
#pragma once

#include <string>

#include "runtime/LogBase.h"

class TestLog : public LogBase {
public:
    bool logError(const char *text) override {
        m_text += "E: ";
        m_text += text ? text : "";
        m_text += '\n';
        return true;
    }
    bool logInfo(const char *text) override {
        m_text += "I: ";
        m_text += text ? text : "";
        m_text += '\n';
        return true;
    }
    bool enterContext(const char *name) override {
        m_text += '[';
        m_text += name ? name : "";
        m_text += '\n';
        return true;
    }
    bool leaveContext() override {
        m_text += "]\n";
        return true;
    }
    bool logData(const char *tag, const char *value) override {
        m_text += tag ? tag : "";
        m_text += ": ";
        m_text += value ? value : "";
        m_text += '\n';
        return true;
    }
    bool clearLog() override {
        m_text.clear();
        return true;
    }
    const std::string &text() const { return m_text; }
    bool has(const std::string &s) const { return m_text.find(s) != std::string::npos; }

private:
    std::string m_text;
};
