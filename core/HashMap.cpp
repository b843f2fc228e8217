#include "core/HashMap.h"

#include <new>

#include "compress/ZipCRC.h"
#include "core/NamedObject.h"
#include "core/StringBuffer.h"
#include "core/VL_List.h"
#include "core/VL_ListItem.h"
#include "digest/Md5.h"

HashMap::HashMap(uint32_t bucketCount)
    : m_bucketCount(bucketCount == 0 ? 100 : bucketCount), m_buckets(nullptr) {
    m_buckets = new (std::nothrow) VL_List[m_bucketCount];
    if (m_buckets == nullptr) m_bucketCount = 0;
}

HashMap::~HashMap() {
    delete[] m_buckets;
    m_buckets = nullptr;
    m_bucketCount = 0;
}

HashMap *HashMap::createNewObject(uint32_t bucketCount) {
    HashMap *map = new (std::nothrow) HashMap(bucketCount);
    return map;
}

// The CRC-32 of the key's MD5 digest spreads even near-identical keys evenly.
uint32_t HashMap::bucketIndex(const StringBuffer &key) const {
    Md5 md5;
    uint8_t digest[16];
    md5.digestString(key, digest);
    return ZipCRC::getCRC(digest, 16, nullptr) % m_bucketCount;
}

NamedObject *HashMap::findEntry(const StringBuffer &key, uint32_t &index) const {
    index = 0;
    if (m_bucketCount == 0) return nullptr;
    index = bucketIndex(key);
    for (VL_ListItem *item = m_buckets[index].getHead(); item != nullptr; item = item->getNext()) {
        NamedObject *entry = static_cast<NamedObject *>(item->getObject());
        if (entry == nullptr) continue;
        const StringBuffer *name = entry->getNameSb();
        if (name != nullptr && name->equalsSb(key)) return entry;
    }
    return nullptr;
}

VelbrinObject *HashMap::hashLookupSb(const StringBuffer &key) const {
    uint32_t index;
    NamedObject *entry = findEntry(key, index);
    return entry != nullptr ? entry->getValue() : nullptr;
}

VelbrinObject *HashMap::hashLookup(const char *key) const {
    if (key == nullptr) return nullptr;
    StringBuffer sb(key);
    return hashLookupSb(sb);
}

bool HashMap::hashLookupString(const char *key, StringBuffer &out) const {
    out.clear();
    // Only byte-string values can be read as text; anything else misses.
    StringBuffer *value = dynamic_cast<StringBuffer *>(hashLookup(key));
    if (value == nullptr) return false;
    out.appendSb(*value);
    return true;
}

bool HashMap::hashContains(const char *key) const {
    StringBuffer sb(key != nullptr ? key : "");
    uint32_t index;
    return findEntry(sb, index) != nullptr;
}

bool HashMap::hashInsert(const char *key, VelbrinObject *value) {
    if (key == nullptr) return false;
    StringBuffer sb(key);
    return hashInsertSb(sb, value);
}

bool HashMap::hashInsertSb(const StringBuffer &key, VelbrinObject *value) {
    if (m_bucketCount == 0) {
        delete value;
        return false;
    }
    uint32_t index;
    NamedObject *entry = findEntry(key, index);
    if (entry != nullptr) {
        entry->setValue(value);
        return true;
    }
    entry = NamedObject::createNewObject(key.getString(), value);
    if (entry == nullptr) {
        delete value;
        return false;
    }
    // When no list item can be had the entry (and the value it now owns) is
    // dropped; the insert still counts as done.
    if (!m_buckets[index].addObjectAtHead(entry)) delete entry;
    return true;
}

bool HashMap::hashInsertString(const char *key, const char *value) {
    StringBuffer *copy = StringBuffer::createNewSBFromStr(value != nullptr ? value : "");
    if (copy == nullptr) return false;
    if (key == nullptr) {
        delete copy;
        return true;
    }
    hashInsert(key, copy);
    return true;
}
