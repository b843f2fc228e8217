#include "pki/RecipientInfo.h"

#include <cstring>
#include <memory>

#include "pki/Pkcs7.h"
#include "pki/VelbrinX509.h"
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

    // The issuer's attributes are read as a certificate's own names are, from
    // the Name's RDNs (SEQUENCE OF SET OF AttributeTypeAndValue) and nowhere
    // deeper, every attribute of each RDN in turn: the first attribute of a
    // type names it, as the signer's issuer and the certificate's getters
    // have it, so the common name looked up in the stores is the one the
    // certificate compared with it shows.
    bool seen[5] = {false, false, false, false, false};
    StringBuffer *const targets[5] = {&m_issuerCN, &m_issuerO, &m_issuerC, &m_issuerST, &m_issuerL};
    static const char *const kOids[5] = {"2.5.4.3", "2.5.4.10", "2.5.4.6", "2.5.4.8", "2.5.4.7"};
    const bool wellFormed = forEachNameAttribute(*name, [&](const char *oid, ClsXml &value) {
        for (int k = 0; k < 5; ++k) {
            if (seen[k] || std::strcmp(oid, kOids[k]) != 0) continue;
            seen[k] = true;
            if (!nameAttributeText(value, *targets[k])) targets[k]->clear();
        }
        return true;
    });
    if (!wellFormed) {
        log.logError("Not an IssuerAndSerialNumber.");
        return false;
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
