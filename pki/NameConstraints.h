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
// one path are counted and stop at kMaxChecks, so thousands of names against
// thousands of subtrees end in a refusal, not in minutes of work.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "pki/GeneralNames.h"

class NameConstraints {
public:
    enum Verdict { kOk, kNotPermitted, kExcluded, kUnsupported, kMalformed, kTooMuchWork };
    // Name-against-subtree comparisons allowed for one path.
    static const uint64_t kMaxChecks = 1u << 20;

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

    // The comparisons made so far.
    uint64_t checksMade() const { return m_checks; }

    // One name against one subtree base of the same form.
    static bool within(const GeneralName &name, const GeneralName &base);
    // A wildcard DNS name ("*.example.com") that may stand for the base
    // itself ("www.example.com"): such a name is refused by an excluded base.
    static bool mayStandFor(const GeneralName &name, const GeneralName &base);

private:
    // A directory name as its RDNs, each the sorted comparison forms of its
    // attributes.
    using Rdns = std::vector<std::vector<std::string>>;
    // A subtree base; a directoryName's RDNs made once, not at every
    // comparison.
    struct Base {
        GeneralName name;
        Rdns rdns;
    };
    struct Permitted {
        std::vector<Base> bases;
        uint32_t forms = 0;  // bit n: the set holds a base of form n
    };
    static Base makeBase(GeneralName &&name);
    // within() with the name's RDNs made already (null: a directory name
    // that does not parse, within nothing).
    static bool withinBase(const GeneralName &name, const Rdns *rdns, const Base &base);
    Verdict checkNames(const std::vector<GeneralName> &names);
    bool count(size_t n);
    bool empty() const;

    std::vector<Permitted> m_permitted;  // one entry per CA with permitted subtrees
    std::vector<Base> m_excluded;
    uint32_t m_unjudged = 0;  // bit n: a critical extension has a subtree of form n, which is not judged
    uint64_t m_checks = 0;
};
