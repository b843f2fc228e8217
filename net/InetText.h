// IPv4 and IPv6 addresses between their binary and text forms, with the
// family numbers of the socket layer (2 = IPv4, 23 = IPv6).
#pragma once

#include <cstdint>

class StringBuffer;

// Appends the text of a 4-byte (family 2) or 16-byte (family 23) address.
// IPv6: IPv4-mapped and IPv4-compatible addresses end in a dotted quad; the
// longest run of zero words (the leftmost of equal runs, a single zero word
// included) becomes "::". Other families: false.
bool inetNtop(uint32_t family, const uint8_t *address, StringBuffer &out);
// Parses a dotted quad (exactly four decimal parts of 0..255) or an IPv6
// text (RFC 4291 section 2.2, a trailing dotted quad included) into 4 or 16
// bytes. False when the text is not a numeric address of that family.
bool inetPton(uint32_t family, const char *text, uint8_t *out);
