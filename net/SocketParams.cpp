#include "net/SocketParams.h"

#include "runtime/LogBase.h"
#include "runtime/ProgressMonitor.h"

SocketParams::SocketParams(ProgressMonitor *pm) : progressMonitor(pm) {
    initFlags();
}

SocketParams::~SocketParams() {
    initFlags();
}

void SocketParams::initFlags() {
    timedOut = false;
    aborted = false;
    fatalError = false;
    connectionClosed = false;
    sshChannelClosed = false;
    sshChannelEof = false;
}

bool SocketParams::hasAnyError() const {
    return timedOut || aborted || fatalError || connectionClosed;
}

bool SocketParams::isTimeoutOnly() const {
    return timedOut && !aborted && !fatalError && !connectionClosed;
}

bool SocketParams::checkAbort() {
    return progressMonitor ? progressMonitor->abortCheck() : false;
}

void SocketParams::logSocketResults(const char *tag, LogBase &log) const {
    if (timedOut) log.logData(tag, "Socket operation timeout.");
    if (aborted) log.logData(tag, "Socket operation aborted by application.");
    if (connectionClosed) log.logData(tag, "Socket connection closed.");
    if (fatalError) log.logData(tag, "Socket fatal error.");
    if (sshChannelEof) log.logData(tag, "SSH channel EOF.");
    if (sshChannelClosed) log.logData(tag, "SSH channel closed.");
}
