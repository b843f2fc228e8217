// Connecting, disconnecting, the SSH tunnel and certificate members, and
// logging in and out.
#include <cstring>

#include "core/CritSecExitor.h"
#include "core/DataBuffer.h"
#include "imap/ClsImap.h"
#include "imap/ImapResultSet.h"
#include "pki/Certificate.h"
#include "pki/ClsCert.h"
#include "pki/ClsPrivateKey.h"
#include "runtime/LogBase.h"
#include "runtime/ProgressMonitorPtr.h"
#include "wincrypt/ClsCsp.h"

namespace {

// Logged after the message of each auto-fix rule, so that a caller who sees a changed port or TLS
// setting also sees how to keep the original values.
const char *kAutoFixNote = "To prevent auto-fix, set the AutoFix property = False/0";

// An empty part counts as no match. Connect relies on this: with an empty providerDomain, no host
// gets the provider's special treatment.
bool containsNoCase(const StringBuffer &text, const StringBuffer &part) {
    return part.getSize() != 0 && text.containsSubstringNoCase(part.getString());
}

// Backslash and double quote escaped for a quoted string.
void escapeQuoted(XString &in, XString &out) {
    // The escaping is done on a copy, so the caller's login or password keeps its original text.
    StringBuffer sb(in.getUtf8());
    // Backslashes must be doubled before quotes are escaped. For a"b this order gives a\"b. In the
    // reverse order the backslash just added would itself be doubled, giving a\\"b, and the bare
    // quote would end the quoted string early.
    sb.replaceAllOccurrences("\\", "\\\\");
    sb.replaceAllOccurrences("\"", "\\\"");
    out.setFromUtf8Sb(sb);
    // The copy may hold a password, so its memory is wiped before it is released.
    sb.secureClear();
}

}  // namespace

// Rewrites m_port and the engine's TLS flags in a fixed order: first POP3 ports become their IMAP
// counterparts, then the TLS mode is matched to the port, then the provider rule runs. Later rules
// see the results of earlier ones: port 110 with Ssl on becomes 143, and then Ssl off with
// STARTTLS on. The changes are made to the object itself, so they remain in force after the
// Connect that caused them.
void ClsImap::applyAutoFix(XString &hostname, LogBase &log) {
    if (m_port == 995) {
        log.logInfo("AutoFix: Port 995 is for POP3 over SSL/TLS.  Using standard IMAP SSL/TLS port 993.");
        log.logInfo(kAutoFixNote);
        m_port = 993;
    } else if (m_port == 110) {
        log.logInfo("AutoFix: Port 110 is for POP3.  Using standard IMAP port 143.");
        log.logInfo(kAutoFixNote);
        m_port = 143;
    }
    bool ssl = m_engine.getSsl();
    bool startTls = m_engine.getStartTls();
    if (m_port == 993) {
        // Only the log lines depend on this test. The two setters below run for port 993 in any
        // case and change nothing when the flags already fit.
        if (!ssl || startTls) {
            log.logInfo("AutoFix: IMAP port 993 is traditionally for implicit SSL/TLS.");
            log.logInfo(kAutoFixNote);
        }
        m_engine.setSsl(true);
        m_engine.setStartTls(false);
    } else if (m_port == 143 && ssl) {
        // Port 143 does not speak implicit TLS, but the program asked for
        // TLS: it is had through STARTTLS, with the same certificate check,
        // and a server that refuses STARTTLS fails the Connect. No rule here
        // ever leaves the connection with less protection than was asked.
        log.logInfo("AutoFix: IMAP port 143 is traditionally NOT for implicit SSL/TLS.");
        log.logInfo(kAutoFixNote);
        m_engine.setSsl(false);
        m_engine.setStartTls(true);
    }
    // Runs last so that it overrides the STARTTLS choice made just above for port 143. The host
    // must equal providerHost as a whole, ignoring case, whereas Connect looks for providerDomain
    // anywhere in the name.
    if (providerHost.getSize() != 0 && providerHost.equalsIgnoreCase(hostname.getUtf8()) && m_port == 143) {
        log.logError("GMail does not allow unencrypted connections, auto-fixing to use TLS/SSL...");
        log.logInfo(kAutoFixNote);
        m_port = 993;
        m_engine.setSsl(true);
        m_engine.setStartTls(false);
    }
}

bool ClsImap::Connect(XString &hostname, ProgressEvent *progress) {
    CritSecExitor lock(this);
    enterContextBase("Connect_Imap");
    // Must come before the port check below. With AutoFix on, 110 and 995 have already become 143
    // and 993 and pass that check; with it off they are refused. Ports 25, 465 and 587 have no fix
    // rule and are refused either way.
    if (m_autoFix) applyAutoFix(hostname, m_log);
    ProgressMonitorPtr pmp(progress, static_cast<uint32_t>(m_heartbeatMs), 0);
    // Skipped on the first Connect of the object, when there can be no earlier connection to
    // close.
    if (m_connectAttempted) m_engine.disconnectIfConnected(pmp.getPm());
    m_connectAttempted = true;

    // A new connection is a new session: the old login and selection no
    // longer describe it.
    clearText(m_loggedInUser);
    m_rawAuthenticated = false;
    clearSelection();

    // Ports known to belong to other mail protocols are refused before any connection is tried. By
    // this point the previous connection has been closed and its login cleared, so a refused port
    // still ends the old session.
    const char *portError = nullptr;
    switch (m_port) {
        case 587:
            portError = "Port 587 is the SMTP port, not IMAP.";
            break;
        case 25:
            portError = "Port 25 is the SMTP port, not IMAP.";
            break;
        case 110:
            portError = "Port 110 is the POP3 port, not IMAP.";
            break;
        case 995:
            portError = "Port 995 is the POP3 SSL/TLS port, not IMAP.";
            break;
        case 465:
            portError = "Port 465 is the SMTP SSL/TLS port, not IMAP.";
            break;
        default:
            break;
    }
    // This early exit has to leave the log context itself, while the lock is released by its
    // destructor. m_lastResponse is not updated here, since no server was contacted.
    if (portError) {
        m_log.logError(portError);
        m_log.logError(
            "An IMAP client must connect to the IMAP service.  (The client and server must speak the "
            "same protocol.)");
        logSuccessFailure(false);
        m_log.leaveContext();
        return false;
    }

    StringBuffer host(hostname.getUtf8());
    // Matters when AutoFix is off, since applyAutoFix has otherwise already turned Ssl on for port
    // 993. A provider host gets TLS switched on; for other hosts the setting stays as the program
    // chose it and only a log line is written.
    if (m_port == 993 && !m_engine.getSsl()) {
        if (containsNoCase(host, providerDomain))
            m_engine.setSsl(true);
        else
            m_log.logInfo("Warning: Port 993 is normally SSL. Set the imap.Ssl property = True");
    }
    // The separator is preset for the provider's hosts; for other hosts it keeps its current
    // value.
    if (containsNoCase(host, providerDomain)) setText(m_separatorChar, "/");

    m_connectResponse.clear();
    bool ok = m_engine.connectToImapServer(host.getString(), static_cast<uint32_t>(m_port), m_connectResponse,
                                           this, this, this, m_log, pmp.getPm());
    if (ok)
        setText(m_connectedToHost, host);
    else
        m_log.logError("connect failed.");
    // Copied on success and on failure alike, so after a failed connect m_lastResponse holds
    // whatever the server sent before the failure.
    setText(m_lastResponse, m_connectResponse);
    m_log.leaveContext();
    return ok;
}

// Selection, host and user are cleared whatever the engine meets while closing. The method returns
// true in every case, so its result says nothing about how the close went.
bool ClsImap::Disconnect(ProgressEvent *progress) {
    CritSecExitor lock(this);
    enterContextBase("Disconnect");
    ProgressMonitorPtr pmp(progress, static_cast<uint32_t>(m_heartbeatMs), 0);
    clearSelection();
    clearText(m_connectedToHost);
    m_engine.disconnect(pmp.getPm());
    clearText(m_loggedInUser);
    m_log.leaveContext();
    return true;
}

bool ClsImap::IsConnected() {
    CritSecExitor lock(this);
    enterContextBase("IsConnected");
    bool connected = isConnectedInner();
    m_log.leaveContext();
    return connected;
}

// ---------------------------------------------------------------- SSH tunnel

bool ClsImap::SshTunnel(XString &sshHost, int32_t sshPort, ProgressEvent *progress) {
    CritSecExitor lock(this);
    enterContextBase("SshTunnel");
    m_log.logDataX("sshHost", sshHost);
    m_log.logDataInt("sshPort", sshPort);
    ProgressMonitorPtr pmp(progress, static_cast<uint32_t>(m_heartbeatMs), 0);
    // Trimming is done on a copy, leaving the caller's string alone. A host made only of spaces
    // becomes empty and therefore removes the tunnel.
    XString host;
    host.copyFromX(sshHost);
    host.trim();
    bool ok;
    if (host.isEmpty()) {
        // No SSH host: the program takes the tunnel setting away.
        m_engine.removeSshTunnel();
        m_log.logInfo("The SSH tunnel setting is removed: the next Connect goes to the IMAP server without it.");
        ok = true;
    } else {
        // An invalid port still sets the tunnel up (as one that is not open):
        // the next Connect then fails instead of going without it.
        const uint32_t port = sshPort > 0 && sshPort < 65536 ? static_cast<uint32_t>(sshPort) : 0;
        ok = m_engine.sshTunnel(host, port, this, this, m_log, pmp.getPm());
    }
    logSuccessFailure(ok);
    m_log.leaveContext();
    return ok;
}

// This is the login to the SSH server, separate from the IMAP Login, so m_loggedInUser is not
// touched. The login name goes to the log but the password does not.
bool ClsImap::SshAuthenticatePw(XString &login, XString &password, ProgressEvent *progress) {
    CritSecExitor lock(this);
    enterContextBase("SshAuthenticatePw");
    m_log.logDataX("login", login);
    ProgressMonitorPtr pmp(progress, static_cast<uint32_t>(m_heartbeatMs), 0);
    bool ok = m_engine.sshAuthenticatePw(login, password, m_log, pmp.getPm());
    logSuccessFailure(ok);
    m_log.leaveContext();
    return ok;
}

// Same flow as SshAuthenticatePw, with a key in place of the password.
bool ClsImap::SshAuthenticatePk(XString &login, ClsSshKey &key, ProgressEvent *progress) {
    CritSecExitor lock(this);
    enterContextBase("SshAuthenticatePk");
    m_log.logDataX("login", login);
    ProgressMonitorPtr pmp(progress, static_cast<uint32_t>(m_heartbeatMs), 0);
    bool ok = m_engine.sshAuthenticatePk(login, key, m_log, pmp.getPm());
    logSuccessFailure(ok);
    m_log.leaveContext();
    return ok;
}

// ---------------------------------------------------------------- certificates

bool ClsImap::SetSslClientCert(ClsCert *cert) {
    CritSecExitor lock(this);
    enterContextBase("SetSslClientCert");
    bool ok = setSslClientCert(cert, m_log);
    logSuccessFailure(ok);
    m_log.leaveContext();
    return ok;
}

bool ClsImap::SetSslClientCertPem(XString &pem, XString &password) {
    CritSecExitor lock(this);
    enterContextBase("SetSslClientCertPem");
    bool ok = setSslClientCertPem(pem, password, m_log, m_verboseLogging);
    logSuccessFailure(ok);
    m_log.leaveContext();
    return ok;
}

bool ClsImap::SetSslClientCertPfx(XString &pfxPath, XString &password) {
    CritSecExitor lock(this);
    enterContextBase("SetSslClientCertPfx");
    bool ok = setSslClientCertPfx(pfxPath, password, m_log, m_verboseLogging);
    logSuccessFailure(ok);
    m_log.leaveContext();
    return ok;
}

// Returns null in two cases that only the log tells apart: the engine holds no server certificate,
// as on a connection without TLS, or the wrapper object could not be created. Callers must check
// for null.
ClsCert *ClsImap::GetSslServerCert() {
    CritSecExitor lock(this);
    enterContextBase("GetSslServerCert");
    ClsCert *result = nullptr;
    Certificate *server = m_engine.getServerCert();
    if (server) {
        result = ClsCert::ClsCertWithCert(server, true);
        if (result)
            m_log.logInfo("Success.");
        else
            m_log.logError("Failed to create a certificate object.");
    } else {
        m_log.logInfo("No SSL server certificate.  Check to make sure the connection was SSL.");
    }
    m_log.leaveContext();
    return result;
}

bool ClsImap::SetDecryptCert2(ClsCert *cert, ClsPrivateKey *key) {
    CritSecExitor lock(this);
    enterContextBase("SetDecryptCert2");
    bool ok = setDecryptCert(cert, key);
    logSuccessFailure(ok);
    m_log.leaveContext();
    return ok;
}

// The copy of the certificate, with the given key when it carries none of its
// own, becomes the one preloaded decryption certificate.
bool ClsImap::setDecryptCert(ClsCert *cert, ClsPrivateKey *key) {
    Certificate *held = cert ? cert->getCertificatePtr() : nullptr;
    if (!held) {
        m_log.logError("No internal cert object.");
        return false;
    }
    // A clone is used because a key may be attached below, and the caller's certificate must not
    // change through that.
    Certificate *copy = held->clone();
    if (!copy) {
        m_log.logError("No internal cert object..");
        return false;
    }
    DataBuffer keyDer;
    // The certificate's own key wins; the key argument is consulted only when there is none. Empty
    // key bytes count as no key.
    bool ok = copy->getPrivateKeyDer(keyDer) && keyDer.getSize() > 0;
    if (!ok && key) {
        // Clears anything the first attempt left, so the buffer holds only the bytes of the given
        // key.
        keyDer.secureClear();
        if (key->GetRsaDer(keyDer) && keyDer.getSize() > 0) {
            copy->setPrivateKeyDer(keyDer.getData(), keyDer.getSize());
            ok = true;
        }
    }
    // Wiped before the outcome is tested, so the private key bytes are cleared on both the success
    // and the failure path.
    keyDer.secureClear();
    if (!ok) {
        // Until setPreloadedCert is called the clone belongs to this function and must be deleted
        // here. A failure returns before that call, so a certificate preloaded earlier stays in
        // place.
        delete copy;
        return false;
    }
    m_systemCerts.setPreloadedCert(copy);
    return true;
}

bool ClsImap::AddPfxSourceFile(XString &path, XString &password) {
    CritSecExitor lock(this);
    enterContextBase("AddPfxSourceFile");
    m_log.logDataX("path", path);
    DataBuffer bytes;
    // If the file cannot be loaded, the && skips addPfxSource, so no empty source is added. The
    // bytes are wiped afterwards in either case.
    bool ok = bytes.loadFileUtf8(path.getUtf8(), &m_log) &&
              m_systemCerts.addPfxSource(bytes, password.getUtf8(), "memory", nullptr, m_log);
    bytes.secureClear();
    logSuccessFailure(ok);
    m_log.leaveContext();
    return ok;
}

// Uses the caller's buffer directly and leaves it uncleared, unlike AddPfxSourceFile, which wipes
// the bytes it loaded itself.
bool ClsImap::AddPfxSourceData(DataBuffer &pfx, XString &password) {
    CritSecExitor lock(this);
    enterContextBase("AddPfxSourceData");
    bool ok = m_systemCerts.addPfxSource(pfx, password.getUtf8(), "memory", nullptr, m_log);
    logSuccessFailure(ok);
    m_log.leaveContext();
    return ok;
}

bool ClsImap::SetCSP(XString &serializedCsp) {
    CritSecExitor lock(this);
    enterContextBase("SetCSP");
    m_log.logDataX("serializedCSP", serializedCsp);
    // Whatever loads (or the defaults) becomes the settings of the fetches.
    ClsCsp csp;
    // The return value of the method does not depend on how this parse went; details go to the
    // log.
    csp.setFromSerialized(serializedCsp.getUtf8(), m_log);
    csp.cspSettings(m_cryptoSettings, m_log);
    m_log.leaveContext();
    return true;
}

// ---------------------------------------------------------------- login

bool ClsImap::Login(XString &login, XString &password, ProgressEvent *progress) {
    CritSecExitor lock(this);
    enterContextBase("Login");
    m_log.logDataX("login", login);

    // On the provider's hosts, a password with a quote or backslash goes through PLAIN, which
    // carries it base64-encoded instead of in an escaped quoted string. This overwrites
    // m_authMethod itself, so later logins on this object use PLAIN too.
    if (providerDomainSuffix.getSize() != 0 &&
        m_connectedToHost.endsWithIgnoreCase(providerDomainSuffix.getString()) &&
        (password.containsSubstringUtf8("\"") || password.containsSubstringUtf8("\\")) &&
        m_authMethod.equalsIgnoreCase("LOGIN"))
        setText(m_authMethod, "PLAIN");

    m_rawAuthenticated = false;
    ProgressMonitorPtr pmp(progress, static_cast<uint32_t>(m_heartbeatMs), 0);
    ProgressMonitor *pm = pmp.getPm();

    bool ok = false;
    if (m_authMethod.equalsIgnoreCase("CRAM-MD5")) {
        ok = authenticateCramMd5(login, password, m_log, pm);
    } else if (m_authMethod.equalsIgnoreCase("PLAIN")) {
        ok = authenticatePlain(login, password, m_log, pm);
    } else if (m_authMethod.equalsIgnoreCase("NTLM")) {
        bool fallback = false;
        ok = authenticateNtlm(login, password, fallback, m_log, pm);
        // The retry happens only when the system has no NTLM package. Rejected NTLM credentials do
        // not lead to it, so the password is not sent by LOGIN after an ordinary refusal. After a
        // retry the response members describe the LOGIN attempt.
        if (!ok && fallback) {
            m_log.logInfo("Re-trying with LOGIN method...");
            ok = loginInner(login, password, m_log, pm);
            if (ok)
                m_log.logInfo("LOGIN method successful.");
            else
                m_log.logError("LOGIN method failed.");
        }
    } else {
        ok = loginInner(login, password, m_log, pm);
    }
    logSuccessFailure(ok);
    m_log.leaveContext();
    return ok;
}

// CRAM-MD5 answers a server challenge with a keyed hash, so the password itself is not sent. The
// user name is cleared first and set again only on success, as in the other login helpers, so a
// failed attempt leaves no user recorded.
bool ClsImap::authenticateCramMd5(XString &login, XString &password, LogBase &log, ProgressMonitor *pm) {
    log.enterContext("AuthenticateCramMd5");
    m_authResponse.clear();
    clearText(m_loggedInUser);
    m_logoutResponse.clear();
    bool ok = m_engine.authenticateCramMd5(login, password, m_authResponse, log, pm);
    if (ok) setText(m_loggedInUser, login.getUtf8());
    setText(m_lastResponse, m_authResponse);
    log.leaveContext();
    return ok;
}

bool ClsImap::authenticatePlain(XString &login, XString &password, LogBase &log, ProgressMonitor *pm) {
    log.enterContext("AuthenticatePlain");
    m_authResponse.clear();
    clearText(m_loggedInUser);
    m_logoutResponse.clear();
    ImapResultSet rs;
    XString authzId;
    copyText(m_authzId, authzId);
    bool ok = m_engine.authenticatePlain(authzId, login, password, rs, log, pm);
    // Must run before the append to m_authResponse below, which takes its text from
    // m_lastResponse.
    setLastResponse(rs);
    // The engine's result alone does not settle the login: the server's answer in rs is judged
    // here too, and the user name is recorded only if the combined result is true.
    ok = negativeAnswer(ok, rs, "imapAuthenticateResponse", log, false);
    if (ok) setText(m_loggedInUser, login.getUtf8());
    m_authResponse.appendSb(m_lastResponse);
    log.leaveContext();
    return ok;
}

bool ClsImap::authenticateNtlm(XString &login, XString &password, bool &fallback, LogBase &log,
                               ProgressMonitor *pm) {
    log.enterContext("AuthenticateNTLM");
    fallback = false;
    m_authResponse.clear();
    clearText(m_loggedInUser);
    m_logoutResponse.clear();
    bool ok = false;
    XString domain;
    copyText(m_domain, domain);
    // An explicit login uses the given credentials. An empty login, or "default" in any letter
    // case, selects the logged-on Windows user instead.
    if (!login.isEmpty() && !login.equalsIgnoreCaseAscii("default")) {
        ok = m_engine.authenticateNtlm(login, password, domain, m_authResponse, log, pm);
    } else {
        // The logged-on user's own credentials come from the system's
        // security package; when it has no NTLM package the caller falls
        // back to LOGIN.
        log.logInfo("Using MS SSPI NTLM...");
        bool packageMissing = false;
        ok = m_engine.authenticateNtlmSspi(login.getUtf8(), password.getUtf8(), domain.getUtf8(),
                                           m_authResponse, log, pm, packageMissing);
        // Only the SSPI path can set this, and Login looks at it only when authentication failed.
        fallback = packageMissing;
    }
    if (ok) setText(m_loggedInUser, login.getUtf8());
    setText(m_lastResponse, m_authResponse);
    log.leaveContext();
    return ok;
}

// Serves both as the default method and as the fallback after NTLM, so it resets the response
// members itself and discards what an earlier attempt left there.
bool ClsImap::loginInner(XString &login, XString &password, LogBase &log, ProgressMonitor *pm) {
    m_authResponse.clear();
    clearText(m_loggedInUser);
    m_logoutResponse.clear();
    // Both go into quoted strings: the login name is escaped like the
    // password, so a quote in it cannot break the command.
    XString escLogin, escPassword;
    escapeQuoted(login, escLogin);
    escapeQuoted(password, escPassword);
    ImapResultSet rs;
    bool ok = m_engine.login(escLogin, escPassword, rs, log, pm);
    // The escaped password is a second copy of the secret and is wiped as soon as the command has
    // been sent.
    escPassword.secureClear();
    setLastResponse(rs);
    ok = negativeAnswer(ok, rs, "imapLoginResponse", log, false);
    // Records the login as the caller gave it, not the escaped form: a"b is stored as a"b, not
    // a\"b.
    if (ok) setText(m_loggedInUser, login.getUtf8());
    m_authResponse.appendSb(m_lastResponse);
    return ok;
}

bool ClsImap::Logout(ProgressEvent *progress) {
    CritSecExitor lock(this);
    enterContextBase("Logout");
    ProgressMonitorPtr pmp(progress, static_cast<uint32_t>(m_heartbeatMs), 0);
    // The selection and user are cleared before the command is sent, so the object counts as
    // logged out even when the server's answer is a failure. m_connectedToHost is left alone here;
    // Disconnect clears it.
    clearSelection();
    clearText(m_loggedInUser);
    bool ok = m_engine.logout(m_logoutResponse, m_log, pmp.getPm());
    setText(m_lastResponse, m_logoutResponse);
    m_log.leaveContext();
    return ok;
}
