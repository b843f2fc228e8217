// The growable byte buffer of the whole library: message bodies, keys,
// digests, cipher input and output, file contents and the wide form of
// XString live in one. It owns its block, borrows caller memory without
// owning it, adopts heap blocks and hands its block over without copying.
//
// Blocks the buffer owns come from the C heap (malloc/realloc/free), the same
// heap StringBuffer uses, so a block can pass between the two either way.
#pragma once

#include <cstdint>

#include "core/VelbrinObject.h"

class StringBuffer;
class LogBase;
class XString;

class DataBuffer : public VelbrinObject {
public:
    // Value of m_magic while the object is alive.
    static const uint8_t kMagic = 0xDB;
    // The standard block of a buffer that grows from nothing.
    static const uint32_t kStandardBlock = 20000;

    DataBuffer();
    // Adopts a heap block (from malloc) as its own: size = capacity = n.
    DataBuffer(uint8_t *data, uint32_t n);
    ~DataBuffer() override;

    DataBuffer(const DataBuffer &) = delete;
    DataBuffer &operator=(const DataBuffer &) = delete;

    static DataBuffer *createNewObject();

    // --- Construction, clearing and ownership ---------------------------------
    void clear();
    void secureClear();
    void clearWithDeallocate();
    void dropDataNoFree();
    uint8_t *releaseData();
    void takeData(uint8_t *p, uint32_t n);
    void setOwnedData(uint8_t *p, uint32_t n);
    void setOwnedDataWithCapacity(uint8_t *p, uint32_t size, uint32_t capacity);
    void borrowData(const void *p, uint32_t n);
    void setBorrowedData(const void *p, uint32_t n);
    void takeStringBuffer(StringBuffer &sb);
    void moveFrom(DataBuffer &other);
    void moveFromOrClear(DataBuffer *other);

    // --- Capacity and size ------------------------------------------------------
    uint8_t *getData() { return m_data; }
    const uint8_t *getData() const { return m_data; }
    uint32_t getSize() const { return m_size; }
    uint32_t getAllocSize() const { return m_capacity; }
    bool isBorrowed() const { return m_borrowed; }
    bool ensureBuffer(uint32_t n);
    bool minimizeMemoryUsage();
    void setDataSize(uint32_t n);
    void shorten(uint32_t n);
    void removeHead(uint32_t n);
    void removeChunk(int32_t offset, int32_t n);

    // --- Appending and inserting ------------------------------------------------
    bool append(const void *p, uint32_t n);
    bool appendDb(const DataBuffer &other);
    bool appendSb(const StringBuffer &sb);
    void appendRange(const DataBuffer &src, uint32_t offset, uint32_t count);
    bool appendChar(uint8_t c);
    bool appendCharN(uint8_t c, uint32_t n);
    void appendUint32Le(uint32_t v);
    int32_t appendUnicharUtf8(uint16_t u);
    void appendUtf16Z(const char16_t *p);
    void appendUtf32Z(const char32_t *p);
    bool appendExact(const void *p, uint32_t n);
    void prepend(const void *p, uint32_t n);

    // --- Access, comparisons and searches ---------------------------------------
    uint8_t *getDataAt(int32_t i);
    const uint8_t *getDataAt(int32_t i) const;
    uint8_t firstByte() const;
    uint8_t lastByte() const;
    bool equals(const DataBuffer &other) const;
    bool equalsBytes(const void *p, uint32_t n) const;
    bool beginsWith(const void *p, uint32_t n) const;
    bool containsChar(uint8_t c) const;
    const uint8_t *findBytes(const void *p, uint32_t n) const;
    uint32_t findBytesIdx(const void *p, uint32_t n, bool &found) const;
    static const uint8_t *findBytesInBlock(const void *block, uint32_t blockLen, const void *p, uint32_t n);
    bool findSubstringFrom(const char *s, uint32_t start, uint32_t maxLen, uint32_t &idx) const;
    bool containsSubstring(const char *s, uint32_t maxLen) const;
    bool is7bit(uint32_t maxLen) const;

    // --- Transforms in place ------------------------------------------------------
    bool xorOf(const DataBuffer &a, const DataBuffer &b);
    void reverseBytes();
    void byteSwap4321();
    void byteSwap21();
    int32_t replaceAllOccurances(const void *pat, uint32_t patLen, const void *rep, uint32_t repLen);
    void removeUnit16Occurrences(uint16_t u);
    bool chopAtUnit16(uint16_t u);
    void replaceUnit16(uint16_t from, uint16_t to);
    void toLowerUtf16();
    void toUpperUtf16();

    // --- Text conversions ---------------------------------------------------------
    void toHexString(StringBuffer &out) const;
    static void hexEncodeUpper(const void *p, uint32_t n, StringBuffer &out);
    void cvUnicodeToUtf8(StringBuffer &out) const;
    bool isProbablyUtf8(uint32_t codePage) const;

    // Test seam: overwrites the validity byte so that death tests can show
    // that a guarded operation stops the process. Never used by the library.
    void testSetMagic(uint8_t v) { m_magic = v; }

    // --- Encodings by name and padding schemes ----------------------------------
    // Implemented in core/DataBufferEncoding.cpp.
    // Decodes `text` by the named encoding ("base64", "base-64", "qp",
    // "quoted-printable", "hex", "hexidecimal", "url", "modbase64") and
    // appends the bytes; false only when the buffer cannot grow.
    bool appendEncoded(const char *text, const char *encodingName);
    // Encodes all bytes of this buffer by name, appending the text to `out`.
    void encodeDb(const char *encodingName, StringBuffer &out) const;
    // Encodes n bytes by name, appending the text to `out` (an unknown name
    // empties `out`).
    static void encodeBytes(const char *encodingName, const void *p, uint32_t n, StringBuffer &out);
    // Appends block padding by scheme (0 PKCS#7, 1 random + length, 2 random,
    // 3 zeros, 4 spaces); any block size other than 8 is taken as 16.
    void padForEncryption(int scheme, int blockSize);
    // Removes scheme 0 or 1 padding from the end.
    bool unpadAfterDecryption(int scheme, int blockSize, LogBase &log);
    // --- end of encodings by name and padding schemes ---------------------------

    // --- Whole-file loading and saving (runtime/WholeFileLoad.cpp) --------------
    // Replaces the content with the whole file; files of 4 GiB - 32 bytes or more
    // are refused.
    bool loadFileX(const XString &path, LogBase &log);
    bool loadFileUtf8(const char *pathUtf8, LogBase *log);
    // Writes all bytes as the whole content of the file (truncating it).
    bool saveToFileUtf8(const char *pathUtf8, LogBase *log) const;
    // --- end of whole-file loading and saving -----------------------------------

private:
    void checkMagic() const;
    // Reallocates to exactly `capacity` bytes; false leaves the buffer as it was.
    bool reallocTo(uint32_t capacity);
    // Makes room for `n` more bytes by the growth steps; false when impossible.
    bool growFor(uint32_t n);
    void freeOwnBlock();

    uint8_t m_magic;
    bool m_borrowed;
    uint8_t *m_data;
    uint32_t m_size;
    uint32_t m_capacity;
};
