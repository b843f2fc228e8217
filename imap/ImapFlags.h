// The flag words of one message, in the order the server listed them.
#pragma once

#include "core/ExtPtrArray.h"

class StringBuffer;

class ImapFlags {
public:
    ImapFlags();
    virtual ~ImapFlags();
    ImapFlags(const ImapFlags &) = delete;
    ImapFlags &operator=(const ImapFlags &) = delete;

    void clear();
    // The text between the parentheses of a FLAGS item; every single space
    // separates two words (so two spaces give an empty word between them).
    void setFromText(const char *text);
    // The same for the `n` bytes at `text`, which need no terminator (a flag
    // list cut straight out of a response line).
    void setFromText(const char *text, uint32_t n);
    // Whole-word comparison ignoring ASCII case ("\seen" matches "\Seen").
    bool hasFlag(const char *name) const;
    // Appends the words joined by single spaces; `out` is not emptied first.
    void getAllFlags(StringBuffer &out) const;
    int32_t getNumFlags() const { return m_flags.getSize(); }
    const char *flagAt(int32_t i) const;

private:
    ExtPtrArray m_flags;
};
