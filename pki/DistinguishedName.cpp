#include "pki/DistinguishedName.h"

#include <cstring>

#include "core/DataBuffer.h"
#include "core/ExtPtrArray.h"
#include "core/StringBuffer.h"
#include "core/XString.h"
#include "pki/Asn1.h"
#include "pki/AsnItem.h"
#include "pki/VelbrinX509.h"
#include "runtime/LogBase.h"
#include "runtime/LogContextExitor.h"

namespace {

// Attribute names understood in text (case-sensitive).
const char *oidForName(const char *name) {
    static const char *const kTable[][2] = {
        {"CN", "2.5.4.3"},
        {"L", "2.5.4.7"},
        {"ST", "2.5.4.8"},
        {"S", "2.5.4.8"},
        {"O", "2.5.4.10"},
        {"OU", "2.5.4.11"},
        {"C", "2.5.4.6"},
        {"STREET", "2.5.4.9"},
        {"SN", "2.5.4.5"},
        {"E", "1.2.840.113549.1.9.1"},
        {"DC", "0.9.2342.19200300.100.1.25"},
    };
    for (const auto &e : kTable)
        if (std::strcmp(e[0], name) == 0) return e[1];
    return nullptr;
}

}  // namespace

DistinguishedName::DistinguishedName() {}

DistinguishedName::~DistinguishedName() {}

bool DistinguishedName::loadDer(const DataBuffer &der, LogBase &log) {
    StringBuffer text;
    bool ok = der_to_xml(der, false, true, text, nullptr, log) && m_xml.loadXml(text.getString(), false, log);
    if (!ok) m_xml.clear();
    return ok;
}

bool DistinguishedName::forEachAttribute(
    const std::function<bool(const char *oid, const StringBuffer *text, const DataBuffer *der)> &fn) {
    m_xml.getRoot2();
    if (!m_xml.tagEquals("sequence")) return false;
    return forEachNameAttribute(m_xml, [&fn](const char *oid, ClsXml &value) {
        StringBuffer text;
        if (nameAttributeText(value, text)) return fn(oid, &text, nullptr);
        DataBuffer der;
        return fn(oid, nullptr, nameAttributeDer(value, der) ? &der : nullptr);
    });
}

bool DistinguishedName::dn_toString(StringBuffer &out, LogBase &log) {
    LogContextExitor ctx(log, "dn_toString");
    m_xml.getRoot2();
    int n = m_xml.get_NumChildren();
    if (n <= 0) {
        log.logError("Nothing in DistinguishedName");
        return false;
    }
    XString text;
    bool all = true;
    for (int i = 0; i < n; i++) {
        ClsXml *rdn = m_xml.getChild(i);
        if (rdn == nullptr) {
            all = false;
            continue;
        }
        if (!dn_appendRdn(*rdn, true, text, log)) all = false;
        delete rdn;
    }
    m_xml.getRoot2();
    out.append(text.getUtf8());
    return all;
}

Asn1 *DistinguishedName_StringToAsn(const char *text, LogBase &log) {
    StringBuffer sb;
    sb.append(text != nullptr ? text : "");
    ExtPtrArray pieces;
    pieces.setOwnsObjects(true);
    if (!sb.split(pieces, ',', true, true)) return nullptr;
    Asn1 *seq = Asn1::newSequence();
    if (seq == nullptr) return nullptr;
    for (int i = 0; i < pieces.getSize(); i++) {
        StringBuffer *piece = pieces.sbAt(i);
        if (piece == nullptr) continue;
        StringBuffer name, value;
        piece->getNameValue(name, value, true);
        const char *oid = oidForName(name.getString());
        if (oid == nullptr) {
            log.logError("Unrecognized distinguished name attribute.");
            log.logDataSb("dnAttr", name);
            log.logDataSb("dnValue", value);
            continue;
        }
        Asn1 *str;
        if (!value.is7bit(0))
            str = Asn1::newUtf8String(value.getString());
        else if (std::strcmp(name.getString(), "DC") == 0 || value.containsChar('@') ||
                 value.containsChar('&'))
            str = Asn1::newIa5String(value.getString());
        else if (std::strcmp(name.getString(), "C") == 0)
            str = Asn1::newPrintableString(value.getString());
        else
            str = Asn1::newUtf8String(value.getString());
        Asn1 *set = Asn1::newSet();
        Asn1 *atv = Asn1::newSequence();
        Asn1 *oidItem = Asn1::newOid(oid);
        bool ok = set != nullptr && atv != nullptr && oidItem != nullptr && str != nullptr;
        if (ok) ok = atv->appendSubItem(oidItem);
        if (ok) oidItem = nullptr;
        if (ok) ok = atv->appendSubItem(str);
        if (ok) str = nullptr;
        if (ok) ok = set->appendSubItem(atv);
        if (ok) atv = nullptr;
        if (ok) ok = seq->appendSubItem(set);
        if (ok) set = nullptr;
        delete oidItem;
        delete str;
        delete atv;
        delete set;
        if (!ok) {
            delete seq;
            return nullptr;
        }
    }
    return seq;
}

bool DistinguishedName_StringToDER(const char *text, DataBuffer &out, LogBase &log) {
    out.clear();
    Asn1 *tree = DistinguishedName_StringToAsn(text, log);
    if (tree == nullptr) return false;
    bool ok = tree->EncodeToDer(out, log);
    delete tree;
    if (!ok) out.clear();
    return ok;
}
