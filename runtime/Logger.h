// The locked log behind every API object: records the tree of the current
// method, renders it, saves it, and mirrors every entry to an optional debug
// log file. Every operation runs under the object's re-entrant lock.
#pragma once

#include <cstdint>

#include "core/VelbrinCritSec.h"
#include "runtime/ErrorLog.h"
#include "runtime/LogBase.h"

class XString;
class StringBuffer;

class Logger : public LogBase, public VelbrinCritSec {
public:
    Logger();
    virtual ~Logger();

    virtual void getLastErrorXml(StringBuffer &out) override;
    virtual void getLastErrorHtml(StringBuffer &out) override;
    virtual void getLastErrorText(StringBuffer &out) override;
    virtual bool saveLastError(const char *pathUtf8) override;
    virtual bool logError(const char *text) override;
    virtual bool logInfo(const char *text) override;
    virtual bool clearLog() override;
    virtual bool enterContext(const char *name) override;
    virtual bool leaveContext() override;
    virtual bool logData(const char *tag, const char *value) override;

    void put_DebugLogFilePath(XString &path);
    void get_DebugLogFilePath(XString &out);

    uint32_t indentLevel() const { return m_indent; }

private:
    Logger(const Logger &) = delete;
    Logger &operator=(const Logger &) = delete;
    void debugLine(const char *first, const char *suffix, const char *second);
    bool logLine(bool error, const char *text);

    ErrorLog m_log;
    uint32_t m_indent;
    XString *m_debugPath;
};
