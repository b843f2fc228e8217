// One node of the log tree: a context (with children), a tag/value pair, an
// error line or an information line.
#pragma once

#include <cstdint>

#include "core/VelbrinObject.h"

class StringBuffer;
class ExtPtrArray;

// The tag and the text of an entry share one block: the tag, its NUL, the
// text, its NUL. Most pairs are short and fit the room inside the entry, so a
// log line costs no allocation beyond the entry itself.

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
    // Detaches and returns the last child when it is a context without
    // children (null otherwise), so that the caller may reuse it.
    LogEntry2 *takeEmptyLastContext();
    // Empties the entry and moves every descendant, emptied, into `spare`
    // (which does not own them) while it holds fewer than `maxSpare`; the
    // rest are destroyed. Lets a log rebuild its tree without allocating.
    void recycleInto(ExtPtrArray &spare, int maxSpare);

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
    // Room inside the entry for tag and text with their terminators.
    static const uint32_t kInlineRoom = 64;
    // A larger block is given back when the entry is emptied for reuse.
    static const uint32_t kKeepBlock = 1024;

    // Stores the pair (either may be null: then it is absent); false when a
    // needed block cannot be had, and then neither is present.
    bool setPair(const char *tag, const char *text);
    void dropPair();
    void freeBlock();
    void deleteChildren();
    const char *tag() const { return m_buf; }
    const char *text() const { return m_buf + m_textAt; }

    ExtPtrArray *m_children;
    char *m_buf;  // m_inline or a heap block of m_cap bytes
    uint32_t m_cap;
    uint32_t m_tagLen;
    uint32_t m_textAt;
    uint32_t m_textLen;
    char m_kind;
    bool m_hasTag;
    bool m_hasText;
    char m_inline[kInlineRoom];
};
