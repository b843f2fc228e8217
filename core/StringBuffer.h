// The growable byte string of the system: a counted, always NUL-terminated
// array of bytes with no encoding of its own (the holder knows whether the
// bytes are ANSI, UTF-8 or raw data).
//
// Texts of up to 81 bytes live in room inside the object; longer ones move to
// a heap buffer that grows geometrically (spare room of half the capacity,
// at most 500,000 bytes). The object carries a validity byte; using an
// object whose byte is wrong stops the process (forceCrash).
//
// Two families of text operations:
//  (z) use NUL-terminated semantics and see the text only up to its first
//      zero byte; those that rebuild the text leave it ending there;
//  (n) walk all length bytes, zero bytes included.
// Case-insensitive always means ASCII letters only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

#include "core/VelbrinObject.h"

class DataBuffer;
class ExtPtrArray;
class LogBase;
class XString;

class StringBuffer : public VelbrinObject {
public:
    static constexpr uint32_t kInlineRoom = 83;  // 81 text bytes, the terminator, one spare
    static constexpr uint32_t kDefaultGrowBy = 202;
    static constexpr uint32_t kMaxGrowBy = 500000;

    StringBuffer();
    explicit StringBuffer(const char *s);
    ~StringBuffer() override;
    StringBuffer(const StringBuffer &) = delete;
    StringBuffer &operator=(const StringBuffer &) = delete;

    // Heap objects carry a small header that says whether they own their
    // memory or share a block with other pieces of a split, which goes back
    // to the heap with the last of them. `delete` frees either kind.
    static void *operator new(size_t n);
    static void *operator new(size_t n, const std::nothrow_t &) noexcept;
    static void *operator new(size_t, void *place) noexcept { return place; }
    static void operator delete(void *p) noexcept;
    static void operator delete(void *p, const std::nothrow_t &) noexcept;
    static void operator delete(void *, void *) noexcept {}

    // Hands out object memory for many pieces from shared blocks: one
    // allocation for up to 64 pieces instead of one each.
    class PieceSlab {
    public:
        PieceSlab() = default;
        ~PieceSlab();
        PieceSlab(const PieceSlab &) = delete;
        PieceSlab &operator=(const PieceSlab &) = delete;
        // A new byte string in shared memory holding n bytes from p, with the
        // zero bytes at its end dropped as appendN drops them; null when
        // memory is exhausted.
        StringBuffer *newPiece(const char *p, uint32_t n);

    private:
        void releaseBlock();
        char *m_block = nullptr;
        uint32_t m_used = 0;
        uint32_t m_slots = 0;
        uint32_t m_nextSlots = 8;
    };

    // ---- factories: null when memory is exhausted ----
    static StringBuffer *createNewSB();
    // Holds s; a heap buffer, when needed, is exactly strlen(s) + 1 bytes.
    static StringBuffer *createNewSBFromStr(const char *s);
    static StringBuffer *createNewSBCopy(const StringBuffer &other);
    static StringBuffer *createNewSBGrowBy(uint32_t growBy);

    // ---- accessors (no validity check) ----
    const char *getString() const { return m_data; }
    uint32_t getSize() const { return m_length; }
    char *pCharAt(uint32_t i) { return m_data + i; }
    const char *pCharAt(uint32_t i) const { return m_data + i; }
    char charAt(uint32_t i) const { return i < m_length ? m_data[i] : 0; }
    char lastChar() const;
    bool isValidObject() const { return m_magic == kMagic; }

    // Storage facts, for callers that size work and for tests.
    uint32_t getCapacity() const { return m_capacity; }
    uint32_t getGrowBy() const { return m_growBy; }
    bool isOnHeap() const { return m_heap != nullptr; }

    // ---- growth ----
    // Room for n more bytes plus the terminator; false, nothing changed, when
    // memory is exhausted or the size would leave the 32-bit range.
    bool expectNumBytes(uint32_t n);

    // ---- appending: false, text unchanged, only when the buffer cannot grow ----
    bool append(const char *s);
    // n raw bytes (zero bytes included); afterwards every zero byte at the end
    // of the whole text is dropped from the length.
    bool appendN(const void *p, uint32_t n);
    bool appendSb(const StringBuffer &other);
    bool appendChar(char ch);
    bool appendChar2(char ch1, char ch2);
    bool appendChar3(char ch1, char ch2, char ch3);
    bool appendCharN(char ch, uint32_t n);
    // False at the first string that fails; the earlier ones stay appended.
    bool append3(const char *s1, const char *s2, const char *s3);
    bool prepend(const char *s);

    // ---- replacing the whole text ----
    // s may point into this object's own text.
    bool setString(const char *s);
    bool setFromSb(const StringBuffer &other);
    // Takes other's text and buffer without copying; other is left empty.
    void takeSb(StringBuffer &other);

    // ---- emptying ----
    // Keeps any heap buffer, so a byte string reused in a loop allocates once.
    void clear();
    void clearAndFree();
    // Overwrites the text with zeros first (passwords, keys).
    void secureClear();

    // ---- handing the buffer over: the caller frees the block with freeBytes ----
    char *extractString(uint32_t *outLength = nullptr);
    char *extractBuffer(uint32_t &outLength, uint32_t &outAllocSize);

    // Returns spare heap room (and moves a short text back inline).
    void minimizeMemoryUsage();

    // ================= text operations =================

    // ---- searching ----
    const char *findSubstr(const char *s) const;        // (z)
    bool containsSubstring(const char *s) const;        // (z)
    bool containsSubstringNoCase(const char *s) const;  // (z)
    int64_t indexOf(const char *s) const;               // (z), -1 when absent
    bool containsChar(char ch) const;                   // (z), 0 always found
    uint32_t countCharOccurrences(char ch) const;       // (n)
    bool captureUntil(const char *s, uint32_t start, uint32_t &count, StringBuffer &out) const;  // (z)
    bool getBetween(const char *begin, const char *end, StringBuffer &out) const;                // (z)
    void getBetweenMarkers(const char *marker1, const char *marker2, bool inclusive,
                           StringBuffer &out) const;  // (z)

    // ---- comparing ----
    bool equals(const char *s) const;  // (z); null equals the empty text
    bool equalsSb(const StringBuffer &other) const;
    bool equalsIgnoreCase(const char *s) const;  // (z)
    // n is the caller's strlen(s).
    bool equalsIgnoreCaseN(const char *s, uint32_t n) const;
    bool equalsIgnoreCaseSb(const StringBuffer &other) const;
    int32_t compare(const char *s) const;  // (z), as strcmp
    bool beginsWith(const char *s) const;
    bool beginsWithIgnoreCase(const char *s) const;
    bool beginsWithIgnoreCaseN(const char *s, uint32_t n) const;
    bool endsWith(const char *s) const;
    bool endsWithIgnoreCase(const char *s) const;

    // ---- cutting and removing ----
    bool chopAtSubstr(const char *s, bool keepSubstr);  // (z)
    bool chopAtFirstChar(char ch);                      // (n)
    void shorten(uint32_t count);                       // (n)
    void removeChunk(uint32_t start, uint32_t count);   // (z)
    int32_t removeCharOccurrences(char ch);             // (n)
    void removeCharOccurrencesFrom(char ch, uint32_t start);
    void keepTagNameChars();
    void unescapeBackslashes();
    // Keeps ASCII letters and digits; a byte from 0x80 up becomes itself
    // minus 0x80 when that is a letter or digit; every other byte becomes the
    // digit '0'. (Makes a host name safe for a Message-ID.)
    void replaceNonAlnumWithZero();

    // ---- trimming: each returns the number of bytes removed ----
    uint32_t trimWhitespace();     // SP, TAB, LF, CR at both ends
    uint32_t trimSpacesAndTabs();  // SP, TAB at both ends
    uint32_t trimTrailingCrLf();
    uint32_t collapseWhitespace();

    // ---- replacing ----
    int32_t replaceChar(char from, char to);                                // (n)
    void replaceAnyOf5(const char *set, char to);                           // (n)
    bool replaceFirstOccurrence(const char *s, const char *replacement);    // (z)
    bool replaceLastOccurrence(const char *s, const char *replacement);     // (z)
    int32_t replaceAllOccurrences(const char *s, const char *replacement);  // (z)
    int32_t replaceAllWithChar(const char *s, char to);                     // (z)

    // ---- case (Latin-1 aware) and line ends ----
    void toLowerCase();
    void toUpperCase();
    int32_t toCRLF();
    void toLF();

    // ---- XML entities ----
    void encodeXmlEntities();
    int32_t decodeXmlEntities(uint32_t start);

    // ---- numbers ----
    int32_t intValue() const;
    uint32_t uintValue() const;
    bool appendInt(int32_t value);
    bool appendUint(uint32_t value);
    // Write the decimal text and a terminator into buf (12 bytes suffice);
    // return the number of characters; a null buf gives 0.
    static uint32_t intToDecimal(int32_t value, char *buf);
    static uint32_t uintToDecimal(uint32_t value, char *buf);
    static void reverseBytes(void *p, uint32_t n);

    // ---- hexadecimal output ----
    bool appendHexUpper(const void *p, uint32_t n);
    // 16 bytes a line, a blank after every second byte except the sixteenth.
    bool appendHexDump(const void *p, uint32_t n);
    // Two lower-case digits and a blank per byte.
    bool appendHexSpaced(const void *p, uint32_t n);
    void prependZeroIfOdd();

    // ---- tests on 8-bit bytes ----
    bool is7bit(uint32_t count) const;
    void countImprobableAnsi(uint32_t &numHigh, uint32_t &numImprobable) const;

    // ---- the system's text for an error code ----
    void appendWindowsErrorText(uint32_t errorCode);
    void appendLastWindowsError();

    // ================= splitting, parsing, conversions =================
    // Pieces are new byte strings appended to `out`; the caller owns them.
    void tokenize(ExtPtrArray &out, const char *punctuation) const;
    bool split(ExtPtrArray &out, char delimiter, bool quotes, bool escapes) const;
    bool splitOnCharSet(ExtPtrArray &out, const char *delimiters, bool quotes, bool escapes) const;
    bool splitIntoLines(ExtPtrArray &out, uint32_t unused = 0) const;
    bool splitBySubstr(const StringBuffer &separator, ExtPtrArray &out, uint32_t maxParts) const;

    void getNameValue(StringBuffer &name, StringBuffer &value, bool unquote) const;
    bool getSemicolonParam(const char *name, StringBuffer &value) const;

    static void hexToBytes(const char *hex, uint32_t n, DataBuffer &out);
    void hexDecodeTo(DataBuffer &out) const;
    bool appendDataBuffer(const DataBuffer &db);
    // Adopts the byte buffer's memory (which must end in a zero byte).
    void takeDataBuffer(DataBuffer &db);

    void convertUtf8ToAnsi();
    void convertAnsiToCodePage(uint32_t codePage);
    void convertEncoding(uint32_t fromCodePage, uint32_t toCodePage);

    // Keyless in-place permutation; unscramble undoes scramble exactly.
    void scramble();
    void unscramble();

    // ================= built on other types, implemented with them =================
    // With the three-form text (core/XString): replaces a character of a UTF-8 text.
    void replaceCharUtf8(char from, char to);
    // With the file functions (runtime): appends a whole file's content.
    bool loadFromFile(const XString &path, LogBase *log);

    // Test seam: overwrites the validity byte so that a death test can show
    // the fatal check. Never used by the library.
    void setValidityByteForTest(uint8_t b) { m_magic = b; }

private:
    static constexpr uint8_t kMagic = 0xAA;

    void checkValid() const;
    // Appends n bytes that are known not to alias this object's buffer.
    bool appendRaw(const char *p, uint32_t n);
    void resetToInline();
    void setLengthToStrlen();
    uint32_t trimSet(const char *set);
    bool replaceOccurrenceAt(const char *found, uint32_t sLen, const char *replacement);
    bool splitImpl(ExtPtrArray &out, const char *delims, uint32_t numDelims, bool quotes, bool escapes,
                   bool shrink) const;
    void permute(bool forward);

    // The pointers first and the validity byte right after the inline room,
    // so that no padding is needed: 128 bytes on 64-bit hosts, which matters
    // for the many short-lived pieces of a split.
    char *m_data;
    char *m_heap;
    char m_inline[kInlineRoom];
    uint8_t m_magic;
    uint32_t m_capacity;
    uint32_t m_length;
    uint32_t m_growBy;
};

// The decimal text of a 64-bit value into buf (21 bytes suffice); a null
// buf does nothing.
void int64ToDecimal(int64_t value, char *buf);
