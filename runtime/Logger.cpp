#include "runtime/Logger.h"

#include <cstdio>

#include "core/CritSecExitor.h"
#include "core/StringBuffer.h"
#include "core/XString.h"
#include "platform/Files.h"
#include "runtime/FileSys.h"

Logger::Logger() : m_indent(0), m_debugPath(nullptr) {}

Logger::~Logger() {
    delete m_debugPath;
    m_debugPath = nullptr;
}

void Logger::getLastErrorXml(StringBuffer &out) {
    CritSecExitor lock(this);
    out.clear();
    m_log.getErrorXml(out);
}

void Logger::getLastErrorHtml(StringBuffer &out) {
    CritSecExitor lock(this);
    out.clear();
    m_log.getErrorHtml(out);
}

void Logger::getLastErrorText(StringBuffer &out) {
    CritSecExitor lock(this);
    out.clear();
    m_log.getErrorText(out);
}

bool Logger::saveLastError(const char *pathUtf8) {
    CritSecExitor lock(this);
    StringBuffer xml;
    m_log.getErrorXml(xml);
    return writeEntireFileUtf8(pathUtf8, xml.getString(), xml.getSize(), nullptr);
}

// One line of the debug file: indent, first, suffix, second, LF. The file is
// opened and closed for every line, so no handle is held between calls.
void Logger::debugLine(const char *first, const char *suffix, const char *second) {
    if (!m_debugPath) return;
    std::FILE *f = plat::fopenAppendAnsi(m_debugPath->getAnsi());
    if (!f) return;
    for (uint32_t i = 0; i < m_indent; ++i) std::fputs("    ", f);
    std::fputs(first ? first : "", f);
    std::fputs(suffix ? suffix : "", f);
    std::fputs(second ? second : "", f);
    std::fputc('\n', f);
    std::fclose(f);
}

bool Logger::logLine(bool error, const char *text) {
    if (!text) return true;
    CritSecExitor lock(this);
    if (error)
        m_log.logError(text);
    else
        m_log.logInfo(text);
    debugLine(text, nullptr, nullptr);
    return true;
}

bool Logger::logError(const char *text) {
    return logLine(true, text);
}

bool Logger::logInfo(const char *text) {
    return logLine(false, text);
}

bool Logger::clearLog() {
    CritSecExitor lock(this);
    m_log.clearErrorLog();
    m_indent = 0;
    return true;
}

bool Logger::enterContext(const char *name) {
    CritSecExitor lock(this);
    m_log.enterContext(name ? name : "");
    debugLine(name, ":", nullptr);
    ++m_indent;
    return true;
}

bool Logger::leaveContext() {
    CritSecExitor lock(this);
    m_log.leaveContext();
    debugLine("(leaveContext)", nullptr, nullptr);
    if (m_indent > 0) --m_indent;
    return true;
}

namespace {

bool isTagSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// True when the tag needs no cleaning: not empty, no whitespace at either end
// and no blank inside (nearly every tag, as they come from code).
bool tagIsClean(const char *tag) {
    if (!tag || !*tag || isTagSpace(*tag)) return false;
    const char *p = tag;
    for (; *p; ++p)
        if (*p == ' ') return false;
    return !isTagSpace(p[-1]);
}

}  // namespace

bool Logger::logData(const char *tag, const char *value) {
    // The tag is cleaned outside the lock: trimmed, blanks joined with '_'.
    StringBuffer cleanTag;
    if (!tagIsClean(tag)) {
        cleanTag.append(tag ? tag : "");
        cleanTag.trimWhitespace();
        if (cleanTag.getSize() == 0) return false;
        cleanTag.replaceChar(' ', '_');
        tag = cleanTag.getString();
    }
    if (!value) value = "(NULL)";
    CritSecExitor lock(this);
    m_log.logData(tag, value);
    debugLine(tag, ": ", value);
    return true;
}

void Logger::put_DebugLogFilePath(XString &path) {
    CritSecExitor lock(this);
    if (path.isEmpty()) {
        delete m_debugPath;
        m_debugPath = nullptr;
        return;
    }
    if (!m_debugPath) m_debugPath = XString::createNew();
    if (m_debugPath) m_debugPath->copyFromX(path);
}

void Logger::get_DebugLogFilePath(XString &out) {
    CritSecExitor lock(this);
    out.clear();
    if (m_debugPath) out.copyFromX(*m_debugPath);
}
