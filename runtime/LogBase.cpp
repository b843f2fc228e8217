#include "runtime/LogBase.h"

#include <cstdio>

#include "core/StringBuffer.h"
#include "platform/LastError.h"

LogBase::LogBase() : verbose(false) {}

LogBase::~LogBase() {}

void LogBase::getLastErrorXml(StringBuffer &out) {}
void LogBase::getLastErrorHtml(StringBuffer &out) {}
void LogBase::getLastErrorText(StringBuffer &out) {}
bool LogBase::saveLastError(const char *pathUtf8) {
    return true;
}
bool LogBase::logError(const char *text) {
    return true;
}
bool LogBase::logInfo(const char *text) {
    return true;
}
bool LogBase::clearLog() {
    return true;
}
bool LogBase::enterContext(const char *name) {
    return true;
}
bool LogBase::leaveContext() {
    return true;
}
bool LogBase::logData(const char *tag, const char *value) {
    return true;
}

bool LogBase::logDataSb(const char *tag, const StringBuffer &sb) {
    return logData(tag, sb.getString());
}

bool LogBase::logDataSbTrimmed(const char *tag, const StringBuffer &sb) {
    StringBuffer copy;
    copy.appendSb(sb);
    copy.trimWhitespace();
    return logData(tag, copy.getString());
}

bool LogBase::logDataStrTrimmed(const char *tag, const char *value) {
    if (!tag) return false;
    StringBuffer copy(value);
    copy.trimWhitespace();
    return logData(tag, copy.getString());
}

bool LogBase::logDataInt(const char *tag, int32_t value) {
    char buf[16];
    StringBuffer::intToDecimal(value, buf);
    return logData(tag, buf);
}

bool LogBase::logDataUint32(const char *tag, uint32_t value) {
    char buf[16];
    StringBuffer::uintToDecimal(value, buf);
    return logData(tag, buf);
}

bool LogBase::logDataInt64(const char *tag, int64_t value) {
    char buf[24];
    int64ToDecimal(value, buf);
    return logData(tag, buf);
}

bool LogBase::logDataHex32(const char *tag, uint32_t value) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%x", value);
    return logData(tag, buf);
}

bool LogBase::logDataBytesAsString(const char *tag, const void *bytes, uint32_t count) {
    if (!bytes || count == 0) return logData(tag, "(empty)");
    StringBuffer dump;
    dump.appendHexDump(bytes, count);
    dump.trimWhitespace();
    return logData(tag, dump.getString());
}

bool LogBase::logDataBinary(const char *tag, const void *bytes, uint32_t count) {
    if (!bytes || count == 0) return logError("No binary data to log");
    StringBuffer dump;
    dump.appendHexDump(bytes, count);
    return logData(tag, dump.getString());
}

void LogBase::logMemoryAllocFailed(uint32_t failurePoint, uint32_t numBytes) {
    logError("Memory allocation failed.");
    logDataInt("failurePoint", static_cast<int32_t>(failurePoint));
    logDataInt("numBytes", static_cast<int32_t>(numBytes));
}

void LogBase::logLastWindowsError() {
    uint32_t code = plat::lastError();
    StringBuffer text;
    text.appendWindowsErrorText(code);
    logData("WindowsError", text.getString());
    logDataHex32("WindowsErrorCode", code);
}

void LogBase::logWindowsError(uint32_t code) {
    if (code == 0) return;
    StringBuffer text;
    text.appendWindowsErrorText(code);
    logData("WindowsError", text.getString());
}
