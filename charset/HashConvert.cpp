/*
 * Maps short byte strings to short byte strings and fills such maps from table texts. initHash
 * sets up the buckets first, because without them an insert fails and a lookup finds nothing.
 * parseTableText then appends entries through hashInsert, and parseTablePatch edits a table whose
 * keys are two-byte units through hashRemove and hashInsert. Each of those two drops the direct
 * index, so buildDirectIndex comes after the last change, and findValueInBucket answers whatever
 * the index does not.
 */
#include "charset/HashConvert.h"

#include <cstdlib>
#include <cstring>
#include <new>

HashConvert::HashConvert() : m_direct(nullptr), m_asciiPassThrough(false), m_numBuckets(0), m_buckets(nullptr) {
    std::memset(m_leadMap, 0, sizeof(m_leadMap));
}

HashConvert::~HashConvert() {
    clearHash();
}

HashConvert *HashConvert::createNewObject() {
    return new (std::nothrow) HashConvert();
}

void HashConvert::dropDirectIndex() {
    delete[] m_direct;
    m_direct = nullptr;
}

bool HashConvert::buildDirectIndex() {
    dropDirectIndex();
    // No buckets means no index and still success: findValue then goes to the bucket walk, which
    // answers null.
    if (m_numBuckets == 0) return true;
    DirectSlot *d = new (std::nothrow) DirectSlot[kDirectSlots];
    if (d == nullptr) return false;
    // Zero bytes read as kSlotAbsent, so keys not visited below are already marked absent.
    std::memset(d, 0, sizeof(DirectSlot) * kDirectSlots);
    forEachEntry([d](const uint8_t *k, int kl, const uint8_t *v, int vl) {
        if (kl != 1 && kl != 2) return;
        // One-byte keys take slots 0 to 255 and pairs follow: key 41 is slot 65, key 81 40 is 256
        // + 0x8140 = 33344.
        DirectSlot &s = d[kl == 1 ? k[0] : pairSlot(k[0], k[1])];
        // A key lives in one bucket only, and the first of its entries there
        // is the one lookups find.
        if (s.state != kSlotAbsent) return;
        // An empty value is stored with len 0, so it is still found, as a non-null pointer with
        // length 0, just as in the bucket walk.
        if (vl <= 2) {
            s.state = kSlotValue;
            s.len = (uint8_t)vl;
            if (vl) std::memcpy(s.bytes, v, (size_t)vl);
        } else {
            s.state = kSlotInBucket;
        }
    });
    m_direct = d;
    return true;
}

void HashConvert::clearHash() {
    dropDirectIndex();
    if (m_buckets) {
        for (int i = 0; i < m_numBuckets; ++i) std::free(m_buckets[i]);
        std::free(m_buckets);
    }
    m_buckets = nullptr;
    m_numBuckets = 0;
    std::memset(m_leadMap, 0, sizeof(m_leadMap));
}

bool HashConvert::initHash(int numBuckets) {
    clearHash();
    if (numBuckets <= 0) return true;
    // The null pointers from calloc stand for empty buckets. The count is set only after success,
    // so a failure leaves a consistent table of no buckets.
    m_buckets = static_cast<uint8_t **>(std::calloc((size_t)numBuckets, sizeof(uint8_t *)));
    if (!m_buckets) return false;
    m_numBuckets = numBuckets;
    return true;
}

// Needs at least one bucket, since it divides by their number. Key 41 30 gives 0x3041 = 12353,
// which is bucket 53 of 100. Keys 41 and 41 00 share a bucket, so searches must compare lengths
// too.
uint32_t HashConvert::bucketOf(const uint8_t *key, int keyLen) const {
    // The first four key bytes, little-endian, missing bytes as 0.
    uint32_t v = 0;
    for (int i = 0; i < keyLen && i < 4; ++i) v |= (uint32_t)key[i] << (8 * i);
    return v % (uint32_t)m_numBuckets;
}

int HashConvert::bucketByteCount(int index) const {
    if (!m_buckets || index < 0 || index >= m_numBuckets) return 0;
    const uint8_t *p = m_buckets[index];
    if (!p) return 0;
    const uint8_t *s = p;
    // A key length of 0 is the end mark, which is why hashInsert refuses empty keys. One entry
    // with a two-byte key and a one-byte value counts 5 bytes, 6 with the closing 0.
    while (*p) {
        p += 1 + *p;  // key length byte and key
        p += 1 + *p;  // value length byte and value
    }
    return (int)(p - s) + 1;
}

bool HashConvert::hashInsert(const uint8_t *key, int keyLen, const uint8_t *value, int valueLen) {
    if (m_numBuckets == 0 || !key || keyLen < 1 || keyLen > 255 || valueLen < 0 || valueLen > 255)
        return false;
    dropDirectIndex();
    uint32_t b = bucketOf(key, keyLen);
    int old = bucketByteCount((int)b);
    // An existing string already counts its closing 0, a first entry has to add one: a two-byte
    // key with a one-byte value needs 6 bytes at first, and a second such entry brings it to 11.
    size_t need = old ? (size_t)old + keyLen + valueLen + 2 : (size_t)keyLen + valueLen + 3;
    uint8_t *s = static_cast<uint8_t *>(std::malloc(need));
    if (!s) return false;
    size_t pos = 0;
    if (old) {
        std::memcpy(s, m_buckets[b], (size_t)old - 1);
        pos = (size_t)old - 1;
    }
    s[pos++] = (uint8_t)keyLen;
    std::memcpy(s + pos, key, (size_t)keyLen);
    pos += keyLen;
    s[pos++] = (uint8_t)valueLen;
    if (valueLen) std::memcpy(s + pos, value, (size_t)valueLen);
    pos += valueLen;
    s[pos] = 0;
    // The old string goes only after the new one is complete, so a failed allocation leaves the
    // entries as they were. Pointers that findValueInBucket gave into the old string end here.
    std::free(m_buckets[b]);
    m_buckets[b] = s;
    return true;
}

// The result points into the bucket and holds only until that bucket changes. Null means absent;
// an empty value gives a non-null pointer with length 0.
const uint8_t *HashConvert::findValueInBucket(const uint8_t *key, int keyLen, uint32_t *valueLen) const {
    *valueLen = 0;
    if (m_numBuckets == 0 || keyLen < 1) return nullptr;
    const uint8_t *p = m_buckets[bucketOf(key, keyLen)];
    if (!p) return nullptr;
    while (*p) {
        int kl = *p;
        const uint8_t *k = p + 1;
        const uint8_t *v = k + kl;
        if (kl == keyLen && std::memcmp(k, key, (size_t)kl) == 0) {
            *valueLen = *v;
            return v + 1;
        }
        p = v + 1 + *v;
    }
    return nullptr;
}

// valueOut needs room for the longest value, up to 255 bytes. A length of 0 does not tell an
// absent key from an empty value.
void HashConvert::hashLookup(const uint8_t *key, int keyLen, uint8_t *valueOut, uint32_t *valueLenOut) const {
    uint32_t len = 0;
    const uint8_t *v = findValue(key, keyLen, &len);
    if (v && len && valueOut) std::memcpy(valueOut, v, len);
    *valueLenOut = v ? len : 0;
}

void HashConvert::hashRemove(const uint8_t *key, int keyLen) {
    if (m_numBuckets == 0 || keyLen < 1) return;
    dropDirectIndex();
    uint32_t b = bucketOf(key, keyLen);
    uint8_t *p = m_buckets[b];
    if (!p) return;
    int total = bucketByteCount((int)b);
    // Keeping entries in place: the kept ones are moved down over the removed ones.
    uint8_t *w = p;
    const uint8_t *r = p;
    while (*r) {
        int kl = r[0];
        int vl = r[1 + kl];
        int len = 2 + kl + vl;
        bool match = kl == keyLen && std::memcmp(r + 1, key, (size_t)kl) == 0;
        if (!match) {
            // Source and target can overlap when a long entry moves down a little, hence memmove.
            // The write position never passes the read position, so unread entries stay intact.
            if (w != r) std::memmove(w, r, (size_t)len);
            w += len;
        }
        r += len;
    }
    (void)total;
    // An emptied bucket returns to null, the form that bucketByteCount reports as 0 and hashInsert
    // treats as a first entry.
    if (w == p) {
        std::free(p);
        m_buckets[b] = nullptr;
    } else {
        *w = 0;
    }
}

// The target must be another table with its buckets in place; its old entries stay and win over
// new ones. When several keys share a value, the first one visited is found in the reverse
// direction.
void HashConvert::copyReversed(HashConvert &target) const {
    forEachEntry([&target](const uint8_t *k, int kl, const uint8_t *v, int vl) {
        if (vl > 0) target.hashInsert(v, vl, k, kl);
    });
    target.buildLeadMap();
}

void HashConvert::buildLeadMap() {
    std::memset(m_leadMap, 0, sizeof(m_leadMap));
    uint32_t *map = m_leadMap;
    forEachEntry([map](const uint8_t *k, int kl, const uint8_t *, int) {
        // Byte 0x81 sets bit 1 of word 4. Inserts and removals do not update the map, so it has to
        // be rebuilt after them.
        if (kl >= 2) map[k[0] >> 5] |= 1u << (k[0] & 31);
    });
}

namespace {

// Reads a 16-bit little-endian field, or fails when the text ends first.
struct BodyReader {
    const uint8_t *p;
    uint32_t left;
    // On failure nothing is consumed and v stays unset.
    bool u8(uint8_t &v) {
        if (left < 1) return false;
        v = *p++;
        --left;
        return true;
    }
    bool u16(uint16_t &v) {
        if (left < 2) return false;
        v = (uint16_t)(p[0] | (p[1] << 8));
        p += 2;
        left -= 2;
        return true;
    }
};

}  // namespace

void parseTableText(const uint8_t *body, HashConvert &table, bool fromUnicode, uint32_t bodyLen) {
    if (!body) return;
    BodyReader r{body, bodyLen};
    // Single-byte section: (step, delta) records, running byte and unit.
    uint8_t b = 0;
    uint16_t u = 0;
    for (;;) {
        uint8_t step;
        uint16_t delta;
        if (!r.u8(step) || step == 0) break;
        if (!r.u16(delta)) return;
        // Both sums wrap, so a delta of 0xFFFF moves the unit back by one.
        b = (uint8_t)(b + step);
        u = (uint16_t)(u + delta);
        uint8_t unit[2] = {(uint8_t)(u & 0xFF), (uint8_t)(u >> 8)};
        if (fromUnicode)
            table.hashInsert(unit, 2, &b, 1);
        else
            table.hashInsert(&b, 1, unit, 2);
    }
    // Double-byte section: (code delta, unit delta) records.
    uint16_t k = 0;
    u = 0;
    for (;;) {
        uint16_t cd, ud;
        if (!r.u16(cd) || cd == 0) break;
        if (!r.u16(ud)) break;
        k = (uint16_t)(k + cd);
        u = (uint16_t)(u + ud);
        // The code is stored high byte first, the unit low byte first: first deltas 0x8140 and
        // 0x3000 pair code 81 40 with unit 00 30.
        uint8_t code[2] = {(uint8_t)(k >> 8), (uint8_t)(k & 0xFF)};
        uint8_t unit[2] = {(uint8_t)(u & 0xFF), (uint8_t)(u >> 8)};
        if (fromUnicode)
            table.hashInsert(unit, 2, code, 2);
        else
            table.hashInsert(code, 2, unit, 2);
    }
    if (!fromUnicode) table.buildLeadMap();
}

void parseTablePatch(const uint8_t *body, HashConvert &table, uint32_t bodyLen) {
    if (!body) return;
    BodyReader r{body, bodyLen};
    // Removals, ended by the key 00 00.
    for (;;) {
        if (r.left < 2) return;
        uint8_t key[2] = {r.p[0], r.p[1]};
        r.p += 2;
        r.left -= 2;
        if (key[0] == 0 && key[1] == 0) break;
        table.hashRemove(key, 2);
    }
    // Single-byte replacements (value, key), ended by a value byte of 0.
    for (;;) {
        uint8_t v;
        if (!r.u8(v) || v == 0) break;
        if (r.left < 2) return;
        uint8_t key[2] = {r.p[0], r.p[1]};
        r.p += 2;
        r.left -= 2;
        // Inserting appends and the first entry wins on lookup, so without this removal the old
        // value would go on being found.
        table.hashRemove(key, 2);
        table.hashInsert(key, 2, &v, 1);
    }
    // Double-byte replacements (value, key), ended by a value of 00 00.
    for (;;) {
        if (r.left < 2) return;
        uint8_t v[2] = {r.p[0], r.p[1]};
        r.p += 2;
        r.left -= 2;
        if (v[0] == 0 && v[1] == 0) break;
        if (r.left < 2) return;
        uint8_t key[2] = {r.p[0], r.p[1]};
        r.p += 2;
        r.left -= 2;
        table.hashRemove(key, 2);
        table.hashInsert(key, 2, v, 2);
    }
}
