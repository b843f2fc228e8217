// The process-wide store of code-page tables: for each of the 103 table-driven
// pages a from-Unicode table and a to-Unicode table (a 256-entry lookup for a
// single-byte page, a hash table for a double-byte page), built from the page's
// packed table text on first use in each direction and kept for the life of the
// process. A slot is published once by an atomic compare-and-set; readers see
// either nothing or a complete table.
#pragma once

#include <cstdint>

class HashConvert;
class UnicodeLookup;
class LogBase;

// Unpacks one packed table text ("x" + base64 of the text, or any other first
// character + base64 of a bzip2 container) and adds its entries to a table that
// already has its buckets.
void unpackTableText(const char *packedText, HashConvert &table, bool fromUnicode, LogBase &log);

// Make sure the page's slot holds its table (nothing for a page outside the store).
void loadFromUnicodeTable(int codePage, LogBase &log);
void loadToUnicodeTable(int codePage, LogBase &log);

// The slots, read with acquire ordering; null while not built (or not a page of that kind).
const HashConvert *fromUnicodeTable(int codePage);
const UnicodeLookup *toUnicodeLookup(int codePage);
const HashConvert *toUnicodeHash(int codePage);

// Kinds of the table-driven pages.
bool isSingleBytePage(int codePage);
bool isDoubleBytePage(int codePage);
inline bool isTableDrivenPage(int codePage) {
    return isSingleBytePage(codePage) || isDoubleBytePage(codePage);
}
