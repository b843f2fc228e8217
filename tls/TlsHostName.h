// Whether a server certificate was issued for the host the client connected
// to: the host name against the subjectAltName dNSName entries (a leading
// "*." label matches exactly one label), an IPv4 or IPv6 address against the
// iPAddress entries of its length only; the subject common name counts only
// for a DNS host when the certificate names no DNS host at all. A
// subjectAltName that does not parse matches nothing.
#pragma once

#include <cstdint>

class LogBase;
class VelbrinX509;

class TlsHostName {
public:
    static bool certMatchesHost(VelbrinX509 &cert, const char *host, LogBase &log);
    // One certificate name (ASCII case ignored) against one host name.
    static bool nameMatches(const char *pattern, const char *host);
    // 4 or 16 with the address in out for an IPv4 or IPv6 literal (IPv6
    // also in brackets), 0 for any other text without ':', -1 for text with
    // ':' that is no address.
    static int parseIpLiteral(const char *host, uint8_t out[16]);
};
