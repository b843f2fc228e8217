// The name constraints of the CAs of one certification path, gathered from
// the top down: every CA's permitted subtrees narrow the names below it
// (each CA's set applies on its own, so several sets intersect), every
// excluded subtree adds to one list. dNSName, rfc822Name, iPAddress and
// directoryName subtrees are judged; another form in a critical extension
// makes the path unusable, in a non-critical one it is passed over. The
// comparisons of one path are counted and stop at kMaxChecks, so thousands
// of names against thousands of subtrees end in a refusal, not in minutes
// of work.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "pki/GeneralNames.h"

class NameConstraints {
public:
    enum Verdict { kOk, kNotPermitted, kExcluded, kUnsupported, kMalformed, kTooMuchWork };
    // Name-against-subtree comparisons allowed for one path.
    static const uint64_t kMaxChecks = 1u << 20;

    // Adds one CA's nameConstraints extension value: kOk, kMalformed (no
    // subtrees, a DNS base with a wildcard, an address of the wrong length,
    // a minimum or maximum distance) or kUnsupported (a form not judged, in
    // a critical extension). Nothing is added unless kOk.
    Verdict addCa(const uint8_t *der, size_t len, bool critical);

    // The names of one certificate below the CAs added so far: its
    // subjectAltName entries (san null when it has none), its subject as a
    // directoryName (when not empty) with its emailAddress attributes as
    // rfc822Names, and for the end certificate without a dNSName its common
    // names that read as host names, the way the host-name check uses them.
    // A subjectAltName or subject that does not parse is kMalformed.
    Verdict checkCertificate(const uint8_t *san, size_t sanLen, const uint8_t *subject, size_t subjectLen,
                             bool endCert);

    // The comparisons made so far.
    uint64_t checksMade() const { return m_checks; }

    // One name against one subtree base of the same form.
    static bool within(const GeneralName &name, const GeneralName &base);
    // A wildcard DNS name ("*.example.com") that may stand for the base
    // itself ("www.example.com"): such a name is refused by an excluded base.
    static bool mayStandFor(const GeneralName &name, const GeneralName &base);

private:
    struct Permitted {
        std::vector<GeneralName> bases;
        uint32_t forms = 0;  // bit n: the set holds a base of form n
    };
    Verdict checkNames(const std::vector<GeneralName> &names);
    bool count(size_t n);

    std::vector<Permitted> m_permitted;  // one entry per CA with permitted subtrees
    std::vector<GeneralName> m_excluded;
    uint64_t m_checks = 0;
};
