#include "pki/NameConstraints.h"

#include <algorithm>
#include <cstring>
#include <random>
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

// The hashes of the comparison forms start from a basis drawn once per
// process, so a certificate cannot be made whose names all fall on the hash
// of a base and are each compared with it byte by byte. The upper half of
// a hash's state, in which every byte is mixed, is the hash kept.
uint64_t hashBasis() {
    static const uint64_t basis = [] {
        std::random_device rd;
        return ((static_cast<uint64_t>(rd()) << 32) | rd()) ^ 1469598103934665603ull;
    }();
    return basis;
}
inline uint32_t hashOf(uint64_t state) {
    return static_cast<uint32_t>(state >> 32);
}

// Directory-name keys: FNV-1a over the text, a byte a step.
inline uint64_t hashStep(uint64_t h, uint8_t c) {
    return (h ^ c) * 1099511628211ull;
}

// DNS names and mailboxes are hashed from their last byte to their first
// (FNV-1a steps), so the hash of each suffix a base may be is found on the
// way through the name once (anyPart). The hash of a base's whole form:
uint32_t suffixHash(const char *p, size_t n) {
    uint64_t h = hashBasis();
    while (n) h = hashStep(h, static_cast<uint8_t>(p[--n]));
    return hashOf(h);
}

// The text of a directory-name key as it is written (KeyText, which may also
// note the hash of the text and its length at the end of each RDN), or only
// its hash (KeyHash, the same as KeyText's at the end), so a subtree's key
// costs no text of its own.
struct KeyHash {
    uint64_t hash = hashBasis();
    void append(const char *p, size_t n) {
        for (size_t i = 0; i < n; ++i) hash = hashStep(hash, static_cast<uint8_t>(p[i]));
    }
    void endOfRdn() {}
};
struct KeyText {
    std::string text;
    KeyHash hash;
    std::vector<NameConstraints::Part> *prefixes = nullptr;
    void append(const char *p, size_t n) {
        text.append(p, n);
        if (prefixes) hash.append(p, n);
    }
    void endOfRdn() {
        if (prefixes)
            prefixes->push_back(NameConstraints::Part{hashOf(hash.hash), static_cast<uint32_t>(text.size())});
    }
};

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

// The key of a Name, and the length and hash of the key at the end of each
// of its RDNs appended to prefixes.
bool directoryKeys(const uint8_t *name, size_t len, std::string &whole,
                   std::vector<NameConstraints::Part> *prefixes) {
    KeyText out;
    out.prefixes = prefixes;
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

void NameConstraints::SuffixTable::add(const std::string &form, uint8_t flag) {
    m_pending.emplace_back(form, flag);
}

// The table is at least twice the size of its bases, so a lookup that finds
// nothing stops at an empty slot after a probe or two.
void NameConstraints::SuffixTable::seal() {
    size_t size = 4;
    m_shift = 62;
    while (size < 2 * m_pending.size()) {
        size *= 2;
        --m_shift;
    }
    m_slots.assign(size, Entry());
    m_mask = size - 1;
    m_count = 0;
    for (const std::pair<std::string, uint8_t> &p : m_pending) {
        const std::string &form = p.first;
        const uint32_t hash = suffixHash(form.data(), form.size());
        for (size_t i = slotOf(hash);; i = (i + 1) & m_mask) {
            Entry &e = m_slots[i];
            if (!e.flags) {
                e.hash = hash;
                e.offset = static_cast<uint32_t>(m_forms.size());
                e.len = static_cast<uint32_t>(form.size());
                e.flags = p.second;
                m_forms += form;
                ++m_count;
                break;
            }
            if (e.hash == hash && e.len == form.size() && m_forms.compare(e.offset, e.len, form) == 0) {
                e.flags |= p.second;
                break;
            }
        }
    }
    m_pending.clear();
    m_pending.shrink_to_fit();
}

bool NameConstraints::SuffixTable::sameForm(const Entry &e, const char *form) const {
    return memcmp(m_forms.data() + e.offset, form, e.len) == 0;
}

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
                suffixes.add(d.substr(1), SuffixTable::kDnsBelow);
            } else {
                suffixes.add(d, SuffixTable::kDnsBase);
                const size_t dot = d.find('.');
                if (dot != std::string::npos && dot > 0) dnsStand.insert(d.substr(dot));
            }
            break;
        }
        case GeneralNames::kRfc822Name: {
            const std::string b(base.value, base.value + base.len);
            const size_t at = b.rfind('@');
            if (at != std::string::npos)
                suffixes.add(b.substr(0, at + 1) + lowerAscii(b.substr(at + 1)), SuffixTable::kMailbox);
            else if (!b.empty() && b[0] == '.')
                suffixes.add(lowerAscii(b.substr(1)), SuffixTable::kMailBelow);
            else
                suffixes.add(lowerAscii(b), SuffixTable::kMailHost);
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
                directory.push_back(Directory{hashOf(key.hash), static_cast<uint32_t>(directoryBytes.size()),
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
    suffixes.seal();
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

// The parts of a DNS name are the name itself (held by a base of it) and
// what follows each of its dots (held by a base of it, and by a base of it
// with a leading '.' unless the dot starts the name; a '.' at the end is
// followed by an empty part); a mailbox's are the mailbox, its host, and
// what follows each dot of the host after its first character. Their hashes
// are made on the way from the name's last byte to its first, so a name
// costs one pass however many labels it has.
template <class Probe>
bool NameConstraints::anyPart(const Names &names, const Names::Name &n, Probe probe) {
    const char *key = names.keyOf(n);
    const size_t len = n.keyLen;
    uint64_t h = hashBasis();
    if (n.form == GeneralNames::kDnsName) {
        auto wanted = [](size_t at) {
            return at < 2 ? SuffixTable::kDnsBase : SuffixTable::kDnsBase | SuffixTable::kDnsBelow;
        };
        if (len > 0 && key[len - 1] == '.' && probe(hashOf(h), key + len, 0, wanted(len))) return true;
        for (size_t i = len; i-- > 0;) {
            h = hashStep(h, static_cast<uint8_t>(key[i]));
            if ((i == 0 || key[i - 1] == '.') && probe(hashOf(h), key + i, len - i, wanted(i))) return true;
        }
    } else if (n.form == GeneralNames::kRfc822Name && len > 0) {
        // A mailbox is kept only when it has a local part and an '@'.
        size_t host = len;
        while (key[host - 1] != '@') --host;
        const uint8_t below = SuffixTable::kMailBelow;
        if (len > host + 1 && key[len - 1] == '.' && probe(hashOf(h), key + len, 0, below)) return true;
        for (size_t i = len; i-- > host;) {
            h = hashStep(h, static_cast<uint8_t>(key[i]));
            if (i > host + 1 && key[i - 1] == '.' && probe(hashOf(h), key + i, len - i, below)) return true;
        }
        if (probe(hashOf(h), key + host, len - host, SuffixTable::kMailHost)) return true;
        for (size_t i = host; i-- > 0;) h = hashStep(h, static_cast<uint8_t>(key[i]));
        if (probe(hashOf(h), key, len, SuffixTable::kMailbox)) return true;
    }
    return false;
}

// Whether the name is within one of the subtrees of its form.
bool NameConstraints::Subtrees::holds(const Names &names, const Names::Name &n, uint64_t &work) const {
    const char *key = names.keyOf(n);
    const Part *part = names.m_parts.data() + n.firstPart, *partEnd = part + n.parts;
    switch (n.form) {
        case GeneralNames::kDnsName:
        case GeneralNames::kRfc822Name:
            if (n.form == GeneralNames::kDnsName && anyDns) return true;
            return !suffixes.empty() &&
                   anyPart(names, n, [&](uint32_t hash, const char *form, size_t len, uint8_t wanted) {
                       ++work;
                       return (suffixes.flagsOf(hash, form, len) & wanted) != 0;
                   });
        case GeneralNames::kIpAddress: {
            // An address is within a base when, under the base's mask, it is
            // the base's address: one lookup for each mask of its length.
            if (n.keyLen != 4 && n.keyLen != 16) return false;
            const Ip a = Ip::of(reinterpret_cast<const uint8_t *>(key), n.keyLen);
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
            for (; part != partEnd; ++part) {
                ++work;
                auto hit = std::lower_bound(directory.begin(), directory.end(), part->hash,
                                            [](const Directory &d, uint32_t h) { return d.hash < h; });
                // A hash found is a base only when its key is the prefix itself.
                for (; hit != directory.end() && hit->hash == part->hash; ++hit) {
                    std::string base;
                    if (directoryKeys(directoryBytes.data() + hit->offset, hit->len, base, nullptr) &&
                        base.size() == part->at && memcmp(base.data(), key, part->at) == 0)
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
bool NameConstraints::Subtrees::standsFor(const Names &names, const Names::Name &n, uint64_t &work) const {
    const char *key = names.keyOf(n);
    if (n.form != GeneralNames::kDnsName || n.keyLen + n.trailingDot < 3 || key[0] != '*' || key[1] != '.')
        return false;
    ++work;
    std::string stand(key + 1, n.keyLen - 1);
    if (n.trailingDot) stand += '.';
    return dnsStand.count(stand) != 0;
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

// Appends a name: its comparison form and its parts (those of a DNS name and
// of a mailbox taken from the end, so each part's hash is a step from the
// one before it).
void NameConstraints::Names::add(uint8_t form, const uint8_t *value, size_t len) {
    Name n;
    n.form = form;
    n.key = static_cast<uint32_t>(m_keys.size());
    n.firstPart = static_cast<uint32_t>(m_parts.size());
    switch (form) {
        case GeneralNames::kDnsName: {
            n.trailingDot = len && value[len - 1] == '.';
            const size_t keyLen = len - n.trailingDot;
            m_keys.resize(n.key + keyLen);
            char *key = &m_keys[n.key];
            for (size_t i = 0; i < keyLen; ++i) key[i] = asciiToLower(static_cast<char>(value[i]));
            break;
        }
        case GeneralNames::kRfc822Name: {
            // A mailbox with no '@' or nothing before it has no comparison
            // form, so no part that a base could hold.
            size_t at = len;
            while (at > 0 && value[at - 1] != '@') --at;
            if (at < 2) break;
            m_keys.resize(n.key + len);
            char *key = &m_keys[n.key];
            for (size_t i = 0; i < len; ++i)
                key[i] = i >= at ? asciiToLower(static_cast<char>(value[i])) : static_cast<char>(value[i]);
            break;
        }
        case GeneralNames::kIpAddress:
            m_keys.append(reinterpret_cast<const char *>(value), len);
            break;
        case GeneralNames::kDirectoryName: {
            std::string whole;
            n.parsed = directoryKeys(value, len, whole, &m_parts);
            m_keys += whole;
            break;
        }
        default:
            break;
    }
    n.keyLen = static_cast<uint32_t>(m_keys.size() - n.key);
    n.parts = static_cast<uint32_t>(m_parts.size() - n.firstPart);
    m_names.push_back(n);
}

NameConstraints::Verdict NameConstraints::readNames(const uint8_t *san, size_t sanLen, const uint8_t *subject,
                                                    size_t subjectLen, Names &out) {
    out = Names();
    // The subjectAltName's entries where they lie, as strictly as
    // GeneralNames::parse reads them: one SEQUENCE of at least one entry,
    // nothing after it.
    if (san) {
        const uint8_t *p = san, *end = san + sanLen, *c;
        uint8_t ident;
        size_t n;
        if (!GeneralNames::readItem(p, end, ident, c, n) || ident != kSequence || p != end || n == 0)
            return kMalformed;
        // Room for the names and keys at once.
        size_t entries = 0;
        for (const uint8_t *q = c, *qEnd = c + n, *v; q < qEnd; ++entries) {
            uint8_t tag;
            size_t vn;
            if (!GeneralNames::readItem(q, qEnd, tag, v, vn)) return kMalformed;
        }
        out.m_names.reserve(entries + 1);
        out.m_keys.reserve(n);
        for (const uint8_t *q = c, *qEnd = c + n; q < qEnd;) {
            uint8_t form;
            const uint8_t *v;
            size_t vn;
            if (!GeneralNames::parseOne(q, qEnd, form, v, vn)) {
                out = Names();
                return kMalformed;
            }
            out.add(form, v, vn);
        }
    }
    std::vector<GeneralName> names;
    if (!subjectNames(subject, subjectLen, names)) {
        out = Names();
        return kMalformed;
    }
    for (const GeneralName &g : names) out.add(g.form, g.value.data(), g.value.size());
    return kOk;
}

template <class Holds>
NameConstraints::Verdict NameConstraints::checkWith(const Names &names, uint64_t &counted, uint64_t &work,
                                                    Holds holds) const {
    if (m_cas.empty()) return kOk;
    for (size_t i = 0; i < names.m_names.size(); ++i) {
        const Names::Name &n = names.m_names[i];
        const uint32_t form = 1u << n.form;
        if (!judged(n.form)) {
            // A name of a form a critical constraint speaks of, which this
            // check cannot compare: it may be outside, so the path is refused.
            for (const Ca &ca : m_cas)
                if (ca.unjudged & form) return kUnsupported;
            continue;
        }
        for (size_t c = 0; c < m_cas.size(); ++c) {
            const Ca &ca = m_cas[c];
            if (!(ca.permitted.forms & form)) continue;
            counted += ca.permitted.count;
            if (counted > kMaxChecks) return kTooMuchWork;
            if (!holds(n, i, c, ca.permitted, false)) return kNotPermitted;
        }
        for (const Ca &ca : m_cas) counted += ca.excluded.count;
        if (counted > kMaxChecks) return kTooMuchWork;
        for (size_t c = 0; c < m_cas.size(); ++c) {
            const Ca &ca = m_cas[c];
            if (ca.excluded.count &&
                (holds(n, i, c, ca.excluded, true) || ca.excluded.standsFor(names, n, work)))
                return kExcluded;
        }
    }
    return kOk;
}

NameConstraints::Verdict NameConstraints::check(const Names &names, uint64_t &counted, uint64_t &work) const {
    return checkWith(names, counted, work,
                     [&](const Names::Name &n, size_t, size_t, const Subtrees &subtrees, bool) {
                         return subtrees.holds(names, n, work);
                     });
}

// The DNS and mail subtrees of every set are put in one table, each base
// with the subtrees that hold it (a base of several CAs is there once), and
// each part of each DNS name and mailbox is looked up there once, which
// marks the subtrees that hold the name. The verdicts then take those marks;
// names of the other forms are judged by each set's own subtrees.
void NameConstraints::checkEach(const Names &names, const std::vector<const NameConstraints *> &sets,
                                std::vector<std::pair<Verdict, uint64_t>> &out, uint64_t &work) {
    // Subtrees 2c and 2c + 1 are the permitted and excluded ones of the
    // c-th CA of all the sets, in order.
    std::vector<const Subtrees *> subtrees;
    for (const NameConstraints *set : sets)
        for (const Ca &ca : set->m_cas) {
            subtrees.push_back(&ca.permitted);
            subtrees.push_back(&ca.excluded);
        }
    struct Base {
        uint32_t hash;
        const char *form;
        size_t len;
        uint32_t subtrees;
        uint8_t flags;
    };
    std::vector<Base> bases;
    for (size_t t = 0; t < subtrees.size(); ++t)
        subtrees[t]->suffixes.forEach([&](uint32_t hash, const char *form, size_t len, uint8_t flags) {
            bases.push_back(Base{hash, form, len, static_cast<uint32_t>(t), flags});
        });
    auto before = [](const Base &a, const Base &b) {
        if (a.hash != b.hash) return a.hash < b.hash;
        if (a.len != b.len) return a.len < b.len;
        return memcmp(a.form, b.form, a.len) < 0;
    };
    std::sort(bases.begin(), bases.end(), before);
    // Each distinct form once, in a table of twice as many slots: a slot
    // holds the form's hash and the index of its first base (plus one; zero
    // is empty), so a lookup that finds nothing reads no base.
    struct Slot {
        uint32_t hash = 0, first = 0;
    };
    size_t forms = 0;
    for (size_t b = 0; b < bases.size(); ++b) forms += b == 0 || before(bases[b - 1], bases[b]);
    size_t size = 4;
    int shift = 62;
    while (size < 2 * forms) {
        size *= 2;
        --shift;
    }
    const size_t mask = size - 1;
    auto slotOf = [shift](uint32_t hash) {
        return static_cast<size_t>((hash * 0x9E3779B97F4A7C15ull) >> shift);
    };
    std::vector<Slot> slots(size);
    for (size_t b = 0; b < bases.size(); ++b) {
        if (b > 0 && !before(bases[b - 1], bases[b])) continue;
        size_t i = slotOf(bases[b].hash);
        while (slots[i].first) i = (i + 1) & mask;
        slots[i].hash = bases[b].hash;
        slots[i].first = static_cast<uint32_t>(b + 1);
    }
    const Base *basesEnd = bases.data() + bases.size();
    const size_t words = (subtrees.size() + 63) / 64;
    std::vector<uint64_t> marks(names.m_names.size() * words, 0);
    uint64_t lookups = 0;
    for (size_t i = 0; i < names.m_names.size(); ++i) {
        const Names::Name &n = names.m_names[i];
        uint64_t *mark = marks.data() + i * words;
        if (n.form == GeneralNames::kDnsName)
            for (size_t t = 0; t < subtrees.size(); ++t)
                if (subtrees[t]->anyDns) mark[t / 64] |= 1ull << (t % 64);
        if (bases.empty()) continue;
        anyPart(names, n, [&](uint32_t hash, const char *form, size_t len, uint8_t wanted) {
            ++lookups;
            for (size_t s = slotOf(hash); slots[s].first; s = (s + 1) & mask) {
                if (slots[s].hash != hash) continue;
                const Base *b = &bases[slots[s].first - 1];
                if (b->len != len || memcmp(b->form, form, len) != 0) continue;
                for (; b != basesEnd && b->hash == hash && b->len == len && memcmp(b->form, form, len) == 0;
                     ++b)
                    if (b->flags & wanted) mark[b->subtrees / 64] |= 1ull << (b->subtrees % 64);
                break;
            }
            return false;
        });
    }
    work += lookups;
    out.clear();
    size_t base = 0;  // the index of the set's first CA among all
    for (const NameConstraints *set : sets) {
        std::pair<Verdict, uint64_t> result(kOk, 0);
        result.first =
            set->checkWith(names, result.second, work,
                           [&](const Names::Name &n, size_t i, size_t c, const Subtrees &own, bool excluded) {
                               if (n.form != GeneralNames::kDnsName && n.form != GeneralNames::kRfc822Name)
                                   return own.holds(names, n, work);
                               const size_t t = 2 * (base + c) + excluded;
                               return (marks[i * words + t / 64] >> (t % 64) & 1) != 0;
                           });
        out.push_back(result);
        base += set->m_cas.size();
    }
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
    names.add(GeneralNames::kDnsName, reinterpret_cast<const uint8_t *>(cn.data()), cn.size());
    return checkAndCount(names);
}
