// User authentication (RFC 4252): "none" to learn the methods, then password
// or keyboard-interactive (RFC 4256, which also carries a password change),
// or a public key (ssh-rsa or ssh-dss, SHA-1). The password and the key are
// never written to the log.
#include <new>

#include "digest/HashAlgorithm.h"
#include "digest/Sha1.h"
#include "net/SocketParams.h"
#include "pubkey/DsaKey.h"
#include "pubkey/Rsa2.h"
#include "pubkey/RsaKey.h"
#include "runtime/LogBase.h"
#include "runtime/LogContextExitor.h"
#include "ssh/ClsSshKey.h"
#include "ssh/SshTransport.h"
#include "ssh/SshWireCodec.h"

namespace {

void joinNames(ExtPtrArray &names, StringBuffer &out) {
    out.clear();
    for (int32_t i = 0; i < names.getSize(); ++i) {
        if (i) out.append(",");
        out.appendSb(*names.sbAt(i));
    }
}

bool hasName(ExtPtrArray &names, const char *name) {
    for (int32_t i = 0; i < names.getSize(); ++i) {
        if (names.sbAt(i)->equals(name)) return true;
    }
    return false;
}

void packAuthStart(XString &login, const char *method, DataBuffer &out) {
    sshPackByte(50, out);
    sshPackString(login.getUtf8(), out);
    sshPackString("ssh-connection", out);
    sshPackString(method, out);
}

}  // namespace

// Logs a USERAUTH_FAILURE: the error, its partial-success flag under
// partialTag and the methods that can go on; false when it does not parse.
bool SshTransport::logAuthFailure(const DataBuffer &reply, const char *errorText, const char *partialTag,
                                  LogBase &log) {
    ExtPtrArray methods;
    methods.setOwnsObjects(true);
    bool partial = false;
    if (!parseUserAuthFailure(reply, methods, partial, log)) return false;
    log.logError(errorText);
    log.logDataInt(partialTag, partial ? 1 : 0);
    StringBuffer joined;
    joinNames(methods, joined);
    log.logDataSb("AuthList", joined);
    return true;
}

// Sends one login request and waits for the reply.
bool SshTransport::sendAuthRequest(const char *label, DataBuffer &msg, const char *sendError,
                                   const char *sentInfo, const char *readCtx, const char *readError,
                                   DataBuffer &reply, uint32_t &type, SocketParams &sp, LogBase &log) {
    const bool sent = sendMessage(label, msg, sp, log);
    msg.secureClear();
    if (!sent) {
        log.logError(sendError);
        return false;
    }
    log.logInfo(sentInfo);
    if (!readUserAuthReply(readCtx, reply, type, sp, log)) {
        log.logError(readError);
        return false;
    }
    return true;
}

// ---- parsers ----

bool SshTransport::parseUserAuthFailure(const DataBuffer &payload, ExtPtrArray &methods, bool &partialSuccess,
                                        LogBase &log) {
    uint32_t pos = 0;
    uint8_t t = 0;
    partialSuccess = false;
    if (!sshParseByte(payload, pos, t) || t != 51) {
        log.logError("Error parsing userauth failure (1)");
        return false;
    }
    StringBuffer text;
    if (!sshParseNameList(payload, pos, methods, text)) {
        log.logError("Error parsing userauth failure (2)");
        return false;
    }
    if (!sshParseBool(payload, pos, partialSuccess)) {
        log.logError("Error parsing userauth failure (3)");
        return false;
    }
    return true;
}

bool SshTransport::parseUserAuthInfoRequest(const DataBuffer &payload, uint32_t &numPrompts,
                                            StringBuffer &firstPrompt, LogBase &log) {
    LogContextExitor ctx(log, "UserAuthInfoRequest");
    numPrompts = 0;
    firstPrompt.clear();
    uint32_t pos = 0;
    uint8_t t = 0;
    if (!sshParseByte(payload, pos, t) || t != 60) {
        log.logError("Error parsing userauth info request (1)");
        return false;
    }
    StringBuffer s;
    if (!sshParseString(payload, pos, s)) {
        log.logError("Error parsing userauth info request (2)");
        return false;
    }
    log.logDataSb("name", s);
    if (!sshParseString(payload, pos, s)) {
        log.logError("Error parsing userauth info request (3)");
        return false;
    }
    log.logDataSb("instruction", s);
    if (!sshParseString(payload, pos, s)) {
        log.logError("Error parsing userauth info request (4)");
        return false;
    }
    log.logDataSb("language", s);
    uint32_t n = 0;
    if (!sshParseUint32(payload, pos, n)) {
        log.logError("Error parsing userauth info request (5)");
        return false;
    }
    log.logDataUint32("numPrompts", n);
    for (uint32_t i = 0; i < n; ++i) {
        if (!sshParseString(payload, pos, s)) {
            log.logError("Error parsing userauth info request (6)");
            return false;
        }
        log.logDataSb("prompt", s);
        if (i == 0) firstPrompt.setFromSb(s);
        bool echo = false;
        if (!sshParseBool(payload, pos, echo)) {
            log.logError("Error parsing userauth info request (7)");
            return false;
        }
        log.logDataInt("echo", echo ? 1 : 0);
    }
    numPrompts = n;
    return true;
}

bool SshTransport::parseBanner(const DataBuffer &payload, XString &message, XString &language, LogBase &log) {
    uint32_t pos = 0;
    uint8_t t = 0;
    if (!sshParseByte(payload, pos, t) || t != 53) {
        log.logError("Error parsing banner message (1)");
        return false;
    }
    if (!sshParseXString(payload, pos, message)) {
        log.logError("Error parsing banner message (2)");
        return false;
    }
    if (!sshParseXString(payload, pos, language)) {
        log.logError("Error parsing banner message (3)");
        return false;
    }
    return true;
}

bool SshTransport::parseGlobalRequest(const DataBuffer &payload, XString &name, bool &wantReply,
                                      LogBase &log) {
    name.clear();
    wantReply = false;
    uint32_t pos = 0;
    uint8_t t = 0;
    if (!sshParseByte(payload, pos, t) || t != 80) {
        log.logError("Error parsing global request (1)");
        return false;
    }
    if (!sshParseXString(payload, pos, name)) {
        log.logError("Error parsing global request (2)");
        return false;
    }
    if (!sshParseBool(payload, pos, wantReply)) {
        log.logError("Error parsing global request (3)");
        return false;
    }
    return true;
}

bool SshTransport::splitOldNewPassword(const StringBuffer &password, StringBuffer &oldPw,
                                       StringBuffer &newPw) {
    oldPw.clear();
    newPw.clear();
    const uint32_t n = password.getSize();
    if (n < 5 || password.charAt(0) != '|' || password.lastChar() != '|' ||
        password.countCharOccurrences('|') != 3)
        return false;
    StringBuffer inner;
    inner.appendN(password.getString() + 1, n - 2);
    ExtPtrArray parts;
    parts.setOwnsObjects(true);
    if (!inner.split(parts, '|', false, true) || parts.getSize() != 2) {
        inner.secureClear();
        return false;
    }
    oldPw.setFromSb(*parts.sbAt(0));
    newPw.setFromSb(*parts.sbAt(1));
    for (int32_t i = 0; i < parts.getSize(); ++i) parts.sbAt(i)->secureClear();
    inner.secureClear();
    return true;
}

// ---- common steps ----

void SshTransport::loginSucceeded(LogBase &log) {
    authenticated = true;
    if (delayCompression) {
        compressStart = true;
        decompressStart = true;
        sendCompression = 2;
        recvCompression = 2;
    }
}

bool SshTransport::readServiceAccept(DataBuffer &payload, SocketParams &sp, LogBase &log) {
    LogContextExitor ctx(log, "readServiceAccept");
    LogContextExitor inner(log, "genRead_2");
    bool eof, closed, disc, satisfied;
    uint32_t type = 0;
    bool ok = sshGenRead(1, 0, 0, nullptr, eof, closed, payload, type, disc, sp, log, satisfied);
    return ok && satisfied;
}

bool SshTransport::requestUserAuthService(SocketParams &sp, LogBase &log) {
    if (!sendServiceRequest("ssh-userauth", sp.progressMonitor, log)) return false;
    DataBuffer payload;
    if (!readServiceAccept(payload, sp, log)) {
        log.logError("Error reading service accept.");
        return false;
    }
    const int t = payloadMsgType(payload);
    if (t != 6) {
        log.logError("Expected service accept message");
        log.logDataInt("received", t);
        return false;
    }
    log.logInfo("ssh-userauth service accepted.");
    return true;
}

bool SshTransport::readUserAuthReply(const char *ctxName, DataBuffer &payload, uint32_t &msgType,
                                     SocketParams &sp, LogBase &log) {
    LogContextExitor ctx(log, ctxName);
    bool eof, closed, disc, satisfied;
    bool ok = sshGenRead(7, 0, 0, nullptr, eof, closed, payload, msgType, disc, sp, log, satisfied);
    return ok && satisfied;
}

// ---- password and keyboard-interactive ----

bool SshTransport::sshAuthenticatePw(XString &login, XString &password, SocketParams &sp, LogBase &log) {
    LogContextExitor ctx(log, "sshAuthenticatePw");
    sp.initFlags();
    if (!requestUserAuthService(sp, log)) return false;

    DataBuffer msg;
    packAuthStart(login, "none", msg);
    if (!sendMessage("USERAUTH_REQUEST (none)", msg, sp, log)) {
        log.logError("Error requesting authentication methods");
        return false;
    }
    DataBuffer reply;
    uint32_t type = 0;
    if (!readUserAuthReply("genRead_5", reply, type, sp, log)) {
        log.logError("Error reading USERAUTH response. (1)");
        return false;
    }
    if (type == 52) {
        log.logInfo("No authentication is necessary...");
        loginSucceeded(log);
        return true;
    }
    ExtPtrArray methods;
    methods.setOwnsObjects(true);
    if (type == 51) {
        bool partial = false;
        if (parseUserAuthFailure(reply, methods, partial, log)) {
            StringBuffer joined;
            joinNames(methods, joined);
            log.logDataSb("AuthMethods", joined);
        } else {
            methods.removeAllObjects();
        }
    } else {
        log.logError("Failed while requesting auth methods.");
        return false;
    }

    StringBuffer &pw = password.getUtf8Sb();
    const bool bars = pw.getSize() != 0 && pw.charAt(0) == '|' && pw.lastChar() == '|';
    if (hasName(methods, "keyboard-interactive") && (pw.getSize() == 0 || bars)) {
        log.logInfo(
            pw.getSize() == 0
                ? "Password is empty. Choosing keyboard-interactive login instead."
                : "Password string contains old and new passwords. Choosing keyboard-interactive login "
                  "instead.");
        return keyboardInteractiveAuth(login, password, sp, log);
    }
    if (hasName(methods, "password")) return passwordAuth(login, password, sp, log);
    if (hasName(methods, "keyboard-interactive")) return keyboardInteractiveAuth(login, password, sp, log);
    log.logError("No valid authentication methods found.");
    return false;
}

bool SshTransport::passwordAuth(XString &login, XString &password, SocketParams &sp, LogBase &log) {
    LogContextExitor ctx(log, "passwordAuth");
    DataBuffer msg;
    packAuthStart(login, "password", msg);
    sshPackBool(false, msg);
    sshPackString(password.getUtf8(), msg);
    DataBuffer reply;
    uint32_t type = 0;
    if (!sendAuthRequest("USERAUTH_REQUEST (password)", msg, "Error sending login/password",
                         "Sent login/password", "genRead_6", "Error reading USERAUTH response. (2a)", reply,
                         type, sp, log))
        return false;
    if (type == 52) {
        log.logInfo("Password authentication successful.");
        loginSucceeded(log);
        return true;
    }
    if (type == 51) {
        if (logAuthFailure(reply, "Authentication failed or partial success. (1)", "PartialSuccess1", log)) {
            LogContextExitor imp(log, "important");
            log.logError("This is likely a simple invalid login and/or password error,");
            log.logError("meaning your application did not send the correct login and/or password.");
            log.logError("The login/password values passed in by your application were:");
            log.logDataX("login", login);
            log.logError("If these seem correct, then check for leading or trailing SPACE chars.");
        }
        return false;
    }
    log.logError("Password authentication failed.");
    return false;
}

bool SshTransport::keyboardInteractiveAuth(XString &login, XString &password, SocketParams &sp,
                                           LogBase &log) {
    LogContextExitor ctx(log, "keyboardInteractiveAuth");
    DataBuffer msg;
    packAuthStart(login, "keyboard-interactive", msg);
    sshPackString("", msg);
    sshPackString("", msg);
    DataBuffer reply;
    uint32_t type = 0;
    if (!sendAuthRequest("USERAUTH_REQUEST (keyboard-interactive)", msg, "Error sending keyboard-interactive",
                         "Sent keyboard-interactive request", "genRead_7",
                         "Error reading USERAUTH response. (3)", reply, type, sp, log))
        return false;
    if (type == 52) {
        log.logInfo("No password required for this user.");
        loginSucceeded(log);
        return true;
    }
    if (type == 51) {
        logAuthFailure(reply, "Authentication failed or partial success. (2)", "PartialSuccess2", log);
        return false;
    }

    LogContextExitor ictx(log, "userAuthInfoRequest");
    StringBuffer &pw = password.getUtf8Sb();
    StringBuffer oldPw, newPw;
    const bool oldNew = splitOldNewPassword(pw, oldPw, newPw);
    uint32_t numPrompts = 0;
    StringBuffer prompt;
    if (!parseUserAuthInfoRequest(reply, numPrompts, prompt, log)) {
        log.logError("keyboard-interactive authentication failed (A)");
        return false;
    }
    bool ok = true;
    bool finished = false;
    while (ok && !finished) {
        ExtPtrArray answers;
        answers.setOwnsObjects(true);
        if (numPrompts == 1) {
            StringBuffer *a = new (std::nothrow) StringBuffer();
            if (!a) {
                log.logMemoryAllocFailed(0, 0);
                ok = false;
                break;
            }
            if (!oldNew) {
                log.logInfo("Sending password...");
                a->setFromSb(pw);
            } else if (prompt.containsSubstringNoCase("old password") &&
                       prompt.containsSubstringNoCase("new password")) {
                log.logInfo("Sending OLD password...");
                a->setFromSb(oldPw);
            } else if (prompt.containsSubstringNoCase("new password")) {
                log.logInfo("Sending NEW password...");
                a->setFromSb(newPw);
            } else {
                log.logInfo("Sending OLD password...");
                a->setFromSb(oldPw);
            }
            answers.appendPtr(a);
        }
        ok = sshKeyboardInteractive(answers, sp, log, numPrompts, prompt, finished);
        for (int32_t i = 0; i < answers.getSize(); ++i) answers.sbAt(i)->secureClear();
    }
    oldPw.secureClear();
    newPw.secureClear();
    if (ok && finished) {
        log.logInfo("keyboard-interactive authentication successful.");
        return true;
    }
    log.logError("keyboard-interactive authentication failed (A)");
    return false;
}

bool SshTransport::sshKeyboardInteractive(ExtPtrArray &answers, SocketParams &sp, LogBase &log,
                                          uint32_t &numPrompts, StringBuffer &firstPrompt, bool &finished) {
    LogContextExitor ctx(log, "sshKeyboardInteractive");
    numPrompts = 0;
    finished = true;
    firstPrompt.clear();
    DataBuffer msg;
    sshPackByte(61, msg);
    sshPackUint32(static_cast<uint32_t>(answers.getSize()), msg);
    for (int32_t i = 0; i < answers.getSize(); ++i) {
        StringBuffer *a = answers.sbAt(i);
        if (a)
            sshPackSb(*a, msg);
        else
            sshPackString("", msg);
    }
    const bool sent = sendMessage("USERAUTH_INFO_RESPONSE", msg, sp, log);
    msg.secureClear();
    if (!sent) {
        log.logError("Error sending keyboard-interactive response");
        return false;
    }
    log.logInfo("Sent keyboard-interactive response.");
    DataBuffer reply;
    uint32_t type = 0;
    if (!readUserAuthReply("genRead_4", reply, type, sp, log)) {
        log.logError("Error reading keyboard-interactive userauth response.");
        return false;
    }
    if (type == 52) {
        log.logInfo("keyboard-interactive authentication successful");
        loginSucceeded(log);
        return true;
    }
    if (type == 60) {
        if (!parseUserAuthInfoRequest(reply, numPrompts, firstPrompt, log)) return false;
        finished = false;
        return true;
    }
    log.logError("keyboard-interactive authentication failure");
    ExtPtrArray methods;
    methods.setOwnsObjects(true);
    bool partial = false;
    if (parseUserAuthFailure(reply, methods, partial, log)) {
        StringBuffer joined;
        joinNames(methods, joined);
        log.logDataSb("AuthList", joined);
    }
    return false;
}

// ---- public key ----

bool SshTransport::sshAuthenticatePk(XString &login, ClsSshKey &key, SocketParams &sp, LogBase &log) {
    LogContextExitor ctx(log, "sshAuthenticatePk");
    sp.initFlags();
    if (!requestUserAuthService(sp, log)) return false;

    const bool dsa = key.isDsa();
    log.logInfo(dsa ? "Using a DSA key." : "Using an RSA key.");
    const char *alg = dsa ? "ssh-dss" : "ssh-rsa";
    DataBuffer blob;
    if (!key.getPublicKeyBlob(blob, log)) {
        log.logError("Failed to get public key blob.");
        return false;
    }
    DataBuffer probe;
    packAuthStart(login, "publickey", probe);
    sshPackBool(false, probe);
    sshPackString(alg, probe);
    sshPackBinString(blob, probe);
    log.logDataUint32("publicKeyBlobSize", blob.getSize());
    log.logDataUint32("msgPayloadSize", probe.getSize());
    if (sendMessage("USERAUTH_REQUEST (publickey)", probe, sp, log))
        log.logInfo("Sent public-key request.");
    else
        log.logError("Error sending public-key check");

    DataBuffer reply;
    uint32_t type = 0;
    if (!readUserAuthReply("genRead_8", reply, type, sp, log)) {
        log.logError("Error reading USERAUTH_PK_OK response.");
        return false;
    }
    if (type == 60) {
        log.logInfo("OK to proceed with publickey authentication.");
    } else if (type == 51) {
        ExtPtrArray methods;
        methods.setOwnsObjects(true);
        bool partial = false;
        if (!parseUserAuthFailure(reply, methods, partial, log)) return false;
        StringBuffer joined;
        joinNames(methods, joined);
        log.logDataSb("AuthList", joined);
        if (!joined.containsSubstringNoCase("publickey")) {
            log.logError("Authentication failed or partial success. (3)");
            log.logDataInt("PartialSuccess3", partial ? 1 : 0);
            return false;
        }
    } else {
        log.logError("Unable to proceed with publickey authentication.");
        return false;
    }

    // What is signed: the session id, then the signed request up to the blob.
    DataBuffer request;
    packAuthStart(login, "publickey", request);
    sshPackBool(true, request);
    sshPackString(alg, request);
    sshPackBinString(blob, request);
    DataBuffer toSign;
    sshPackBinString(sessionId, toSign);
    toSign.appendDb(request);
    DataBuffer hash;
    Sha1::digestData(toSign, hash);

    DataBuffer body;
    if (dsa) {
        DsaKey dk;
        if (!key.getDsaKey(dk, log) || !dsaSignHash(hash.getData(), hash.getSize(), dk, body, log)) {
            log.logError("Failed to create DSA signature.");
            return false;
        }
        log.logDataUint32("dssSigLen", body.getSize());
    } else {
        RsaKey rk;
        if (!key.getRsaKey(rk, log) ||
            !Rsa2::padAndSignHash(hash.getData(), hash.getSize(), 1, hashAlgorithmId("sha1"), rk, 1, false,
                                  body, log)) {
            log.logError("Failed to create RSA signature.");
            return false;
        }
        log.logDataUint32("rsaSigLen", body.getSize());
    }
    DataBuffer sig;
    sshPackString(alg, sig);
    sshPackBinString(body, sig);
    sshPackBinString(sig, request);
    if (sendMessage("USERAUTH_REQUEST (public_key)", request, sp, log))
        log.logInfo("Sent public-key request with signature.");
    else
        log.logError("Error sending public-key with signature");

    if (!readUserAuthReply("genRead_9", reply, type, sp, log)) {
        log.logError("Error reading USERAUTH_PK_OK response.");
        return false;
    }
    if (type == 52) {
        log.logInfo("Public-key authentication succeeded.");
        loginSucceeded(log);
        return true;
    }
    if (type == 51) {
        if (!logAuthFailure(reply, "Authentication failed or partial success. (4)", "PartialSuccess4", log)) {
            log.logError("Failed to parse user auth failure message.");
            return false;
        }
        log.logError("Publickey authentication failed..");
        return false;
    }
    log.logError("Publickey authentication failed.");
    log.logData("msgType", msgTypeName(static_cast<int>(type)));
    return false;
}
