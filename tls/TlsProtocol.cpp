// The engine's life, its session state and the handshake message parsers and
// queue.
#include "tls/TlsProtocol.h"

#include <cstring>
#include <new>

#include "core/StringBuffer.h"
#include "pki/DistinguishedName.h"
#include "runtime/LogBase.h"
#include "runtime/LogContextExitor.h"
#include "tls/TlsCertificateRequest.h"
#include "tls/TlsCertificateVerify.h"
#include "tls/TlsCertificates.h"
#include "tls/TlsClientHello.h"
#include "tls/TlsClientKeyExchange.h"
#include "tls/TlsFinished.h"
#include "tls/TlsRawRecord.h"
#include "tls/TlsSecurityParams.h"
#include "tls/TlsServerHello.h"

namespace {
// Reads a big-endian length. The caller must have checked that two bytes are there.
uint32_t be16(const uint8_t *p) {
    return ((uint32_t)p[0] << 8) | p[1];
}
// The three-byte form used for message and certificate lengths: 00 01 2C gives 300. The caller
// checks that three bytes remain.
uint32_t be24(const uint8_t *p) {
    return ((uint32_t)p[0] << 16) | ((uint32_t)p[1] << 8) | p[2];
}

// Takes the pointer by reference so that the member itself becomes null; a second reset then
// deletes null, which does nothing.
template <class T>
void dropMessage(T *&m) {
    delete m;
    m = nullptr;
}
}  // namespace

// A new engine starts at version 3.1 (TLS 1.0) with separate parameter objects for reading and
// writing, current and pending, so that one direction can change its keys before the other.
TlsProtocol::TlsProtocol()
    : closeNotifyReceived(0),
      majorVersion(3),
      minorVersion(1),
      pendingReadParams(TlsSecurityParams::createNew()),
      pendingWriteParams(TlsSecurityParams::createNew()),
      serverHello(nullptr),
      serverHelloDone(nullptr),
      serverCertificates(nullptr),
      certificateRequest(nullptr),
      serverFinished(nullptr),
      clientHello(nullptr),
      clientKeyExchange(nullptr),
      clientFinished(nullptr),
      readParams(TlsSecurityParams::createNew()),
      writeParams(TlsSecurityParams::createNew()),
      writeSeqNum{0},
      readSeqNum{0},
      appDataSink(nullptr),
      ccsReceived(0) {
    numClientCertsSent = 0;
    clientCertChain = nullptr;
    appDataRecords = 0;
    readKeysConfirmed = 0;
    handshakeStartTick = 0;
    handshakeLimitMs = 0;
    renegotiationAppData = 0;
    fatalAlertReceived = -1;
    // The queue owns its messages, so those nobody dequeued are deleted when resetTlsState empties
    // it.
    handshakeQueue.setOwnsObjects(true);
    shaHandshakeHash.initialize();
    md5HandshakeHash.initialize();
}

TlsProtocol::~TlsProtocol() {
    enterCriticalSection();
    // resetTlsState takes the same lock again, so the lock has to be re-entrant. Passing false
    // leaves the parameter pointers null, as nothing will use them any more.
    resetTlsState(false);
    leaveCriticalSection();
}

void TlsProtocol::gotAlertMessage(uint32_t level, uint32_t description, LogBase &log) {
    LogContextExitor ctx(log, "gotAlertMessage");
    logTlsAlert(level, description, log);
}

void TlsProtocol::setProtocolVersion(uint32_t code) {
    majorVersion = 3;
    // Code 30 selects SSL 3.0 (minor version 0); other codes, 31 for example, select 3.1.
    // processHandshakeMessage later uses the minor version to choose the ClientKeyExchange form.
    minorVersion = code == 30 ? 0 : 1;
}

// Drops the messages held by the members only. The queue, the secrets, the keys and the sequence
// numbers stay, which is what sets this apart from resetTlsState.
void TlsProtocol::resetHandshake() {
    dropMessage(serverHello);
    dropMessage(serverHelloDone);
    dropMessage(serverCertificates);
    dropMessage(certificateRequest);
    dropMessage(serverFinished);
    dropMessage(clientHello);
    dropMessage(clientKeyExchange);
    dropMessage(clientFinished);
}

// Brings the engine back to the state before a handshake: messages, secrets, buffers, hashes,
// counters and keys. The protocol version is not touched here. With recreate false the parameter
// objects are not replaced, so the engine needs another reset with true before it can use them.
void TlsProtocol::resetTlsState(bool recreate) {
    enterCriticalSection();
    resetHandshake();
    handshakeQueue.removeAllObjects();
    preMasterSecret.secureClear();
    masterSecret.secureClear();
    handshakeBytes.secureClear();
    // Bytes of a message cut off by a lost connection must not stand in front
    // of the next connection's first handshake record.
    partialHandshake.secureClear();
    appDataBuffer.secureClear();
    appDataSink = nullptr;
    clearClientCerts();
    shaHandshakeHash.initialize();
    md5HandshakeHash.initialize();
    // The record MAC covers the sequence number, so both counters must restart at zero together
    // with the fresh parameter objects below.
    memset(writeSeqNum, 0, 8);
    memset(readSeqNum, 0, 8);
    closeNotifyReceived = 0;
    ccsReceived = 0;
    readKeysConfirmed = 0;
    // The array holds the addresses of the members, so the loop replaces the members themselves
    // and leaves no pointer to a deleted object.
    TlsSecurityParams **all[4] = {&pendingReadParams, &pendingWriteParams, &readParams, &writeParams};
    for (TlsSecurityParams **p : all) {
        delete *p;
        *p = recreate ? TlsSecurityParams::createNew() : nullptr;
    }
    leaveCriticalSection();
}

// The pointer leads into clientHello and is good only until that message is dropped or its random
// changes. Null covers both a missing message and a random that is not 32 bytes.
const uint8_t *TlsProtocol::getClientRandom() const {
    if (!clientHello || clientHello->random.getSize() != 32) return nullptr;
    return clientHello->random.getData();
}

// Works like getClientRandom but logs which of the two conditions failed. The result likewise
// points into the held message.
const uint8_t *TlsProtocol::getServerRandom(LogBase &log) const {
    if (!serverHello) {
        log.logError("ServerHello is missing.");
        return nullptr;
    }
    if (serverHello->random.getSize() != 32) {
        log.logError("Server random is not 32 bytes.");
        log.logDataUint32("serverRandomSize", serverHello->random.getSize());
        return nullptr;
    }
    return serverHello->random.getData();
}

int32_t TlsProtocol::getNumServerCerts() {
    enterCriticalSection();
    // Counts the certificates of the message held in serverCertificates. One still waiting in the
    // queue is not seen here.
    const int32_t n = serverCertificates ? serverCertificates->numCerts() : 0;
    leaveCriticalSection();
    return n;
}

bool TlsProtocol::getServerCertDer(int32_t index, DataBuffer &out) {
    enterCriticalSection();
    // Clearing first means out is empty on failure, even when there is no certificate message to
    // ask.
    out.clear();
    const bool ok = serverCertificates && serverCertificates->getCertDer(index, out);
    leaveCriticalSection();
    return ok;
}

// ---------------------------------------------------------------------------
// Splitting handshake records into messages

int32_t TlsProtocol::processHandshakeRecord(const TlsRawRecord &rec, TlsProtocolCb *cb, LogBase &log) {
    LogContextExitor ctx(log, "processHandshakeRecord");
    DataBuffer work;
    // A message may span records, so the bytes left from the last record go in front of this one's
    // body. The appends to partialHandshake below rely on it having been emptied by this move.
    work.moveFrom(partialHandshake);
    if (!work.appendDb(rec.body)) {
        log.logError("Memory allocation failed.");
        return -1;
    }
    const uint8_t *p = work.getData();
    // Positions are kept in 64 bits so that adding a header and a length cannot wrap.
    const uint64_t total = work.getSize();
    uint64_t pos = 0;
    int32_t count = 0;
    // Example: a 10-byte record holds a ServerHelloDone (4 bytes) and the first 6 bytes of a
    // Finished with 12 bytes of data. The first is processed, the 6 bytes are kept and the result
    // is 1. When the next record brings 10 more bytes, the 16 make a whole message.
    while (pos < total) {
        const uint64_t left = total - pos;
        // Without all four header bytes the length cannot be read yet.
        if (left < 4) {
            partialHandshake.append(p + pos, (uint32_t)left);
            return count;
        }
        const uint8_t type = p[pos];
        const uint32_t len = be24(p + pos + 1);
        // A certificate chain is the largest message a server sends; a message
        // announced beyond this bound would only make the engine hold up to
        // 16 MiB for a hostile peer.
        if (len > kMaxHandshakeMessage) {
            log.logError("Handshake message too large.");
            log.logDataUint32("messageLen", len);
            return -1;
        }
        // left is at least 4 here, so the subtraction cannot wrap. The size check above has
        // already passed, so the kept part stays below kMaxHandshakeMessage plus the 4 header
        // bytes.
        if (left - 4 < len) {
            partialHandshake.append(p + pos, (uint32_t)left);
            return count;
        }
        // TLS leaves HelloRequest out of the handshake hashes, so its bytes must not be collected.
        // Records marked ssl2 are not collected here either.
        if (type != TlsHandshakeMessage::kHelloRequest && !rec.ssl2) {
            // The bytes wait here until the first flight is hashed; a server
            // that keeps sending messages must not make them grow without end.
            if (handshakeBytes.getSize() + 4 + (uint64_t)len > kMaxHandshakeBuffer) {
                log.logError("The server sent more handshake data than a handshake may hold.");
                log.logDataUint32("maxBytes", kMaxHandshakeBuffer);
                return -1;
            }
            // The header goes in with the body, because the handshake hashes cover both.
            handshakeBytes.append(p + pos, 4 + len);
        }
        // A failure gives -1 for the whole record, but messages queued earlier from the same
        // record remain in the queue.
        if (!processHandshakeMessage(type, p + pos + 4, len, log, cb)) return -1;
        ++count;
        pos += 4 + (uint64_t)len;
    }
    // Reached when the data ends exactly on a message boundary, so nothing is carried over.
    return count;
}

bool TlsProtocol::processHandshakeMessage(uint8_t type, const uint8_t *body, uint32_t len, LogBase &log,
                                          TlsProtocolCb *cb) {
    LogContextExitor ctx(log, "processHandshakeMessage");
    // The callback runs before the checks, so it also sees messages that are then refused.
    if (cb) cb->gotHandshakeMessage(type, body, len);
    // Only these two types may be empty. The parsers below can therefore count on a non-null body
    // of at least one byte.
    if (type != TlsHandshakeMessage::kHelloRequest && type != TlsHandshakeMessage::kServerHelloDone &&
        (!body || len == 0)) {
        handshakeTypeName("EmptyMessageType", type, log);
        log.logError("Empty handshake message.");
        return false;
    }
    switch (type) {
        case TlsHandshakeMessage::kHelloRequest:
        case TlsHandshakeMessage::kServerHelloDone: {
            TlsHandshakeMessage *m = new (std::nothrow) TlsHandshakeMessage(type);
            return m && queueMessage(m);
        }
        case TlsHandshakeMessage::kClientHello:
            return processClientHello(body, len, log);
        case TlsHandshakeMessage::kServerHello:
            return processServerHello(body, len, log);
        case TlsHandshakeMessage::kCertificate:
            return processIncomingCertificates(body, len, log);
        case TlsHandshakeMessage::kCertificateRequest:
            return processCertificateRequest(body, len, log);
        case TlsHandshakeMessage::kCertificateVerify:
            return processCertificateVerify(body, len, log);
        case TlsHandshakeMessage::kFinished:
            return processFinished(body, len, log);
        case TlsHandshakeMessage::kClientKeyExchange:
            // SSL 3.0 sends the encrypted keys without a length in front, so the version in force
            // decides how the body is read.
            if (majorVersion == 3 && minorVersion == 0) return processClientKeyExchangeSsl3(body, len, log);
            return processClientKeyExchange(body, len, log);
        case TlsHandshakeMessage::kServerKeyExchange:
            // RSA key exchange keeps nothing of it; its bytes are already in the
            // handshake bytes for the hashes.
            return true;
        // An unknown type makes processHandshakeRecord give up on the record.
        default:
            return false;
    }
}

// Takes ownership whether it succeeds or not: a message that cannot be queued is deleted here. A
// parser must not use or delete the message after this call.
bool TlsProtocol::queueMessage(TlsHandshakeMessage *msg) {
    if (!handshakeQueue.appendPtr(msg)) {
        delete msg;
        return false;
    }
    return true;
}

bool TlsProtocol::processServerHello(const uint8_t *body, uint32_t len, LogBase &log) {
    LogContextExitor ctx(log, "processServerHello");
    // 34 bytes are the two version bytes and the 32-byte random, which are read below without
    // further checks.
    if (len < 34) {
        log.logError("ServerHello too short (1).");
        return false;
    }
    TlsServerHello *m = new (std::nothrow) TlsServerHello();
    if (!m) return false;
    m->majorVersion = body[0];
    m->minorVersion = body[1];
    m->random.append(body + 2, 32);
    uint32_t pos = 34;
    const char *err = nullptr;
    if (pos >= len) {
        err = "ServerHello too short (2).";
    } else {
        const uint32_t sidLen = body[pos++];
        // pos is at most len here, so len - pos cannot wrap; comparing pos + sidLen with len would
        // be the form to keep an eye on for overflow.
        if (sidLen > len - pos) {
            err = "ServerHello too short (3).";
        } else {
            m->sessionId.clear();
            if (sidLen) m->sessionId.append(body + pos, sidLen);
            pos += sidLen;
            if (len - pos < 3) {
                err = "ServerHello too short (4).";
            } else {
                m->cipherSuite[0] = body[pos];
                m->cipherSuite[1] = body[pos + 1];
                m->compressionMethod = body[pos + 2];
                pos += 3;
                // The body must end after the compression method: with a 32-byte session id that
                // is 34 + 1 + 32 + 3 = 70 bytes. Bytes after it, such as extensions, make the
                // message fail.
                if (pos != len) err = "ServerHello too long.";
            }
        }
    }
    // The parse errors meet here, so the message is deleted in one place and never queued half
    // filled.
    if (err) {
        log.logError(err);
        delete m;
        return false;
    }
    return queueMessage(m);
}

bool TlsProtocol::processIncomingCertificates(const uint8_t *body, uint32_t len, LogBase &log) {
    LogContextExitor ctx(log, "processIncomingCertificates");
    if (len < 3) {
        log.logError("Zero-length Certificate message");
        return false;
    }
    // The first three bytes give the size of the list that follows. One 500-byte certificate makes
    // a list of 503 and a body of 506.
    if (be24(body) != len - 3) {
        log.logError("Total certificate message length is incorrect.");
        return false;
    }
    TlsCertificates *m = new (std::nothrow) TlsCertificates();
    if (!m) return false;
    uint32_t pos = 3;
    while (pos < len) {
        if (len - pos < 3) {
            log.logError("Certificate message too short (1)");
            delete m;
            return false;
        }
        const uint32_t n = be24(body + pos);
        pos += 3;
        // Checked before addCertDer reads n bytes from the body.
        if (n > len - pos) {
            log.logError("Certificate message too short (2)");
            delete m;
            return false;
        }
        if (!m->addCertDer(body + pos, n)) {
            log.logError("Memory allocation failed.");
            delete m;
            return false;
        }
        pos += n;
    }
    // An empty list (three zero bytes) is still queued as a valid message, so whoever dequeues it
    // has to look at numCerts.
    if (m->numCerts() == 0) log.logInfo("Warning, no certificates were received!");
    return queueMessage(m);
}

bool TlsProtocol::processCertificateRequest(const uint8_t *body, uint32_t len, LogBase &log) {
    LogContextExitor ctx(log, "processCertificateRequest");
    if (len < 3) {
        log.logError("Invalid CertificateRequest message");
        return false;
    }
    TlsCertificateRequest *m = new (std::nothrow) TlsCertificateRequest();
    if (!m) return false;
    // Running out of bytes sets this flag instead of returning, so that the cleanup and the log
    // line stand in one place below.
    bool shortage = false;
    uint32_t pos = 0;
    const uint32_t numTypes = body[pos++];
    for (uint32_t i = 0; i < numTypes && !shortage; ++i) {
        if (pos >= len) {
            shortage = true;
            break;
        }
        const uint8_t t = body[pos++];
        // Types after the fourth are stepped over but not stored, so numCertTypes stops at 4 and
        // may be less than the number sent.
        if (m->numCertTypes < 4) m->certTypes[m->numCertTypes++] = t;
        // The CA list length must still follow, so a body that ends with the types is already too
        // short.
        if (pos >= len) shortage = true;
    }
    // With zero types the loop does not run, so this test also covers that case.
    if (!shortage && len - pos < 2) shortage = true;
    if (!shortage) {
        const uint32_t listLen = be16(body + pos);
        pos += 2;
        // The list has to fill the rest of the body exactly. The body 01 01 00 00 passes: one
        // type, then an empty list and no CA names.
        if (listLen != len - pos) shortage = true;
    }
    while (!shortage && pos < len) {
        if (len - pos < 2) {
            shortage = true;
            break;
        }
        const uint32_t n = be16(body + pos);
        pos += 2;
        if (n > len - pos) {
            shortage = true;
            break;
        }
        DataBuffer der;
        DistinguishedName dn;
        StringBuffer text;
        // One name that does not decode fails the whole message, not just that entry.
        if (!der.append(body + pos, n) || !dn.loadDer(der, log) || !dn.dn_toString(text, log)) {
            log.logError("Invalid DistinguishedName DER");
            delete m;
            return false;
        }
        m->caNames.appendStr(text);
        pos += n;
    }
    if (shortage) {
        log.logError("CertificateRequest message too short");
        delete m;
        return false;
    }
    return queueMessage(m);
}

bool TlsProtocol::processFinished(const uint8_t *body, uint32_t len, LogBase &log) {
    LogContextExitor ctx(log, "processFinished");
    // 36 is the size of verifyData, so this test is what keeps the memcpy below inside the array.
    if (len > 36) {
        log.logError("Finished message is too long");
        return false;
    }
    TlsFinished *m = new (std::nothrow) TlsFinished();
    if (!m) return false;
    memcpy(m->verifyData, body, len);
    // A shorter value is accepted and its length recorded; the rest of verifyData keeps the zeros
    // from the constructor.
    m->verifyDataLen = len;
    return queueMessage(m);
}

// Reads field by field, and a stage runs only if the ones before it set no error. That keeps pos
// within len and makes sure the next length field can be read.
bool TlsProtocol::processClientHello(const uint8_t *body, uint32_t len, LogBase &log) {
    LogContextExitor ctx(log, "processClientHello");
    const char *err = nullptr;
    TlsClientHello *m = new (std::nothrow) TlsClientHello();
    if (!m) return false;
    uint32_t pos = 0;
    if (len < 34) {
        err = "ClientHello too short (1).";
    } else {
        m->majorVersion = body[0];
        m->minorVersion = body[1];
        m->random.append(body + 2, 32);
        pos = 34;
        if (pos >= len) err = "ClientHello too short (2).";
    }
    if (!err) {
        const uint32_t sid = body[pos++];
        if (sid > len - pos)
            err = "ClientHello too short (3).";
        else {
            if (sid) m->sessionId.append(body + pos, sid);
            pos += sid;
            // The suite list has a two-byte length, so two bytes must remain for be16.
            if (len - pos < 2) err = "ClientHello too short (4).";
        }
    }
    if (!err) {
        const uint32_t suites = be16(body + pos);
        pos += 2;
        if (suites > len - pos)
            err = "ClientHello too short (5).";
        else {
            if (suites) m->cipherSuites.append(body + pos, suites);
            pos += suites;
            if (pos >= len) err = "ClientHello too short (6).";
        }
    }
    if (!err) {
        // The methods are the last field read. Bytes after them are ignored, whereas
        // processServerHello refuses a longer body.
        const uint32_t comp = body[pos++];
        if (comp > len - pos)
            err = "ClientHello too short (6).";
        else if (comp)
            m->compressionMethods.append(body + pos, comp);
    }
    if (err) {
        log.logError(err);
        delete m;
        return false;
    }
    return queueMessage(m);
}

bool TlsProtocol::processCertificateVerify(const uint8_t *body, uint32_t len, LogBase &log) {
    LogContextExitor ctx(log, "processCertificateVerify");
    // The size test comes first so that be16 does not read past a one-byte body. A 256-byte
    // signature gives a body of 258; a body of 00 00 is accepted with an empty signature.
    if (len < 2 || be16(body) != len - 2) {
        log.logError("Invalid signature length -- does not match message length + 2.");
        return false;
    }
    TlsCertificateVerify *m = new (std::nothrow) TlsCertificateVerify();
    if (!m) return false;
    if (len > 2) m->signature.append(body + 2, len - 2);
    return queueMessage(m);
}

bool TlsProtocol::processClientKeyExchange(const uint8_t *body, uint32_t len, LogBase &log) {
    LogContextExitor ctx(log, "processClientKeyExchange");
    return queueClientKeyExchange(body, len, 2, log);
}

bool TlsProtocol::processClientKeyExchangeSsl3(const uint8_t *body, uint32_t len, LogBase &log) {
    LogContextExitor ctx(log, "processClientKeyExchangeSsl3");
    return queueClientKeyExchange(body, len, 0, log);
}

// The TLS form has the keys behind a 2-byte length (skipped unchecked); the
// SSL 3.0 form is the keys alone.
bool TlsProtocol::queueClientKeyExchange(const uint8_t *body, uint32_t len, uint32_t skip, LogBase &log) {
    if (len < 2) {
        log.logError("Zero-length ClientKeyExchange message");
        return false;
    }
    TlsClientKeyExchange *m = new (std::nothrow) TlsClientKeyExchange();
    if (!m) return false;
    // In the TLS form a 258-byte body gives 256 key bytes, in the SSL 3.0 form a 256-byte body
    // gives the same. A two-byte TLS body is queued with empty keys.
    if (len > skip) m->exchangeKeys.append(body + skip, len - skip);
    return queueMessage(m);
}

// ---------------------------------------------------------------------------
// The queue

int32_t TlsProtocol::peekHandshakeType() const {
    const TlsHandshakeMessage *m = static_cast<const TlsHandshakeMessage *>(handshakeQueue.elementAt(0));
    // -1 stands for an empty queue, since 0 is the type of HelloRequest.
    return m ? (int32_t)m->messageType : -1;
}

// Looks only at the head of the queue. If another type is there it stays in place and the result
// is null, so messages are taken in the order they arrived. The casts in the typed wrappers below
// rely on each parser queuing the class that belongs to its type.
TlsHandshakeMessage *TlsProtocol::dequeueOfType(uint32_t type) {
    TlsHandshakeMessage *m = static_cast<TlsHandshakeMessage *>(handshakeQueue.elementAt(0));
    if (!m || m->messageType != type) return nullptr;
    return static_cast<TlsHandshakeMessage *>(handshakeQueue.removeAt(0));
}

TlsServerHello *TlsProtocol::dequeueServerHello(LogBase &) {
    return static_cast<TlsServerHello *>(dequeueOfType(TlsHandshakeMessage::kServerHello));
}

TlsCertificates *TlsProtocol::dequeueCertificates(LogBase &) {
    return static_cast<TlsCertificates *>(dequeueOfType(TlsHandshakeMessage::kCertificate));
}

TlsCertificateRequest *TlsProtocol::dequeueCertificateRequest(LogBase &) {
    return static_cast<TlsCertificateRequest *>(dequeueOfType(TlsHandshakeMessage::kCertificateRequest));
}

TlsFinished *TlsProtocol::dequeueFinished(LogBase &) {
    return static_cast<TlsFinished *>(dequeueOfType(TlsHandshakeMessage::kFinished));
}

// Takes the head whatever its type, so the caller must look at messageType before casting it.
TlsHandshakeMessage *TlsProtocol::dequeueHandshakeMessage(LogBase &) {
    if (handshakeQueue.getSize() == 0) return nullptr;
    return static_cast<TlsHandshakeMessage *>(handshakeQueue.removeAt(0));
}

void TlsProtocol::handshakeTypeName(const char *tag, uint32_t type, LogBase &log) {
    const char *name = TlsHandshakeMessage::typeName(type);
    if (name) {
        log.logData(tag, name);
        return;
    }
    // An unknown type is logged as an error with its number in hex, and the tag is not used.
    log.logError("Invalid code for handshake message.");
    log.logDataHex32("code", type);
}
