#include "runtime/LogContextExitor.h"

#include "runtime/LogBase.h"

LogContextExitor::LogContextExitor(LogBase *log, const char *name) : m_log(log) {
    if (m_log) m_log->enterContext(name);
}

LogContextExitor::LogContextExitor(LogBase &log, const char *name) : LogContextExitor(&log, name) {}

LogContextExitor::LogContextExitor(LogBase *log, const char *name, bool enabled) : m_log(nullptr) {
    if (enabled && log) {
        m_log = log;
        m_log->enterContext(name);
    }
}

LogContextExitor::LogContextExitor(LogBase &log, const char *name, bool enabled)
    : LogContextExitor(&log, name, enabled) {}

LogContextExitor::~LogContextExitor() {
    if (m_log) {
        m_log->leaveContext();
        m_log = nullptr;
    }
}
