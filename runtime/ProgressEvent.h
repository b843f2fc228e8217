// The application's side of progress reporting: callbacks that the automation
// layer forwards to the host as PercentDone, AbortCheck and ProgressInfo.
#pragma once

#include <cstdint>

class ProgressEvent {
public:
    virtual ~ProgressEvent() {}
    // A new whole percentage (0..100) was reached; set *abort to ask for cancellation.
    virtual void PercentDone(int32_t /*percent*/, bool *abort) {
        if (abort) *abort = false;
    }
    // Heartbeat: the sink may cancel the running operation.
    virtual void AbortCheck(bool *abort) {
        if (abort) *abort = false;
    }
    // A named milestone ("ImapCmdSent", "SslHandshake", ...).
    virtual void ProgressInfo(const char * /*name*/, const char * /*value*/) {}
    // Rates reported by a connection's rate monitor.
    virtual void SendRate(uint64_t /*bytesSoFar*/, uint32_t /*bytesPerSec*/) {}
    virtual void ReceiveRate(uint64_t /*bytesSoFar*/, uint32_t /*bytesPerSec*/) {}
};
