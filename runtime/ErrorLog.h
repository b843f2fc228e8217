// The log tree of one Logger: a root context "VelbrinLog" that owns every
// entry, and the stack of contexts that are open now.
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

    ExtPtrArray m_stack;  // does not own its elements; [0] is the root
};
