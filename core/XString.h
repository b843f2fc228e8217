// The text type of the library: one logical text held lazily in up to three
// forms, each with its own validity flag:
//   - ANSI: bytes in the process ANSI code page (read at each conversion);
//   - UTF-8;
//   - wide: UTF-16 or UTF-32 units in host byte order, ending in one zero unit.
// A setter makes one form valid, a getter builds the form it needs from a
// valid one and keeps it, an edit changes one form and invalidates the others.
//
// wchar_t is 32 bits here, so the wchar_t entry points are the UTF-32 ones;
// UTF-16 text goes through the explicit char16_t functions.
#pragma once

#include <cstdint>

#include "core/DataBuffer.h"
#include "core/StringBuffer.h"
#include "core/VelbrinObject.h"

class _vlCharset;

class XString : public VelbrinObject {
public:
    XString();
    ~XString() override;

    XString(const XString &) = delete;
    XString &operator=(const XString &) = delete;

    static XString *createNew();

    // --- Construction and clearing --------------------------------------------
    void clear();
    void clearAndFree();
    void secureClear();

    // --- Setters ------------------------------------------------------------------
    void setFromAnsi(const char *s);
    void setFromUtf8(const char *s);
    void setFromUtf8Sb(const StringBuffer &sb);
    void setFromUtf8N(const char *p, uint32_t n);
    void takeUtf8Sb(StringBuffer &sb);
    void takeAnsiDb(DataBuffer &db);
    void setFromUtf16(const char16_t *p);
    void setFromUtf16N(const char16_t *p, uint32_t n);
    void setFromUtf32(const char32_t *p);
    void setFromWideStr(const wchar_t *p);
    void copyFromX(const XString &other);

    // --- Getters (each may build a form, so none is const) ---------------------
    const char *getUtf8();
    const char *getAnsi();
    bool ensureAnsi();
    const char16_t *getUtf16();
    const char32_t *getUtf32();
    const wchar_t *getWideStr();
    DataBuffer &getUtf16Db();
    StringBuffer &getUtf8Sb();
    void getUtf16Bytes(bool withNul, DataBuffer &out);
    void getUtf16LeBytes(bool withNul, DataBuffer &out);
    bool getConverted(const _vlCharset &cs, DataBuffer &out);
    int32_t getNumChars();
    int32_t getSizeAnsi();
    int32_t getSizeUtf8();
    bool isEmpty() const;
    int32_t intValue();

    // --- Appending and prepending ------------------------------------------------
    void appendUtf8(const char *s);
    void appendUtf8N(const char *p, uint32_t n);
    void appendUtf8Sb(const StringBuffer &sb);
    void appendAnsi(const char *s);
    void appendAnsiN(const char *p, uint32_t n);
    void appendUsAscii(const char *s);
    void appendUtf16(const char16_t *p);
    void appendUtf16N(const char16_t *p, uint32_t n);
    void appendUtf16Le(const uint8_t *p);
    void appendUtf16LeN(const uint8_t *p, uint32_t n);
    void appendUtf32(const char32_t *p);
    void appendUtf32N(const char32_t *p, uint32_t n);
    void appendWideStr(const wchar_t *p);
    void appendX(const XString &other);
    void appendInt(int32_t v);
    void prependUtf8(const char *s);
    void prependZeroIfOdd();

    // --- Comparisons and searches ---------------------------------------------------
    bool equalsX(const XString &other);
    bool equalsUtf8(const char *s);
    bool equalsIgnoreCaseAscii(const char *s);
    bool beginsWithUtf8(const char *s, bool ignoreCase);
    bool endsWithUtf8(const char *s);
    bool containsSubstringUtf8(const char *s);
    bool containsSubstringNoCaseAnsi(const char *s);
    bool containsSubstringNoCaseUtf8(const char *s);
    int32_t indexOfUtf8(const char *s);

    // --- Edits ------------------------------------------------------------------------
    void trim();
    int32_t replaceAllUtf8(const char *from, const char *to);
    bool replaceFirstUtf8(const char *from, const char *to);
    bool replaceLastUtf8(const char *from, const char *to);
    void toLowerCase();
    void toUpperCase();
    void removeCharOccurrences(char c);
    void replaceChar(char from, char to);
    void chopAtFirstChar(char c);

    // --- Static conversions ------------------------------------------------------------
    static void ansiToUtf8N(const char *p, uint32_t n, DataBuffer &out);
    static void ansiToUtf8(const char *s, DataBuffer &out);

    // Which forms currently hold the text (for bridges and tests).
    bool isWideValid() const { return m_wideValid; }
    bool isAnsiValid() const { return m_ansiValid; }
    bool isUtf8Valid() const { return m_utf8Valid; }
    bool isWideUtf16() const { return m_wideIsUtf16; }

protected:
    // Code pages of the host-order UTF-16 and UTF-32 forms.
    static uint32_t utf16CodePage();
    static uint32_t utf32CodePage();
    // True when the ANSI page is one whose case the byte string maps itself
    // (ASCII plus the Latin-1 halves).
    static bool ansiPageMapsLatin1Case();
    // The UTF-16 unit of one ANSI character (and of a second one).
    static uint16_t ansiCharToUnit(char c, uint16_t *second, char c2);

    void resetFlags();
    void onlyValid(bool wide, bool ansi, bool utf8);
    // After a narrow setter: spare room released, the other narrow form
    // emptied, the wide memory given back.
    void narrowSetDone(bool ansi);
    // The UTF-8 form becomes the n bytes (which may lie in that form itself).
    void setUtf8Bytes(const char *p, uint32_t n);
    void buildUtf8();
    void buildAnsi();
    void buildWide(bool utf16);
    void buildUtf16();
    void buildUtf32();
    // Makes the wide form the only valid one, as UTF-16 or UTF-32, without its
    // terminator, ready for units to be appended; `extraBytes` is what
    // the caller is about to append.
    void openWide(bool utf16, uint64_t extraBytes);
    // Appends n units (or, with toTerminator, the units up to the first zero
    // unit) to the wide form as UTF-16 or UTF-32 by the unit's width.
    template <typename Unit>
    void appendUnits(const Unit *p, uint32_t n, bool toTerminator);

    bool m_wideValid;
    bool m_ansiValid;
    bool m_utf8Valid;
    bool m_wideIsUtf16;
    DataBuffer m_wide;
    StringBuffer m_ansi;
    StringBuffer m_utf8;
};
