// Scope guard that opens a named context on a log and closes it when the
// scope ends; this gives the rendered log its nesting.
#pragma once

class LogBase;

class LogContextExitor {
public:
    // A null log is held as none.
    LogContextExitor(LogBase *log, const char *name);
    LogContextExitor(LogBase &log, const char *name);
    // Opens the context only when `enabled`; otherwise neither end of the
    // scope touches the log.
    LogContextExitor(LogBase *log, const char *name, bool enabled);
    LogContextExitor(LogBase &log, const char *name, bool enabled);
    virtual ~LogContextExitor();
    LogContextExitor(const LogContextExitor &) = delete;
    LogContextExitor &operator=(const LogContextExitor &) = delete;

private:
    LogBase *m_log;
};
