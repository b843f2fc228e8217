// One node of the log tree: a context (with children), a tag/value pair, an
// error line or an information line.
#pragma once

#include <cstdint>

#include "core/VelbrinObject.h"

class StringBuffer;
class ExtPtrArray;

class LogEntry2 : public VelbrinObject {
public:
    // The most children one context takes; further lines are dropped.
    static const int kMaxChildren = 10000;

    LogEntry2();
    virtual ~LogEntry2();

    static LogEntry2 *createNewObject();

    bool setContext(const char *name);
    bool setTagged(const char *tag, const char *value);
    bool setError(const char *text);
    bool setInfo(const char *text);

    // Appends to the child list; without a list nothing happens; when the list
    // cannot grow the child is deleted.
    void addChild(LogEntry2 *child);
    bool canAddChild() const;
    bool isContext() const { return m_kind == 'C'; }
    int numChildren() const;
    char kind() const { return m_kind; }
    // Removes the last child when it is a context without children.
    void removeEmptyLastContext();
    // Destroys tag, text and every child; the (empty) child list stays.
    void clearEntry();

    void renderText(StringBuffer &out, int level) const;
    void renderXml(StringBuffer &out, int level) const;
    void renderHtml(StringBuffer &out) const;

    // True when an XML value must be wrapped in CDATA.
    static bool needsCdata(const char *text);
    // Appends the value as XML character data: plain when it needs no quoting,
    // otherwise as CDATA sections, split so that "]]>" never ends one early.
    static void appendXmlValue(StringBuffer &out, const char *text);

private:
    LogEntry2(const LogEntry2 &) = delete;
    LogEntry2 &operator=(const LogEntry2 &) = delete;
    bool replaceText(StringBuffer *&slot, const char *text);
    void dropText(StringBuffer *&slot);
    void deleteChildren();

    ExtPtrArray *m_children;
    char m_kind;
    StringBuffer *m_tag;
    StringBuffer *m_text;
};
