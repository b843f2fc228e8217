// LogBase helpers for values whose text form lives above the log interface:
// three-form text, dates, encoded data and elapsed times.
#include <cstdio>
#include <cstring>

#include "core/ContentCoding.h"
#include "core/DataBuffer.h"
#include "core/StringBuffer.h"
#include "core/XString.h"
#include "runtime/DateParser.h"
#include "runtime/LogBase.h"
#include "runtime/SysTime.h"
#include "runtime/SystemInfo.h"

bool LogBase::logDataX(const char *tag, const XString &x) {
    // The UTF-8 form may have to be built, which changes the text's caches.
    XString copy;
    copy.copyFromX(x);
    return logData(tag, copy.getUtf8());
}

bool LogBase::logDataDate(const char *tag, const SysTime &t) {
    // The writer repairs an out-of-range day of week in place; work on a copy.
    SysTime copy;
    copy.copyFrom(t);
    StringBuffer sb;
    DateParser::generateDateRfc822(copy, sb);
    return logData(tag, sb.getString());
}

bool LogBase::logDataBase64(const char *tag, const void *bytes, uint32_t count) {
    StringBuffer sb;
    DataBuffer::encodeBytes("base64", bytes, count, sb);
    return logData(tag, sb.getString());
}

bool LogBase::logDataQpEncoded(const char *tag, const char *text) {
    StringBuffer sb;
    if (text) {
        ContentCoding coder;
        coder.encodeQuotedPrintable(text, (uint32_t)std::strlen(text), sb);
    }
    return logData(tag, sb.getString());
}

bool LogBase::logDataQpBracketed(const char *tag, const void *bytes, uint32_t count) {
    // The brackets keep leading and trailing blanks of the data visible.
    StringBuffer sb;
    sb.appendChar('[');
    DataBuffer::encodeBytes("qp-2048", bytes, count, sb);
    sb.appendChar(']');
    return logData(tag, sb.getString());
}

void LogBase::logDataElapsedMs(const char *tag, uint32_t startTick) {
    uint32_t now = getTickCount();
    // A start after now means the counter wrapped; nothing sensible to say.
    if (now < startTick || now - startTick >= 900000000u) return;
    char buf[64];
    std::snprintf(buf, sizeof buf, "Elapsed time: %u millisec", now - startTick);
    logData(tag, buf);
}
