// The per-operation context handed to every connection operation: the
// caller's progress monitor goes in, the outcome flags of the operation come
// back out. Every operation clears the flags first, so they always describe
// the last operation only.
#pragma once

class LogBase;
class ProgressMonitor;

class SocketParams {
public:
    explicit SocketParams(ProgressMonitor *pm = nullptr);
    virtual ~SocketParams();

    ProgressMonitor *progressMonitor;
    bool timedOut;
    bool aborted;
    bool fatalError;
    bool connectionClosed;
    bool sshChannelClosed;
    bool sshChannelEof;

    void initFlags();
    // Time-out, abort, fatal error or closed connection; the SSH channel
    // flags are not errors of the connection.
    bool hasAnyError() const;
    bool isTimeoutOnly() const;
    // False without a monitor, else whether the application asks to abort.
    bool checkAbort();
    // Logs one line under `tag` for each flag that is set.
    void logSocketResults(const char *tag, LogBase &log) const;
};
