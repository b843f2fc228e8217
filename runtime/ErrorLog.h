// The log tree of one Logger: a root context "VelbrinLog" that owns every
// entry, and the stack of contexts that are open now. Entries that leave the
// tree (a clear, an empty context closed) are kept, emptied, for the next
// lines, so that a method call that logs what the previous one logged
// allocates nothing for its log.
#pragma once

#include "core/ExtPtrArray.h"

class LogEntry2;
class StringBuffer;

class ErrorLog {
public:
    ErrorLog();
    virtual ~ErrorLog();

    void clearErrorLog();
    void enterContext(const char *name);
    void leaveContext();
    void logError(const char *text);
    void logInfo(const char *text);
    void logData(const char *tag, const char *value);

    // Append the rendering of the whole tree.
    void getErrorText(StringBuffer &out);
    void getErrorXml(StringBuffer &out);
    void getErrorHtml(StringBuffer &out);

    // Depth of the context stack (1 = only the root).
    int stackDepth() const;

private:
    ErrorLog(const ErrorLog &) = delete;
    ErrorLog &operator=(const ErrorLog &) = delete;
    void startRoot();
    void destroyRoot();
    LogEntry2 *innermost() const;
    void addEntry(char kind, const char *tag, const char *text);
    // An empty entry: a kept one when there is one, else a new one.
    LogEntry2 *takeEntry();
    // Keeps the entry (emptied) for reuse, or destroys it when enough are kept.
    void giveBack(LogEntry2 *entry);

    // The most emptied entries kept for reuse.
    static const int kMaxSpare = 256;

    ExtPtrArray m_stack;  // does not own its elements; [0] is the root
    ExtPtrArray m_spare;  // emptied entries for reuse; deleted with the log
};
