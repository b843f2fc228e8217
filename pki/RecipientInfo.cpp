#include "pki/RecipientInfo.h"

#include <memory>

#include "pki/Pkcs7.h"
#include "runtime/ClsXml.h"
#include "runtime/LogBase.h"
#include "runtime/LogContextExitor.h"

bool IssuerAndSerialNumber::loadXml(ClsXml *xml, LogBase &log) {
    LogContextExitor ctx(log, "IssuerAndSerialNumber");
    if (xml == nullptr) return false;
    m_xml.clear();
    xml->getXml(m_xml);
    m_serial.clear();
    m_issuerCN.clear();
    m_issuerO.clear();
    m_issuerC.clear();
    m_issuerST.clear();
    m_issuerL.clear();
    // IssuerAndSerialNumber ::= SEQUENCE { issuer Name, serialNumber INTEGER }
    std::unique_ptr<ClsXml> name(xml->getChild(0));
    std::unique_ptr<ClsXml> number(xml->getChild(1));
    if (!xml->tagEquals("sequence") || xml->get_NumChildren() != 2 || !name || !name->tagEquals("sequence") ||
        !number || !number->tagEquals("int")) {
        log.logError("Not an IssuerAndSerialNumber.");
        return false;
    }
    number->getContentSb(m_serial);
    m_serial.prependZeroIfOdd();
    log.logDataSb("serialNumber1", m_serial);

    // Name ::= SEQUENCE OF RelativeDistinguishedName (a SET OF
    // AttributeTypeAndValue ::= SEQUENCE { type OBJECT IDENTIFIER, value });
    // the first attribute of each RDN is read, a later one of a type
    // replacing an earlier one.
    int n = name->get_NumChildren();
    for (int i = 0; i < n; ++i) {
        std::unique_ptr<ClsXml> rdn(name->getChild(i));
        std::unique_ptr<ClsXml> atv(rdn && rdn->tagEquals("set") ? rdn->getChild(0) : nullptr);
        std::unique_ptr<ClsXml> type(
            atv && atv->tagEquals("sequence") && atv->get_NumChildren() == 2 ? atv->getChild(0) : nullptr);
        std::unique_ptr<ClsXml> value(type ? atv->getChild(1) : nullptr);
        if (!value || !type->tagEquals("oid")) {
            log.logError("Not an IssuerAndSerialNumber.");
            return false;
        }
        StringBuffer oid;
        type->getContentSb(oid);
        StringBuffer *target = oid.equals("2.5.4.3")    ? &m_issuerCN
                               : oid.equals("2.5.4.10") ? &m_issuerO
                               : oid.equals("2.5.4.6")  ? &m_issuerC
                               : oid.equals("2.5.4.8")  ? &m_issuerST
                               : oid.equals("2.5.4.7")  ? &m_issuerL
                                                        : nullptr;
        if (target == nullptr) continue;
        target->clear();
        if (value->tagEquals("utf8") || value->tagEquals("printable")) value->getContentSb(*target);
    }
    log.logDataSb("issuerCommonName", m_issuerCN);
    log.logDataSb("issuerCountry", m_issuerC);
    log.logDataSb("issuerState", m_issuerST);
    log.logDataSb("issuerLocality", m_issuerL);
    log.logDataSb("issuerOrganization", m_issuerO);
    return true;
}

RecipientInfo::RecipientInfo(ClsXml *xml, ExtPtrArray *external, LogBase &log, bool &loaded) {
    loaded = false;
    if (xml == nullptr) return;
    // KeyTransRecipientInfo ::= SEQUENCE { version INTEGER, rid, keyEncryptionAlgorithm,
    //                                      encryptedKey OCTET STRING }
    // (the other kinds of RecipientInfo are tagged, and not supported).
    if (!xml->tagEquals("sequence") || xml->get_NumChildren() != 4) {
        log.logError("Expected 4 parts in RecipientInfo");
        return;
    }
    // RecipientIdentifier ::= CHOICE { issuerAndSerialNumber IssuerAndSerialNumber,
    //                                  subjectKeyIdentifier [0] SubjectKeyIdentifier }
    // told apart by the element itself.
    std::unique_ptr<ClsXml> rid(xml->getChild(1));
    if (rid && Pkcs7::isContextElement(*rid, 0, false)) {
        rid->getContentSb(m_subjectKeyIdentifier);
        log.logDataSb("subjectKeyIdentifier", m_subjectKeyIdentifier);
    } else if (!rid || !m_issuerAndSerial.loadXml(rid.get(), log)) {
        return;
    }

    std::unique_ptr<ClsXml> alg(xml->getChild(2));
    if (!alg || !m_keyEncryptionAlg.loadXml(*alg, log)) return;

    std::unique_ptr<ClsXml> key(xml->getChild(3));
    if (!key || !Pkcs7::loadOctetString(*key, external, m_encryptedKey)) return;
    if (m_encryptedKey.getSize() != 0) {
        log.logDataUint32("encryptedKeyNumBytes", m_encryptedKey.getSize());
        loaded = true;
    }
}

RecipientInfo::~RecipientInfo() {}

void RecipientInfo::getSerialNumber(StringBuffer &out) const {
    out.appendSb(m_issuerAndSerial.m_serial);
    out.prependZeroIfOdd();
}

void RecipientInfo::getIssuerCN(StringBuffer &out) const {
    out.appendSb(m_issuerAndSerial.m_issuerCN);
}
