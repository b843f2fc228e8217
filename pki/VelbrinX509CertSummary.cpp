// The summary of a certificate that the certificate repository keeps in its XML document. The
// element names and texts are a stored format.
#include <memory>

#include "core/ContentCoding.h"
#include "core/DataBuffer.h"
#include "core/StringBuffer.h"
#include "core/XString.h"
#include "pki/KeyConversions.h"
#include "pki/VelbrinX509.h"
#include "runtime/ClsXml.h"
#include "runtime/DateParser.h"
#include "runtime/LogBase.h"
#include "runtime/LogNull.h"
#include "runtime/SysTime.h"

namespace {

// The array order is the order of the elements in the stored summary. All six are written under
// both subject and issuer, so a Name without an OU still gets an empty "OU" element.
const struct {
    const char *tag;
    const char *oid;
} kNameParts[] = {{"CN", "2.5.4.3"}, {"O", "2.5.4.10"}, {"OU", "2.5.4.11"},
                  {"C", "2.5.4.6"},  {"S", "2.5.4.8"},  {"L", "2.5.4.7"}};

void addChild(ClsXml &parent, const char *tag, const char *content) {
    parent.newChild2(tag, content);
}

// An RFC 822 date in GMT; empty text when the date could not be read.
void addDate(ClsXml &cert, const char *tag, bool ok, SysTime &t) {
    StringBuffer text;
    if (ok) {
        // generateDateRfc822 gets the record with its GMT flag and weekday set here, so t is
        // changed for the caller too.
        t.isLocal = false;
        t.dayOfWeek = (uint16_t)DateParser::dayOfWeek(t.year, t.month, t.day);
        DateParser::generateDateRfc822(t, text);
    }
    addChild(cert, tag, text.getString());
}

}  // namespace

// Children are appended in a fixed order, and an early return leaves those already added in cert.
// False also results for a key that is not RSA, so it does not by itself mean that the summary is
// incomplete.
bool VelbrinX509::toCertSummaryXml(ClsXml &cert, LogBase &log) {
    // Names: the subject's serial is the certificate's serial number, the issuer's is the Name's
    // serialNumber attribute.
    for (int subject = 1; subject >= 0; --subject) {
        std::unique_ptr<ClsXml> name(cert.newChild(subject ? "subject" : "issuer", ""));
        if (!name) return false;
        XString value;
        if (subject)
            getSerialHex(value, log);
        else
            getIssuerPart("2.5.4.5", value, log);
        addChild(*name, "Serial", value.getUtf8());
        for (const auto &part : kNameParts) {
            // The buffer is shared by all parts, so it is emptied before each read to keep one
            // attribute's text out of the next element.
            value.clear();
            if (subject)
                getSubjectPart(part.oid, value, log);
            else
                getIssuerPart(part.oid, value, log);
            addChild(*name, part.tag, value.getUtf8());
        }
    }

    StringBuffer ski;
    // Unlike the name parts, this element is left out altogether when the extension is missing.
    if (getExtensionXml("2.5.29.14", ski, log) && ski.getSize() != 0) {
        // Only the wrapping tags are cut away: "<octets>AQID</octets>" is stored as "AQID".
        ski.replaceFirstOccurrence("<octets>", "");
        ski.replaceFirstOccurrence("</octets>", "");
        addChild(cert, "subjectKeyIdentifier", ski.getString());
    }

    bool rsaKey = false;
    {
        std::unique_ptr<ClsXml> publicKey(cert.newChild("publicKey", ""));
        if (!publicKey) return false;
        XString alg;
        getPublicKeyAlgOid(alg, log);
        addChild(*publicKey, "alg", alg.getUtf8());
        DataBuffer keyDer;
        StringBuffer keyXml;
        // A key that RsaPublicDerToXml cannot convert leaves "publicKey" with its "alg" child
        // alone. rsaKey turns true only once the key's tree has really been attached.
        if (getPublicKeyDer(keyDer, log) && RsaPublicDerToXml(keyDer, keyXml, log)) {
            ClsXml doc;
            rsaKey = doc.LoadXml(keyXml.getString(), true) && publicKey->addChildTree(doc);
        }
    }

    {
        std::unique_ptr<ClsXml> signature(cert.newChild("signature", ""));
        if (!signature) return false;
        XString algOid;
        getSignatureAlgOid(algOid, log);
        addChild(*signature, "algOid", algOid.getUtf8());
        DataBuffer sig;
        StringBuffer sigBase64;
        getSignatureValue(sig, log);
        ContentCoding::encodeBase64NoCrlf(sig.getData(), sig.getSize(), sigBase64);
        addChild(*signature, "sigBase64", sigBase64.getString());
    }

    SysTime t;
    // addDate takes t by reference, so its body sees the time the getter has just filled in,
    // whatever the order of the arguments. Reusing t for the second date is harmless because a
    // failed read writes empty text and ignores t.
    addDate(cert, "validFromUTC", getValidFrom(t, log), t);
    addDate(cert, "validToUTC", getValidTo(t, log), t);

    XString version;
    getCertVersion(version, log);
    addChild(cert, "certVersion", version.getUtf8());

    XString altNames;
    // Certificates often have no alternative names, so a failed read here stays out of the
    // caller's log.
    LogNull quiet;
    if (getSubjectAltNames(altNames, quiet) && !altNames.isEmpty())
        addChild(cert, "rfc822Name", altNames.getUtf8());

    DataBuffer der;
    getDer(der);
    std::unique_ptr<ClsXml> compressed(cert.newChild("compressedDer", ""));
    // The result depends on the key alone; a failure to add this last element does not change it.
    if (compressed) compressed->setBinaryContent(der, true, false, nullptr, log);
    return rsaKey;
}

bool VelbrinX509::getRsaModulus(StringBuffer &out, LogBase &log) {
    out.clear();
    DataBuffer keyDer;
    StringBuffer keyXml;
    if (!getPublicKeyDer(keyDer, log) || !RsaPublicDerToXml(keyDer, keyXml, log)) return false;
    ClsXml doc;
    // A missing or empty Modulus element counts as failure, so true means out holds text.
    return doc.LoadXml(keyXml.getString(), true) && doc.getChildContent("Modulus", out) && out.getSize() != 0;
}
