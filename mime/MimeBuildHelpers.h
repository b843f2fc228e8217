// Small MIME services: boundaries, the file-extension tables, and reading a
// field or a parameter straight out of raw header text.
#pragma once

#include <cstdint>

class DataBuffer;
class StringBuffer;

// out = twelve hyphens and twelve pairs of '0' and a random digit (36 characters).
void generateMimeBoundary(StringBuffer &out);

// Row i of the extension table: position 2i is the content type, 2i+1 the
// extension; the table ends with an empty row. Null past the end.
const char *extensionTableEntry(int position);
int extensionTableRowCount();
// The content type for an extension the main table lacks, else
// "application/octet-stream".
const char *contentTypeFromFallbackTable(const char *ext);
// The first extension listed for a content type (appended to out); false when none.
bool extensionFromContentType(const char *contentType, StringBuffer &out);

// Raw header text.
bool findRawHeaderField(const char *text, const char *fieldName, StringBuffer &out);
void copyRawFieldValue(const char *text, StringBuffer &out);
bool getHeaderParamValue(const char *headerValue, const char *paramName, StringBuffer &out);
bool getBodyAfterHeader(const uint8_t *bytes, uint32_t n, DataBuffer &out);
