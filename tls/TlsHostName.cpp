#include "tls/TlsHostName.h"

#include <cstring>
#include <string>
#include <vector>

#include "core/DataBuffer.h"
#include "core/StringBuffer.h"
#include "core/XString.h"
#include "net/InetText.h"
#include "pki/GeneralNames.h"
#include "pki/NameConstraints.h"
#include "pki/VelbrinX509.h"
#include "runtime/LogBase.h"
#include "runtime/LogNull.h"

namespace {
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
    const size_t n = strlen(host);
    // "[2001:db8::1]", the form of a URL, is the address inside.
    if (n >= 2 && host[0] == '[' && host[n - 1] == ']') {
        const std::string inner(host + 1, n - 2);
        return inetPton(23, inner.c_str(), out) ? 16 : -1;
    }
    if (inetPton(2, host, out)) return 4;
    if (memchr(host, ':', n)) return inetPton(23, host, out) ? 16 : -1;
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

bool TlsHostName::certMatchesHost(VelbrinX509 &cert, const char *host, LogBase &log,
                                  std::string *commonName) {
    if (commonName) commonName->clear();
    if (!host || !*host) return false;
    uint8_t ip[16];
    const int ipLen = parseIpLiteral(host, ip);
    if (ipLen < 0) {
        // Text with ':' that is no address names no host a certificate can
        // be issued for.
        log.logError("The host name reads as neither an IP address nor a DNS name.");
        return false;
    }
    // With extensions of another shape (or one twice) the certificate has no
    // subjectAltName to read, and reading it as absent would let the common
    // name speak instead.
    if (!cert.extensionsWellFormed()) {
        log.logError("The server certificate's extensions are not well formed.");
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
    if (!cert.getSubjectCN(cn, quiet) || !nameMatches(cn.getUtf8(), host)) return false;
    if (commonName) *commonName = cn.getUtf8();
    return true;
}

bool TlsHostName::commonNameWithinConstraints(const std::vector<std::vector<uint8_t>> &path,
                                              const std::string &commonName, LogBase &log) {
    NameConstraints nc;
    LogNull quiet;
    for (size_t i = path.size(); i-- > 1;) {
        DataBuffer der, value;
        der.append(path[i].data(), static_cast<uint32_t>(path[i].size()));
        VelbrinX509 ca;
        if (!ca.loadAndParseX509Der(der, quiet)) {
            log.logError("A certificate of the server's chain does not parse.");
            return false;
        }
        // Extensions that are not well formed hold no constraints to read,
        // which is not the same as none.
        if (!ca.extensionsWellFormed()) {
            log.logError("A CA's extensions in the server's chain are not well formed.");
            return false;
        }
        if (!ca.getExtensionDer("2.5.29.30", value, quiet)) continue;
        // Only dNSName subtrees speak to a DNS name, so whether the
        // extension is critical changes nothing here.
        if (nc.addCa(value.getData(), value.getSize(), false) != NameConstraints::kOk) {
            log.logError("A CA's name constraints in the server's chain cannot be read.");
            return false;
        }
    }
    const NameConstraints::Verdict v = nc.checkCommonName(commonName);
    if (v == NameConstraints::kOk) return true;
    log.logError(
        "The server certificate's common name, taken for the host name, is outside the DNS names "
        "its issuers allow.");
    log.logData("commonName", commonName.c_str());
    return false;
}
