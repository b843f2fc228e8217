/*
 * Builds the conversion tables of the table-driven code pages on demand and keeps them for the
 * rest of the process. A load call finds the page's row in kPages, unpacks its text (base64, then
 * bzip2 unless stored plain) into a HashConvert, and puts the finished table into an atomic slot
 * with the same index as the row. The table getters only read the slots, so they give null until
 * the matching load has succeeded; the from-Unicode and to-Unicode sides load separately. No lock
 * is held: two threads may build the same table at once, and the compare-and-set decides which one
 * stays.
 */
#include "charset/CodePageStore.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "charset/CodePageData.h"
#include "charset/HashConvert.h"
#include "charset/UnicodeLookup.h"
#include "compress/VelbrinBzip2.h"
#include "core/ContentCoding.h"
#include "core/DataBuffer.h"
#include "core/StringBuffer.h"
#include "runtime/LogBase.h"

namespace {

// One row per page. The row's position is also its index into g_fromSlots and g_toSlots, and
// pageIndex searches the rows by halving, so a new page must go in at its place in ascending
// order.
struct PageInfo {
    int codePage;
    // Also decides the type behind the page's g_toSlots entry: UnicodeLookup when false,
    // HashConvert when true.
    bool doubleByte;
    int fromBuckets;  // bucket count of the from-Unicode table
    int toBuckets;    // bucket count of the to-Unicode table (the temporary one of a single-byte page)
};

// The 103 table-driven pages, in code-page order.
const PageInfo kPages[] = {
    {37, false, 269, 283},     {437, false, 269, 283},    {500, false, 269, 283},    {708, false, 269, 283},
    {720, false, 269, 283},    {737, false, 269, 283},    {775, false, 269, 283},    {850, false, 269, 283},
    {852, false, 269, 283},    {855, false, 269, 283},    {857, false, 269, 283},    {858, false, 269, 283},
    {860, false, 269, 283},    {861, false, 269, 283},    {862, false, 269, 283},    {863, false, 269, 283},
    {864, false, 269, 283},    {865, false, 269, 283},    {866, false, 269, 283},    {869, false, 269, 283},
    {870, false, 269, 283},    {874, false, 269, 283},    {875, false, 269, 283},    {932, true, 7669, 4919},
    {936, true, 7649, 7649},   {949, true, 7669, 7669},   {950, true, 7649, 7649},   {1026, false, 269, 283},
    {1047, false, 269, 283},   {1140, false, 269, 283},   {1141, false, 269, 283},   {1142, false, 269, 283},
    {1143, false, 269, 283},   {1144, false, 269, 283},   {1145, false, 269, 283},   {1146, false, 269, 283},
    {1147, false, 269, 283},   {1148, false, 269, 283},   {1149, false, 269, 283},   {1250, false, 269, 283},
    {1251, false, 269, 283},   {1252, false, 269, 283},   {1253, false, 269, 283},   {1254, false, 269, 283},
    {1255, false, 269, 283},   {1256, false, 269, 283},   {1257, false, 269, 283},   {1258, false, 269, 283},
    {1361, true, 7669, 7669},  {10000, false, 269, 283},  {10001, true, 4919, 4919}, {10004, false, 269, 283},
    {10005, false, 269, 283},  {10006, false, 269, 283},  {10007, false, 269, 283},  {10010, false, 269, 283},
    {10017, false, 269, 283},  {10021, false, 269, 283},  {10029, false, 269, 283},  {10079, false, 269, 283},
    {10081, false, 269, 283},  {10082, false, 269, 283},  {20105, false, 269, 283},  {20106, false, 269, 283},
    {20107, false, 269, 283},  {20108, false, 269, 283},  {20127, false, 269, 283},  {20261, false, 269, 283},
    {20269, false, 269, 283},  {20273, false, 269, 283},  {20277, false, 269, 283},  {20278, false, 269, 283},
    {20280, false, 269, 283},  {20284, false, 269, 283},  {20285, false, 269, 283},  {20290, false, 269, 283},
    {20297, false, 269, 283},  {20420, false, 269, 283},  {20423, false, 269, 283},  {20424, false, 269, 283},
    {20838, false, 269, 283},  {20866, false, 269, 283},  {20871, false, 269, 283},  {20880, false, 269, 283},
    {20905, false, 269, 283},  {20924, false, 269, 283},  {21025, false, 269, 283},  {21866, false, 269, 283},
    {28591, false, 269, 283},  {28592, false, 269, 283},  {28593, false, 269, 283},  {28594, false, 269, 283},
    {28595, false, 269, 283},  {28596, false, 269, 283},  {28597, false, 269, 283},  {28598, false, 269, 283},
    {28599, false, 269, 283},  {28603, false, 269, 283},  {28605, false, 269, 283},  {38598, false, 269, 283},
    {51932, true, 4919, 4919}, {51936, true, 7649, 7649}, {51949, true, 7669, 7669},
};
const int kNumPages = (int)(sizeof(kPages) / sizeof(kPages[0]));

// The slots: written once by compare-and-set, then only read.
std::atomic<HashConvert *> g_fromSlots[kNumPages];
// The pointer carries no type of its own, so whatever stores or reads it must go by doubleByte of
// the same row.
std::atomic<void *> g_toSlots[kNumPages];  // UnicodeLookup* or HashConvert*, by the page's kind

// Binary search over the half-open range [lo, hi). For 932 it probes rows 51 (10004), 25 (949), 12
// (860), 19 (869), 22 (875), 24 (936) and then 23, which it returns. A page that isn't in kPages
// gives -1, which callers must test before using it as an index.
int pageIndex(int codePage) {
    int lo = 0, hi = kNumPages;
    while (lo < hi) {
        int mid = (lo + hi) / 2;
        if (kPages[mid].codePage == codePage) return mid;
        if (kPages[mid].codePage < codePage)
            lo = mid + 1;
        else
            hi = mid;
    }
    return -1;
}

// Unpacks a bzip2 block container (magic, declared size, bzip2 stream) into text.
bool unpackContainer(const uint8_t *data, uint32_t n, DataBuffer &text, LogBase &log) {
    DataBuffer in;
    in.borrowData(data, n);
    VelbrinBzip2 bz;
    return bz.unBzipMemory(in, text);
}

// Joins a page's pieces and unpacks them into the table.
void unpackPage(const PackedCodePage *packed, HashConvert &table, bool fromUnicode, LogBase &log) {
    if (!packed || packed->numPieces <= 0) return;
    if (packed->numPieces == 1) {
        unpackTableText(packed->pieces[0], table, fromUnicode, log);
        return;
    }
    // The kind marker is the first character of the joined text only, and the base64 after it runs
    // on across the pieces, so they can't be unpacked one by one.
    StringBuffer joined;
    for (int i = 0; i < packed->numPieces; ++i)
        if (!joined.append(packed->pieces[i])) return;
    unpackTableText(joined.getString(), table, fromUnicode, log);
}

// Gives a complete table its direct index before it is shared; without the
// memory for it the table still works, by its buckets.
void indexTable(HashConvert &table, LogBase &log) {
    if (!table.buildDirectIndex()) log.logError("No memory for the direct index of a code page table");
}

// Takes ownership of the table and returns the one that ended up in the slot, so the caller must
// go on with the result and not with the pointer it passed. The release half of the exchange makes
// the filled table visible to readers that load the slot with acquire.
template <typename T>
T *publish(std::atomic<T *> &slot, T *table) {
    // A failed exchange writes the winner's pointer here. The strong form matters: a spurious
    // failure would delete the table and return null with the slot still empty.
    T *expected = nullptr;
    if (slot.compare_exchange_strong(expected, table, std::memory_order_acq_rel, std::memory_order_acquire))
        return table;
    delete table;  // another thread published first; its table is kept
    return expected;
}

// The same hand-over for the untyped slots. Exactly one of lookup and hash is expected to be
// non-null; it goes into the slot, or is deleted if another thread was first. Deleting the null
// one does nothing.
void publishTo(std::atomic<void *> &slot, UnicodeLookup *lookup, HashConvert *hash) {
    void *table = lookup ? (void *)lookup : (void *)hash;
    void *expected = nullptr;
    if (slot.compare_exchange_strong(expected, table, std::memory_order_acq_rel, std::memory_order_acquire))
        return;
    delete lookup;
    delete hash;
}

// Builds and publishes the from-Unicode table; the table in the slot afterwards (or null).
HashConvert *buildFromUnicode(int idx, LogBase &log) {
    const PageInfo &pi = kPages[idx];
    HashConvert *t = HashConvert::createNewObject();
    if (!t) return nullptr;
    if (!t->initHash(pi.fromBuckets)) {
        delete t;
        return nullptr;
    }
    if (pi.codePage == 10001) {
        // The Mac Japanese page is the 932 table with its own differences on top.
        unpackPage(findPackedCodePage(932), *t, true, log);
        // Must follow the 932 text, since the patch changes entries that are already in the table.
        unpackPage(macJapanesePatchText(), *t, true, log);
    } else {
        const PackedCodePage *packed = findPackedCodePage(pi.codePage);
        if (!packed) {
            // No data for this page: nothing is published, so the page fails cleanly.
            delete t;
            return nullptr;
        }
        unpackPage(packed, *t, true, log);
    }
    // Comes after the last text has been applied and before publishing, because other threads may
    // read the table as soon as it is in the slot.
    indexTable(*t, log);
    return publish(g_fromSlots[idx], t);
}

}  // namespace

// Not the opposite of isDoubleBytePage: a page outside kPages, such as 65001, gives false from
// both.
bool isSingleBytePage(int codePage) {
    int i = pageIndex(codePage);
    return i >= 0 && !kPages[i].doubleByte;
}

bool isDoubleBytePage(int codePage) {
    int i = pageIndex(codePage);
    return i >= 0 && kPages[i].doubleByte;
}

// The first character tells how the rest is packed: 'x' means the base64 decodes straight to the
// table text, anything else that it decodes to a bzip2 container. The text itself starts with two
// flag bytes, followed by the entries.
void unpackTableText(const char *packedText, HashConvert &table, bool fromUnicode, LogBase &log) {
    if (!packedText || !*packedText) return;
    bool stored = packedText[0] == 'x';
    const char *b64 = packedText + 1;
    size_t b64len = std::strlen(b64);
    if (b64len > 0xFFFFFFF0u) return;
    uint32_t decodedLen = 0;
    unsigned char *decoded = ContentCoding::decodeBase64Alloc(b64, (uint32_t)b64len, decodedLen);
    if (!decoded || decodedLen == 0) {
        delete[] decoded;
        return;
    }
    DataBuffer text;
    const uint8_t *body = decoded;
    uint32_t textLen = decodedLen;
    if (!stored) {
        bool ok = unpackContainer(decoded, decodedLen, text, log);
        delete[] decoded;
        // The unpacked text now lives in the DataBuffer, so the decoded bytes can go early; the
        // null turns the delete at the end into a no-op. For a stored text body still points into
        // decoded, which must last until parsing is done.
        decoded = nullptr;
        if (!ok) return;
        body = text.getData();
        textLen = text.getSize();
    }
    if (body && textLen >= 2) {
        // Set anew by each text applied, so for 10001 the patch's flag replaces the one from the
        // 932 text.
        table.setAsciiPassThrough(body[0] == 'a');
        if (body[1] == 'd') {
            // A patch is applied in the from-Unicode direction only; for to-Unicode its entries
            // are skipped.
            if (fromUnicode) parseTablePatch(body + 2, table, textLen - 2);
        } else {
            parseTableText(body + 2, table, fromUnicode, textLen - 2);
        }
    }
    delete[] decoded;
}

void loadFromUnicodeTable(int codePage, LogBase &log) {
    int idx = pageIndex(codePage);
    if (idx < 0 || g_fromSlots[idx].load(std::memory_order_acquire)) return;
    buildFromUnicode(idx, log);
}

// Takes one of three routes: a single-byte page becomes a UnicodeLookup, 10001 is derived from its
// other direction, and the remaining double-byte pages are unpacked directly into a HashConvert.
// Does nothing if the page is unknown or already loaded.
void loadToUnicodeTable(int codePage, LogBase &log) {
    int idx = pageIndex(codePage);
    if (idx < 0 || g_toSlots[idx].load(std::memory_order_acquire)) return;
    const PageInfo &pi = kPages[idx];
    if (!pi.doubleByte) {
        const PackedCodePage *packed = findPackedCodePage(codePage);
        if (!packed) return;
        UnicodeLookup *lookup = UnicodeLookup::createNewObject();
        // Only a stepping stone: the text is parsed into this hash, copied into the lookup, and
        // the hash is deleted before publishing.
        HashConvert *tmp = HashConvert::createNewObject();
        if (!lookup || !tmp || !tmp->initHash(pi.toBuckets)) {
            delete lookup;
            delete tmp;
            return;
        }
        unpackPage(packed, *tmp, false, log);
        UnicodeLookup::fillFromHash(*tmp, *lookup);
        delete tmp;
        publishTo(g_toSlots[idx], lookup, nullptr);
        return;
    }
    if (codePage == 10001) {
        // The to-Unicode side of 10001 is its from-Unicode table reversed.
        HashConvert *from = g_fromSlots[idx].load(std::memory_order_acquire);
        // Loading this direction therefore also publishes the from-Unicode table. That table
        // belongs to its slot, so the failure path below frees only t.
        if (!from) from = buildFromUnicode(idx, log);
        if (!from) return;
        HashConvert *t = HashConvert::createNewObject();
        if (!t || !t->initHash(pi.toBuckets)) {
            delete t;
            return;
        }
        from->copyReversed(*t);
        // ASCII passes through the from-Unicode table without entries, so it
        // passes through the reversed table as well.
        t->setAsciiPassThrough(from->getAsciiPassThrough());
        indexTable(*t, log);
        publishTo(g_toSlots[idx], nullptr, t);
        return;
    }
    const PackedCodePage *packed = findPackedCodePage(codePage);
    if (!packed) return;
    HashConvert *t = HashConvert::createNewObject();
    if (!t || !t->initHash(pi.toBuckets)) {
        delete t;
        return;
    }
    unpackPage(packed, *t, false, log);
    indexTable(*t, log);
    publishTo(g_toSlots[idx], nullptr, t);
}

const HashConvert *fromUnicodeTable(int codePage) {
    int idx = pageIndex(codePage);
    return idx < 0 ? nullptr : g_fromSlots[idx].load(std::memory_order_acquire);
}

// Null for a double-byte page even when its table is loaded, because the slot then holds a
// HashConvert and the cast would be wrong. A returned table is never freed here, so the pointer
// may be kept.
const UnicodeLookup *toUnicodeLookup(int codePage) {
    int idx = pageIndex(codePage);
    if (idx < 0 || kPages[idx].doubleByte) return nullptr;
    return static_cast<const UnicodeLookup *>(g_toSlots[idx].load(std::memory_order_acquire));
}

// Counterpart of toUnicodeLookup for double-byte pages; the doubleByte test again guards the cast.
const HashConvert *toUnicodeHash(int codePage) {
    int idx = pageIndex(codePage);
    if (idx < 0 || !kPages[idx].doubleByte) return nullptr;
    return static_cast<const HashConvert *>(g_toSlots[idx].load(std::memory_order_acquire));
}
