// A hash table from short byte sequences to short byte sequences, the table of
// one direction of a code page: from-Unicode (UTF-16LE unit -> the page's bytes)
// or to-Unicode (one or two bytes of a double-byte page -> a UTF-16LE unit).
// Each bucket is one contiguous byte string of entries (key length, key, value
// length, value) closed by a 0 byte, so a lookup touches one allocation.
#pragma once

#include <cstdint>

class HashConvert {
public:
    HashConvert();
    virtual ~HashConvert();

    // A new empty table, or null when memory runs out.
    static HashConvert *createNewObject();

    void clearHash();
    // Drops any content and gives the table numBuckets empty buckets; false when
    // the bucket array cannot be had (the table is then left with no buckets).
    bool initHash(int numBuckets);

    bool getAsciiPassThrough() const { return m_asciiPassThrough; }
    void setAsciiPassThrough(bool b) { m_asciiPassThrough = b; }
    int numBuckets() const { return m_numBuckets; }

    // Appends an entry at the end of the key's bucket (no check for an existing
    // key, so the first insert of a key wins on lookup). Keys have 1 to 255
    // bytes, values 0 to 255. False when memory runs out (entry not added).
    bool hashInsert(const uint8_t *key, int keyLen, const uint8_t *value, int valueLen);
    // Copies the value of the first entry with this key; *valueLenOut is 0 when absent.
    void hashLookup(const uint8_t *key, int keyLen, uint8_t *valueOut, uint32_t *valueLenOut) const;
    // Removes every entry with this key, keeping the others in order.
    void hashRemove(const uint8_t *key, int keyLen);
    // Inserts every entry of this table into target with key and value exchanged,
    // buckets in index order and entries in bucket order.
    void copyReversed(HashConvert &target) const;
    // Byte length of a bucket string including its closing 0; 0 for an empty bucket.
    int bucketByteCount(int index) const;

    // Two-byte lookups of the converters, without copying: the value of a
    // two-byte key or null (valueLen receives its length).
    const uint8_t *findValue(const uint8_t *key, int keyLen, uint32_t *valueLen) const;

    // True when some two-byte key of this table starts with this byte (built by
    // buildLeadMap; used to skip hopeless pair lookups while decoding).
    bool isLeadByte(uint8_t b) const { return (m_leadMap[b >> 5] >> (b & 31)) & 1u; }
    void buildLeadMap();

private:
    uint32_t bucketOf(const uint8_t *key, int keyLen) const;

    bool m_asciiPassThrough;
    int m_numBuckets;
    uint8_t **m_buckets;
    uint32_t m_leadMap[8];

    HashConvert(const HashConvert &) = delete;
    HashConvert &operator=(const HashConvert &) = delete;
};

// Adds the entries of a full table text body; fromUnicode picks the direction.
// The texts carry their own terminators; bodyLen bounds the reading as well, so
// a text cut short adds what it holds and stops.
void parseTableText(const uint8_t *body, HashConvert &table, bool fromUnicode, uint32_t bodyLen = UINT32_MAX);
// Applies a patch text body to a from-Unicode table.
void parseTablePatch(const uint8_t *body, HashConvert &table, uint32_t bodyLen = UINT32_MAX);
