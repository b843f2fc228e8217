// The client end of one SSH-2 connection: the binary packet layer of RFC 4253
// section 6 (one payload becomes one packet on the wire: compression,
// padding, encryption, MAC, sequence number; and back), the connection
// set-up with its version exchange and Diffie-Hellman key exchanges, the
// host key check, the central reader that answers the server's transport
// messages, user authentication (RFC 4252, 4256) and the direct-tcpip
// channels (RFC 4254) that carry the IMAP connection.
//
// A transport is used by one thread at a time. Sequence numbers, cipher
// chaining state and zlib streams carry over from one packet to the next.
#pragma once

#include <cstdint>

#include "cipher/ClsCrypt2.h"
#include "compress/VelbrinDeflate.h"
#include "core/DataBuffer.h"
#include "core/ExtPtrArray.h"
#include "core/StringBuffer.h"
#include "core/XString.h"
#include "net/SshTransportFace.h"
#include "net/VelbrinSocket.h"
#include "pubkey/VelbrinDh.h"
#include "pubkey/WordBignum.h"

class ClsHttpProxyClient;
class ClsSocksClient;
class ClsSshKey;
class DsaKey;
class LogBase;
class ProgressMonitor;
class RsaKey;
class SocketParams;
class SshChannelState;

class SshTransport : public SshTransportFace {
public:
    // Largest packet_length accepted from the server, and largest payload a
    // compressed packet may inflate to. RFC 4253 asks for at least 35000;
    // every payload of this client is far below (channel data: 32768).
    static const uint32_t kMaxPacketLength = 256 * 1024;
    static const uint32_t kMaxInflatedPayload = 256 * 1024;

    SshTransport();
    ~SshTransport() override;

    // Makes this engine the one the connection object creates for a tunnel.
    static void registerFactory();

    // ---- the face the connection object drives ----
    void setIdleTimeoutMs(uint32_t ms) override { idleTimeoutMs = ms; }
    void setHostnameUtf8(const char *host) override { hostname.setString(host ? host : ""); }
    void setPort(uint32_t p) override { port = p; }
    void setExpectedHostKeyFingerprint(const char *fp) override {
        expectedHostKeyFingerprint.setString(fp ? fp : "");
    }
    void getHostKeyFingerprint(StringBuffer &out) const override { out.setFromSb(hostKeyFingerprint); }
    bool hostKeyRefused() const override { return hostKeyMismatch; }
    bool sshConnect(ClsSocksClient *socks, ClsHttpProxyClient *httpProxy, uint32_t connectTimeoutMs,
                    SocketParams &sp, LogBase &log) override;
    bool sshAuthenticatePw(XString &login, XString &password, SocketParams &sp, LogBase &log) override;
    bool sshAuthenticatePk(XString &login, ClsSshKey &key, SocketParams &sp, LogBase &log) override;
    bool openChannel(SshChannel &channel, SocketParams &sp, LogBase &log, uint32_t &failCode,
                     StringBuffer &failReason, bool &serverDisconnected) override;
    bool channelSendData(SshChannel &channel, const uint8_t *bytes, uint32_t size, uint32_t chunkSize,
                         SocketParams &sp, LogBase &log) override;
    bool readChannelData(SshChannel &channel, uint32_t timeoutMs, DataBuffer &out, SocketParams &sp,
                         LogBase &log, bool &receivedEof, bool &receivedClose, bool &disconnected) override;
    bool closeChannel(SshChannel &channel, SocketParams &sp, LogBase &log) override;
    void sendDisconnect(ProgressMonitor *pm, LogBase &log) override;
    bool sendIgnore(const DataBuffer &data, ProgressMonitor *pm, LogBase &log) override;
    bool waitReadable(uint32_t timeoutMs, SocketParams &sp, LogBase &log) override;
    bool isConnected(LogBase &log) override;
    bool isInvalidSocket() override;
    VelbrinSocket *getSocket() override { return &socket; }
    void setBindAddress(const char *ipText, uint32_t bindPort) override;
    void logSocketOptions(LogBase &log) override;
    void setTcpNoDelay(bool on, LogBase &log) override;
    void setSoRcvBuf(uint32_t size, LogBase &log) override;
    void setSoSndBuf(uint32_t size, LogBase &log) override;

    // ---- connection set-up and key exchange ----
    bool readServerVersion(ProgressMonitor *pm, LogBase &log);
    void buildKexInit(DataBuffer &out);
    bool sendKexInit(ProgressMonitor *pm, LogBase &log);
    bool processKexInit(const DataBuffer &payload, LogBase &log);
    static bool isInServerList(const char *name, ExtPtrArray &serverList);
    void chooseDhSizes(uint32_t &numBits, uint32_t &groupBits);
    void computeExchangeHash(uint32_t replyType, uint32_t groupBits, LogBase &log);
    bool deriveKeys(LogBase &log);
    // Parses K_S, f and the signature of a KEXDH_REPLY or KEX_DH_GEX_REPLY.
    bool parseDhReply(const DataBuffer &payload, LogBase &log);
    // K, H, the host key check and the key derivation of one exchange.
    bool finishDhReply(uint32_t replyType, uint32_t groupBits, bool firstKex, LogBase &log);
    bool sendServiceRequest(const char *serviceName, ProgressMonitor *pm, LogBase &log);
    bool sendChannelFailure(SshChannelState &channel, ProgressMonitor *pm, LogBase &log);
    // The message id of a DH step as the kex algorithm gives it: 30/31 or 32/33.
    uint32_t dhInitMsgType() const { return (kexAlg == 1 || kexAlg == 14) ? 30 : 32; }

    // ---- host key ----
    static bool parseRsaHostKey(const DataBuffer &blob, RsaKey &key, LogBase &log);
    static bool parseDssHostKey(const DataBuffer &blob, DsaKey &key, LogBase &log);
    static bool verifyRsaHostKeySig(RsaKey &key, const uint8_t *sig, uint32_t sigLen, const uint8_t *data,
                                    uint32_t dataLen, LogBase &log);
    static bool dssVerifySig(DsaKey &key, const uint8_t *sig, uint32_t sigLen, const uint8_t *data,
                             uint32_t dataLen, bool verbose, LogBase &log);
    // Parse, fingerprint, signature and acceptance of the exchange's host key.
    bool verifyHostKey(bool firstKex, LogBase &log);
    // Parse, fingerprint and signature of an ssh-dss host key.
    bool verifyDssHostKey(bool firstKex, LogBase &log);
    // An MD5 ("ssh-rsa 2048 aa:bb:...") or SHA-256 ("SHA256:base64") text
    // names the same host key as the fingerprint found.
    bool fingerprintMatches(const StringBuffer &expected) const;

    // ---- reading and dispatch ----
    bool sshGenRead(uint32_t condition, uint32_t packetTimeoutMs, uint32_t readTimeoutMs,
                    SshChannelState *channel, bool &eof, bool &closed, DataBuffer &payload, uint32_t &msgType,
                    bool &disconnected, SocketParams &sp, LogBase &log, bool &satisfied);
    void queuePayload(const DataBuffer &payload, LogBase &log, uint32_t reasonCode);
    void clearPayloadQueue();
    uint32_t queuedPayloadCount() const { return static_cast<uint32_t>(payloadQueue.getSize()); }

    // ---- user authentication ----
    bool readServiceAccept(DataBuffer &payload, SocketParams &sp, LogBase &log);
    bool sshKeyboardInteractive(ExtPtrArray &answers, SocketParams &sp, LogBase &log, uint32_t &numPrompts,
                                StringBuffer &firstPrompt, bool &finished);
    static bool parseUserAuthFailure(const DataBuffer &payload, ExtPtrArray &methods, bool &partialSuccess,
                                     LogBase &log);
    static bool parseUserAuthInfoRequest(const DataBuffer &payload, uint32_t &numPrompts,
                                         StringBuffer &firstPrompt, LogBase &log);
    static bool parseBanner(const DataBuffer &payload, XString &message, XString &language, LogBase &log);
    static bool parseGlobalRequest(const DataBuffer &payload, XString &name, bool &wantReply, LogBase &log);
    // The old and new passwords of a "|old|new|" password; false when it has no such form.
    static bool splitOldNewPassword(const StringBuffer &password, StringBuffer &oldPw, StringBuffer &newPw);

    // ---- channels ----
    bool openChannel(SshChannelState &channel, uint32_t &replyMsgType, uint32_t &failCode,
                     StringBuffer &failReason, SocketParams &sp, LogBase &log, bool &disconnected);
    bool channelSendData(SshChannelState &channel, const uint8_t *bytes, uint32_t size, uint32_t chunkSize,
                         SocketParams &sp, LogBase &log);
    bool readChannelData(SshChannelState &channel, uint32_t timeoutMs, uint32_t idleMs, DataBuffer &out,
                         bool &eof, bool &closed, SocketParams &sp, LogBase &log, bool &disconnected);
    bool readWindowAdjust(SshChannelState &channel, bool &eof, bool &closed, SocketParams &sp, LogBase &log,
                          bool &disconnected);
    bool sendWindowAdjust(SshChannelState &channel, ProgressMonitor *pm, LogBase &log);
    // Data of `channel` queued while a send waits for window: its bytes come
    // off the client window, which is opened again once it falls to one
    // packet, so a server that echoes what it receives can go on sending
    // (and so go on taking data). Up to kMaxQueuedWhileSending bytes are
    // held this way.
    bool chargeQueuedData(SshChannelState &channel, const DataBuffer &payload, ProgressMonitor *pm,
                          LogBase &log);
    static const uint32_t kMaxQueuedWhileSending = 64u * 1024 * 1024;
    bool sendChannelEof(uint32_t serverChannelNum, ProgressMonitor *pm, LogBase &log);
    bool sendChannelClose(SshChannelState &channel, ProgressMonitor *pm, LogBase &log);
    bool closeChannel(SshChannelState &channel, bool &disconnected, SocketParams &sp, LogBase &log);
    bool readQueuedChannelData(SshChannelState &channel, DataBuffer &out, bool &eof, bool &closed,
                               ProgressMonitor *pm, LogBase &log);
    bool readUntilChannelClose(SshChannelState &channel, DataBuffer &scratch, SocketParams &sp, LogBase &log,
                               bool &disconnected);
    static bool parseChannelOpenConfirmation(const DataBuffer &payload, SshChannelState &channel,
                                             LogBase &log);
    static bool parseChannelOpenFailure(const DataBuffer &payload, uint32_t &reasonCode,
                                        StringBuffer &descrip, LogBase &log);
    static bool parseChannelData(const DataBuffer &payload, uint32_t &recipient, DataBuffer &data,
                                 LogBase &log);
    static bool parseChannelExtendedData(const DataBuffer &payload, uint32_t &recipient, uint32_t &typeCode,
                                         DataBuffer &data, LogBase &log);
    static bool parseChannelRequest(const DataBuffer &payload, uint32_t &recipient, StringBuffer &requestType,
                                    bool &wantReply);
    static bool parseExitStatus(const DataBuffer &payload, uint32_t &recipient, StringBuffer &requestType,
                                uint32_t &exitStatus);
    static bool parseDisconnect(const DataBuffer &payload, uint32_t &reasonCode, StringBuffer &descrip,
                                LogBase &log);
    static uint32_t payloadChannelNum(const DataBuffer &payload);
    // The channel record the transport keeps for a channel number (null when none).
    SshChannelState *findChannel(uint32_t clientChannelNum);
    void forgetChannel(uint32_t clientChannelNum);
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
    bool preferRsaHostKey;
    ExtPtrArray payloadQueue;
    VelbrinSocket socket;
    bool compressStart;
    bool decompressStart;
    VelbrinDeflate deflateOut;
    VelbrinDeflate inflateIn;
    uint32_t savedIdleTimeoutMs;
    uint32_t savedPacketTimeoutMs;
    bool awaitingGexGroup;
    uint32_t port;
    StringBuffer hostname;
    uint32_t sendSeqNum;
    bool hmacBug;
    bool allowCtr;
    uint32_t idleTimeoutMs;
    XString bannerText;
    DataBuffer clientCookie;
    StringBuffer serverVersion;
    StringBuffer clientVersion;
    DataBuffer clientKexInit;
    DataBuffer serverKexInit;
    DataBuffer serverHostKey;
    DataBuffer hostKeySignature;
    WordBignum serverPublicF;
    StringBuffer hostKeyFingerprint;
    StringBuffer expectedHostKeyFingerprint;
    // The host key blob of the first exchange: a later exchange must show
    // the same key, or a changed server would slip in at a re-key.
    DataBuffer firstHostKey;
    bool hostKeyMismatch = false;
    uint32_t recvBlockSize;
    DataBuffer exchangeHash;
    DataBuffer sessionId;
    uint32_t recvCompression;
    uint32_t sendCompression;
    bool delayCompression;
    uint32_t recvMac;
    uint32_t sendMac;
    uint32_t kexAlg;
    uint32_t hostKeyAlg;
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
    VelbrinDh dh;
    bool sendFirstBlock;
    bool recvFirstBlock;
    uint32_t recvSeqNum;
    uint32_t disconnectReason;
    StringBuffer disconnectDescription;
    // USERAUTH_SUCCESS was received: the delayed compression method runs
    // from then on, through every later key exchange.
    bool authenticated;
    // Channel records of the channels this transport opened.
    ExtPtrArray channels;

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

    // Sends one message built by the caller under a fresh SocketParams.
    bool sendSimple(const char *name, const DataBuffer &payload, ProgressMonitor *pm, LogBase &log);
    // Sends the client's DH value e (KEXDH_INIT or KEX_DH_GEX_INIT).
    bool sendDhInit(uint32_t numBits, ProgressMonitor *pm, LogBase &log);
    // Turns on the delayed compression after a login succeeded.
    void loginSucceeded(LogBase &log);
    // The common start of both logins: SERVICE_REQUEST and SERVICE_ACCEPT.
    bool requestUserAuthService(SocketParams &sp, LogBase &log);
    // Waits for a USERAUTH reply; false on a read failure or another message.
    bool readUserAuthReply(const char *ctxName, DataBuffer &payload, uint32_t &msgType, SocketParams &sp,
                           LogBase &log);
    static bool logAuthFailure(const DataBuffer &reply, const char *errorText, const char *partialTag,
                               LogBase &log);
    bool sendAuthRequest(const char *label, DataBuffer &msg, const char *sendError, const char *sentInfo,
                         const char *readCtx, const char *readError, DataBuffer &reply, uint32_t &type,
                         SocketParams &sp, LogBase &log);
    // e of a re-key, after checking the exponent size of the read call.
    bool sendRekeyE(uint32_t numBits, SocketParams &sp, LogBase &log);
    // The prime and generator of KEX_DH_GEX_GROUP into dh.
    bool takeGexGroup(const DataBuffer &payload, LogBase &log);
    bool passwordAuth(XString &login, XString &password, SocketParams &sp, LogBase &log);
    bool keyboardInteractiveAuth(XString &login, XString &password, SocketParams &sp, LogBase &log);
    // Channel record for a face channel; logs when there is none.
    SshChannelState *stateFor(SshChannel &channel, LogBase &log);
};

// Appends the escaped, printable form of received bytes to out.
void cEscapeBytes(const DataBuffer &bytes, XString &out, int lineWidth);
