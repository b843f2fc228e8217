/*
 * Ties digest names, ids, display names, object identifiers and lengths together through one
 * constant table, and hashes a buffer in one call. A name is normalised and matched by substring
 * to give an id; the other lookups find the table row by id and fall back when there is none.
 * hashBytes hands the work to a HashEngine, whose constructor calls back into hashDigestLength for
 * its output size.
 */
#include "digest/HashAlgorithm.h"

#include "core/DataBuffer.h"
#include "core/StringBuffer.h"
#include "digest/HashEngine.h"
#include "pki/Oid.h"

namespace {

struct HashInfo {
    uint32_t id;
    const char *key;  // what hashAlgorithmId looks for, in this order
    const char *displayName;
    int32_t digestLength;
    uint32_t arcCount;
    // Only the first arcCount entries are meaningful; a six-arc identifier leaves the last three
    // zero.
    uint32_t arcs[9];
};

// The order is the order in which names are tested: the first key a name contains decides.
const HashInfo kHashes[] = {
    {kHashSha1, "sha1", "SHA-1", 20, 6, {1, 3, 14, 3, 2, 26}},
    {kHashMd2, "md2", "MD2", 16, 6, {1, 2, 840, 113549, 2, 2}},
    {kHashMd5, "md5", "MD5", 16, 6, {1, 2, 840, 113549, 2, 5}},
    {kHashSha256, "sha256", "SHA-256", 32, 9, {2, 16, 840, 1, 101, 3, 4, 2, 1}},
    {kHashSha384, "sha384", "SHA-384", 48, 9, {2, 16, 840, 1, 101, 3, 4, 2, 2}},
    {kHashSha512, "sha512", "SHA-512", 64, 9, {2, 16, 840, 1, 101, 3, 4, 2, 3}},
};

const HashInfo *findHash(uint32_t id) {
    for (const HashInfo &h : kHashes)
        if (h.id == id) return &h;
    return nullptr;
}

}  // namespace

uint32_t hashAlgorithmId(const char *name) {
    StringBuffer work;
    if (name != nullptr) work.append(name);
    work.trimWhitespace();
    work.removeCharOccurrences(' ');
    work.removeCharOccurrences('\t');
    work.removeCharOccurrences('-');
    // Lower-casing comes before the removal below, so "SHA-256 Digest" has become "sha256digest"
    // by then and ends as "sha256".
    work.toLowerCase();
    work.replaceAllOccurrences("digest", "");
    for (const HashInfo &h : kHashes)
        if (work.containsSubstringNoCase(h.key)) return h.id;
    if (work.containsSubstringNoCase("gost")) return kHashGost;
    return kHashSha1;
}

void hashAlgorithmName(uint32_t id, StringBuffer &out) {
    const HashInfo *h = findHash(id);
    out.setString(h ? h->displayName : "Unknown");
}

bool hashAlgorithmOid(uint32_t id, Oid &oid) {
    const HashInfo *h = findHash(id);
    if (h == nullptr) return false;
    oid.setArcs(h->arcs, h->arcCount);
    return true;
}

int32_t hashDigestLength(uint32_t id) {
    const HashInfo *h = findHash(id);
    return h ? h->digestLength : 20;
}

void hashBytes(const void *data, uint32_t len, uint32_t id, DataBuffer &out) {
    HashEngine engine(id);
    engine.update(data, len);
    uint8_t digest[HashEngine::kMaxDigest];
    engine.finalRaw(digest);
    // Hashed before out is touched, so data may lie inside out.
    out.clear();
    // Only the first digestLength() bytes of the array are filled, 20 of the 64 for SHA-1.
    out.append(digest, engine.digestLength());
}
