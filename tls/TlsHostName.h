// Whether a server certificate was issued for the host the client connected
// to: the host name against the subjectAltName dNSName entries (a leading
// "*." label matches exactly one label), an IPv4 or IPv6 address against the
// iPAddress entries of its length only; the subject common name counts only
// for a DNS host when the certificate names no DNS host at all. The
// subjectAltName is the extension of the certificate's own extensions field
// and the common name an attribute of the subject's own RDNs (nothing nested
// elsewhere counts); a subjectAltName that does not parse, or extensions
// that are not well formed, match nothing. Where the common name
// stands for the host, it is a DNS name the CAs above the certificate must
// have allowed: the chain engine does not judge it, as only this check knows
// whether it is read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class LogBase;
class VelbrinX509;

class TlsHostName {
public:
    // commonName, when given, receives the common name when that is what
    // matched (and is emptied otherwise).
    static bool certMatchesHost(VelbrinX509 &cert, const char *host, LogBase &log,
                                std::string *commonName = nullptr);
    // The common name a certificate matched the host with, as a dNSName
    // against the name constraints of the CAs of its chain (path: the DER of
    // each certificate, the end certificate first). False, logged, when it
    // lies outside them or a CA's constraints cannot be read.
    static bool commonNameWithinConstraints(const std::vector<std::vector<uint8_t>> &path,
                                            const std::string &commonName, LogBase &log);
    // One certificate name (ASCII case ignored) against one host name.
    static bool nameMatches(const char *pattern, const char *host);
    // 4 or 16 with the address in out for an IPv4 or IPv6 literal (IPv6
    // also in brackets), 0 for any other text without ':', -1 for text with
    // ':' that is no address.
    static int parseIpLiteral(const char *host, uint8_t out[16]);
};
