#include "pki/NameConstraints.h"

#include <cstring>
#include <string>

#include "core/RawText.h"

namespace {

const uint8_t kSequence = 0x30;
const uint8_t kSet = 0x31;
const uint8_t kOid = 0x06;
const uint8_t kPermittedTag = 0xA0;  // [0] IMPLICIT GeneralSubtrees
const uint8_t kExcludedTag = 0xA1;   // [1] IMPLICIT GeneralSubtrees
const uint8_t kMinimumTag = 0x80;    // [0] BaseDistance
const uint8_t kMaximumTag = 0x81;    // [1] BaseDistance
const uint8_t kCommonNameOid[] = {0x55, 0x04, 0x03};
const uint8_t kEmailOid[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x01};

bool judged(uint8_t form) {
    return form == GeneralNames::kDnsName || form == GeneralNames::kRfc822Name ||
           form == GeneralNames::kIpAddress || form == GeneralNames::kDirectoryName;
}

bool equalNoCase(const std::string &a, size_t aPos, const std::string &b) {
    if (a.size() - aPos != b.size()) return false;
    for (size_t i = 0; i < b.size(); ++i)
        if (asciiToLower(a[aPos + i]) != asciiToLower(b[i])) return false;
    return true;
}

std::string text(const std::vector<uint8_t> &v) {
    return std::string(v.begin(), v.end());
}

// A DNS name within a DNS base: the base itself or a name below it; a base
// with a leading '.' only names below it; an empty base every name.
bool dnsWithin(std::string name, std::string base) {
    if (!name.empty() && name.back() == '.') name.pop_back();
    if (!base.empty() && base.back() == '.') base.pop_back();
    if (base.empty()) return true;
    if (base[0] == '.')
        return name.size() > base.size() && equalNoCase(name, name.size() - base.size(), base);
    if (equalNoCase(name, 0, base)) return true;
    return name.size() > base.size() && name[name.size() - base.size() - 1] == '.' &&
           equalNoCase(name, name.size() - base.size(), base);
}

// A mailbox within an rfc822Name base: "user@host" that mailbox, "host" any
// mailbox at that host, ".domain" any mailbox at a host below the domain.
// Host parts compare without case, local parts exactly.
bool mailWithin(const std::string &name, const std::string &base) {
    const size_t at = name.rfind('@');
    if (at == std::string::npos || at == 0) return false;
    const std::string host = name.substr(at + 1);
    const size_t baseAt = base.rfind('@');
    if (baseAt != std::string::npos)
        return name.compare(0, at, base, 0, baseAt) == 0 && at == baseAt &&
               equalNoCase(host, 0, base.substr(baseAt + 1));
    if (!base.empty() && base[0] == '.')
        return host.size() > base.size() && equalNoCase(host, host.size() - base.size(), base);
    return equalNoCase(host, 0, base);
}

bool ipWithin(const std::vector<uint8_t> &addr, const std::vector<uint8_t> &base) {
    if (base.size() != addr.size() * 2 || (addr.size() != 4 && addr.size() != 16)) return false;
    const size_t n = addr.size();
    for (size_t i = 0; i < n; ++i)
        if ((addr[i] & base[n + i]) != (base[i] & base[n + i])) return false;
    return true;
}

// The RDNs of a Name, each as its whole encoding; false when it does not parse.
bool rdnsOf(const std::vector<uint8_t> &name, std::vector<std::pair<const uint8_t *, size_t>> &out) {
    const uint8_t *p = name.data(), *end = p + name.size();
    uint8_t ident;
    const uint8_t *c;
    size_t n;
    if (!GeneralNames::readItem(p, end, ident, c, n) || ident != kSequence || p != end) return false;
    const uint8_t *q = c, *qEnd = c + n;
    while (q < qEnd) {
        const uint8_t *start = q, *rc;
        size_t rn;
        if (!GeneralNames::readItem(q, qEnd, ident, rc, rn) || ident != kSet) return false;
        out.emplace_back(start, static_cast<size_t>(q - start));
    }
    return true;
}

bool directoryWithin(const std::vector<uint8_t> &name, const std::vector<uint8_t> &base) {
    std::vector<std::pair<const uint8_t *, size_t>> n, b;
    if (!rdnsOf(name, n) || !rdnsOf(base, b) || b.size() > n.size()) return false;
    for (size_t i = 0; i < b.size(); ++i)
        if (n[i].second != b[i].second || memcmp(n[i].first, b[i].first, b[i].second) != 0) return false;
    return true;
}

// Letters, digits, '-', '_', '.' and '*', not an IPv4 literal: a common name
// the host-name check would compare with a DNS host.
bool readsAsHostName(const std::string &s) {
    if (s.empty()) return false;
    bool digitsAndDots = true;
    for (char c : s) {
        const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alnum && c != '-' && c != '_' && c != '.' && c != '*') return false;
        if (!(c >= '0' && c <= '9') && c != '.') digitsAndDots = false;
    }
    return !digitsAndDots;
}

// The subject's names for the check: itself as a directoryName when it has
// RDNs, its emailAddress values, and (asked for) its common names as DNS
// names. False when it does not parse.
bool subjectNames(const uint8_t *der, size_t len, bool commonNames, std::vector<GeneralName> &out) {
    const uint8_t *p = der, *end = der + len;
    uint8_t ident;
    const uint8_t *c;
    size_t n;
    if (!der || !GeneralNames::readItem(p, end, ident, c, n) || ident != kSequence) return false;
    if (n == 0) return true;
    GeneralName dn;
    dn.form = GeneralNames::kDirectoryName;
    dn.value.assign(der, p);
    out.push_back(dn);
    const uint8_t *q = c, *qEnd = c + n;
    while (q < qEnd) {
        const uint8_t *rc;
        size_t rn;
        if (!GeneralNames::readItem(q, qEnd, ident, rc, rn) || ident != kSet) return false;
        const uint8_t *a = rc, *aEnd = rc + rn;
        while (a < aEnd) {
            const uint8_t *ac, *oid, *val;
            size_t an, oidLen, valLen;
            uint8_t valTag;
            if (!GeneralNames::readItem(a, aEnd, ident, ac, an) || ident != kSequence) return false;
            const uint8_t *v = ac, *vEnd = ac + an;
            if (!GeneralNames::readItem(v, vEnd, ident, oid, oidLen) || ident != kOid ||
                !GeneralNames::readItem(v, vEnd, valTag, val, valLen))
                return false;
            GeneralName name;
            if (oidLen == sizeof kEmailOid && memcmp(oid, kEmailOid, oidLen) == 0) {
                name.form = GeneralNames::kRfc822Name;
            } else if (commonNames && oidLen == sizeof kCommonNameOid &&
                       memcmp(oid, kCommonNameOid, oidLen) == 0 &&
                       readsAsHostName(std::string(reinterpret_cast<const char *>(val), valLen))) {
                name.form = GeneralNames::kDnsName;
            } else {
                continue;
            }
            name.value.assign(val, val + valLen);
            out.push_back(name);
        }
    }
    return true;
}

// The subtrees of one [0] or [1] list into out.
NameConstraints::Verdict readSubtrees(const uint8_t *p, const uint8_t *end, bool critical,
                                      std::vector<GeneralName> &out) {
    if (p == end) return NameConstraints::kMalformed;
    while (p < end) {
        uint8_t ident;
        const uint8_t *c;
        size_t n;
        if (!GeneralNames::readItem(p, end, ident, c, n) || ident != kSequence)
            return NameConstraints::kMalformed;
        const uint8_t *q = c, *qEnd = c + n;
        GeneralName base;
        if (!GeneralNames::parseOne(q, qEnd, base)) return NameConstraints::kMalformed;
        while (q < qEnd) {
            const uint8_t *dc;
            size_t dn;
            if (!GeneralNames::readItem(q, qEnd, ident, dc, dn)) return NameConstraints::kMalformed;
            // The minimum distance must be 0 and the maximum absent.
            const bool zero = ident == kMinimumTag && dn == 1 && dc[0] == 0;
            if (!zero || ident == kMaximumTag) return NameConstraints::kMalformed;
        }
        if (!judged(base.form)) {
            if (critical) return NameConstraints::kUnsupported;
            continue;
        }
        if (base.form == GeneralNames::kDnsName && (memchr(base.value.data(), '*', base.value.size()) ||
                                                    memchr(base.value.data(), 0, base.value.size())))
            return NameConstraints::kMalformed;
        if (base.form == GeneralNames::kIpAddress && base.value.size() != 8 && base.value.size() != 32)
            return NameConstraints::kMalformed;
        if (base.form == GeneralNames::kDirectoryName) {
            std::vector<std::pair<const uint8_t *, size_t>> rdns;
            if (!rdnsOf(base.value, rdns)) return NameConstraints::kMalformed;
        }
        out.push_back(std::move(base));
    }
    return NameConstraints::kOk;
}

}  // namespace

bool NameConstraints::within(const GeneralName &name, const GeneralName &base) {
    if (name.form != base.form) return false;
    switch (name.form) {
        case GeneralNames::kDnsName:
            return dnsWithin(text(name.value), text(base.value));
        case GeneralNames::kRfc822Name:
            return mailWithin(text(name.value), text(base.value));
        case GeneralNames::kIpAddress:
            return ipWithin(name.value, base.value);
        case GeneralNames::kDirectoryName:
            return directoryWithin(name.value, base.value);
        default:
            return false;
    }
}

bool NameConstraints::mayStandFor(const GeneralName &name, const GeneralName &base) {
    if (name.form != GeneralNames::kDnsName || base.form != GeneralNames::kDnsName) return false;
    const std::string n = text(name.value);
    if (n.size() < 3 || n[0] != '*' || n[1] != '.') return false;
    // "*.example.com" stands for one label before ".example.com", so it
    // reaches "x.example.com" but nothing only below it (".x.example.com").
    std::string b = text(base.value);
    if (!b.empty() && b.back() == '.') b.pop_back();
    if (b.empty() || b[0] == '.') return false;
    const size_t dot = b.find('.');
    return dot != std::string::npos && dot > 0 && equalNoCase(b, dot, n.substr(1));
}

bool NameConstraints::count(size_t n) {
    m_checks += n;
    return m_checks <= kMaxChecks;
}

NameConstraints::Verdict NameConstraints::addCa(const uint8_t *der, size_t len, bool critical) {
    const uint8_t *p = der, *end = der + len;
    uint8_t ident;
    const uint8_t *c;
    size_t n;
    if (!der || !GeneralNames::readItem(p, end, ident, c, n) || ident != kSequence || p != end || n == 0)
        return kMalformed;
    const uint8_t *q = c, *qEnd = c + n;
    Permitted permitted;
    std::vector<GeneralName> excluded;
    bool sawPermitted = false;
    while (q < qEnd) {
        const uint8_t *lc;
        size_t ln;
        if (!GeneralNames::readItem(q, qEnd, ident, lc, ln)) return kMalformed;
        Verdict v;
        if (ident == kPermittedTag && !sawPermitted && excluded.empty()) {
            sawPermitted = true;
            v = readSubtrees(lc, lc + ln, critical, permitted.bases);
        } else if (ident == kExcludedTag && excluded.empty()) {
            v = readSubtrees(lc, lc + ln, critical, excluded);
        } else {
            return kMalformed;
        }
        if (v != kOk) return v;
    }
    if (!count(permitted.bases.size() + excluded.size())) return kTooMuchWork;
    for (const GeneralName &b : permitted.bases) permitted.forms |= 1u << b.form;
    // A permitted list whose every base was passed over constrains nothing.
    if (!permitted.bases.empty()) m_permitted.push_back(std::move(permitted));
    for (GeneralName &b : excluded) m_excluded.push_back(std::move(b));
    return kOk;
}

NameConstraints::Verdict NameConstraints::checkNames(const std::vector<GeneralName> &names) {
    for (const GeneralName &name : names) {
        if (!judged(name.form)) continue;
        for (const Permitted &set : m_permitted) {
            if (!(set.forms & (1u << name.form))) continue;
            if (!count(set.bases.size())) return kTooMuchWork;
            bool inside = false;
            for (const GeneralName &b : set.bases)
                if (within(name, b)) {
                    inside = true;
                    break;
                }
            if (!inside) return kNotPermitted;
        }
        if (!count(m_excluded.size())) return kTooMuchWork;
        for (const GeneralName &b : m_excluded)
            if (within(name, b) || mayStandFor(name, b)) return kExcluded;
    }
    return kOk;
}

NameConstraints::Verdict NameConstraints::checkCertificate(const uint8_t *san, size_t sanLen,
                                                           const uint8_t *subject, size_t subjectLen,
                                                           bool endCert) {
    std::vector<GeneralName> names;
    if (san && !GeneralNames::parse(san, sanLen, names)) return kMalformed;
    bool dnsInSan = false;
    for (const GeneralName &n : names)
        if (n.form == GeneralNames::kDnsName) dnsInSan = true;
    if (!subjectNames(subject, subjectLen, endCert && !dnsInSan, names)) return kMalformed;
    if (m_permitted.empty() && m_excluded.empty()) return kOk;
    return checkNames(names);
}
