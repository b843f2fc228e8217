// The process-wide cache of names resolved to dotted IPv4 texts. Two
// generations of at most 800 insertions each are kept; entries never expire.
#pragma once

#include <cstdint>

class StringBuffer;

// Empties ipText first. A dotted-quad host is its own answer. Otherwise the
// current generation is asked, then the previous one.
bool dnsCacheLookup(const char *host, StringBuffer &ipText);
// Counts every insertion; the 801st of a generation starts a new one.
void dnsCacheInsert(const char *host, const char *ipText);
// Forgets everything (tests).
void dnsCacheClearForTest();
