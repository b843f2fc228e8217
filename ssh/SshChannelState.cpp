/*
 * Starts a channel record with the client window open at 0x50000 (327,680) bytes and the server's
 * side at zero, so nothing may be sent until serverWindow is raised.
 */
#include "ssh/SshChannelState.h"

SshChannelState::SshChannelState()
    : clientChannelNum(0),
      clientInitialWindowSize(0x50000),
      clientMaxPacketSize(32768),
      serverChannelNum(0),
      serverInitialWindowSize(0),
      serverMaxPacketSize(0),
      clientWindow(0x50000),
      serverWindow(0),
      queuedCharged(0),
      receivedEof(false),
      receivedClose(false),
      sentClose(false),
      receivedExitStatus(false),
      exitStatus(0),
      directTcpPort(0) {}

SshChannelState::~SshChannelState() {}
