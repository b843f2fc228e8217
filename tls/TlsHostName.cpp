#include "tls/TlsHostName.h"

#include <cstring>

#include "core/DataBuffer.h"
#include "core/StringBuffer.h"
#include "core/XString.h"
#include "pki/Asn1.h"
#include "pki/VelbrinX509.h"
#include "runtime/LogBase.h"
#include "runtime/LogNull.h"

namespace {
const uint8_t kContextClass = 2;  // class bits of a [n] tag, as Asn1 keeps them
const uint32_t kDnsName = 2;
const uint32_t kIpAddress = 7;

// Dotted IPv4 text into 4 bytes; false for anything else.
bool parseIpv4(const char *s, uint8_t out[4]) {
    for (int i = 0; i < 4; ++i) {
        if (*s < '0' || *s > '9') return false;
        uint32_t v = 0;
        int digits = 0;
        while (*s >= '0' && *s <= '9') {
            v = v * 10 + (uint32_t)(*s++ - '0');
            if (++digits > 3 || v > 255) return false;
        }
        out[i] = (uint8_t)v;
        if (i < 3 && *s++ != '.') return false;
    }
    return *s == 0;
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
    uint8_t ip[4];
    const bool isIp = parseIpv4(host, ip);
    bool sawDnsName = false;
    DataBuffer san;
    LogNull quiet;
    if (cert.getExtensionDer("2.5.29.17", san, quiet) && san.getSize()) {
        Asn1 *names = Asn1::DecodeToAsn(san.getData(), san.getSize(), log);
        const int n = names ? names->numSubItems() : 0;
        for (int i = 0; i < n; ++i) {
            Asn1 *gn = names->getSubItem(i);
            if (!gn || gn->getClass() != kContextClass) continue;
            DataBuffer v;
            gn->getContent(v);
            if (gn->getTag() == kDnsName) {
                sawDnsName = true;
                StringBuffer name;
                if (!isIp && v.getSize() && !memchr(v.getData(), 0, v.getSize())) {
                    name.appendN((const char *)v.getData(), v.getSize());
                    if (nameMatches(name.getString(), host)) {
                        delete names;
                        return true;
                    }
                }
            } else if (gn->getTag() == kIpAddress && isIp && v.getSize() == 4 &&
                       memcmp(v.getData(), ip, 4) == 0) {
                delete names;
                return true;
            }
        }
        delete names;
    }
    if (isIp || sawDnsName) return false;
    XString cn;
    return cert.getSubjectCN(cn, quiet) && nameMatches(cn.getUtf8(), host);
}
