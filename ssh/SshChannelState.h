// The transport's record of one SSH channel: numbers, windows and packet
// sizes of both ends, the EOF and CLOSE flags, and the target of a
// direct-tcpip channel. The reader records the server's channel events here;
// the channel operations keep the window counts.
#pragma once

#include <cstdint>

#include "core/StringBuffer.h"
#include "core/VelbrinObject.h"

class SshChannelState : public VelbrinObject {
public:
    SshChannelState();
    ~SshChannelState() override;

    StringBuffer channelType;
    uint32_t clientChannelNum;
    uint32_t clientInitialWindowSize;
    uint32_t clientMaxPacketSize;
    uint32_t serverChannelNum;
    uint32_t serverInitialWindowSize;
    uint32_t serverMaxPacketSize;
    // Bytes the server may still send.
    uint32_t clientWindow;
    // Bytes this side may still send.
    uint32_t serverWindow;
    // Data of this channel that arrived while a send waited for window: it
    // waits in the transport's queue, and its bytes were already taken off
    // clientWindow (and the window opened again) when it arrived.
    uint32_t queuedCharged;
    bool receivedEof;
    bool receivedClose;
    bool sentClose;
    bool receivedExitStatus;
    uint32_t exitStatus;
    StringBuffer directTcpHost;
    uint32_t directTcpPort;
};
