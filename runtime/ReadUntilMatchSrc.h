// The receiver face of a connection: a buffer of received but unconsumed
// bytes, a way to receive more, and on top of them reading until a byte
// sequence (an IMAP response line up to its CR LF) has arrived.
#pragma once

#include <cstdint>

class DataBuffer;
class LogBase;
class SocketParams;
class StringBuffer;

class ReadUntilMatchSrc {
public:
    ReadUntilMatchSrc();
    virtual ~ReadUntilMatchSrc();

    // The implementor's buffer of received, unconsumed bytes (null here).
    virtual DataBuffer *getReceiveBuffer();
    // Waits for more bytes and appends them to `out`; sets the outcome flags
    // of `sp` on time-out, abort, failure or close (false here).
    virtual bool receiveMore(DataBuffer &out, uint32_t maxBytes, uint32_t idleTimeoutMs, SocketParams &sp,
                             LogBase &log);
    virtual bool isConnected(LogBase &log);

    // The most that is gathered while the match has not arrived: a peer that
    // never sends it cannot grow the buffer without end.
    static constexpr uint32_t kMaxUntilMatchBytes = 32u * 1024u * 1024u;

    // Empties `out`, then receives until `match` has arrived: `out` gets every
    // byte up to and including its first occurrence, the bytes after it stay
    // in the receive buffer. On failure `out` is empty and every byte that was
    // received stays in the receive buffer, so that nothing is lost. More than
    // kMaxUntilMatchBytes without the match is a failure.
    bool receiveUntilMatch(const void *match, uint32_t matchLen, DataBuffer &out, uint32_t readSize,
                           uint32_t idleTimeoutMs, SocketParams &sp, LogBase &log);
    bool receiveUntilMatchSb(const StringBuffer &match, StringBuffer &out, uint32_t readSize,
                             uint32_t idleTimeoutMs, SocketParams &sp, LogBase &log);
};
