// The client handshake: ClientHello, the server's first flight, RSA key
// exchange, optional client certificate, ChangeCipherSpec and the Finished
// exchange; the same steps again when the server asks for a renegotiation.
#include <cstring>
#include <new>

#include "core/CritSecExitor.h"
#include "core/StringBuffer.h"
#include "digest/RandomBytes.h"
#include "net/SocketParams.h"
#include "pki/KeyConversions.h"
#include "pki/VelbrinX509.h"
#include "pubkey/Rsa2.h"
#include "pubkey/RsaKey.h"
#include "runtime/LogBase.h"
#include "runtime/LogContextExitor.h"
#include "runtime/ProgressMonitor.h"
#include "runtime/SystemInfo.h"
#include "runtime/TimeUtil.h"
#include "tls/TlsCertificateRequest.h"
#include "tls/TlsCertificates.h"
#include "tls/TlsClientHello.h"
#include "tls/TlsClientKeyExchange.h"
#include "tls/TlsFinished.h"
#include "tls/TlsProtocol.h"
#include "tls/TlsSecurityParams.h"
#include "tls/TlsServerHello.h"

namespace {
// RSA key exchange only, strongest first.
const uint8_t kCipherSuites[10] = {0x00, 0x35, 0x00, 0x2F, 0x00, 0x0A, 0x00, 0x05, 0x00, 0x04};

template <class T>
void replaceMessage(T *&slot, T *msg) {
    delete slot;
    slot = msg;
}

// Puts the monitor's percent flag back whatever way the handshake ends.
class SuspendPercent {
public:
    explicit SuspendPercent(ProgressMonitor *pm) : m_pm(pm), m_saved(pm ? pm->suppressPercentDone : false) {
        if (m_pm) m_pm->suppressPercentDone = true;
    }
    ~SuspendPercent() {
        if (m_pm) m_pm->suppressPercentDone = m_saved;
    }
    SuspendPercent(const SuspendPercent &) = delete;
    SuspendPercent &operator=(const SuspendPercent &) = delete;

private:
    ProgressMonitor *m_pm;
    bool m_saved;
};

// One deadline for a whole handshake: every wait of the record layer gets
// what is left of it, so a server that trickles records (or sends empty
// ones) cannot hold the handshake open longer than the timeout. A timeout
// of 0 waits as long as the socket's own "no limit" does.
class HandshakeDeadline {
public:
    HandshakeDeadline(TlsProtocol &e, uint32_t timeoutMs) : m_e(e) {
        m_e.handshakeStartTick = getTickCount();
        m_e.handshakeLimitMs = timeoutMs ? timeoutMs : kNoLimitMs;
        m_e.renegotiationAppData = 0;
    }
    ~HandshakeDeadline() { m_e.handshakeLimitMs = 0; }
    HandshakeDeadline(const HandshakeDeadline &) = delete;
    HandshakeDeadline &operator=(const HandshakeDeadline &) = delete;

private:
    static const uint32_t kNoLimitMs = 21600000;
    TlsProtocol &m_e;
};

const uint32_t kAlertHandshakeFailure = 40;
const uint32_t kAlertProtocolVersion = 70;

// The server's answer to the hello said that it refuses what was offered:
// a protocol_version or handshake_failure alert, or the connection closed
// (or a close_notify) before any answer. One line tells the caller what that
// means for this client; other answers have their own errors.
void logHelloRefused(int32_t alert, bool closed, uint32_t offeredMinor, LogBase &log) {
    const char *answer =
        alert == (int32_t)kAlertProtocolVersion    ? "protocol_version alert in answer to the hello"
        : alert == (int32_t)kAlertHandshakeFailure ? "handshake_failure alert in answer to the hello"
        : closed && alert < 0                      ? "it closed the connection after the hello"
                                                   : nullptr;
    if (!answer) return;
    const bool versionOnly = alert == (int32_t)kAlertProtocolVersion;
    StringBuffer msg("The server refused ");
    msg.append(offeredMinor == 0 ? "SSL 3.0" : "TLS 1.0");
    msg.append(versionOnly ? " (" : " or the offered cipher suites (");
    msg.append(answer);
    msg.append(
        "): the client speaks only SSL 3.0 and TLS 1.0 with RSA key exchange, and the server requires ");
    msg.append(versionOnly ? "a newer TLS version." : "a newer TLS version or other cipher suites.");
    log.logError(msg.getString());
}
}  // namespace

bool TlsProtocol::clientHandshake(uint32_t protocolCode, TlsEndpoint &endpoint, uint32_t timeoutMs,
                                  SocketParams &sp, ExtPtrArray *clientCerts, LogBase &log) {
    CritSecExitor lock(this);
    cacheClientCerts(clientCerts, log);
    setProtocolVersion(protocolCode);
    SuspendPercent suspend(sp.progressMonitor);
    const bool ok = clientHandshake2(endpoint, timeoutMs, sp, log);
    if (!ok) resetHandshake();
    return ok;
}

bool TlsProtocol::generateRandom(DataBuffer &out, LogBase &log) {
    out.clear();
    const uint32_t now = (uint32_t)getTime64(nullptr);
    const uint8_t t[4] = {(uint8_t)(now >> 24), (uint8_t)(now >> 16), (uint8_t)(now >> 8), (uint8_t)now};
    if (!out.append(t, 4) || !r250AppendRandomBytes(28, out, &log)) {
        log.logError("Failed to generate random bytes.");
        return false;
    }
    return true;
}

bool TlsProtocol::buildClientHello(LogBase &log) {
    TlsClientHello *hello = new (std::nothrow) TlsClientHello();
    replaceMessage(clientHello, hello);
    if (!hello) return false;
    hello->majorVersion = majorVersion;
    hello->minorVersion = minorVersion;
    if (!generateRandom(hello->random, log)) return false;
    const uint8_t nullCompression = 0;
    return hello->cipherSuites.append(kCipherSuites, sizeof(kCipherSuites)) &&
           hello->compressionMethods.append(&nullCompression, 1);
}

bool TlsProtocol::buildClientKeyExchange(LogBase &log) {
    LogContextExitor ctx(log, "buildClientKeyExchange");
    replaceMessage(clientKeyExchange, (TlsClientKeyExchange *)nullptr);
    if (!serverHello || !clientHello) {
        log.logError("Cannot build ClientKeyExchange, missing hello objects.");
        return false;
    }
    // The version offered, not the one chosen: the server checks it to
    // detect a version rollback.
    preMasterSecret.secureClear();
    const uint8_t ver[2] = {(uint8_t)clientHello->majorVersion, (uint8_t)clientHello->minorVersion};
    if (!preMasterSecret.append(ver, 2) || !r250AppendRandomBytes(46, preMasterSecret, &log)) {
        log.logError("Failed to generate random bytes.");
        return false;
    }
    if (!serverCertificates) {
        log.logError("Cannot build ClientKeyExchange, missing server certificate.");
        return false;
    }
    VelbrinX509 x509;
    if (!serverCertificates->getX509(0, x509, log)) {
        log.logError("Failed to get server certificate at index 0.");
        log.logDataInt("numServerCertsReceived", serverCertificates->numCerts());
        return false;
    }
    DataBuffer pubKeyDer;
    if (!x509.getPublicKeyDer(pubKeyDer, log)) {
        log.logError("Failed to get public key from certificate.");
        return false;
    }
    // The key exchange is the first operation with the server's key.
    if (RsaPublicDerPastBounds(pubKeyDer.getData(), pubKeyDer.getSize(), log)) {
        log.logError("The server certificate's RSA key is refused.");
        return false;
    }
    RsaKey key;
    if (!RsaPublicDerToKey(pubKeyDer, key, log)) {
        log.logError("Failed to parse RSA DER key.");
        return false;
    }
    TlsClientKeyExchange *cke = new (std::nothrow) TlsClientKeyExchange();
    if (!cke) return false;
    if (!Rsa2::encrypt(preMasterSecret.getData(), preMasterSecret.getSize(), nullptr, 0, 0, 1, key, 0, true,
                       cke->exchangeKeys, log.verbose, log)) {
        log.logError("Failed to encrypt with server certificate's public key.");
        delete cke;
        return false;
    }
    clientKeyExchange = cke;
    return true;
}

int32_t TlsProtocol::readHandshakeRecords(TlsEndpoint &endpoint, uint32_t timeoutMs, SocketParams &sp,
                                          LogBase &log) {
    for (;;) {
        const uint32_t before = appDataRecords;
        const uint8_t ccsBefore = ccsReceived;
        const int32_t r = readIncomingMessages(endpoint, timeoutMs, sp, this, log);
        // During a renegotiation the server may still send data under the
        // keys in force (empty records too, which some servers put before
        // each record of data); it is kept for the reader and the handshake
        // reads on. Before the first handshake completes the record layer
        // refuses such data.
        if (r <= 0 || hasQueuedHandshakeMessage() || ccsReceived != ccsBefore || closeNotifyReceived ||
            appDataRecords == before)
            return r;
    }
}

bool TlsProtocol::clientHandshake2(TlsEndpoint &endpoint, uint32_t timeoutMs, SocketParams &sp,
                                   LogBase &log) {
    LogContextExitor ctx(log, "clientHandshake2");
    CritSecExitor lock(this);
    HandshakeDeadline deadline(*this, timeoutMs);

    // A renegotiation runs under the keys in force; the server must then
    // present the certificate that was checked when the session started.
    DataBuffer priorServerCert;
    const bool renegotiating = writeParams && writeParams->cipherActive;
    if (renegotiating && serverCertificates) serverCertificates->getCertDer(0, priorServerCert);

    resetHandshake();
    handshakeBytes.clear();
    closeNotifyReceived = 0;
    ccsReceived = 0;
    fatalAlertReceived = -1;
    shaHandshakeHash.initialize();
    md5HandshakeHash.initialize();

    if (!buildClientHello(log)) {
        log.logError("Failed to build ClientHello");
        return false;
    }
    const uint32_t offeredMinor = clientHello->minorVersion;
    if (!sendClientHello(endpoint, timeoutMs, sp, log)) {
        log.logError("Failed to send ClientHello");
        return false;
    }
    if (readHandshakeRecords(endpoint, timeoutMs, sp, log) < 0) {
        if (!renegotiating)
            logHelloRefused(fatalAlertReceived,
                            sp.connectionClosed || sp.sshChannelEof || sp.sshChannelClosed, offeredMinor,
                            log);
        log.logError("Failed to read incoming handshake messages. (1)");
        return false;
    }
    serverHello = dequeueServerHello(log);
    if (!serverHello) {
        if (!renegotiating && closeNotifyReceived && !hasQueuedHandshakeMessage())
            logHelloRefused(-1, true, offeredMinor, log);
        log.logError("Expected ServerHello but did not receive it.");
        return false;
    }
    // The server must speak the version offered: a higher one or another
    // protocol family would be read by rules that are not its own, and a
    // lower one is a downgrade that only a caller who chose SSL 3.0 (and so
    // offered it) accepts.
    if (serverHello->majorVersion != 3 || serverHello->minorVersion != offeredMinor) {
        log.logError(serverHello->majorVersion == 3 && serverHello->minorVersion < offeredMinor
                         ? "Server chose an older protocol version than the one offered."
                         : "Server chose a protocol version that was not offered.");
        log.logDataUint32("serverMajorVersion", serverHello->majorVersion);
        log.logDataUint32("serverMinorVersion", serverHello->minorVersion);
        log.logDataUint32("offeredMinorVersion", offeredMinor);
        return false;
    }
    majorVersion = serverHello->majorVersion;
    minorVersion = serverHello->minorVersion;

    // The server's first flight, up to ServerHelloDone.
    for (;;) {
        if (!hasQueuedHandshakeMessage()) {
            const int32_t r = readHandshakeRecords(endpoint, timeoutMs, sp, log);
            if (r < 0) {
                log.logError("Failed to read incoming handshake messages. (2)");
                return false;
            }
            if (r == 0 && !hasQueuedHandshakeMessage()) break;
        }
        const int32_t type = peekHandshakeType();
        if (type == (int32_t)TlsHandshakeMessage::kCertificate) {
            if (serverCertificates)
                log.logInfo("Server sent more than one Certificate message during handshake.");
            replaceMessage(serverCertificates, dequeueCertificates(log));
        } else if (type == (int32_t)TlsHandshakeMessage::kCertificateRequest) {
            if (certificateRequest)
                log.logInfo("Server sent more than one ServerCertificateRequest message during handshake.");
            replaceMessage(certificateRequest, dequeueCertificateRequest(log));
        } else if (type == (int32_t)TlsHandshakeMessage::kServerHelloDone) {
            replaceMessage(serverHelloDone, dequeueHandshakeMessage(log));
            break;
        } else {
            break;
        }
    }

    if (priorServerCert.getSize()) {
        DataBuffer now;
        if (!serverCertificates || !serverCertificates->getCertDer(0, now) || !now.equals(priorServerCert)) {
            log.logError("The server presented another certificate when it renegotiated the session.");
            return false;
        }
    }

    updateHandshakeHashes(handshakeBytes.getData(), handshakeBytes.getSize());
    handshakeBytes.clear();

    numClientCertsSent = 0;
    if (certificateRequest && !sendClientCertificates(endpoint, timeoutMs, sp, log)) {
        log.logError(clientCertChain && clientCertChain->getSize() ? "Failed to send client certificate."
                                                                   : "Failed to send 0-length certificate.");
        return false;
    }
    if (!buildClientKeyExchange(log)) {
        log.logError("Failed to build ClientKeyExchange");
        return false;
    }
    if (!sendClientKeyExchange(endpoint, timeoutMs, sp, log)) {
        log.logError("Failed to send ClientKeyExchange");
        return false;
    }
    if (!computeMasterSecret(log)) return false;

    if (certificateRequest && numClientCertsSent > 0) {
        DataBuffer keyDer;
        Certificate *providerCert = nullptr;
        if (!getClientCertPrivateKey(keyDer, providerCert, log)) {
            log.logError("Failed to get certificate's private key for sending the CertificateVerify");
            return false;
        }
        const bool sent = sendCertificateVerify(keyDer, providerCert, endpoint, timeoutMs, sp, log);
        keyDer.secureClear();
        if (!sent) {
            log.logError("Failed to send client certificate verify message.");
            return false;
        }
    }

    if (!sendChangeCipherSpec(endpoint, timeoutMs, sp, log)) {
        log.logError("Failed to send ChangeCipherSpec");
        return false;
    }
    if (!derive_keys(log)) {
        log.logError("Failed to derive keys.");
        return false;
    }
    installOutgoingParams(pendingWriteParams);
    pendingWriteParams = TlsSecurityParams::createNew();
    if (!buildFinished(log)) {
        log.logError("Failed to build client Finished message");
        return false;
    }
    if (!sendFinished(endpoint, timeoutMs, sp, log)) {
        log.logError("Failed to send client Finished message.");
        return false;
    }
    if (ccsReceived) {
        log.logError("Should not have received the ChangeCipherSpec yet...");
        return false;
    }
    if (readHandshakeRecords(endpoint, timeoutMs, sp, log) < 0) {
        log.logError("Failed to read incoming handshake messages. (3)");
        return false;
    }
    if (!ccsReceived) {
        log.logError("Did not receive the expected ChangeCipherSpec.");
        return false;
    }
    installIncomingParams(pendingReadParams);
    pendingReadParams = TlsSecurityParams::createNew();

    if (!hasQueuedHandshakeMessage() && readHandshakeRecords(endpoint, timeoutMs, sp, log) < 0) {
        log.logError("Failed to read incoming handshake messages. (4)");
        return false;
    }
    if (peekHandshakeType() != (int32_t)TlsHandshakeMessage::kFinished) {
        log.logError("Expected FINISHED message from server, but received something else.");
        log.logDataInt("handshakeMessageType", peekHandshakeType());
        return false;
    }
    serverFinished = dequeueFinished(log);
    uint8_t expected[36];
    uint32_t expectedLen = 0;
    if (!computeFinishedVerifyData(false, log, expected, expectedLen)) {
        log.logError("Failed to calculate expected FINISHED verify data.");
        return false;
    }
    if (expectedLen != serverFinished->verifyDataLen ||
        memcmp(expected, serverFinished->verifyData, expectedLen) != 0) {
        log.logError("Verify data in Server FINISHED message is invalid.");
        return false;
    }
    readKeysConfirmed = 1;
    return true;
}
