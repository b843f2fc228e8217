// The SSL 3.0 / TLS 1.0 client engine: handshake message queue, key
// derivation and Finished data, and the record layer. Its lock is held for
// each entry point and let go only while the record layer waits for or
// moves bytes through the endpoint.
#pragma once

#include <cstdint>

#include "core/DataBuffer.h"
#include "core/ExtPtrArray.h"
#include "core/VelbrinCritSec.h"
#include "digest/Md5.h"
#include "digest/Sha1.h"
#include "tls/TlsProtocolCb.h"

class Certificate;
class LogBase;
class SocketParams;
class TlsCertificateRequest;
class TlsCertificates;
class TlsClientHello;
class TlsClientKeyExchange;
class TlsEndpoint;
class TlsFinished;
class TlsHandshakeMessage;
class TlsRawRecord;
class TlsSecurityParams;
class TlsServerHello;

class TlsProtocol : public TlsProtocolCb, public VelbrinCritSec {
public:
    enum : uint32_t { kChangeCipherSpec = 20, kAlert = 21, kHandshake = 22, kApplicationData = 23 };
    static const uint32_t kMaxFragment = 16384;
    static const uint32_t kMaxHandshakeMessage = 256 * 1024;
    // Most handshake bytes one handshake holds before they are hashed, and
    // most application data a renegotiation takes in under the old keys: a
    // server that sends more is refused instead of growing the buffers.
    static const uint32_t kMaxHandshakeBuffer = 1024 * 1024;
    static const uint32_t kMaxRenegotiationAppData = 16 * 1024 * 1024;
    // The fatal alert sent for a record that is not allowed where it came.
    static const uint8_t kAlertUnexpectedMessage = 10;

    TlsProtocol();
    ~TlsProtocol() override;
    TlsProtocol(const TlsProtocol &) = delete;
    TlsProtocol &operator=(const TlsProtocol &) = delete;

    void gotAlertMessage(uint32_t level, uint32_t description, LogBase &log) override;

    // ---- session state ----
    // 30 selects SSL 3.0; every other code TLS 1.0.
    void setProtocolVersion(uint32_t code);
    // Drops the messages, secrets, keys, queue and buffers of the session;
    // with `recreate` fresh security parameters are made.
    void resetTlsState(bool recreate);
    const uint8_t *getClientRandom() const;
    const uint8_t *getServerRandom(LogBase &log) const;
    int32_t getNumServerCerts();
    bool getServerCertDer(int32_t index, DataBuffer &out);
    // A full client handshake under the lock. `clientCerts` (owned by the
    // caller, may be null) are the configured client certificates.
    bool clientHandshake(uint32_t protocolCode, TlsEndpoint &endpoint, uint32_t timeoutMs, SocketParams &sp,
                         ExtPtrArray *clientCerts, LogBase &log);
    // The handshake proper; also run for a renegotiation with the lock held.
    bool clientHandshake2(TlsEndpoint &endpoint, uint32_t timeoutMs, SocketParams &sp, LogBase &log);
    // Deletes the message objects of the current handshake.
    void resetHandshake();
    // readIncomingMessages until something other than application data
    // arrived (that data is kept for the reader).
    int32_t readHandshakeRecords(TlsEndpoint &endpoint, uint32_t timeoutMs, SocketParams &sp, LogBase &log);
    bool buildClientHello(LogBase &log);
    bool buildClientKeyExchange(LogBase &log);
    // Random of a hello: 4 bytes of time, then 28 random bytes.
    static bool generateRandom(DataBuffer &out, LogBase &log);

    // ---- client certificates ----
    // Builds `clientCertChain` from the configured certificates.
    void cacheClientCerts(ExtPtrArray *clientCerts, LogBase &log);
    void clearClientCerts();
    static bool buildCertificatesMessage(ExtPtrArray *chain, DataBuffer &out, LogBase &log);
    bool sendClientCertificates(TlsEndpoint &endpoint, uint32_t timeoutMs, SocketParams &sp, LogBase &log);
    // The private key DER of the first chain certificate that has one, or
    // the certificate whose key stays in its provider (keyDer then empty).
    bool getClientCertPrivateKey(DataBuffer &keyDer, Certificate *&providerCert, LogBase &log);
    // MD5 then SHA-1 over the handshake so far (SSL 3.0: with the master
    // secret and pads), from copies of the running hashes.
    void computeCertVerifyHash(uint8_t out[36], LogBase &log);
    bool sendCertificateVerify(const DataBuffer &keyDer, Certificate *providerCert, TlsEndpoint &endpoint,
                               uint32_t timeoutMs, SocketParams &sp, LogBase &log);
    // Number of certificates in the last Certificate message sent.
    uint32_t numClientCertsSent;

    // ---- handshake messages and their queue ----
    int32_t processHandshakeRecord(const TlsRawRecord &rec, TlsProtocolCb *cb, LogBase &log);
    bool processHandshakeMessage(uint8_t type, const uint8_t *body, uint32_t len, LogBase &log,
                                 TlsProtocolCb *cb);
    bool processServerHello(const uint8_t *body, uint32_t len, LogBase &log);
    bool processIncomingCertificates(const uint8_t *body, uint32_t len, LogBase &log);
    bool processCertificateRequest(const uint8_t *body, uint32_t len, LogBase &log);
    bool processFinished(const uint8_t *body, uint32_t len, LogBase &log);
    bool processClientHello(const uint8_t *body, uint32_t len, LogBase &log);
    bool processCertificateVerify(const uint8_t *body, uint32_t len, LogBase &log);
    bool processClientKeyExchange(const uint8_t *body, uint32_t len, LogBase &log);
    bool processClientKeyExchangeSsl3(const uint8_t *body, uint32_t len, LogBase &log);
    int32_t peekHandshakeType() const;
    bool hasQueuedHandshakeMessage() const { return handshakeQueue.getSize() != 0; }
    TlsServerHello *dequeueServerHello(LogBase &log);
    TlsCertificates *dequeueCertificates(LogBase &log);
    TlsCertificateRequest *dequeueCertificateRequest(LogBase &log);
    TlsFinished *dequeueFinished(LogBase &log);
    TlsHandshakeMessage *dequeueHandshakeMessage(LogBase &log);
    static void handshakeTypeName(const char *tag, uint32_t type, LogBase &log);

    // ---- key derivation and Finished ----
    // PRF(secret, label, seed) of TLS 1.0; false (output zeroed) when label
    // and seed together exceed 108 bytes.
    static bool tls1Prf(const uint8_t *secret, uint32_t secretLen, const char *label, const uint8_t *seed,
                        uint32_t seedLen, uint8_t *out, uint32_t outLen);
    bool computeMasterSecret(LogBase &log);
    bool derive_keys(LogBase &log);
    bool computeFinishedVerifyData(bool senderIsClient, LogBase &log, uint8_t *out, uint32_t &outLen);
    bool buildFinished(LogBase &log);
    bool sendFinished(TlsEndpoint &endpoint, uint32_t timeoutMs, SocketParams &sp, LogBase &log);
    // Adds bytes to both running handshake hashes (SHA-1 first, then MD5).
    void updateHandshakeHashes(const uint8_t *p, uint32_t n);

    // ---- record layer: entry points (take the lock) ----
    bool sendApplicationData(const uint8_t *data, uint32_t len, TlsEndpoint &endpoint, uint32_t timeoutMs,
                             SocketParams &sp, LogBase &log);
    bool receiveApplicationData(TlsEndpoint &endpoint, DataBuffer &out, TlsProtocolCb *cb, uint32_t timeoutMs,
                                SocketParams &sp, LogBase &log);
    bool sendCloseNotify(TlsEndpoint &endpoint, uint32_t timeoutMs, SocketParams &sp, LogBase &log);
    bool readCloseNotify(TlsEndpoint &endpoint, uint32_t timeoutMs, SocketParams &sp, LogBase &log);

    // ---- record layer: steps used by the handshake ----
    void installOutgoingParams(TlsSecurityParams *params);
    void installIncomingParams(TlsSecurityParams *params);
    bool sendRecord(const uint8_t *data, uint32_t len, uint32_t contentType, uint32_t major, uint32_t minor,
                    TlsEndpoint &endpoint, uint32_t timeoutMs, SocketParams &sp, LogBase &log);
    // The protected record (header and body) without sending it; the write
    // sequence number is left to the caller.
    bool sealRecord(const uint8_t *data, uint32_t len, uint32_t contentType, uint32_t major, uint32_t minor,
                    DataBuffer &out, LogBase &log);
    void advanceWriteSeq() { incrementSeq(writeSeqNum); }
    bool sendAppDataRecords(const uint8_t *data, uint32_t len, uint32_t major, uint32_t minor,
                            TlsEndpoint &endpoint, uint32_t timeoutMs, SocketParams &sp, LogBase &log);
    bool sendHandshakeMessages(const DataBuffer &bytes, uint32_t major, uint32_t minor, TlsEndpoint &endpoint,
                               uint32_t timeoutMs, SocketParams &sp, LogBase &log);
    bool sendChangeCipherSpec(TlsEndpoint &endpoint, uint32_t timeoutMs, SocketParams &sp, LogBase &log);
    bool sendAlert(uint8_t level, uint8_t description, uint32_t major, uint32_t minor, TlsEndpoint &endpoint,
                   uint32_t timeoutMs, SocketParams &sp, LogBase &log);
    bool sendClientHello(TlsEndpoint &endpoint, uint32_t timeoutMs, SocketParams &sp, LogBase &log);
    bool sendClientKeyExchange(TlsEndpoint &endpoint, uint32_t timeoutMs, SocketParams &sp, LogBase &log);
    int32_t readIncomingMessages(TlsEndpoint &endpoint, uint32_t timeoutMs, SocketParams &sp,
                                 TlsProtocolCb *cb, LogBase &log);
    bool readTlsRecord(TlsEndpoint &endpoint, uint32_t timeoutMs, SocketParams &sp, LogBase &log,
                       TlsRawRecord &rec);
    // Splits one record (5-byte header and body) off the front of a byte
    // range and decrypts and checks it like a record read from the endpoint.
    // `used` is the byte count of the record; false when it is incomplete
    // (used 0) or does not check out.
    bool takeRecordFromBytes(const uint8_t *p, uint32_t n, uint32_t &used, TlsRawRecord &rec, LogBase &log);
    // Decryption, padding removal and MAC check of a framed record.
    bool unprotectRecord(TlsRawRecord &rec, LogBase &log);
    int32_t processTlsRecord(TlsEndpoint *endpoint, SocketParams &sp, TlsRawRecord &rec, LogBase &log,
                             TlsProtocolCb *cb);
    bool processChangeCipherSpec(const TlsRawRecord &rec, LogBase &log);
    bool processAlert(TlsEndpoint *endpoint, const TlsRawRecord &rec, LogBase &log);
    bool processApplicationData(const TlsRawRecord &rec, LogBase &log);
    // A record that may not come at this point of the session: sends a fatal
    // unexpected_message alert (best effort), closes the endpoint and drops
    // the keys, like a fatal alert received.
    void failUnexpectedRecord(TlsEndpoint *endpoint, const char *why, LogBase &log);
    // Replaces both directions' keys by fresh, inactive ones.
    void dropKeys();
    // The wait allowed for one blocking endpoint call: `timeoutMs` outside a
    // handshake, what is left of the handshake's single deadline inside one.
    // False (timed-out flag set, reason logged) when the deadline has passed.
    bool timeLeft(uint32_t timeoutMs, uint32_t &waitMs, SocketParams &sp, LogBase &log);
    static void logTlsAlert(uint32_t level, uint32_t description, LogBase &log);
    uint32_t computeRecordMac(TlsSecurityParams &params, bool outgoing, uint32_t contentType, uint32_t major,
                              uint32_t minor, const uint8_t *data, uint32_t len, uint8_t *out);
    bool encryptFragment(uint32_t contentType, uint32_t major, uint32_t minor, const uint8_t *data,
                         uint32_t &len, DataBuffer &out, LogBase &log);

    // ---- fields ----
    uint8_t closeNotifyReceived;
    uint32_t majorVersion;
    uint32_t minorVersion;
    DataBuffer handshakeBytes;
    TlsSecurityParams *pendingReadParams;
    TlsSecurityParams *pendingWriteParams;
    DataBuffer preMasterSecret;
    DataBuffer masterSecret;
    Sha1 shaHandshakeHash;
    Md5 md5HandshakeHash;
    TlsServerHello *serverHello;
    TlsHandshakeMessage *serverHelloDone;
    TlsCertificates *serverCertificates;
    TlsCertificateRequest *certificateRequest;
    TlsFinished *serverFinished;
    TlsClientHello *clientHello;
    TlsClientKeyExchange *clientKeyExchange;
    TlsFinished *clientFinished;
    TlsSecurityParams *readParams;
    TlsSecurityParams *writeParams;
    DataBuffer partialHandshake;
    uint8_t writeSeqNum[8];
    uint8_t readSeqNum[8];
    ExtPtrArray handshakeQueue;
    DataBuffer appDataBuffer;
    DataBuffer *appDataSink;
    uint8_t ccsReceived;
    ExtPtrArray *clientCertChain;  // owned XCert objects, or null
    uint32_t appDataRecords;       // application-data records received, for the handshake reader
    // The read keys in force are those of a handshake whose Finished checked
    // out. Application data is taken only then: before the first handshake
    // ends, and between a renegotiation's ChangeCipherSpec and its Finished,
    // no record was protected by keys both sides agreed on.
    uint8_t readKeysConfirmed;
    // The deadline of the handshake under way: its start tick and length
    // (handshakeLimitMs 0: no handshake running).
    uint32_t handshakeStartTick;
    uint32_t handshakeLimitMs;
    // Application data taken in by the renegotiation under way.
    uint32_t renegotiationAppData;
    // The description of the fatal alert the server sent in the handshake
    // under way (-1: none), to say why a refused hello failed.
    int32_t fatalAlertReceived;

private:
    bool queueMessage(TlsHandshakeMessage *msg);
    bool queueClientKeyExchange(const uint8_t *body, uint32_t len, uint32_t skip, LogBase &log);
    TlsHandshakeMessage *dequeueOfType(uint32_t type);
    bool convertSsl2Hello(TlsEndpoint &endpoint, uint32_t timeoutMs, SocketParams &sp, LogBase &log,
                          TlsRawRecord &rec);
    static void incrementSeq(uint8_t seq[8]);
    static void ssl3Mac(uint32_t hashId, const uint8_t *secret, const uint8_t seq[8], uint32_t contentType,
                        const uint8_t *data, uint32_t len, uint8_t *out);
};
