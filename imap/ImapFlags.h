// The flag words of one message, in the order the server listed them.
#pragma once

#include <cstdint>

#include "core/DataBuffer.h"
#include "core/ExtIntArray.h"

class StringBuffer;

class ImapFlags {
public:
    // The longest flag list a message may have: a server that sends more
    // gets a clear error for that fetch, not a list the client must hold.
    static constexpr uint32_t kMaxFlagListBytes = 64u * 1024u;

    ImapFlags();
    virtual ~ImapFlags();
    ImapFlags(const ImapFlags &) = delete;
    ImapFlags &operator=(const ImapFlags &) = delete;

    void clear();
    // The text between the parentheses of a FLAGS item; every single space
    // separates two words (so two spaces give an empty word between them).
    // False, with the list left empty, for a text longer than
    // kMaxFlagListBytes or when memory runs out.
    bool setFromText(const char *text);
    // The same for the `n` bytes at `text`, which need no terminator (a flag
    // list cut straight out of a response line).
    bool setFromText(const char *text, uint32_t n);
    // Whole-word comparison ignoring ASCII case ("\seen" matches "\Seen").
    bool hasFlag(const char *name) const;
    // Appends the words joined by single spaces; `out` is not emptied first.
    void getAllFlags(StringBuffer &out) const;
    int32_t getNumFlags() const { return m_starts.getSize(); }
    const char *flagAt(int32_t i) const;
    // The error a refused flag list logs.
    static const char *tooLongText() { return "FLAGS list too long."; }

private:
    // The words one after the other, each ended by a NUL, and where each
    // begins: a list costs its own bytes and one offset a word.
    DataBuffer m_words;
    ExtIntArray m_starts;
};
