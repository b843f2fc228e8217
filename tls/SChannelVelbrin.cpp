/*
 * Starts TLS on one connection in three ways: over a new TCP connection, over a socket handed in
 * already connected, or through a tunnel. Each way runs the same sequence: startOver drops what
 * the last session left, the endpoint gets its transport, handshake runs the protocol engine, and
 * afterHandshake keeps and checks the server's certificate. The endpoint carries the bytes and the
 * engine holds the protocol state, so closeConnection handles both together. A start by socket or
 * tunnel takes no host name, so setServerHostName must come first when verification is on. Failed
 * checks leave a code in failReason for the owner to read.
 */
#include "tls/SChannelVelbrin.h"

#include <new>
#include <string>
#include <vector>

#include "core/XString.h"
#include "net/SocketParams.h"
#include "net/VelbrinSocket.h"
#include "pki/Certificate.h"
#include "pki/VelbrinX509.h"
#include "runtime/LogBase.h"
#include "runtime/LogContextExitor.h"
#include "runtime/LogNull.h"
#include "runtime/ProgressMonitor.h"
#include "tls/SslClientCerts.h"
#include "tls/TlsHostName.h"
#include "wincrypt/MsCertificate.h"

namespace {
// Wait, in milliseconds, passed to each close of the endpoint made here.
const uint32_t kCloseWaitMs = 300;

// The nothrow form gives the caller a null pointer instead of an exception when memory runs out.
TlsChannelFace *makeChannel() {
    return new (std::nothrow) SChannelVelbrin();
}

// A null result stands for having no client certificates to offer; the array still belongs to
// certs.
ExtPtrArray *chainOf(SslClientCerts *certs) {
    return certs ? certs->getClientCertArray() : nullptr;
}

// Runs `fn` on the endpoint's socket, or logs that there is none.
template <class Fn>
void withSocket(TlsEndpoint &endpoint, LogBase &log, Fn fn) {
    // Each successful acquireSocket is paired with one releaseSocket. A null result took nothing,
    // so that path returns without a release. An fn that returns early is fine, but one that
    // throws would skip the release.
    VelbrinSocket *s = endpoint.acquireSocket();
    if (!s) {
        log.logError("No socket connection.");
        return;
    }
    fn(*s);
    endpoint.releaseSocket();
}
}  // namespace

// Verification is on from the start, so an owner has to switch it off explicitly. The requirement
// strings start empty, which means no requirement is checked.
SChannelVelbrin::SChannelVelbrin()
    : serverCertVerified(false), requireServerCertVerify(true), serverCert(nullptr), failReason(0) {}

// The endpoint is closed with a silent log because a destructor is given none to write to.
SChannelVelbrin::~SChannelVelbrin() {
    delete serverCert;
    serverCert = nullptr;
    LogNull quiet;
    endpoint.closeConnection(kCloseWaitMs, nullptr, quiet);
}

void SChannelVelbrin::registerFactory() {
    TlsChannelFace::setFactory(&makeChannel);
}

// Null is stored as an empty string. The name is not checked here: a misspelled one shows up at
// the next start, when checkServerCertRequirement refuses it.
void SChannelVelbrin::setServerCertRequirement(const char *name, const char *value) {
    reqName.setString(name ? name : "");
    reqValue.setString(value ? value : "");
}

// The monitor is optional, so a start without one reports nothing.
void SChannelVelbrin::reportHandshake(SocketParams &sp, const char *value) {
    if (sp.progressMonitor) sp.progressMonitor->progressInfo("SslHandshake", value);
}

// Must run before the endpoint receives its new transport, because it closes whatever the endpoint
// holds. It also deletes the kept certificate, so a pointer obtained earlier from getServerCert
// dangles afterwards. The host name, the requirement and the verify setting are kept for the next
// start.
void SChannelVelbrin::startOver(LogBase &log) {
    delete serverCert;
    serverCert = nullptr;
    serverCertVerified = false;
    failReason = 0;
    closeConnection(log);
}

bool SChannelVelbrin::handshake(uint32_t sslProtocol, uint32_t timeoutMs, SocketParams &sp,
                                SslClientCerts *clientCerts, LogBase &log) {
    reportHandshake(sp, "Starting");
    // A failure returns before "Finished" is reported, so a monitor that saw only "Starting" is
    // looking at a handshake that did not complete.
    if (!tls.clientHandshake(sslProtocol, endpoint, timeoutMs, sp, chainOf(clientCerts), log)) return false;
    reportHandshake(sp, "Finished");
    return true;
}

// Expects startOver to have run in the same start: serverCert is then null, and assigning it loses
// no earlier object.
bool SChannelVelbrin::afterHandshake(const char *n, LogBase &log) {
    DataBuffer der;
    // Certificate 0 is the server's own. When the server sent none, or it can't be read,
    // serverCert stays null and the two checks below deal with that.
    if (tls.getNumServerCerts() > 0 && tls.getServerCertDer(0, der))
        serverCert = Certificate::certCreateFromDer(der.getData(), der.getSize(), nullptr, log);
    // Verification comes before the requirement, so with verification on, the requirement is
    // compared only with fields of a certificate that has already passed.
    if (!verifyServerCert(log)) {
        StringBuffer msg("Server certificate verification failed. ");
        msg.append(n);
        log.logError(msg.getString());
        return false;
    }
    if (!checkServerCertRequirement(log)) {
        StringBuffer msg("Server certificate did not have the user-specified requirement. ");
        msg.append(n);
        log.logError(msg.getString());
        return false;
    }
    return true;
}

bool SChannelVelbrin::pmConnect(const char *host, uint32_t port, uint32_t connectTimeoutMs, LogBase &log,
                                bool *hostNotFound, ProgressMonitor *pm) {
    // The connect gets its own parameters, sharing just the progress monitor with the caller's, so
    // flags it sets do not end up in the caller's SocketParams.
    SocketParams sp(pm);
    VelbrinSocket *s = endpoint.acquireSocket();
    if (!s) {
        log.logError("No socket connection.");
        return false;
    }
    const bool ok = s->connectSocket(host, port, connectTimeoutMs, sp, log, hostNotFound);
    // The reason is copied before the socket is released. When no socket could be acquired,
    // failReason keeps the 0 that startOver gave it.
    if (!ok) failReason = s->getFailReason();
    endpoint.releaseSocket();
    return ok;
}

bool SChannelVelbrin::connectImplicitSsl(const char *host, uint32_t port, uint32_t sslProtocol,
                                         uint32_t connectTimeoutMs, uint32_t idleTimeoutMs, SocketParams &sp,
                                         LogBase &log, bool *hostNotFound, SslClientCerts *clientCerts) {
    LogContextExitor ctx(log, "connectImplicitSsl");
    // Set up front so the caller finds a defined value on every return, including failures that
    // have nothing to do with name lookup.
    if (hostNotFound) *hostNotFound = false;
    // The name connected to is also the one the certificate is checked against later in
    // verifyServerCert.
    setServerHostName(host);
    startOver(log);
    // The two timeouts cover different phases: connectTimeoutMs limits the TCP connect,
    // idleTimeoutMs is passed to the handshake.
    if (!pmConnect(host, port, connectTimeoutMs, log, hostNotFound, sp.progressMonitor)) {
        if (log.verbose) log.logError("pmConnect failed.");
        return false;
    }
    if (!handshake(sslProtocol, idleTimeoutMs, sp, clientCerts, log)) {
        log.logError("Client handshake failed. (3)");
        return false;
    }
    if (!afterHandshake("(3)", log)) return false;
    log.logInfo("Secure Channel Established.");
    return true;
}

// The sock argument must not be the endpoint's own socket, since startOver closes that one before
// takeSocket runs.
bool SChannelVelbrin::convertToTls(uint32_t sslProtocol, VelbrinSocket &sock, uint32_t idleTimeoutMs,
                                   SocketParams &sp, LogBase &log, SslClientCerts *clientCerts) {
    LogContextExitor ctx(log, "convertToTls", log.verbose);
    // Clears the flags of earlier operations, so the connectionClosed value logged on failure
    // belongs to this handshake.
    sp.initFlags();
    startOver(log);
    VelbrinSocket *s = endpoint.acquireSocket();
    if (!s) {
        log.logError("No socket connection.");
        return false;
    }
    s->takeSocket(sock);
    endpoint.releaseSocket();
    {
        // The inner scope ends this log context before afterHandshake, so certificate messages are
        // not filed under clientHandshake.
        LogContextExitor hs(log, "clientHandshake");
        if (!handshake(sslProtocol, idleTimeoutMs, sp, clientCerts, log)) {
            log.logError("Client handshake failed. (1)");
            log.logDataUint32("connectionClosed", sp.connectionClosed ? 1 : 0);
            return false;
        }
    }
    if (!afterHandshake("(1)", log)) return false;
    log.logInfo("Secure Channel Established.");
    return true;
}

bool SChannelVelbrin::tlsThroughSshTunnel(uint32_t sslProtocol, Socket2 *inner, uint32_t connectTimeoutMs,
                                          SocketParams &sp, LogBase &log, SslClientCerts *clientCerts) {
    sp.initFlags();
    startOver(log);
    // Comes after startOver, whose close would otherwise hit the tunnel just installed. There is
    // no TCP connect on this path, so connectTimeoutMs goes to the handshake instead.
    endpoint.useTunnel(inner);
    if (!handshake(sslProtocol, connectTimeoutMs, sp, clientCerts, log)) {
        log.logError("Client handshake failed. (2)");
        return false;
    }
    if (!afterHandshake("(2)", log)) return false;
    log.logInfo("Secure Channel through SSH Established.");
    return true;
}

namespace {
// Certificates the server sends beyond this many are not looked at: each one
// is a candidate issuer the chain engine may have to check a signature with.
const int32_t kMaxPeerChainCerts = 16;
// The standard extended key usage identifier for TLS server authentication. The chain is built for
// this purpose, and verifyServerChain reports a chain that does not allow it.
const char kServerAuthOid[] = "1.3.6.1.5.5.7.3.1";
}  // namespace

bool SChannelVelbrin::verifyServerCert(LogBase &log) {
    // Skipping the check returns true but leaves serverCertVerified alone. After startOver that is
    // false, so isServerCertVerified does not claim a check that was not made.
    if (!requireServerCertVerify) return true;
    bool ok = false;
    if (!serverCert) {
        log.logError("No server certificate is available.");
    } else {
        // The server's certificate with the ones it sent after it, as the
        // chain engine sees them.
        int32_t n = tls.getNumServerCerts();
        if (n > kMaxPeerChainCerts) n = kMaxPeerChainCerts;
        // Sized once and not resized, because list holds pointers to its elements and a
        // reallocation would leave them dangling. With 20 certificates sent, n is 16 and entries 0
        // to 15 are used.
        std::vector<DataBuffer> ders(n > 0 ? static_cast<size_t>(n) : 0);
        std::vector<const DataBuffer *> list;
        // A certificate that can't be read is left out and the rest keep their order. Entry 0 was
        // already read once to create serverCert, and verifyServerChain relies on the server's own
        // certificate coming first.
        for (int32_t i = 0; i < n; ++i)
            if (tls.getServerCertDer(i, ders[static_cast<size_t>(i)]))
                list.push_back(&ders[static_cast<size_t>(i)]);
        // Trimmed in a copy, so the stored hostName stays as the owner set it.
        StringBuffer host(hostName.getString());
        host.trimWhitespace();
        serverCertVerified = false;
        ok = verifyServerChain(list, host.getString(), log);
    }
    serverCertVerified = ok;
    if (ok) return true;
    // Also the code when no certificate arrived while verification is on: that case gives 105
    // here, not the 104 of checkServerCertRequirement. The connection is closed at once, so no
    // application data follows a failed check.
    failReason = kFailVerify;
    LogNull quiet;
    endpoint.closeConnection(kCloseWaitMs, nullptr, quiet);
    return false;
}

bool SChannelVelbrin::verifyServerChain(const std::vector<const DataBuffer *> &chainDers, const char *host,
                                        LogBase &log) {
    // An empty list and a chain that could not be built both end as null and share one error. From
    // here on this method owns chain, so the branches below set ok and fall through to the single
    // delete instead of returning.
    MsCertificate *chain =
        chainDers.empty() ? nullptr : msCert_createWithPeerChain(chainDers, kServerAuthOid, log);
    if (!chain) {
        log.logError("The server certificate chain could not be built.");
        return false;
    }
    bool ok = false;
    log.logInfo("Verifying server certificate...");
    // A set of bits, several of which may be on at once. The branches below test them in a fixed
    // order and log the first problem found, so a chain that is both expired and wrongly used is
    // reported as expired.
    const uint32_t status = chain->chainErrorStatus(log);
    if (!validityTimesWhole(chain->chainPath(log), log)) {
        // Judged before the expiry: a time not read whole has no instant.
    } else if (chain->isExpired(log)) {
        log.logError("Server certificate is expired.");
    } else {
        log.logInfo("Server certificate is NOT expired.");
        if (!chain->isSignatureVerified(log)) {
            log.logError("Server certificate signature verification failed.");
            // An extra hint beside the general signature error, telling a weak algorithm apart
            // from a signature that does not match.
            if (status & plat::kCertTrustHasWeakSignature)
                log.logError("A certificate of the chain is signed with MD2 or MD5.");
        } else if (status & plat::kCertTrustInvalidBasicConstraints) {
            log.logError(
                "Server certificate chain has an issuer that is not a CA or exceeds its path length.");
        } else if (status & plat::kCertTrustIsNotValidForUsage) {
            log.logError(
                "Server certificate chain is not valid for server authentication (key usage or extended "
                "key usage).");
        } else if (status & MsCertificate::kNameConstraintErrors) {
            log.logError("Server certificate chain has a name outside an issuer's name constraints.");
            // Several status bits share this message, so the raw value is logged to show which of
            // them was set.
            log.logDataHex32("chainStatus", status);
        } else if (status & MsCertificate::kExtensionErrors) {
            log.logError(
                "Server certificate chain has an unsupported critical extension or an invalid extension.");
            log.logDataHex32("chainStatus", status);
        } else {
            log.logInfo("Server certificate signature is verified.");
            if (!chain->hasTrustedRoot(log)) {
                log.logError("Server certificate root is not trusted.");
            } else {
                log.logInfo("Server certificate has a trusted root.");
                // Reached only when the chain has passed the checks above. The host is matched
                // against the server's own certificate, while the path supplies the issuers'
                // constraints.
                ok = checkHostName(*chainDers[0], chain->chainPath(log), host, log);
                if (ok) log.logInfo("Server certificate is verified.");
            }
        }
    }
    delete chain;
    return ok;
}

bool SChannelVelbrin::validityTimesWhole(const std::vector<std::vector<uint8_t>> &path, LogBase &log) {
    // Each certificate of the path, the trust anchor included: a validity
    // time with an offset, a fraction or no seconds is read whole by no
    // reader, so the instant it names is not known.
    for (size_t depth = 0; depth < path.size(); ++depth) {
        const VelbrinX509::ValidityForm form =
            VelbrinX509::validityForm(path[depth].data(), path[depth].size());
        // Stops at the first certificate that fails. For a path of server, intermediate and root
        // where the intermediate's notAfter is malformed, the log shows field notAfter and depth
        // 1.
        if (form == VelbrinX509::kTimesWhole) continue;
        log.logError(
            "Server certificate chain has a validity time that is not in the form YYMMDDHHMMSSZ or "
            "YYYYMMDDHHMMSSZ.");
        log.logData("field", form == VelbrinX509::kNotBeforeNotWhole  ? "notBefore"
                             : form == VelbrinX509::kNotAfterNotWhole ? "notAfter"
                                                                      : "validity");
        log.logDataUint32("depth", static_cast<uint32_t>(depth));
        return false;
    }
    return true;
}

bool SChannelVelbrin::checkHostName(const DataBuffer &der, const std::vector<std::vector<uint8_t>> &path,
                                    const char *host, LogBase &log) {
    // A trusted certificate issued for another host proves nothing about
    // this one.
    if (!host || !*host) {
        log.logError("No host name to check the server certificate against.");
        return false;
    }
    VelbrinX509 cert;
    std::string commonName;
    if (!cert.loadAndParseX509Der(der, log) || !TlsHostName::certMatchesHost(cert, host, log, &commonName)) {
        log.logError("Server certificate was not issued for this host.");
        log.logData("hostname", host);
        return false;
    }
    // An empty commonName means the match did not rest on the common name, and there is nothing
    // more to compare with the constraints.
    if (!commonName.empty() && !TlsHostName::commonNameWithinConstraints(path, commonName, log)) {
        log.logError("Server certificate chain has a name outside an issuer's name constraints.");
        return false;
    }
    return true;
}

bool SChannelVelbrin::checkServerCertRequirement(LogBase &log) {
    LogContextExitor ctx(log, "checkServerCertRequirement");
    // Tested before looking at the requirement, so a start without a server certificate fails with
    // 104 even when verification is off and no requirement is set.
    if (!serverCert) {
        failReason = kFailNoServerCert;
        log.logError("No server cert.");
        return false;
    }
    if (reqName.getSize() == 0 || reqValue.getSize() == 0) return true;
    log.logDataSb("reqName", reqName);
    log.logDataSb("reqValue", reqValue);
    // The two flags pick the getter: subject chooses subject or issuer, dn chooses the whole name
    // or its CN part. A reqName of "issuercn" matches the last row, both flags false, and so reads
    // getIssuerPart("CN").
    static const struct {
        const char *name;
        bool subject;
        bool dn;
        const char *readError;
        const char *tag;
    } fields[] = {{"SubjectDN", true, true, "Failed to get subject DN", "subjectDN"},
                  {"IssuerDN", false, true, "Failed to get issuer DN", "issuerDN"},
                  {"SubjectCN", true, false, "Failed to get subject CN", "subjectCN"},
                  {"IssuerCN", false, false, "Failed to get issuer CN", "issuerCN"}};
    for (const auto &f : fields) {
        if (!reqName.equalsIgnoreCase(f.name)) continue;
        XString value;
        const bool read =
            f.dn ? (f.subject ? serverCert->getSubjectDN(value, log) : serverCert->getIssuerDN(value, log))
                 : (f.subject ? serverCert->getSubjectPart("CN", value, log)
                              : serverCert->getIssuerPart("CN", value, log));
        if (!read) {
            failReason = kFailRequirement;
            log.logError(f.readError);
            return false;
        }
        if (!value.equalsUtf8(reqValue.getString())) {
            failReason = kFailRequirement;
            log.logError("SSL server requirement does not match.");
            log.logDataX(f.tag, value);
            return false;
        }
        log.logInfo("SSL server cert matches the requirement.");
        return true;
    }
    // A requirement the owner set but that names no known field cannot be
    // met; passing it would leave it silently unenforced.
    failReason = kFailRequirement;
    log.logError("Unknown server certificate requirement name.");
    return false;
}

bool SChannelVelbrin::sendBytes(const uint8_t *bytes, uint32_t size, uint32_t idleTimeoutMs, LogBase &log,
                                SocketParams &sp) {
    // Sending nothing counts as success and does not reach the engine.
    if (!bytes || size == 0) return true;
    return tls.sendApplicationData(bytes, size, endpoint, idleTimeoutMs, sp, log);
}

bool SChannelVelbrin::scReceiveBytes(DataBuffer &out, uint32_t timeoutMs, SocketParams &sp, LogBase &log,
                                     bool &endOfSession) {
    endOfSession = false;
    const bool ok = tls.receiveApplicationData(endpoint, out, nullptr, timeoutMs, sp, log);
    // Set whether or not the receive succeeded, so a caller that gets false can tell a session the
    // server ended from another failure.
    endOfSession = tls.closeNotifyReceived != 0;
    return ok;
}

// With forceClose false the socket stays open and the TLS state is kept. The send and the read of
// the close notify are each given the full maxWaitMs, so the total wait can exceed it.
void SChannelVelbrin::shutdownChannel(bool forceClose, bool sendCloseNotify, uint32_t maxWaitMs, LogBase &log,
                                      ProgressMonitor *pm) {
    if (endpoint.isInvalidSocket()) return;
    SocketParams sp(pm);
    if (sendCloseNotify) {
        if (log.verbose) log.logInfo("sending close notify...");
        if (!tls.sendCloseNotify(endpoint, maxWaitMs, sp, log))
            log.logError("Failed to send SSL/TLS close notify.");
        // Sent after our close notify, which must still go out, and before the read, which still
        // needs the receiving side.
        if (forceClose) endpoint.sendFinOnly(log);
        if (log.verbose) log.logInfo("reading SSL/TLS close notify...");
        // The read gets a silent log because many servers close without answering; the outcome is
        // mentioned only in verbose mode.
        LogNull quiet;
        if (!tls.readCloseNotify(endpoint, maxWaitMs, sp, quiet) && log.verbose)
            log.logError("Did not receive SSL/TLS close notify (this is common and not an error).");
    }
    if (forceClose) {
        if (log.verbose) log.logInfo("(bForceClose) socket shutdown..");
        closeConnection(log);
    }
}

// The protocol state belongs to the connection just closed, so it is reset with it; the next
// handshake must not continue from old state.
void SChannelVelbrin::closeConnection(LogBase &log) {
    endpoint.closeConnection(kCloseWaitMs, nullptr, log);
    tls.resetTlsState(true);
}

void SChannelVelbrin::logSocketOptions(LogBase &log) {
    withSocket(endpoint, log, [&](VelbrinSocket &s) { s.logSocketOptions(log); });
}

void SChannelVelbrin::setSoRcvBuf(uint32_t size, LogBase &log) {
    withSocket(endpoint, log, [&](VelbrinSocket &s) { s.setSoRcvBuf(size, log); });
}

void SChannelVelbrin::setSoSndBuf(uint32_t size, LogBase &log) {
    withSocket(endpoint, log, [&](VelbrinSocket &s) { s.setSoSndBuf(size, log); });
}

void SChannelVelbrin::setTcpNoDelay(bool on, LogBase &log) {
    withSocket(endpoint, log, [&](VelbrinSocket &s) { s.setTcpNoDelay(on, log); });
}
