// String-keyed map that owns the objects stored in it. The bucket count is
// fixed at construction (the table never grows); each bucket is a list of
// named entries, newest first. Keys are compared byte for byte, case
// sensitively. There is no removal of single entries.
#pragma once

#include <cstdint>

class NamedObject;
class StringBuffer;
class VL_List;
class VelbrinObject;

class HashMap {
public:
    // 0 means 100 buckets.
    explicit HashMap(uint32_t bucketCount);
    // Destroys every entry with its name and value.
    virtual ~HashMap();
    HashMap(const HashMap &) = delete;
    HashMap &operator=(const HashMap &) = delete;

    static HashMap *createNewObject(uint32_t bucketCount);

    // The bucket count in use; 0 when the bucket array could not be allocated
    // (every lookup then misses and every insert fails).
    uint32_t getBucketCount() const { return m_bucketCount; }

    // The value stored under the key; null when absent or the key is null.
    VelbrinObject *hashLookup(const char *key) const;
    VelbrinObject *hashLookupSb(const StringBuffer &key) const;
    // out is emptied; false when the key is null or absent; otherwise the
    // stored byte string is appended to out.
    bool hashLookupString(const char *key, StringBuffer &out) const;
    // A null key counts as the empty key.
    bool hashContains(const char *key) const;
    NamedObject *findEntry(const StringBuffer &key, uint32_t &bucketIndex) const;

    // The map takes the object (also when the insert replaces an earlier
    // value, which is then deleted unless it is the same object). False,
    // nothing taken, for a null key; false when memory runs out (the object is
    // then deleted, since it was handed over).
    bool hashInsert(const char *key, VelbrinObject *value);
    bool hashInsertSb(const StringBuffer &key, VelbrinObject *value);
    // Stores a copy of value (null counts as empty). True with nothing
    // stored for a null key; false only when the copy cannot be allocated.
    bool hashInsertString(const char *key, const char *value);

private:
    uint32_t bucketIndex(const StringBuffer &key) const;

    uint32_t m_bucketCount;
    VL_List *m_buckets;
};
