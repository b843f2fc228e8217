// Length-bounded byte searches and line-end rewriting for the MIME parser.
// They walk the whole given range, zero bytes included, so a NUL inside a
// body never hides what follows it.
#pragma once

#include <cstdint>

class DataBuffer;

// First occurrence of the needle (nl bytes) in [p, p + n), or null.
const uint8_t *mimeFind(const uint8_t *p, uint32_t n, const char *needle, uint32_t nl);
const uint8_t *mimeFind(const uint8_t *p, uint32_t n, const char *needle);
// The same ignoring ASCII case.
const uint8_t *mimeFindNoCase(const uint8_t *p, uint32_t n, const char *needle);
// out = the bytes with every CR removed and every LF made CR LF; false when
// the result would not fit in a 32-bit buffer or memory runs out.
bool mimeToCrlf(const uint8_t *p, uint32_t n, DataBuffer &out);
// out = the bytes with every occurrence of `from` replaced by `to`.
bool mimeReplaceAll(const uint8_t *p, uint32_t n, const char *from, const char *to, DataBuffer &out);
// True when the line [p, end) names a header field: a name of printable
// ASCII characters (inner blanks allowed, as some senders write them) and a
// colon.
bool mimeIsFieldLine(const uint8_t *p, const uint8_t *end);
