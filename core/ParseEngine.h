// A cursor over a copy of a text: skip characters of a class, capture up to
// delimiters, read numbers, capture nested groups, find keywords. Scanning is
// byte-wise and ends at the first zero byte; every operation works from the
// position and moves it forward unless its comment says otherwise. Texts of
// 2 GiB or more are refused: the text stays as it was.
#pragma once

#include <cstdint>

#include "core/StringBuffer.h"

class DataBuffer;

class ParseEngine {
public:
    ParseEngine();
    // A copy of the buffer's bytes (embedded zero bytes copied, trailing ones dropped).
    explicit ParseEngine(const DataBuffer &data);
    virtual ~ParseEngine();
    ParseEngine(const ParseEngine &) = delete;
    ParseEngine &operator=(const ParseEngine &) = delete;

    // ---- set-up ----
    // Null gives the empty text; the position goes back to 0.
    void setString(const char *s);
    // Nothing for null; the position stays.
    void appendText(const char *s);
    // Reads the n bytes at s in place, from position 0, instead of a copy:
    // they must stay unchanged while the engine reads them, and a zero byte
    // must follow them. The operations that change the text copy it first.
    void borrowText(const char *s, uint32_t n);
    // Removes every c from the position to the end.
    void removeCharFromRest(char c);

    // ---- position (for parsers that step back over one delimiter) ----
    int32_t getPosition() const { return m_pos; }
    // Clamped into 0..length.
    void setPosition(int32_t pos);
    // The byte at position + offset, 0 at or past the end.
    char peekChar(uint32_t offset = 0) const;
    // The text from the position on.
    const char *restOfText() const { return m_start + m_pos; }
    // The whole text (a borrowed text is copied in first).
    const StringBuffer &getText() const;
    // The text from a position on, read in place.
    const char *textAt(int32_t pos) const { return m_start + pos; }
    // True when the rest of the text begins with s (ASCII case ignored when noCase).
    bool restBeginsWith(const char *s, bool noCase) const;

    // ---- single characters and numbers ----
    // At the end of the text or at a zero byte within it.
    bool atEnd() const { return static_cast<uint32_t>(m_pos) >= m_size || m_start[m_pos] == 0; }
    // The current character; the position advances unless it is 0.
    char consumeChar();
    // A run of ASCII digits read as a decimal (no sign); out is 0 and the
    // position unchanged when there is none. Values beyond the 32-bit range
    // are refused (false) after the run is passed.
    bool captureInteger(int32_t &out);

    // ---- skipping ----
    void skipChars(const char *set);
    void skipAnyOf4(char c1, char c2, char c3, char c4);
    // True on target or at the end; false on stop (or when both are equal).
    bool seekCharNotPast(char target, char stop);
    bool skipPast(const char *s);
    bool skipPastNoCase(const char *s);
    bool seekToNoCase(const char *s);

    // ---- capturing: appended to out; the position ends on the delimiter ----
    void captureToChar(char c, StringBuffer &out);
    uint32_t captureToAnyOf(const char *set, StringBuffer &out);
    void captureToAnyOf2(const char *chars2, StringBuffer &out);
    void captureToAnyOf4(const char *chars4, StringBuffer &out);
    void captureToAnyOf5(const char *chars5, StringBuffer &out);
    bool captureToAnyOf7(const char *chars7, StringBuffer &out);
    void captureToAnyOfUnescaped(const char *set, StringBuffer &out);
    void captureToUnescapedChar(char c, StringBuffer &out);
    void captureToUnquotedChar(char c, StringBuffer &out);
    bool captureBalanced(char open, char close, uint32_t depth, StringBuffer &out);
    bool captureThroughNoCase(const char *s, StringBuffer &out);

private:
    // Moves the position to the first byte in the n-byte set (or the end) and
    // returns how many bytes were passed.
    uint32_t scanToAnyOfN(const char *chars, uint32_t n);
    bool appendPassed(int32_t from, StringBuffer &out);
    // Captures up to the first byte of the n-byte set.
    bool captureToSetN(const char *chars, uint32_t n, StringBuffer &out);
    // Offset from the position of s, -1 when absent.
    int64_t findFromPos(const char *s, bool noCase) const;
    void resetStart() {
        m_start = m_text.getString();
        m_size = m_text.getSize();
        m_borrowed = false;
    }
    // A borrowed text becomes the engine's own copy, the position kept.
    void ownText() const;

    mutable StringBuffer m_text;
    // The text read: m_text's bytes, or borrowed caller memory.
    mutable const char *m_start;
    mutable uint32_t m_size;
    mutable bool m_borrowed;
    int32_t m_pos;
};
