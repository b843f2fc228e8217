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
// end in a refusal. The subtrees are not compared one by one: a CA's DNS and
// mail-host bases are kept in one table by the hash of their comparison
// forms, and a name is looked up there once for each part of it a base could
// be (each suffix after a '.'), the hashes of those parts made on one pass
// from the name's end; directory names are looked up the same way for each
// run of their first RDNs, addresses once for each mask. A name so costs
// about its own length, however many subtrees and labels there are, and
// several CAs checked together (checkEach) cost it once. A search over many
// paths reads each CA's extension and each certificate's names once and
// checks each pair of them once (readNames, check, checkEach).
#pragma once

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

    // A directory name's key up to the end of one of its RDNs (its first
    // `at` bytes) and the hash of that prefix.
    struct Part {
        uint32_t hash;
        uint32_t at;
    };

    // The names of one certificate, read and put in their comparison forms
    // once, however many CAs' constraints they are checked against. Their
    // comparison forms (and directory names' RDN prefixes) are kept in two
    // arrays, not in allocations of each name.
    class Names {
    public:
        size_t size() const { return m_names.size(); }

    private:
        friend class NameConstraints;
        struct Name {
            uint8_t form = 0;
            // In m_keys: DNS, lower case without a trailing dot; rfc822, the
            // local part, '@' and the host in lower case (empty without a
            // local part and an '@'); iPAddress, its bytes; directoryName,
            // the key of its RDNs.
            uint32_t key = 0, keyLen = 0;
            uint32_t firstPart = 0, parts = 0;  // in m_parts: a directoryName's RDN prefixes
            bool trailingDot = false;           // DNS: the name ended with a dot
            bool parsed = false;                // directoryName: its RDNs parse
        };
        void add(uint8_t form, const uint8_t *value, size_t len);
        const char *keyOf(const Name &n) const { return m_keys.data() + n.key; }
        std::vector<Name> m_names;
        std::string m_keys;
        std::vector<Part> m_parts;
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
    // What check gives for these names against each of several sets
    // (out[i]: the verdict and the comparisons counted for sets[i]), with
    // each part of a DNS name or mailbox looked up once for all the sets: a
    // certificate judged under several CAs costs about its names, not its
    // names times the CAs. work grows by the lookups made.
    static void checkEach(const Names &names, const std::vector<const NameConstraints *> &sets,
                          std::vector<std::pair<Verdict, uint64_t>> &out, uint64_t &work);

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
        uint32_t hash;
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
    // The DNS and mail-host bases of one list by the hash of their
    // comparison forms (a '.' that starts a base is not part of its form:
    // a flag says the base holds only what is below), in an open-addressing
    // table; the forms' bytes in one text.
    class SuffixTable {
    public:
        enum : uint8_t {
            kDnsBase = 1,    // "example.com": that name and every name below it
            kDnsBelow = 2,   // ".example.com": every name below it
            kMailbox = 4,    // "user@host": that mailbox
            kMailHost = 8,   // "host": any mailbox at that host
            kMailBelow = 16  // ".domain": any mailbox at a host below it
        };
        void add(const std::string &form, uint8_t flag);  // before seal
        void seal();
        bool empty() const { return m_count == 0; }
        // f(hash, form, len, flags) for each base.
        template <class F>
        void forEach(F f) const {
            for (const Entry &e : m_slots)
                if (e.flags) f(e.hash, m_forms.data() + e.offset, e.len, e.flags);
        }
        // The flags of the base whose form is these bytes, whose hash is given.
        uint8_t flagsOf(uint32_t hash, const char *form, size_t len) const {
            for (size_t i = slotOf(hash);; i = (i + 1) & m_mask) {
                const Entry &e = m_slots[i];
                if (!e.flags) return 0;
                if (e.hash == hash && e.len == len && sameForm(e, form)) return e.flags;
            }
        }

    private:
        struct Entry {
            uint32_t hash = 0;
            uint32_t offset = 0, len = 0;
            uint8_t flags = 0;  // 0: an empty slot
        };
        size_t slotOf(uint32_t hash) const {
            return static_cast<size_t>((hash * 0x9E3779B97F4A7C15ull) >> m_shift);
        }
        bool sameForm(const Entry &e, const char *form) const;
        std::vector<std::pair<std::string, uint8_t>> m_pending;
        std::vector<Entry> m_slots;
        std::string m_forms;
        size_t m_count = 0, m_mask = 0;
        int m_shift = 64;
    };
    // The subtrees of one list (a CA's permitted ones, or excluded ones), by
    // form: a name is within one of them when one of its parts is in a
    // table, so a name costs a lookup a part however many subtrees there
    // are (an address one for each mask of its length).
    struct Subtrees {
        size_t count = 0;                           // subtrees of the judged forms
        uint32_t forms = 0;                         // bit n: a subtree of form n
        bool anyDns = false, anyDirectory = false;  // an empty DNS base, a directory name of no RDNs
        SuffixTable suffixes;                       // DNS bases, mail hosts and mailboxes
        std::unordered_set<std::string> dnsStand;   // what a wildcard name stands for to reach a DNS base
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
        bool holds(const Names &names, const Names::Name &name, uint64_t &work) const;
        bool standsFor(const Names &names, const Names::Name &name, uint64_t &work) const;
    };
    struct Ca {
        Subtrees permitted, excluded;
        uint32_t unjudged = 0;  // bit n: a critical extension has a subtree of form n, which is not judged
    };
    Verdict checkAndCount(const Names &names);
    // probe(hash, form, len, wanted) for each part of a DNS name or
    // mailbox, with the flags of a base that holds the name by that part;
    // true as soon as a probe is.
    template <class Probe>
    static bool anyPart(const Names &names, const Names::Name &n, Probe probe);
    // check with holds(name, index of the name, index of the CA in m_cas,
    // its subtrees, whether they are the excluded ones) deciding whether a
    // name is within a CA's subtrees.
    template <class Holds>
    Verdict checkWith(const Names &names, uint64_t &counted, uint64_t &work, Holds holds) const;

    std::vector<Ca> m_cas;
    uint64_t m_checks = 0;
};
