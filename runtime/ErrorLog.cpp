#include "runtime/ErrorLog.h"

#include "core/ObjectPool.h"
#include "runtime/LogEntry2.h"

ErrorLog::ErrorLog() {
    m_stack.setOwnsObjects(false);
    m_spare.setOwnsObjects(false);
    startRoot();
}

ErrorLog::~ErrorLog() {
    destroyRoot();
    int32_t n = m_spare.getSize();
    for (int32_t i = 0; i < n; ++i) ObjectPool::putLogEntry(static_cast<LogEntry2 *>(m_spare.elementAt(i)));
    m_spare.removeAllNoDelete();
}

LogEntry2 *ErrorLog::takeEntry() {
    if (m_spare.getSize() > 0) return static_cast<LogEntry2 *>(m_spare.pop());
    return ObjectPool::getLogEntry();
}

void ErrorLog::giveBack(LogEntry2 *entry) {
    if (!entry) return;
    if (m_spare.getSize() < kMaxSpare) {
        entry->recycleInto(m_spare, kMaxSpare - 1);
        if (m_spare.appendPtr(entry)) return;
    }
    ObjectPool::putLogEntry(entry);
}

void ErrorLog::startRoot() {
    LogEntry2 *root = takeEntry();
    if (!root) return;
    root->setContext("VelbrinLog");
    if (!m_stack.appendPtr(root)) ObjectPool::putLogEntry(root);
}

void ErrorLog::destroyRoot() {
    LogEntry2 *root = m_stack.getSize() > 0 ? static_cast<LogEntry2 *>(m_stack.elementAt(0)) : nullptr;
    m_stack.removeAllNoDelete();
    if (root) ObjectPool::putLogEntry(root);
}

void ErrorLog::clearErrorLog() {
    LogEntry2 *root = m_stack.getSize() > 0 ? static_cast<LogEntry2 *>(m_stack.elementAt(0)) : nullptr;
    if (!root) {
        startRoot();
        return;
    }
    // The root stays; everything below it is kept for reuse.
    m_stack.removeAllNoDelete();
    root->recycleInto(m_spare, kMaxSpare);
    if (root->setContext("VelbrinLog") && m_stack.appendPtr(root)) return;
    ObjectPool::putLogEntry(root);
}

LogEntry2 *ErrorLog::innermost() const {
    return m_stack.getSize() > 0 ? static_cast<LogEntry2 *>(m_stack.lastElement()) : nullptr;
}

int ErrorLog::stackDepth() const {
    return m_stack.getSize();
}

void ErrorLog::enterContext(const char *name) {
    LogEntry2 *cur = innermost();
    if (!cur) return;
    LogEntry2 *ctx = cur->canAddChild() ? takeEntry() : nullptr;
    if (ctx && ctx->setContext(name)) {
        int before = cur->numChildren();
        cur->addChild(ctx);
        if (cur->numChildren() > before && m_stack.appendPtr(ctx)) return;
        // Not added (addChild deleted it) or the stack cannot grow: fall through.
    } else if (ctx) {
        giveBack(ctx);
    }
    // Every enter leaves exactly one more element on the stack, so that the
    // matching leave pops exactly that one.
    m_stack.appendPtr(cur);
}

void ErrorLog::leaveContext() {
    if (m_stack.getSize() <= 1) return;
    m_stack.pop();
    if (m_stack.getSize() > 1) giveBack(innermost()->takeEmptyLastContext());
}

void ErrorLog::addEntry(char kind, const char *tag, const char *text) {
    LogEntry2 *cur = innermost();
    if (!cur || !cur->canAddChild()) return;
    LogEntry2 *e = takeEntry();
    if (!e) return;
    bool ok = kind == 'E' ? e->setError(text) : kind == 'I' ? e->setInfo(text) : e->setTagged(tag, text);
    if (!ok) {
        giveBack(e);
        return;
    }
    cur->addChild(e);
}

void ErrorLog::logError(const char *text) {
    addEntry('E', nullptr, text);
}
void ErrorLog::logInfo(const char *text) {
    addEntry('I', nullptr, text);
}
void ErrorLog::logData(const char *tag, const char *value) {
    addEntry('T', tag, value);
}

void ErrorLog::getErrorText(StringBuffer &out) {
    if (m_stack.getSize() > 0) static_cast<LogEntry2 *>(m_stack.elementAt(0))->renderText(out, 0);
}

void ErrorLog::getErrorXml(StringBuffer &out) {
    if (m_stack.getSize() > 0) static_cast<LogEntry2 *>(m_stack.elementAt(0))->renderXml(out, 0);
}

void ErrorLog::getErrorHtml(StringBuffer &out) {
    if (m_stack.getSize() > 0) static_cast<LogEntry2 *>(m_stack.elementAt(0))->renderHtml(out);
}
