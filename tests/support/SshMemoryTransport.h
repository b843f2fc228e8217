// An SSH transport whose packet bytes go to and come from memory instead of
// a TCP socket: what it sends is collected in `sent`, what it reads is taken
// from `input`. Used by the packet-layer tests and the packet fuzz target.
#pragma once

#include <cstdint>

#include "core/DataBuffer.h"
#include "net/SocketParams.h"
#include "ssh/SshTransport.h"

class SshMemoryTransport : public SshTransport {
public:
    DataBuffer sent;
    DataBuffer input;
    uint32_t inputPos = 0;
    // When set, running out of input looks like a time-out instead of a
    // closed connection.
    bool endAsTimeout = false;
    bool failSends = false;
    int terminateCount = 0;
    uint32_t readCalls = 0;
    uint32_t lastTimeoutMs = 0;

    void feed(const DataBuffer &bytes) { input.appendDb(bytes); }
    uint32_t unread() const { return input.getSize() - inputPos; }

protected:
    bool packetReadN(uint32_t n, DataBuffer &out, uint32_t timeoutMs, SocketParams &sp, LogBase &,
                     uint32_t &got) override {
        sp.initFlags();
        ++readCalls;
        lastTimeoutMs = timeoutMs;
        const uint32_t avail = input.getSize() - inputPos;
        const uint32_t take = n < avail ? n : avail;
        if (take) out.append(input.getData() + inputPos, take);
        inputPos += take;
        got = take;
        if (take < n) {
            if (endAsTimeout)
                sp.timedOut = true;
            else
                sp.connectionClosed = true;
            return false;
        }
        return true;
    }
    bool packetSend(const DataBuffer &bytes, SocketParams &, LogBase &) override {
        if (failSends) return false;
        sent.appendDb(bytes);
        return true;
    }
    void packetTerminate(SocketParams &, LogBase &) override { ++terminateCount; }
};
