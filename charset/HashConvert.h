// A hash table from short byte sequences to short byte sequences, the table of
// one direction of a code page: from-Unicode (UTF-16LE unit -> the page's bytes)
// or to-Unicode (one or two bytes of a double-byte page -> a UTF-16LE unit).
// Each bucket is one contiguous byte string of entries (key length, key, value
// length, value) closed by a 0 byte, so a lookup touches one allocation.
#pragma once

#include <cstdint>

class HashConvert {
public:
    // One key of the direct index: absent, a value of up to two bytes held
    // here, or a longer value left to the bucket walk.
    enum : uint8_t { kSlotAbsent = 0, kSlotValue = 1, kSlotInBucket = 2 };
    struct DirectSlot {
        uint8_t state;
        uint8_t len;
        uint8_t bytes[2];
    };
    // 256 one-byte keys, then 65,536 two-byte keys (first byte high).
    static const uint32_t kDirectSlots = 256u + 65536u;

    // The slot of a two-byte key in the direct index.
    static uint32_t pairSlot(uint8_t first, uint8_t second) { return 256u + ((uint32_t)first << 8 | second); }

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

    // Lookups of the converters, without copying: the value of a key or null
    // (valueLen receives its length). Keys of one and two bytes are answered
    // from the direct index when it is built, others by walking the bucket.
    const uint8_t *findValue(const uint8_t *key, int keyLen, uint32_t *valueLen) const {
        if (m_direct != nullptr && (keyLen == 1 || keyLen == 2)) {
            const DirectSlot &s = m_direct[keyLen == 1 ? key[0] : pairSlot(key[0], key[1])];
            if (s.state == kSlotValue) {
                *valueLen = s.len;
                return s.bytes;
            }
            if (s.state == kSlotAbsent) {
                *valueLen = 0;
                return nullptr;
            }
        }
        return findValueInBucket(key, keyLen, valueLen);
    }

    // Builds the direct index over every key of one or two bytes, so that a
    // lookup is one array read instead of a division, a bucket walk and a
    // comparison per entry. Built once a table is complete (the loaders do it
    // before publishing); any later insert or removal drops it again. False
    // when its memory cannot be had (lookups then walk the buckets).
    bool buildDirectIndex();
    // The direct index (kDirectSlots slots), or null when it is not built.
    const DirectSlot *directIndex() const { return m_direct; }
    // The bucket walk alone, whether or not the direct index exists.
    const uint8_t *findValueInBucket(const uint8_t *key, int keyLen, uint32_t *valueLen) const;

    // True when some two-byte key of this table starts with this byte (built by
    // buildLeadMap; used to skip hopeless pair lookups while decoding).
    bool isLeadByte(uint8_t b) const { return (m_leadMap[b >> 5] >> (b & 31)) & 1u; }
    void buildLeadMap();

private:
    uint32_t bucketOf(const uint8_t *key, int keyLen) const;
    void dropDirectIndex();
    // Calls f(key, keyLen, value, valueLen) for every entry, buckets in index
    // order and entries in bucket order.
    template <typename F>
    void forEachEntry(F f) const {
        for (int i = 0; i < m_numBuckets; ++i) {
            const uint8_t *p = m_buckets[i];
            if (!p) continue;
            while (*p) {
                int kl = p[0];
                const uint8_t *k = p + 1;
                int vl = k[kl];
                const uint8_t *v = k + kl + 1;
                f(k, kl, v, vl);
                p = v + vl;
            }
        }
    }

    DirectSlot *m_direct;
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
