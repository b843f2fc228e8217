#include "runtime/ClsBase.h"

#include "core/RawText.h"
#include "core/StringBuffer.h"
#include "core/XString.h"
#include "platform/BuildInfo.h"
#include "runtime/SystemInfo.h"

std::atomic<int32_t> bindingCode{0};

ClsBase::ClsBase() : m_verboseLogging(false) {}

ClsBase::~ClsBase() {}

bool ClsBase::get_VerboseLogging() {
    return m_verboseLogging;
}

void ClsBase::put_VerboseLogging(bool v) {
    m_verboseLogging = v;
    m_log.verbose = v;
}

void ClsBase::get_DebugLogFilePath(XString &out) {
    m_log.get_DebugLogFilePath(out);
}
void ClsBase::put_DebugLogFilePath(XString &path) {
    m_log.put_DebugLogFilePath(path);
}

void ClsBase::deliverRendering(void (Logger::*render)(StringBuffer &), XString &out) {
    StringBuffer sb;
    (m_log.*render)(sb);
    if (isActiveXOrDotNet()) sb.toCRLF();
    out.takeUtf8Sb(sb);
}

void ClsBase::get_LastErrorText(XString &out) {
    deliverRendering(&Logger::getLastErrorText, out);
}
void ClsBase::get_LastErrorXml(XString &out) {
    deliverRendering(&Logger::getLastErrorXml, out);
}
void ClsBase::get_LastErrorHtml(XString &out) {
    deliverRendering(&Logger::getLastErrorHtml, out);
}

bool ClsBase::SaveLastError(XString &path) {
    StringBuffer p;
    p.append(path.getUtf8());
    p.trimWhitespace();
    if (p.getSize() == 0) return false;
    return m_log.saveLastError(p.getString());
}

void ClsBase::logException(XString &text) {
    m_log.logData("Exception", text.getUtf8());
}

void ClsBase::logErrorInContext(const char *methodName, const char *text) {
    enterContextBase(methodName);
    m_log.logError(text);
    m_log.leaveContext();
}

void ClsBase::get_Version(XString &out) {
    out.setFromUtf8(plat::libraryVersion());
}

void ClsBase::enterContextBase(const char *methodName) {
    enterContextBaseLog(methodName, m_log);
}

void ClsBase::enterContextBaseLog(const char *methodName, LogBase &log) {
    log.clearLog();
    log.enterContext(methodName);
    log.logData("DllDate", plat::buildDate());
    log.logData("VelbrinVersion", plat::libraryVersion());
    logSystemInfoTo(log);
    log.logData("VerboseLogging", m_verboseLogging ? "1" : "0");
}

void ClsBase::logSystemInfo() {
    logSystemInfoTo(m_log);
}

void ClsBase::logSystemInfoTo(LogBase &log) {
    StringBuffer user;
    getComputerName(user);
    if (user.getSize() > 0) user.appendChar(':');
    getUserName(user);
    log.logData("Username", user.getString());
    const bool wide = plat::pointerBits() == 64;
    const char *arch = hostIsBigEndian() ? (wide ? "Big Endian; 64-bit" : "Big Endian; 32-bit")
                                         : (wide ? "Little Endian; 64-bit" : "Little Endian; 32-bit");
    log.logData("Architecture", arch);
    logLanguage(log);
}

void ClsBase::logLanguage(LogBase &log) {
    if (bindingCode.load(std::memory_order_relaxed) == 3) log.logData("Language", "ActiveX / x64");
}

bool ClsBase::isActiveXOrDotNet() {
    switch (bindingCode.load(std::memory_order_relaxed)) {
        case 3:
        case 1:
        case 2:
        case 264:
        case 4:
        case 464:
        case 5:
        case 564:
            return true;
        default:
            return false;
    }
}

void ClsBase::logSuccessFailure(bool ok) {
    logSuccessFailureLog(ok, m_log);
}

void ClsBase::logSuccessFailureLog(bool ok, LogBase &log) {
    if (ok)
        log.logInfo("Success.");
    else
        log.logError("Failed.");
}
