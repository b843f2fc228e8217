// The fields of one "direct-tcpip" channel that the connection object sets
// before the SSH transport opens it.
#pragma once

#include <cstdint>

#include "core/StringBuffer.h"

class SshChannel {
public:
    SshChannel()
        : clientChannelNum(0), initialWindowSize(0), maxPacketSize(0), targetPort(0), closed(false) {}
    virtual ~SshChannel() {}

    uint32_t clientChannelNum;
    StringBuffer channelType;
    uint32_t initialWindowSize;
    uint32_t maxPacketSize;
    StringBuffer targetHost;
    uint32_t targetPort;
    // Set by the transport when the server closed the channel.
    bool closed;
};
