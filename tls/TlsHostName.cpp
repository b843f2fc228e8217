#include "tls/TlsHostName.h"

#include <cstring>
#include <string>
#include <vector>

#include "core/DataBuffer.h"
#include "core/StringBuffer.h"
#include "core/XString.h"
#include "pki/GeneralNames.h"
#include "pki/VelbrinX509.h"
#include "runtime/LogBase.h"
#include "runtime/LogNull.h"

namespace {
// Dotted IPv4 text into 4 bytes; false for anything else.
bool parseIpv4(const char *s, size_t n, uint8_t out[4]) {
    const char *end = s + n;
    for (int i = 0; i < 4; ++i) {
        if (s == end || *s < '0' || *s > '9') return false;
        uint32_t v = 0;
        int digits = 0;
        while (s != end && *s >= '0' && *s <= '9') {
            v = v * 10 + (uint32_t)(*s++ - '0');
            if (++digits > 3 || v > 255) return false;
        }
        out[i] = (uint8_t)v;
        if (i < 3 && (s == end || *s++ != '.')) return false;
    }
    return s == end;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// IPv6 text (RFC 4291: groups of 1 to 4 hex digits, one "::" at most, a
// dotted IPv4 tail) into 16 bytes; false for anything else.
bool parseIpv6(const char *s, size_t n, uint8_t out[16]) {
    uint8_t head[16], tail[16];
    size_t headLen = 0, tailLen = 0;
    bool gap = false;
    size_t i = 0;
    if (n >= 2 && s[0] == ':' && s[1] == ':') {
        gap = true;
        i = 2;
    } else if (n >= 1 && s[0] == ':') {
        return false;
    }
    while (i < n) {
        uint8_t *buf = gap ? tail : head;
        size_t &len = gap ? tailLen : headLen;
        if (headLen + tailLen + 2 > 16) return false;
        // A dotted IPv4 tail ends the text.
        size_t j = i;
        while (j < n && s[j] != ':' && s[j] != '.') ++j;
        if (j < n && s[j] == '.') {
            if (headLen + tailLen + 4 > 16 || !parseIpv4(s + i, n - i, buf + len)) return false;
            len += 4;
            i = n;
            break;
        }
        uint32_t v = 0;
        size_t digits = 0;
        for (; i < n && s[i] != ':'; ++i) {
            const int d = hexDigit(s[i]);
            if (d < 0 || ++digits > 4) return false;
            v = (v << 4) | (uint32_t)d;
        }
        if (digits == 0) return false;
        buf[len++] = (uint8_t)(v >> 8);
        buf[len++] = (uint8_t)v;
        if (i == n) break;
        ++i;  // the ':'
        if (i < n && s[i] == ':') {
            if (gap) return false;
            gap = true;
            ++i;
        } else if (i == n) {
            return false;  // a single ':' at the end
        }
    }
    if (gap ? headLen + tailLen > 14 : headLen != 16) return false;
    memset(out, 0, 16);
    memcpy(out, head, headLen);
    memcpy(out + 16 - tailLen, tail, tailLen);
    return true;
}

bool equalsNoCase(const char *a, const char *b, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = (char)(x + 32);
        if (y >= 'A' && y <= 'Z') y = (char)(y + 32);
        if (x != y) return false;
    }
    return true;
}
}  // namespace

int TlsHostName::parseIpLiteral(const char *host, uint8_t out[16]) {
    if (!host) return -1;
    size_t n = strlen(host);
    // "[2001:db8::1]", the form of a URL, is the address inside.
    if (n >= 2 && host[0] == '[' && host[n - 1] == ']') {
        ++host;
        n -= 2;
        return parseIpv6(host, n, out) ? 16 : -1;
    }
    if (parseIpv4(host, n, out)) return 4;
    if (memchr(host, ':', n)) return parseIpv6(host, n, out) ? 16 : -1;
    return 0;
}

bool TlsHostName::nameMatches(const char *pattern, const char *host) {
    if (!pattern || !host || !*pattern || !*host) return false;
    size_t pl = strlen(pattern), hl = strlen(host);
    if (pattern[pl - 1] == '.') --pl;
    if (host[hl - 1] == '.') --hl;
    if (pl >= 2 && pattern[0] == '*' && pattern[1] == '.') {
        // "*.example.com": one whole label, never the bare domain or more.
        const char *dot = (const char *)memchr(host, '.', hl);
        if (!dot || dot == host) return false;
        const size_t rest = hl - (size_t)(dot - host);
        return rest == pl - 1 && memchr(pattern + 2, '.', pl - 2) && equalsNoCase(dot, pattern + 1, rest);
    }
    return pl == hl && equalsNoCase(pattern, host, pl);
}

bool TlsHostName::certMatchesHost(VelbrinX509 &cert, const char *host, LogBase &log) {
    if (!host || !*host) return false;
    uint8_t ip[16];
    const int ipLen = parseIpLiteral(host, ip);
    if (ipLen < 0) {
        // Text with ':' that is no address names no host a certificate can
        // be issued for.
        log.logError("The host name reads as neither an IP address nor a DNS name.");
        return false;
    }
    bool sawDnsName = false;
    DataBuffer san;
    LogNull quiet;
    if (cert.getExtensionDer("2.5.29.17", san, quiet)) {
        std::vector<GeneralName> names;
        if (!GeneralNames::parse(san.getData(), san.getSize(), names)) {
            // Read as absent, it would let the common name speak instead.
            log.logError("The server certificate's subjectAltName does not parse.");
            return false;
        }
        for (const GeneralName &gn : names) {
            if (gn.form == GeneralNames::kDnsName) {
                sawDnsName = true;
                if (ipLen || gn.value.empty() || memchr(gn.value.data(), 0, gn.value.size())) continue;
                const std::string name(gn.value.begin(), gn.value.end());
                if (nameMatches(name.c_str(), host)) return true;
            } else if (gn.form == GeneralNames::kIpAddress && ipLen && gn.value.size() == (size_t)ipLen &&
                       memcmp(gn.value.data(), ip, (size_t)ipLen) == 0) {
                return true;
            }
        }
    }
    // An address is matched by iPAddress entries only, never by a name.
    if (ipLen || sawDnsName) return false;
    XString cn;
    return cert.getSubjectCN(cn, quiet) && nameMatches(cn.getUtf8(), host);
}
