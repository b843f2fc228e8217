// The client end of one SSH-2 connection. This part holds the binary packet
// layer of RFC 4253 section 6: one payload becomes one packet on the wire
// (compression, padding, encryption, MAC, sequence number) and one packet on
// the wire becomes its payload again; and the switch of both directions to
// the keys of a finished key exchange.
//
// A transport is used by one thread at a time. Sequence numbers, cipher
// chaining state and zlib streams carry over from one packet to the next.
#pragma once

#include <cstdint>

#include "cipher/ClsCrypt2.h"
#include "compress/VelbrinDeflate.h"
#include "core/DataBuffer.h"
#include "core/StringBuffer.h"
#include "net/VelbrinSocket.h"

class LogBase;
class SocketParams;

class SshTransport {
public:
    // Largest packet_length accepted from the server, and largest payload a
    // compressed packet may inflate to. RFC 4253 asks for at least 35000;
    // every payload of this client is far below (channel data: 32768).
    static const uint32_t kMaxPacketLength = 256 * 1024;
    static const uint32_t kMaxInflatedPayload = 256 * 1024;

    SshTransport();
    virtual ~SshTransport();
    SshTransport(const SshTransport &) = delete;
    SshTransport &operator=(const SshTransport &) = delete;

    // ---- packet layer ----
    bool sendMessage(const char *name, const DataBuffer &payload, SocketParams &sp, LogBase &log);
    // packetSize receives packet_length + 4 (the packet without its MAC).
    bool sendMessageInOnePacket(const char *name, const DataBuffer &payload, uint32_t &packetSize,
                                SocketParams &sp, LogBase &log);
    // Reads one packet; the payload buffer is cleared, then receives the
    // (decompressed) payload. A timeout of 0 means idleTimeoutMs.
    bool readSshPacket(DataBuffer &payload, uint32_t timeoutMs, SocketParams &sp, LogBase &log);
    // The first byte of the payload, or 999999 for an empty payload.
    static int payloadMsgType(const DataBuffer &payload);
    // Puts the choices of the last key exchange into effect for both directions.
    void activateNewKeys(LogBase &log);
    // The log name of a message type; an unknown type gives "Unknown(%d)",
    // valid until the next call on this thread.
    static const char *msgTypeName(int type);

    // Block size the sender pads to for a cipher id (8 without a cipher).
    static uint32_t paddingBlockSize(uint32_t cipherId);
    // IV and key lengths in bytes that the key derivation produces for a cipher id.
    static uint32_t cipherIvBytes(uint32_t cipherId);
    static uint32_t cipherKeyBytes(uint32_t cipherId);
    // MAC length in bytes for a MAC id (0 for none).
    static uint32_t macBytes(uint32_t macId);

    // ---- fields ----
    VelbrinSocket socket;
    bool compressStart;
    bool decompressStart;
    VelbrinDeflate deflateOut;
    VelbrinDeflate inflateIn;
    uint32_t sendSeqNum;
    bool hmacBug;
    uint32_t idleTimeoutMs;
    uint32_t recvBlockSize;
    uint32_t recvCompression;
    uint32_t sendCompression;
    bool delayCompression;
    uint32_t recvMac;
    uint32_t sendMac;
    uint32_t recvCipher;
    uint32_t sendCipher;
    uint32_t newRecvCipher;
    uint32_t newSendCipher;
    uint32_t newRecvMac;
    uint32_t newSendMac;
    uint32_t newRecvCompression;
    uint32_t newSendCompression;
    ClsCrypt2 sendCrypt;
    ClsCrypt2 recvCrypt;
    // Key material A to F of the last key exchange.
    DataBuffer ivClientToServer;
    DataBuffer ivServerToClient;
    DataBuffer keyClientToServer;
    DataBuffer keyServerToClient;
    DataBuffer macKeyClientToServer;
    DataBuffer macKeyServerToClient;
    bool sendFirstBlock;
    bool recvFirstBlock;
    uint32_t recvSeqNum;

protected:
    // The byte paths of the packet layer; the TCP socket unless a subclass
    // carries the bytes elsewhere (tests, fuzzing).
    virtual bool packetReadN(uint32_t n, DataBuffer &out, uint32_t timeoutMs, SocketParams &sp, LogBase &log,
                             uint32_t &got);
    virtual bool packetSend(const DataBuffer &bytes, SocketParams &sp, LogBase &log);
    virtual void packetTerminate(SocketParams &sp, LogBase &log);

private:
    // Sets up one engine for a cipher id with its key and IV.
    void setupCipher(ClsCrypt2 &crypt, uint32_t cipherId, const DataBuffer &key, const DataBuffer &iv,
                     bool logIt, LogBase &log);
    void setupMac(ClsCrypt2 &crypt, uint32_t macId, DataBuffer &key, LogBase &log);
    // Ends the TCP connection after a read this layer cannot recover from.
    void dropConnection(SocketParams &sp, LogBase &log);
    bool decryptPiece(ClsCrypt2 &crypt, const DataBuffer &in, DataBuffer &out, bool first, LogBase &log);
    bool checkMac(const DataBuffer &plain, SocketParams &sp, LogBase &log);
    bool decompressPayload(const DataBuffer &compressed, DataBuffer &payload, LogBase &log);
};
