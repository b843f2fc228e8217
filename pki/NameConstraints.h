// The name constraints of the CAs of one certification path, gathered from
// the top down: every CA's permitted subtrees narrow the names below it
// (each CA's set applies on its own, so several sets intersect), every
// excluded subtree adds to one list. dNSName, rfc822Name, iPAddress and
// directoryName subtrees are judged (directory names attribute by attribute,
// PrintableString and UTF8String values without regard to letter case and
// runs of spaces). A subtree of another form (otherName, URI, ...) cannot be
// judged: in a critical extension it makes unusable every path in which a
// certificate below holds a name of that form, and leaves the other paths
// alone; in a non-critical extension it is passed over. The comparisons of
// one path (each name against every subtree it is judged by) are counted and
// stop at kMaxChecks, so thousands of names against thousands of subtrees
// end in a refusal. The subtrees are kept by form in sets of their
// comparison forms, so the work done is a few lookups a name, not those
// comparisons. A search over many paths reads each CA's extension and each
// certificate's names once and checks each pair of them once (readNames,
// check).
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "pki/GeneralNames.h"

class NameConstraints {
public:
    enum Verdict { kOk, kNotPermitted, kExcluded, kUnsupported, kMalformed, kTooMuchWork };
    // Name-against-subtree comparisons allowed for one path.
    static const uint64_t kMaxChecks = 1u << 20;

    // The names of one certificate, read and put in their comparison forms
    // once, however many CAs' constraints they are checked against.
    class Names {
    public:
        size_t size() const { return m_names.size(); }

    private:
        friend class NameConstraints;
        struct Name {
            GeneralName name;
            // DNS: lower case without a trailing dot; rfc822: the local part,
            // '@' and the host in lower case.
            std::string key;
            std::vector<std::string> prefixes;   // directoryName: the key of each run of its first RDNs
            std::vector<uint64_t> prefixHashes;  // and the hash of each
            bool parsed = false;                 // directoryName: its RDNs parse
        };
        std::vector<Name> m_names;
    };

    // Adds one CA's nameConstraints extension value: kOk or kMalformed (no
    // subtrees, a DNS base with a wildcard, an address of the wrong length,
    // a directory name that does not parse, a minimum or maximum distance).
    // Nothing is added unless kOk.
    Verdict addCa(const uint8_t *der, size_t len, bool critical);

    // The names of one certificate below the CAs added so far: its
    // subjectAltName entries (san null when it has none) and its subject as a
    // directoryName (when not empty) with its emailAddress attributes as
    // rfc822Names. kUnsupported for a name of a form a critical extension
    // constrains but is not judged; kMalformed for a subjectAltName or
    // subject that does not parse. The common name is no name here: it is
    // one only where the host-name check takes it for the host
    // (checkCommonName).
    Verdict checkCertificate(const uint8_t *san, size_t sanLen, const uint8_t *subject, size_t subjectLen);
    // The end certificate's common name, which the host-name check took for
    // a DNS host name, as a dNSName against the subtrees added so far.
    Verdict checkCommonName(const std::string &cn);

    // The names checkCertificate judges, read once: kOk or kMalformed.
    static Verdict readNames(const uint8_t *san, size_t sanLen, const uint8_t *subject, size_t subjectLen,
                             Names &out);
    // Names read once against the subtrees added so far, without changing
    // them. counted grows by the comparisons the check stands for (each
    // name against every subtree of each CA that constrains its form and
    // against every excluded subtree), and the check ends in kTooMuchWork
    // once counted passes kMaxChecks; the subtrees are looked up by their
    // forms, so the work done, added to work, is far less.
    Verdict check(const Names &names, uint64_t &counted, uint64_t &work) const;

    // The comparisons counted so far.
    uint64_t checksMade() const { return m_checks; }

    // A subtree base where it lies in the extension being read.
    struct Subtree {
        uint8_t form = 0;
        const uint8_t *value = nullptr;
        size_t len = 0;
    };

private:
    struct Directory {
        uint64_t hash;
        uint32_t offset, len;
    };
    // An IPv4 or IPv6 address or mask as numbers (an IPv4 one in hi).
    struct Ip {
        uint64_t hi = 0, lo = 0;
        uint8_t len = 0;  // 4 or 16 bytes
        static Ip of(const uint8_t *p, size_t n) {
            Ip ip;
            ip.len = static_cast<uint8_t>(n);
            for (size_t i = 0; i < n; ++i) (i < 8 ? ip.hi : ip.lo) = ((i < 8 ? ip.hi : ip.lo) << 8) | p[i];
            return ip;
        }
        Ip under(const Ip &mask) const {
            Ip out = *this;
            out.hi &= mask.hi;
            out.lo &= mask.lo;
            return out;
        }
        bool operator<(const Ip &o) const {
            return len != o.len ? len < o.len : hi != o.hi ? hi < o.hi : lo < o.lo;
        }
        bool operator==(const Ip &o) const { return len == o.len && hi == o.hi && lo == o.lo; }
    };
    struct IpGroup {
        Ip mask;
        std::vector<Ip> addresses;
    };
    // The subtrees of one list (a CA's permitted ones, or excluded ones), by
    // form: a name is within one of them when one of its comparison forms
    // is in a set, so a name costs a few lookups however many subtrees there
    // are (an address one for each mask of its length).
    struct Subtrees {
        size_t count = 0;                           // subtrees of the judged forms
        uint32_t forms = 0;                         // bit n: a subtree of form n
        bool anyDns = false, anyDirectory = false;  // an empty DNS base, a directory name of no RDNs
        std::unordered_set<std::string> dns, dnsBelow, dnsStand, mailbox, mailHost, mailBelow;
        // The lengths of the DNS subtrees (any past 255 as one), so most
        // parts of a name need no lookup.
        std::bitset<256> dnsLengths;
        bool dnsLong = false;
        void addDnsLength(size_t n) {
            if (n < dnsLengths.size())
                dnsLengths.set(n);
            else
                dnsLong = true;
        }
        bool dnsLength(size_t n) const { return n < dnsLengths.size() ? dnsLengths.test(n) : dnsLong; }
        // Directory names by the hash of their keys, sorted, each with its
        // bytes in directoryBytes: a base's key is made again only when its
        // hash is a name's.
        std::vector<Directory> directory;
        std::vector<uint8_t> directoryBytes;
        // Addresses by their masks: each mask with the sorted addresses
        // under it; ipPending holds (mask, address) until seal.
        std::vector<IpGroup> ip;
        std::vector<std::pair<Ip, Ip>> ipPending;
        std::vector<std::string> scratch;  // room for the attribute keys of one RDN
        bool add(const Subtree &base);     // false: a directory name that does not parse
        void seal();                       // sorts what add gathered, before the first lookup
        bool holds(const Names::Name &name, uint64_t &work) const;
        bool standsFor(const Names::Name &name, uint64_t &work) const;
    };
    struct Ca {
        Subtrees permitted, excluded;
        uint32_t unjudged = 0;  // bit n: a critical extension has a subtree of form n, which is not judged
    };
    static void prepare(Names::Name &name);
    Verdict checkAndCount(const Names &names);

    std::vector<Ca> m_cas;
    uint64_t m_checks = 0;
};
