#include "runtime/ProgressMonitorPtr.h"

#include <new>

#include "runtime/ProgressMonitor.h"

ProgressMonitorPtr::ProgressMonitorPtr(ProgressEvent *sink, uint32_t heartbeatMs, int64_t total)
    : m_monitor(nullptr) {
    if (sink) m_monitor = new (std::nothrow) ProgressMonitor(sink, heartbeatMs, total < 0 ? 0 : total);
}

ProgressMonitorPtr::~ProgressMonitorPtr() {
    delete m_monitor;
}

bool ProgressMonitorPtr::get_Aborted() const {
    return m_monitor && m_monitor->get_Aborted();
}

void ProgressMonitorPtr::consumeRemaining(LogBase &log) {
    if (m_monitor) m_monitor->consumeRemaining(log);
}
