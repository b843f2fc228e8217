// The name forms of certificates as the path check reads them: strict
// GeneralNames DER, each judged form against subtree bases, the verdicts of
// a CA's constraints extension, several CAs combined, and the bound on the
// comparisons of one path.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pki/GeneralNames.h"
#include "pki/NameConstraints.h"
#include "tests/support/PkiTestSupport.h"

namespace {

using Bytes = std::vector<uint8_t>;
using pkitest::hex;

Bytes tlv(uint8_t tag, const Bytes &content) {
    Bytes out = {tag};
    const size_t n = content.size();
    if (n < 0x80) {
        out.push_back(static_cast<uint8_t>(n));
    } else if (n < 0x100) {
        out.push_back(0x81);
        out.push_back(static_cast<uint8_t>(n));
    } else {
        out.push_back(0x82);
        out.push_back(static_cast<uint8_t>(n >> 8));
        out.push_back(static_cast<uint8_t>(n));
    }
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

Bytes text(const std::string &s) {
    return Bytes(s.begin(), s.end());
}

Bytes cat(const std::vector<Bytes> &parts) {
    Bytes out;
    for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

GeneralName name(uint8_t form, const Bytes &value) {
    GeneralName n;
    n.form = form;
    n.value = value;
    return n;
}

// A Name of single-attribute RDNs (OID bytes, UTF8String value).
Bytes dn(const std::vector<std::pair<Bytes, std::string>> &rdns) {
    Bytes seq;
    for (const auto &r : rdns) {
        Bytes atv = tlv(0x30, cat({tlv(0x06, r.first), tlv(0x0C, text(r.second))}));
        Bytes set = tlv(0x31, atv);
        seq.insert(seq.end(), set.begin(), set.end());
    }
    return tlv(0x30, seq);
}

const Bytes kO = {0x55, 0x04, 0x0A}, kCn = {0x55, 0x04, 0x03};

// One attribute (type, string tag, value bytes) and a Name of RDNs that
// each hold the attributes given.
Bytes atv(const Bytes &oid, uint8_t tag, const std::string &value) {
    return tlv(0x30, cat({tlv(0x06, oid), tlv(tag, text(value))}));
}
Bytes dnOf(const std::vector<std::vector<Bytes>> &rdns) {
    Bytes seq;
    for (const auto &r : rdns) {
        Bytes set = tlv(0x31, cat(r));
        seq.insert(seq.end(), set.begin(), set.end());
    }
    return tlv(0x30, seq);
}
const uint8_t kUtf8 = 0x0C, kPrintable = 0x13, kIa5 = 0x16;

// A nameConstraints value from permitted and excluded subtree bases (each a
// whole GeneralName item).
Bytes constraints(const std::vector<Bytes> &permitted, const std::vector<Bytes> &excluded) {
    Bytes body;
    auto list = [&](uint8_t tag, const std::vector<Bytes> &bases) {
        if (bases.empty()) return;
        Bytes subtrees;
        for (const Bytes &b : bases) {
            Bytes st = tlv(0x30, b);
            subtrees.insert(subtrees.end(), st.begin(), st.end());
        }
        Bytes l = tlv(tag, subtrees);
        body.insert(body.end(), l.begin(), l.end());
    };
    list(0xA0, permitted);
    list(0xA1, excluded);
    return tlv(0x30, body);
}

Bytes dns(const std::string &s) {
    return tlv(0x82, text(s));
}

// Permitted DNS subtrees n0.example.test .. and zz.test last, and a
// subjectAltName of the names h0.zz.test .., every one inside the last.
Bytes manySubtrees(int count) {
    std::vector<Bytes> bases;
    for (int i = 0; i + 1 < count; ++i) bases.push_back(dns("n" + std::to_string(i) + ".example.test"));
    bases.push_back(dns("zz.test"));
    return constraints(bases, {});
}
Bytes manyNames(int count) {
    Bytes names;
    for (int i = 0; i < count; ++i) {
        Bytes n = dns("h" + std::to_string(i) + ".zz.test");
        names.insert(names.end(), n.begin(), n.end());
    }
    return tlv(0x30, names);
}

TEST(GeneralNamesTest, StrictDer) {
    const struct {
        const char *der;
        size_t count;  // 0: refused
    } rows[] = {
        {"300b82096c6f63616c686f7374", 1},        // DNS:localhost
        {"300e8203612e62870401020304860161", 3},  // DNS, IP, URI
        {"3000", 0},                              // no names
        {"300b82096c6f63616c686f7374ff", 0},      // a byte after the list
        {"300d82096c6f63616c686f7374", 0},        // the list runs past the value
        {"300b820a6c6f63616c686f7374", 0},        // the name runs past the list
        {"3080820161 0000", 0},                   // indefinite length
        {"30050203010203", 0},                    // a universal item, not a name
        {"3003a20100", 0},                        // a DNS name built of items
        {"3003890100", 0},                        // no such form [9]
        {"300482810161", 0},                      // a long-form length below 128
        {"3004a4023100", 0},                      // directoryName holding a SET, not a Name
        {"3006a404300231 00", 1},                 // directoryName with an empty RDN set
        {"0403820161", 0},                        // not a SEQUENCE
    };
    for (const auto &r : rows) {
        Bytes der = hex(r.der);
        std::vector<GeneralName> out;
        EXPECT_EQ(GeneralNames::parse(der.data(), der.size(), out), r.count != 0) << r.der;
        EXPECT_EQ(out.size(), r.count) << r.der;
    }
}

TEST(NameConstraintsTest, NamesWithinBases) {
    const Bytes dnRules = dn({{kO, "Velbrin Rules"}}), dnLeaf = dn({{kO, "Velbrin Rules"}, {kCn, "x"}});
    const Bytes dnOther = dn({{kO, "Velbrin Other"}, {kCn, "x"}});
    const struct {
        GeneralName n, base;
        bool within;
        bool standsFor = false;  // a wildcard name that may stand for the base itself
    } rows[] = {
        {name(2, text("example.com")), name(2, text("example.com")), true},
        {name(2, text("WWW.Example.COM")), name(2, text("example.com")), true},
        {name(2, text("a.b.example.com")), name(2, text("example.com")), true},
        {name(2, text("badexample.com")), name(2, text("example.com")), false},
        {name(2, text("example.com")), name(2, text(".example.com")), false},
        {name(2, text("www.example.com")), name(2, text(".example.com")), true},
        {name(2, text("www.example.com.")), name(2, text("example.com")), true},
        {name(2, text("anything.test")), name(2, text("")), true},
        {name(2, text("*.example.com")), name(2, text("example.com")), true},
        {name(2, text("*.example.com")), name(2, text("www.example.com")), false, true},
        {name(2, text("*.example.com")), name(2, text("bad.example.com")), false, true},
        {name(2, text("*.example.com")), name(2, text("a.bad.example.com")), false},
        {name(2, text("*.example.com")), name(2, text(".bad.example.com")), false},
        {name(2, text("www.example.com")), name(2, text("bad.example.com")), false},
        {name(7, {127, 0, 0, 1}), name(7, {127, 0, 0, 0, 255, 0, 0, 0}), true},
        {name(7, {10, 0, 0, 1}), name(7, {127, 0, 0, 0, 255, 0, 0, 0}), false},
        {name(7, {10, 1, 2, 3}), name(7, {0, 0, 0, 0, 0, 0, 0, 0}), true},
        // An IPv4 address is never inside an IPv6 range, nor the reverse.
        {name(7, {127, 0, 0, 1}), name(7, Bytes(32, 0)), false},
        {name(7, Bytes(16, 0)), name(7, {0, 0, 0, 0, 0, 0, 0, 0}), false},
        {name(7, hex("20010db8000000000000000000000001")),
         name(7, hex("20010db8000000000000000000000000ffffffff000000000000000000000000")), true},
        {name(7, hex("20010db9000000000000000000000001")),
         name(7, hex("20010db8000000000000000000000000ffffffff000000000000000000000000")), false},
        {name(1, text("a@example.com")), name(1, text("example.com")), true},
        {name(1, text("a@mail.example.com")), name(1, text("example.com")), false},
        {name(1, text("a@mail.example.com")), name(1, text(".example.com")), true},
        {name(1, text("a@Example.com")), name(1, text("a@example.com")), true},
        {name(1, text("A@example.com")), name(1, text("a@example.com")), false},
        {name(1, text("example.com")), name(1, text("example.com")), false},
        {name(4, dnLeaf), name(4, dnRules), true},
        {name(4, dnRules), name(4, dnRules), true},
        {name(4, dnOther), name(4, dnRules), false},
        {name(4, dnRules), name(4, dnLeaf), false},
        // PrintableString and UTF8String values compare without letter
        // case, with runs of spaces as one and none at the ends; other
        // string types, and bytes a type cannot hold, only as they are.
        {name(4, dnOf({{atv(kO, kPrintable, "Corp Example")}, {atv(kCn, kUtf8, "x")}})),
         name(4, dnOf({{atv(kO, kUtf8, "Corp Example")}})), true},
        {name(4, dnOf({{atv(kO, kUtf8, "CORP EXAMPLE")}})), name(4, dnOf({{atv(kO, kUtf8, "Corp Example")}})),
         true},
        {name(4, dnOf({{atv(kO, kUtf8, "  corp   example ")}})),
         name(4, dnOf({{atv(kO, kPrintable, "Corp Example")}})), true},
        {name(4, dnOf({{atv(kO, kUtf8, "Corp Ex ample")}})),
         name(4, dnOf({{atv(kO, kUtf8, "Corp Example")}})), false},
        {name(4, dnOf({{atv(kO, kUtf8, "CorpExample")}})), name(4, dnOf({{atv(kO, kUtf8, "Corp Example")}})),
         false},
        {name(4, dnOf({{atv(kO, kUtf8,
                            "\xC3\x89"
                            "COLE \xCE\xA3")}})),
         name(4, dnOf({{atv(kO, kUtf8,
                            "\xC3\xA9"
                            "cole \xCF\x83")}})),
         true},
        {name(4, dnOf({{atv(kO, kUtf8, "\xF0\x9F\x98\x80 Corp")}})),
         name(4, dnOf({{atv(kO, kUtf8, "\xF0\x9F\x98\x80 CORP")}})), true},
        {name(4, dnOf({{atv(kO, kUtf8, "Corp \xFF")}})), name(4, dnOf({{atv(kO, kUtf8, "corp \xFF")}})),
         false},
        {name(4, dnOf({{atv(kO, kUtf8, "Corp \xFF")}})), name(4, dnOf({{atv(kO, kUtf8, "Corp \xFF")}})),
         true},
        {name(4, dnOf({{atv(kO, kPrintable, "Corp \xC3\x89")}})),
         name(4, dnOf({{atv(kO, kUtf8, "Corp \xC3\x89")}})), false},
        {name(4, dnOf({{atv(kO, kIa5, "Corp Example")}})), name(4, dnOf({{atv(kO, kUtf8, "Corp Example")}})),
         false},
        {name(4, dnOf({{atv(kO, kIa5, "corp example")}})), name(4, dnOf({{atv(kO, kIa5, "Corp Example")}})),
         false},
        {name(4, dnOf({{atv(kO, kIa5, "Corp Example")}})), name(4, dnOf({{atv(kO, kIa5, "Corp Example")}})),
         true},
        {name(4, dnOf({{atv(kCn, kUtf8, "Corp Example")}})),
         name(4, dnOf({{atv(kO, kUtf8, "Corp Example")}})), false},
        // An RDN of several attributes matches in any order of them, and
        // only with all of them.
        {name(4, dnOf({{atv(kCn, kUtf8, "x"), atv(kO, kPrintable, "CORP")}})),
         name(4, dnOf({{atv(kO, kUtf8, "corp"), atv(kCn, kUtf8, "X")}})), true},
        {name(4, dnOf({{atv(kO, kUtf8, "corp")}, {atv(kCn, kUtf8, "x")}})),
         name(4, dnOf({{atv(kO, kUtf8, "corp"), atv(kCn, kUtf8, "x")}})), false},
        {name(4, dnOf({{atv(kO, kUtf8, "corp"), atv(kCn, kUtf8, "x")}})),
         name(4, dnOf({{atv(kO, kUtf8, "corp")}})), false},
        {name(2, text("example.com")), name(1, text("example.com")), false},
    };
    // The whole name: a GeneralName item from its form and value.
    auto item = [](const GeneralName &g) {
        const bool constructed = g.form == 4;
        return tlv(static_cast<uint8_t>((constructed ? 0xA0 : 0x80) | g.form), g.value);
    };
    const Bytes noSubject = tlv(0x30, {});
    for (const auto &r : rows) {
        const std::string what(r.n.value.begin(), r.n.value.end());
        // The subtrees a CA's extension adds, looked up by their forms:
        // permitted, the name is inside; excluded, it is refused (as is a
        // wildcard name that may stand for the base). A subtree of another
        // form neither holds nor constrains the name.
        const bool sameForm = r.n.form == r.base.form;
        const Bytes san = tlv(0x30, item(r.n));
        const Bytes permitted = constraints({item(r.base)}, {}), excluded = constraints({}, {item(r.base)});
        NameConstraints inside, outside;
        ASSERT_EQ(inside.addCa(permitted.data(), permitted.size(), true), NameConstraints::kOk) << what;
        ASSERT_EQ(outside.addCa(excluded.data(), excluded.size(), true), NameConstraints::kOk) << what;
        EXPECT_EQ(inside.checkCertificate(san.data(), san.size(), noSubject.data(), noSubject.size()),
                  r.within || !sameForm ? NameConstraints::kOk : NameConstraints::kNotPermitted)
            << what;
        const bool refused = sameForm && (r.within || r.standsFor);
        EXPECT_EQ(outside.checkCertificate(san.data(), san.size(), noSubject.data(), noSubject.size()),
                  refused ? NameConstraints::kExcluded : NameConstraints::kOk)
            << what;
    }
}

TEST(NameConstraintsTest, VerdictsOfOneExtension) {
    const Bytes subject = dn({{kO, "Velbrin Rules"}, {kCn, "leaf"}});
    const Bytes san = tlv(0x30, dns("www.example.com"));
    const Bytes dir = tlv(0xA4, dn({{kO, "Velbrin Rules"}}));
    const struct {
        const char *what;
        Bytes ext;
        bool critical;
        NameConstraints::Verdict added, checked;
    } rows[] = {
        {"permitted DNS", constraints({dns("example.com")}, {}), true, NameConstraints::kOk,
         NameConstraints::kOk},
        {"outside", constraints({dns("other.test")}, {}), true, NameConstraints::kOk,
         NameConstraints::kNotPermitted},
        {"excluded", constraints({}, {dns("www.example.com")}), true, NameConstraints::kOk,
         NameConstraints::kExcluded},
        {"other forms leave DNS alone", constraints({tlv(0x87, Bytes(8, 0))}, {}), true, NameConstraints::kOk,
         NameConstraints::kOk},
        {"directoryName", constraints({dir}, {}), true, NameConstraints::kOk, NameConstraints::kOk},
        // A form not judged refuses only names of its own form
        // (UnjudgedFormsRefuseOnlyTheirNames); this certificate has none.
        {"URI critical", constraints({tlv(0x86, text("x"))}, {}), true, NameConstraints::kOk,
         NameConstraints::kOk},
        {"URI not critical", constraints({tlv(0x86, text("x")), dns("other.test")}, {}), false,
         NameConstraints::kOk, NameConstraints::kNotPermitted},
        {"otherName critical",
         constraints({tlv(0xA0, cat({tlv(0x06, {0x2A}), tlv(0xA0, tlv(0x0C, text("x")))}))}, {}), true,
         NameConstraints::kOk, NameConstraints::kOk},
        {"directoryName whose attribute does not parse", constraints({tlv(0xA4, hex("30053103300100"))}, {}),
         true, NameConstraints::kMalformed, NameConstraints::kOk},
        {"wildcard base", constraints({dns("*.example.com")}, {}), true, NameConstraints::kMalformed,
         NameConstraints::kOk},
        {"IPv4 of 5 bytes", constraints({tlv(0x87, {127, 0, 0, 1, 255})}, {}), true,
         NameConstraints::kMalformed, NameConstraints::kOk},
        {"IPv6 of 16 bytes", constraints({tlv(0x87, Bytes(16, 0))}, {}), true, NameConstraints::kMalformed,
         NameConstraints::kOk},
        {"no subtrees", tlv(0x30, {}), true, NameConstraints::kMalformed, NameConstraints::kOk},
        {"empty permitted list", tlv(0x30, tlv(0xA0, {})), true, NameConstraints::kMalformed,
         NameConstraints::kOk},
        {"minimum 1", tlv(0x30, tlv(0xA0, tlv(0x30, cat({dns("example.com"), tlv(0x80, {1})})))), true,
         NameConstraints::kMalformed, NameConstraints::kOk},
        {"maximum", tlv(0x30, tlv(0xA0, tlv(0x30, cat({dns("example.com"), tlv(0x81, {0})})))), true,
         NameConstraints::kMalformed, NameConstraints::kOk},
        {"excluded before permitted",
         tlv(0x30, cat({tlv(0xA1, tlv(0x30, dns("a.test"))), tlv(0xA0, tlv(0x30, dns("b.test")))})), true,
         NameConstraints::kMalformed, NameConstraints::kOk},
        {"bytes after", cat({constraints({dns("example.com")}, {}), {0}}), true, NameConstraints::kMalformed,
         NameConstraints::kOk},
    };
    for (const auto &r : rows) {
        NameConstraints nc;
        EXPECT_EQ(nc.addCa(r.ext.data(), r.ext.size(), r.critical), r.added) << r.what;
        EXPECT_EQ(nc.checkCertificate(san.data(), san.size(), subject.data(), subject.size()), r.checked)
            << r.what;
    }
}

TEST(NameConstraintsTest, CertificateNamesAndCombinedCas) {
    const Bytes subject = dn({{kO, "Velbrin Rules"}, {kCn, "www.other.test"}});
    const Bytes sanDns = tlv(0x30, dns("www.example.com"));
    const Bytes sanIp = tlv(0x30, tlv(0x87, {127, 0, 0, 1}));
    const Bytes example = constraints({dns("example.com")}, {});
    struct Row {
        const char *what;
        std::vector<Bytes> cas;
        const Bytes *san;
        NameConstraints::Verdict verdict;
    };
    const Row rows[] = {
        // The common name is no name of the certificate here, with or
        // without other names (the host-name check judges it where it reads
        // it: CommonNameWhereItStandsForTheHost).
        {"dNSName inside", {example}, &sanDns, NameConstraints::kOk},
        {"CN outside, no dNSName", {example}, &sanIp, NameConstraints::kOk},
        {"CN outside, no SAN", {example}, nullptr, NameConstraints::kOk},
        // Each CA's permitted set applies: the names must be inside both.
        {"two sets, inside both",
         {example, constraints({dns("www.example.com")}, {})},
         &sanDns,
         NameConstraints::kOk},
        {"two disjoint sets",
         {example, constraints({dns("www.other.test")}, {})},
         &sanDns,
         NameConstraints::kNotPermitted},
        {"excluded by the second",
         {example, constraints({}, {dns(".example.com")})},
         &sanDns,
         NameConstraints::kExcluded},
        {"subject directoryName outside",
         {constraints({tlv(0xA4, dn({{kO, "Velbrin Other"}}))}, {})},
         &sanDns,
         NameConstraints::kNotPermitted},
    };
    for (const Row &r : rows) {
        NameConstraints nc;
        for (const Bytes &ca : r.cas)
            ASSERT_EQ(nc.addCa(ca.data(), ca.size(), true), NameConstraints::kOk) << r.what;
        EXPECT_EQ(nc.checkCertificate(r.san ? r.san->data() : nullptr, r.san ? r.san->size() : 0,
                                      subject.data(), subject.size()),
                  r.verdict)
            << r.what;
    }
    // A subjectAltName that does not parse cannot be judged.
    NameConstraints nc;
    ASSERT_EQ(nc.addCa(example.data(), example.size(), true), NameConstraints::kOk);
    const Bytes broken = hex("30058203612e");
    EXPECT_EQ(nc.checkCertificate(broken.data(), broken.size(), subject.data(), subject.size()),
              NameConstraints::kMalformed);
}

// Subtrees of a form the check cannot compare (otherName such as the UPN,
// URI, x400Address, ediPartyName, registeredID) in a critical extension:
// a path is refused only where a certificate below holds a name of that
// form; the other forms of the same extension are judged as usual.
TEST(NameConstraintsTest, UnjudgedFormsRefuseOnlyTheirNames) {
    const Bytes upnOid = {0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x14, 0x02, 0x03};
    auto upn = [&](const std::string &v) {
        return tlv(0xA0, cat({tlv(0x06, upnOid), tlv(0xA0, tlv(0x0C, text(v)))}));
    };
    const Bytes uri = tlv(0x86, text("https://www.corp.example/"));
    const Bytes x400 = tlv(0xA3, tlv(0x30, {}));
    const Bytes edi = tlv(0xA5, tlv(0x81, text("x")));
    const Bytes rid = tlv(0x88, {0x2A, 0x03});
    const Bytes corp = dns("corp.example"), www = dns("www.corp.example"), userUpn = upn("www@corp.example");
    const Bytes directoryShape = constraints({corp, upn("@corp.example")}, {});
    const Bytes upnExcluded = constraints({corp}, {upn("@bad.corp.example")});
    const Bytes uriPermitted = constraints({corp, tlv(0x86, text(".corp.example"))}, {});
    const Bytes subject = dn({{kO, "Velbrin Rules"}, {kCn, "leaf"}});
    const struct {
        const char *what;
        const Bytes &ext;
        bool critical;
        std::vector<Bytes> san;
        NameConstraints::Verdict verdict;
    } rows[] = {
        {"directory shape, DNS only", directoryShape, true, {www}, NameConstraints::kOk},
        {"directory shape, a UPN", directoryShape, true, {www, userUpn}, NameConstraints::kUnsupported},
        {"directory shape, a URI (no URI subtree)", directoryShape, true, {www, uri}, NameConstraints::kOk},
        {"directory shape, DNS outside",
         directoryShape,
         true,
         {dns("a.other.test")},
         NameConstraints::kNotPermitted},
        {"excluded UPN, DNS only", upnExcluded, true, {www}, NameConstraints::kOk},
        {"excluded UPN, a UPN", upnExcluded, true, {www, userUpn}, NameConstraints::kUnsupported},
        {"URI subtree, DNS only", uriPermitted, true, {www}, NameConstraints::kOk},
        {"URI subtree, a URI", uriPermitted, true, {www, uri}, NameConstraints::kUnsupported},
        {"not critical, a UPN", directoryShape, false, {www, userUpn}, NameConstraints::kOk},
    };
    for (const auto &r : rows) {
        const Bytes san = tlv(0x30, cat(r.san));
        NameConstraints nc;
        ASSERT_EQ(nc.addCa(r.ext.data(), r.ext.size(), r.critical), NameConstraints::kOk) << r.what;
        EXPECT_EQ(nc.checkCertificate(san.data(), san.size(), subject.data(), subject.size()), r.verdict)
            << r.what;
    }
    // x400Address, ediPartyName and registeredID the same way: each subtree
    // refuses a name of its own form only.
    const struct {
        const char *form;
        Bytes name;
    } others[] = {{"x400Address", x400}, {"ediPartyName", edi}, {"registeredID", rid}};
    for (const auto &constrained : others) {
        NameConstraints nc;
        const Bytes ext = constraints({constrained.name}, {});
        ASSERT_EQ(nc.addCa(ext.data(), ext.size(), true), NameConstraints::kOk) << constrained.form;
        for (const auto &held : others) {
            const Bytes san = tlv(0x30, cat({www, held.name}));
            EXPECT_EQ(nc.checkCertificate(san.data(), san.size(), subject.data(), subject.size()),
                      &held == &constrained ? NameConstraints::kUnsupported : NameConstraints::kOk)
                << constrained.form << " over " << held.form;
        }
    }
    // The form stays constrained for every certificate further down, also
    // below a CA without constraints of its own.
    NameConstraints nc;
    const Bytes ext = constraints({corp, upn("@corp.example")}, {});
    const Bytes caSan = tlv(0x30, dns("ca.corp.example"));
    const Bytes leafSan = tlv(0x30, cat({www, upn("www@corp.example")}));
    ASSERT_EQ(nc.addCa(ext.data(), ext.size(), true), NameConstraints::kOk);
    EXPECT_EQ(nc.checkCertificate(caSan.data(), caSan.size(), subject.data(), subject.size()),
              NameConstraints::kOk);
    EXPECT_EQ(nc.checkCertificate(leafSan.data(), leafSan.size(), subject.data(), subject.size()),
              NameConstraints::kUnsupported);
}

// The end certificate's common name, where the host-name check took it for
// a DNS host, against the dNSName subtrees of the path: only those speak to
// it, and the wildcard rule holds for it as for a dNSName.
TEST(NameConstraintsTest, CommonNameWhereItStandsForTheHost) {
    const Bytes corpAndNet = constraints({dns("corp.example"), tlv(0x87, {10, 0, 0, 0, 255, 0, 0, 0})}, {});
    const Bytes netOnly = constraints({tlv(0x87, {10, 0, 0, 0, 255, 0, 0, 0})}, {});
    const Bytes badExcluded = constraints({}, {dns("bad.corp.example")});
    const Bytes upnOnly =
        constraints({tlv(0xA0, cat({tlv(0x06, {0x2A}), tlv(0xA0, tlv(0x0C, text("@corp.example")))}))}, {});
    const struct {
        const char *cn;
        std::vector<Bytes> cas;
        NameConstraints::Verdict verdict;
    } rows[] = {
        {"appliance01.corp.example", {corpAndNet}, NameConstraints::kOk},
        {"APPLIANCE01.Corp.Example", {corpAndNet}, NameConstraints::kOk},
        {"appliance01", {corpAndNet}, NameConstraints::kNotPermitted},
        {"appliance01.lab.example", {corpAndNet}, NameConstraints::kNotPermitted},
        {"appliance01", {netOnly}, NameConstraints::kOk},
        {"appliance01", {}, NameConstraints::kOk},
        {"appliance01", {upnOnly}, NameConstraints::kOk},
        {"bad.corp.example", {badExcluded}, NameConstraints::kExcluded},
        {"*.corp.example", {badExcluded}, NameConstraints::kExcluded},
        {"*.corp.example", {corpAndNet}, NameConstraints::kOk},
        {"www.corp.example",
         {corpAndNet, constraints({dns("other.test")}, {})},
         NameConstraints::kNotPermitted},
    };
    for (const auto &r : rows) {
        NameConstraints nc;
        for (const Bytes &ca : r.cas) ASSERT_EQ(nc.addCa(ca.data(), ca.size(), true), NameConstraints::kOk);
        EXPECT_EQ(nc.checkCommonName(r.cn), r.verdict) << r.cn;
    }
}

// Names read once, checked against each CA's constraints on its own: the
// comparisons counted are those of a name against every subtree, the work
// done a few lookups a name, and the verdicts those of the CAs gathered.
TEST(NameConstraintsTest, NamesReadOnceAndLookedUp) {
    const Bytes ext = manySubtrees(256), san = manyNames(1001), subject = dn({{kO, "Velbrin Rules"}});
    NameConstraints::Names names;
    ASSERT_EQ(NameConstraints::readNames(san.data(), san.size(), subject.data(), subject.size(), names),
              NameConstraints::kOk);
    EXPECT_EQ(names.size(), 1002u);  // the DNS names and the subject
    NameConstraints ca;
    ASSERT_EQ(ca.addCa(ext.data(), ext.size(), true), NameConstraints::kOk);
    uint64_t counted = 0, work = 0;
    EXPECT_EQ(ca.check(names, counted, work), NameConstraints::kOk);
    EXPECT_EQ(counted, 1001u * 256);
    EXPECT_LE(work, 1001u * 4);
    // Four such CAs gathered count the same as the four checked one by one.
    NameConstraints four;
    for (int i = 0; i < 4; ++i) ASSERT_EQ(four.addCa(ext.data(), ext.size(), true), NameConstraints::kOk);
    EXPECT_EQ(four.checkCertificate(san.data(), san.size(), subject.data(), subject.size()),
              NameConstraints::kOk);
    EXPECT_EQ(four.checksMade(), 4 * (256 + 1001u * 256));
    // A name outside one CA's subtrees is refused by it alone.
    const Bytes other = constraints({dns("other.test")}, {});
    NameConstraints elsewhere;
    ASSERT_EQ(elsewhere.addCa(other.data(), other.size(), true), NameConstraints::kOk);
    counted = work = 0;
    EXPECT_EQ(elsewhere.check(names, counted, work), NameConstraints::kNotPermitted);
    EXPECT_EQ(counted, 1u);
}

// 2000 names against 2000 subtrees, every name inside the last one: the
// comparisons stop at the bound with a refusal instead of an acceptance.
TEST(NameConstraintsTest, ComparisonsAreBounded) {
    const Bytes ext = manySubtrees(2000), san = manyNames(2000);
    const Bytes subject = dn({{kO, "Velbrin Rules"}});
    NameConstraints nc;
    ASSERT_EQ(nc.addCa(ext.data(), ext.size(), true), NameConstraints::kOk);
    EXPECT_EQ(nc.checkCertificate(san.data(), san.size(), subject.data(), subject.size()),
              NameConstraints::kTooMuchWork);
    EXPECT_LE(nc.checksMade(), NameConstraints::kMaxChecks + 2000);
    // A few names against the same subtrees are judged in full.
    const Bytes few = tlv(0x30, cat({dns("a.zz.test"), dns("b.zz.test")}));
    NameConstraints small;
    ASSERT_EQ(small.addCa(ext.data(), ext.size(), true), NameConstraints::kOk);
    EXPECT_EQ(small.checkCertificate(few.data(), few.size(), subject.data(), subject.size()),
              NameConstraints::kOk);
}

}  // namespace
