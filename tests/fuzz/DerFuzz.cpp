// libFuzzer target over the DER readers: any bytes go through both decoders,
// the ASN.1 XML form, its reader back into a tree, the certificate loader and
// its field reads and the validity form read from the DER alone, name
// constraints (the bytes as a CA's extension, as a subjectAltName and as a
// subject), the extensions field and the extension values the chain engine
// judges, and distinguished-name text; each either works or is refused
// cleanly.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/DataBuffer.h"
#include "core/ExtPtrArray.h"
#include "core/StringBuffer.h"
#include "core/XString.h"
#include "pki/Asn1.h"
#include "pki/AsnItem.h"
#include "pki/CertExtensions.h"
#include "pki/DistinguishedName.h"
#include "pki/NameConstraints.h"
#include "pki/VelbrinX509.h"
#include "runtime/ClsXml.h"
#include "runtime/LogNull.h"
#include "runtime/SysTime.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 65536) return 0;
    LogNull log;
    DataBuffer der;
    der.append(data, static_cast<uint32_t>(size));

    Asn1 *tree = Asn1::DecodeToAsn(data, static_cast<uint32_t>(size), log);
    if (tree != nullptr) {
        DataBuffer out;
        tree->EncodeToDer(out, log);
        delete tree;
    }
    AsnItem *item = decodeAsn(data, static_cast<uint32_t>(size), log);
    if (item != nullptr) {
        DataBuffer out;
        item->encodeDer(out);
        delete item;
    }

    StringBuffer xml;
    ExtPtrArray side;
    side.setOwnsObjects(true);
    if (der_to_xml(der, false, false, xml, &side, log)) {
        ClsXml doc;
        if (doc.loadXml(xml.getString(), false, log)) {
            Asn1 *back = Asn1::fromXml(doc, log);
            delete back;
        }
    }

    VelbrinX509 cert;
    if (cert.loadX509DerOrP7b(data, static_cast<uint32_t>(size), log)) {
        XString s;
        SysTime t;
        DataBuffer b;
        StringBuffer sb;
        cert.getSerialNumber(s, log);
        cert.getCertVersion(s, log);
        cert.dn_getDN(true, true, s, log);
        cert.dn_getDN(false, false, s, log);
        cert.getSubjectCN(s, log);
        cert.getIssuerO(s, log);
        cert.getValidFrom(t, log);
        cert.getValidTo(t, log);
        cert.getPublicKeyDer(b, log);
        cert.getSignatureValue(b, log);
        cert.getSubjectAltNames(s, log);
        cert.getExtensionXml("2.5.29.19", sb, log);
        delete cert.getDnAsn1(true, log);
        cert.matchesSerialAndIssuerCN("x", "01", log);
    }

    VelbrinX509::validityForm(data, size);

    CertExtensions exts;
    exts.read(data, size);
    exts.find("2.5.29.17");
    bool ca = false;
    int pathLen = 0;
    uint16_t usage = 0;
    std::vector<std::string> oids;
    CertExtensions::readBasicConstraints(data, size, ca, pathLen);
    CertExtensions::readKeyUsage(data, size, usage);
    CertExtensions::readExtendedKeyUsage(data, size, oids);

    NameConstraints nc;
    NameConstraints::Names names;
    if (nc.addCa(data, size, true) == NameConstraints::kOk) {
        // The input against itself, and the usual names against it.
        static const uint8_t kSan[] = {0x30, 0x0b, 0x82, 0x09, 'l', 'o', 'c', 'a', 'l', 'h', 'o', 's', 't'};
        static const uint8_t kSubject[] = {0x30, 0x0d, 0x31, 0x0b, 0x30, 0x09, 0x06, 0x03,
                                           0x55, 0x04, 0x0a, 0x0c, 0x02, 'O',  'x'};
        nc.checkCertificate(kSan, sizeof kSan, kSubject, sizeof kSubject);
        nc.checkCertificate(data, size, kSubject, sizeof kSubject);
        nc.checkCommonName("www.example.com");
    }
    if (NameConstraints::readNames(data, size, data, size, names) == NameConstraints::kOk) {
        uint64_t counted = 0, work = 0;
        nc.check(names, counted, work);
    }

    DistinguishedName dn;
    if (dn.loadDer(der, log)) {
        StringBuffer text;
        dn.dn_toString(text, log);
        DataBuffer again;
        DistinguishedName_StringToDER(text.getString(), again, log);
    }
    return 0;
}
