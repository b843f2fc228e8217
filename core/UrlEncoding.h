// Percent-encoding of bytes with the three usual keep-sets, and the lenient
// decoder used for URL-encoded data and extended header parameters.
#pragma once

#include <cstdint>

class StringBuffer;
class DataBuffer;

// Keeps letters, digits and - . _ ~ (the RFC 3986 unreserved set).
bool urlEncodeRfc3986(const void *data, uint32_t n, StringBuffer &out);
// Keeps letters, digits and $ - _ . + ! * ' ( ) ,
bool urlEncodeRfc1738(const void *data, uint32_t n, StringBuffer &out);
// Keeps letters, digits and - _ . ! ~ * ' ( )
bool urlEncodeRfc2396(const void *data, uint32_t n, StringBuffer &out);
// urlEncodeRfc3986 of all the buffer's bytes.
bool urlEncodeDb(const DataBuffer &data, StringBuffer &out);

// Decodes the NUL-terminated text ('+' is a space) and appends the bytes.
bool urlDecodeToDb(const StringBuffer &text, DataBuffer &out);
// Replaces the text by its decoded bytes (escapes may produce zero bytes).
bool urlDecodeInPlace(StringBuffer &text);
// The decoder itself over n bytes (stopping at a zero byte); plusAsSpace
// selects the form-encoding rule that '+' stands for a space.
bool urlDecodeBytes(const char *text, uint32_t n, bool plusAsSpace, DataBuffer &out);
