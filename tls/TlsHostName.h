// Whether a server certificate was issued for the host the client connected
// to: the host name against the subjectAltName dNSName entries (a leading
// "*." label matches exactly one label), an IPv4 address against the
// iPAddress entries; the subject common name counts only when the
// certificate names no DNS host at all.
#pragma once

class LogBase;
class VelbrinX509;

class TlsHostName {
public:
    static bool certMatchesHost(VelbrinX509 &cert, const char *host, LogBase &log);
    // One certificate name (ASCII case ignored) against one host name.
    static bool nameMatches(const char *pattern, const char *host);
};
