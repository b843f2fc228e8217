#include "pki/NameConstraints.h"

#include <algorithm>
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
const uint8_t kEmailOid[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x01};

bool judged(uint8_t form) {
    return form == GeneralNames::kDnsName || form == GeneralNames::kRfc822Name ||
           form == GeneralNames::kIpAddress || form == GeneralNames::kDirectoryName;
}

const uint8_t kUtf8String = 0x0C;
const uint8_t kPrintableString = 0x13;

// A PrintableString or UTF8String value as names compare it, appended to
// out: letters in lower case, each run of spaces one space, none at either
// end, so "Corp  Example " and "CORP EXAMPLE" are the same value. False (out
// as it was) for other string types and for bytes that are not the type's
// characters (such a value compares as its exact encoding).
bool preparedValue(uint8_t tag, const uint8_t *v, size_t n, std::string &out) {
    if (tag != kUtf8String && tag != kPrintableString) return false;
    const size_t start = out.size();
    bool space = false;
    auto separate = [&] {
        if (space && out.size() > start) out += ' ';
        space = false;
    };
    size_t i = 0;
    while (i < n) {
        if (v[i] < 0x80) {
            if (v[i] == ' ') {
                space = true;
            } else {
                separate();
                out += asciiToLower(static_cast<char>(v[i]));
            }
            ++i;
            continue;
        }
        uint16_t unit = 0;
        const int32_t used =
            tag == kPrintableString ? -1 : decodeUtf8Char(v + i, static_cast<int32_t>(n - i), unit);
        if (used < 0) {
            // A character beyond the 16-bit range has no case here and is kept as it is.
            const bool four = tag == kUtf8String && v[i] >= 0xF0 && v[i] <= 0xF4 && n - i >= 4 &&
                              (v[i + 1] & 0xC0) == 0x80 && (v[i + 2] & 0xC0) == 0x80 &&
                              (v[i + 3] & 0xC0) == 0x80;
            if (!four) {
                out.resize(start);
                return false;
            }
            separate();
            out.append(reinterpret_cast<const char *>(v + i), 4);
            i += 4;
            continue;
        }
        i += static_cast<size_t>(used);
        separate();
        const uint16_t lower = wcharToLower(unit);
        if (lower < 0x800) {
            out += static_cast<char>(0xC0 | (lower >> 6));
        } else {
            out += static_cast<char>(0xE0 | (lower >> 12));
            out += static_cast<char>(0x80 | ((lower >> 6) & 0x3F));
        }
        out += static_cast<char>(0x80 | (lower & 0x3F));
    }
    return true;
}

// One attribute of an RDN as a text that is equal for equal attributes,
// appended to out: its type, then its prepared value or else its tag and
// exact bytes.
void appendAttributeKey(std::string &out, const uint8_t *oid, size_t oidLen, uint8_t tag, const uint8_t *v,
                        size_t n) {
    out += std::to_string(oidLen);
    out += ':';
    out.append(reinterpret_cast<const char *>(oid), oidLen);
    out += 'p';
    if (preparedValue(tag, v, n, out)) return;
    out.back() = 'b';
    out += static_cast<char>(tag);
    out.append(reinterpret_cast<const char *>(v), n);
}

// Walks a Name (the whole SEQUENCE at der): rdn() at the start of each RDN,
// then attribute(oid, oidLen, tag, value, valueLen) for each of its
// attributes. False when it does not parse; end, when given, receives the
// end of the SEQUENCE.
template <class Rdn, class Attribute>
bool walkName(const uint8_t *der, size_t len, Rdn rdn, Attribute attribute, const uint8_t **end = nullptr) {
    const uint8_t *p = der, *pEnd = der + len;
    uint8_t ident;
    const uint8_t *c;
    size_t n;
    if (!der || !GeneralNames::readItem(p, pEnd, ident, c, n) || ident != kSequence) return false;
    if (end) *end = p;
    const uint8_t *q = c, *qEnd = c + n;
    while (q < qEnd) {
        const uint8_t *rc;
        size_t rn;
        if (!GeneralNames::readItem(q, qEnd, ident, rc, rn) || ident != kSet) return false;
        rdn();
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
            attribute(oid, oidLen, valTag, val, valLen);
        }
    }
    return true;
}

// The text of a directory-name key as it is written (KeyText, which may
// also keep the text at the end of each RDN), or only its hash (KeyHash, the
// same as keyHash of that text), so a subtree's key costs no text of its own.
struct KeyText {
    std::string text;
    std::vector<std::string> *prefixes = nullptr;
    void append(const char *p, size_t n) { text.append(p, n); }
    void endOfRdn() {
        if (prefixes) prefixes->push_back(text);
    }
};
struct KeyHash {
    uint64_t hash = 1469598103934665603ull;  // FNV-1a
    void append(const char *p, size_t n) {
        for (size_t i = 0; i < n; ++i) hash = (hash ^ static_cast<uint8_t>(p[i])) * 1099511628211ull;
    }
    void endOfRdn() {}
};

uint64_t keyHash(const std::string &text) {
    KeyHash h;
    h.append(text.data(), text.size());
    return h.hash;
}

// A Name as the text each run of its first RDNs gives, written to out:
// equal texts for equal runs, so a base is a prefix of a name when its text
// is the name's text at the end of one of its RDNs. An RDN is a SET: its
// attributes are taken in sorted order, the order they come in carries no
// meaning. attributes is room for the keys of one RDN's attributes. False
// when the Name does not parse.
template <class Out>
bool directoryKey(const uint8_t *name, size_t nameLen, Out &out, std::vector<std::string> &attributes) {
    size_t count = 0;   // attributes of the RDN being read
    bool open = false;  // an RDN is being read
    auto number = [&](size_t n, char after) {
        char buf[24];
        size_t i = sizeof buf;
        buf[--i] = after;
        do {
            buf[--i] = static_cast<char>('0' + n % 10);
            n /= 10;
        } while (n);
        out.append(buf + i, sizeof buf - i);
    };
    auto finish = [&] {
        if (!open) return;
        open = false;
        if (count > 1) std::sort(attributes.begin(), attributes.begin() + static_cast<long>(count));
        number(count, '{');
        for (size_t i = 0; i < count; ++i) {
            number(attributes[i].size(), ':');
            out.append(attributes[i].data(), attributes[i].size());
        }
        out.append("}", 1);
        out.endOfRdn();
        count = 0;
    };
    const uint8_t *end = nullptr;
    const bool ok = walkName(
        name, nameLen,
        [&] {
            finish();
            open = true;
        },
        [&](const uint8_t *oid, size_t oidLen, uint8_t tag, const uint8_t *v, size_t n) {
            if (attributes.size() <= count) attributes.emplace_back();
            attributes[count].clear();
            appendAttributeKey(attributes[count], oid, oidLen, tag, v, n);
            ++count;
        },
        &end);
    finish();
    return ok && end == name + nameLen;
}

// Whether a Name (that parses) holds an RDN.
bool hasRdn(const uint8_t *name, size_t len) {
    const uint8_t *p = name, *end = p + len, *c;
    uint8_t ident;
    size_t n;
    return GeneralNames::readItem(p, end, ident, c, n) && n > 0;
}

// The key of a Name, and the key at the end of each of its RDNs.
bool directoryKeys(const uint8_t *name, size_t len, std::string &whole, std::vector<std::string> *prefixes) {
    KeyText out;
    out.prefixes = prefixes;
    if (prefixes) prefixes->clear();
    std::vector<std::string> attributes;
    const bool ok = directoryKey(name, len, out, attributes);
    whole = std::move(out.text);
    return ok;
}

// The subject's names for the check: itself as a directoryName when it has
// RDNs and its emailAddress values. False when it does not parse.
bool subjectNames(const uint8_t *der, size_t len, std::vector<GeneralName> &out) {
    const uint8_t *end = nullptr;
    std::vector<GeneralName> mail;
    const bool ok = walkName(
        der, len, [] {},
        [&](const uint8_t *oid, size_t oidLen, uint8_t, const uint8_t *v, size_t n) {
            if (oidLen != sizeof kEmailOid || memcmp(oid, kEmailOid, oidLen) != 0) return;
            GeneralName name;
            name.form = GeneralNames::kRfc822Name;
            name.value.assign(v, v + n);
            mail.push_back(std::move(name));
        },
        &end);
    if (!ok) return false;
    // An empty Name (tag and zero length) names nothing.
    if (end - der > 2) {
        GeneralName dn;
        dn.form = GeneralNames::kDirectoryName;
        dn.value.assign(der, end);
        out.push_back(std::move(dn));
    }
    for (GeneralName &m : mail) out.push_back(std::move(m));
    return true;
}

// The subtrees of one [0] or [1] list into out (each base where it lies in
// the extension); the forms not judged that a critical list names into
// unjudged (bit n: form n).
NameConstraints::Verdict readSubtrees(const uint8_t *p, const uint8_t *end, bool critical,
                                      std::vector<NameConstraints::Subtree> &out, uint32_t &unjudged) {
    if (p == end) return NameConstraints::kMalformed;
    while (p < end) {
        uint8_t ident;
        const uint8_t *c;
        size_t n;
        if (!GeneralNames::readItem(p, end, ident, c, n) || ident != kSequence)
            return NameConstraints::kMalformed;
        const uint8_t *q = c, *qEnd = c + n;
        NameConstraints::Subtree base;
        if (!GeneralNames::parseOne(q, qEnd, base.form, base.value, base.len))
            return NameConstraints::kMalformed;
        while (q < qEnd) {
            const uint8_t *dc;
            size_t dn;
            if (!GeneralNames::readItem(q, qEnd, ident, dc, dn)) return NameConstraints::kMalformed;
            // The minimum distance must be 0 and the maximum absent.
            const bool zero = ident == kMinimumTag && dn == 1 && dc[0] == 0;
            if (!zero || ident == kMaximumTag) return NameConstraints::kMalformed;
        }
        if (!judged(base.form)) {
            if (critical) unjudged |= 1u << base.form;
            continue;
        }
        if (base.form == GeneralNames::kDnsName &&
            (memchr(base.value, '*', base.len) || memchr(base.value, 0, base.len)))
            return NameConstraints::kMalformed;
        if (base.form == GeneralNames::kIpAddress && base.len != 8 && base.len != 32)
            return NameConstraints::kMalformed;
        // A directory name that does not parse is found when it is added.
        out.push_back(base);
    }
    return NameConstraints::kOk;
}

}  // namespace

namespace {

std::string lowerAscii(const std::string &s) {
    std::string out(s);
    for (char &c : out) c = asciiToLower(c);
    return out;
}

std::string withoutTrailingDot(std::string s) {
    if (!s.empty() && s.back() == '.') s.pop_back();
    return s;
}

}  // namespace

// A DNS name is within a DNS base that is the name itself or a name above
// it; a base with a leading '.' holds only the names below it, an empty base
// every name. A mailbox is within an rfc822Name base "user@host" that is the
// mailbox, "host" for any mailbox at that host, ".domain" for any mailbox at
// a host below the domain; host parts compare without case, local parts
// exactly. An address is within a base when, under the base's mask, it is
// the base's address. Each base is kept in the comparison form of what it
// holds, for holds() to look up.
bool NameConstraints::Subtrees::add(const Subtree &base) {
    ++count;
    forms |= 1u << base.form;
    switch (base.form) {
        case GeneralNames::kDnsName: {
            const std::string d =
                lowerAscii(withoutTrailingDot(std::string(base.value, base.value + base.len)));
            if (d.empty()) {
                anyDns = true;
            } else if (d[0] == '.') {
                dnsBelow.insert(d);
                addDnsLength(d.size());
            } else {
                dns.insert(d);
                addDnsLength(d.size());
                const size_t dot = d.find('.');
                if (dot != std::string::npos && dot > 0) dnsStand.insert(d.substr(dot));
            }
            break;
        }
        case GeneralNames::kRfc822Name: {
            const std::string b(base.value, base.value + base.len);
            const size_t at = b.rfind('@');
            if (at != std::string::npos)
                mailbox.insert(b.substr(0, at + 1) + lowerAscii(b.substr(at + 1)));
            else if (!b.empty() && b[0] == '.')
                mailBelow.insert(lowerAscii(b));
            else
                mailHost.insert(lowerAscii(b));
            break;
        }
        case GeneralNames::kIpAddress: {
            // The address under its mask, kept by the mask (seal groups them).
            const size_t half = base.len / 2;
            const Ip mask = Ip::of(base.value + half, half);
            ipPending.emplace_back(mask, Ip::of(base.value, half).under(mask));
            break;
        }
        case GeneralNames::kDirectoryName: {
            KeyHash key;
            if (!directoryKey(base.value, base.len, key, scratch)) return false;
            if (!hasRdn(base.value, base.len)) {
                anyDirectory = true;
            } else {
                directory.push_back(Directory{key.hash, static_cast<uint32_t>(directoryBytes.size()),
                                              static_cast<uint32_t>(base.len)});
                directoryBytes.insert(directoryBytes.end(), base.value, base.value + base.len);
            }
            break;
        }
        default:
            break;
    }
    return true;
}

void NameConstraints::Subtrees::seal() {
    std::sort(directory.begin(), directory.end(),
              [](const Directory &a, const Directory &b) { return a.hash < b.hash; });
    std::sort(ipPending.begin(), ipPending.end());
    for (const std::pair<Ip, Ip> &p : ipPending) {
        if (ip.empty() || !(ip.back().mask == p.first)) ip.push_back(IpGroup{p.first, {}});
        if (ip.back().addresses.empty() || !(ip.back().addresses.back() == p.second))
            ip.back().addresses.push_back(p.second);
    }
    ipPending.clear();
}

// Whether the name is within one of the subtrees of its form.
bool NameConstraints::Subtrees::holds(const Names::Name &n, uint64_t &work) const {
    const std::string &key = n.key;
    switch (n.name.form) {
        case GeneralNames::kDnsName: {
            if (anyDns) return true;
            // Only the parts of the name as long as some subtree are looked up.
            auto held = [&](const std::unordered_set<std::string> &set, size_t from) {
                if (set.empty() || !dnsLength(key.size() - from)) return false;
                ++work;
                return set.count(from ? key.substr(from) : key) != 0;
            };
            if (held(dns, 0)) return true;
            for (size_t p = 0; p < key.size(); ++p)
                if (key[p] == '.' && ((p > 0 && held(dnsBelow, p)) || held(dns, p + 1))) return true;
            return false;
        }
        case GeneralNames::kRfc822Name: {
            const size_t at = key.rfind('@');
            if (key.empty() || at == 0 || at == std::string::npos) return false;
            ++work;
            if (mailbox.count(key)) return true;
            const std::string host = key.substr(at + 1);
            ++work;
            if (mailHost.count(host)) return true;
            for (size_t p = 1; p < host.size(); ++p) {
                if (host[p] != '.') continue;
                ++work;
                if (mailBelow.count(host.substr(p))) return true;
            }
            return false;
        }
        case GeneralNames::kIpAddress: {
            // An address is within a base when, under the base's mask, it is
            // the base's address: one lookup for each mask of its length.
            const std::vector<uint8_t> &addr = n.name.value;
            if (addr.size() != 4 && addr.size() != 16) return false;
            const Ip a = Ip::of(addr.data(), addr.size());
            for (const IpGroup &g : ip) {
                if (g.mask.len != a.len) continue;
                ++work;
                if (std::binary_search(g.addresses.begin(), g.addresses.end(), a.under(g.mask))) return true;
            }
            return false;
        }
        case GeneralNames::kDirectoryName:
            if (!n.parsed) return false;
            if (anyDirectory) return true;
            for (size_t i = 0; i < n.prefixes.size(); ++i) {
                ++work;
                auto hit = std::lower_bound(directory.begin(), directory.end(), n.prefixHashes[i],
                                            [](const Directory &d, uint64_t h) { return d.hash < h; });
                // A hash found is a base only when its key is the prefix itself.
                for (; hit != directory.end() && hit->hash == n.prefixHashes[i]; ++hit) {
                    std::string key;
                    if (directoryKeys(directoryBytes.data() + hit->offset, hit->len, key, nullptr) &&
                        key == n.prefixes[i])
                        return true;
                }
            }
            return false;
        default:
            return false;
    }
}

// Whether a wildcard DNS name may stand for one of the DNS subtrees: an
// excluded base refuses it. "*.example.com" stands for one label before
// ".example.com", so it reaches the base "x.example.com" but nothing only
// below it (".x.example.com").
bool NameConstraints::Subtrees::standsFor(const Names::Name &n, uint64_t &work) const {
    const std::vector<uint8_t> &v = n.name.value;
    if (n.name.form != GeneralNames::kDnsName || v.size() < 3 || v[0] != '*' || v[1] != '.') return false;
    ++work;
    return dnsStand.count(lowerAscii(std::string(v.begin() + 1, v.end()))) != 0;
}

NameConstraints::Verdict NameConstraints::addCa(const uint8_t *der, size_t len, bool critical) {
    const uint8_t *p = der, *end = der + len;
    uint8_t ident;
    const uint8_t *c;
    size_t n;
    if (!der || !GeneralNames::readItem(p, end, ident, c, n) || ident != kSequence || p != end || n == 0)
        return kMalformed;
    const uint8_t *q = c, *qEnd = c + n;
    std::vector<Subtree> permittedBases, excluded;
    bool sawPermitted = false;
    uint32_t unjudged = 0;
    while (q < qEnd) {
        const uint8_t *lc;
        size_t ln;
        if (!GeneralNames::readItem(q, qEnd, ident, lc, ln)) return kMalformed;
        Verdict v;
        if (ident == kPermittedTag && !sawPermitted && excluded.empty()) {
            sawPermitted = true;
            v = readSubtrees(lc, lc + ln, critical, permittedBases, unjudged);
        } else if (ident == kExcludedTag && excluded.empty()) {
            v = readSubtrees(lc, lc + ln, critical, excluded, unjudged);
        } else {
            return kMalformed;
        }
        if (v != kOk) return v;
    }
    Ca ca;
    // A permitted list whose every base was passed over constrains nothing
    // (it holds no subtree, so no form).
    for (const Subtree &b : permittedBases)
        if (!ca.permitted.add(b)) return kMalformed;
    for (const Subtree &b : excluded)
        if (!ca.excluded.add(b)) return kMalformed;
    ca.permitted.seal();
    ca.excluded.seal();
    ca.unjudged = unjudged;
    m_checks += permittedBases.size() + excluded.size();
    if (m_checks > kMaxChecks) return kTooMuchWork;
    m_cas.push_back(std::move(ca));
    return kOk;
}

void NameConstraints::prepare(Names::Name &n) {
    const std::string v(n.name.value.begin(), n.name.value.end());
    switch (n.name.form) {
        case GeneralNames::kDnsName:
            n.key = lowerAscii(withoutTrailingDot(v));
            break;
        case GeneralNames::kRfc822Name: {
            const size_t at = v.rfind('@');
            n.key =
                at == std::string::npos ? std::string() : v.substr(0, at + 1) + lowerAscii(v.substr(at + 1));
            break;
        }
        case GeneralNames::kDirectoryName: {
            std::string whole;
            n.parsed = directoryKeys(n.name.value.data(), n.name.value.size(), whole, &n.prefixes);
            for (const std::string &prefix : n.prefixes) n.prefixHashes.push_back(keyHash(prefix));
            break;
        }
        default:
            break;
    }
}

NameConstraints::Verdict NameConstraints::readNames(const uint8_t *san, size_t sanLen, const uint8_t *subject,
                                                    size_t subjectLen, Names &out) {
    out.m_names.clear();
    std::vector<GeneralName> names;
    if (san && !GeneralNames::parse(san, sanLen, names)) return kMalformed;
    if (!subjectNames(subject, subjectLen, names)) return kMalformed;
    for (GeneralName &g : names) {
        Names::Name n;
        n.name = std::move(g);
        prepare(n);
        out.m_names.push_back(std::move(n));
    }
    return kOk;
}

NameConstraints::Verdict NameConstraints::check(const Names &names, uint64_t &counted, uint64_t &work) const {
    if (m_cas.empty()) return kOk;
    for (const Names::Name &n : names.m_names) {
        const uint32_t form = 1u << n.name.form;
        if (!judged(n.name.form)) {
            // A name of a form a critical constraint speaks of, which this
            // check cannot compare: it may be outside, so the path is refused.
            for (const Ca &ca : m_cas)
                if (ca.unjudged & form) return kUnsupported;
            continue;
        }
        for (const Ca &ca : m_cas) {
            if (!(ca.permitted.forms & form)) continue;
            counted += ca.permitted.count;
            if (counted > kMaxChecks) return kTooMuchWork;
            if (!ca.permitted.holds(n, work)) return kNotPermitted;
        }
        for (const Ca &ca : m_cas) counted += ca.excluded.count;
        if (counted > kMaxChecks) return kTooMuchWork;
        for (const Ca &ca : m_cas)
            if (ca.excluded.count && (ca.excluded.holds(n, work) || ca.excluded.standsFor(n, work)))
                return kExcluded;
    }
    return kOk;
}

NameConstraints::Verdict NameConstraints::checkAndCount(const Names &names) {
    uint64_t work = 0;
    return check(names, m_checks, work);
}

NameConstraints::Verdict NameConstraints::checkCertificate(const uint8_t *san, size_t sanLen,
                                                           const uint8_t *subject, size_t subjectLen) {
    Names names;
    const Verdict v = readNames(san, sanLen, subject, subjectLen, names);
    return v != kOk ? v : checkAndCount(names);
}

NameConstraints::Verdict NameConstraints::checkCommonName(const std::string &cn) {
    Names names;
    Names::Name n;
    n.name.form = GeneralNames::kDnsName;
    n.name.value.assign(cn.begin(), cn.end());
    prepare(n);
    names.m_names.push_back(std::move(n));
    return checkAndCount(names);
}
