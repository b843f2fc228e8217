#include "pki/RecipientInfo.h"

#include "core/XString.h"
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
    xml->getChildContent("int", m_serial);
    m_serial.prependZeroIfOdd();
    log.logDataSb("serialNumber1", m_serial);

    ClsXml *name = xml->getChild(0);
    if (name != nullptr) {
        int n = name->get_NumChildren();
        for (int i = 0; i < n; ++i) {
            ClsXml *rdn = name->getChild(i);
            ClsXml *atv = rdn != nullptr ? rdn->getChild(0) : nullptr;
            if (atv != nullptr) {
                StringBuffer oid;
                atv->getChildContent("oid", oid);
                StringBuffer *target = oid.equals("2.5.4.3")    ? &m_issuerCN
                                       : oid.equals("2.5.4.10") ? &m_issuerO
                                       : oid.equals("2.5.4.6")  ? &m_issuerC
                                       : oid.equals("2.5.4.8")  ? &m_issuerST
                                       : oid.equals("2.5.4.7")  ? &m_issuerL
                                                                : nullptr;
                if (target != nullptr) {
                    target->clear();
                    if (!atv->getChildContent("utf8", *target) || target->getSize() == 0) {
                        target->clear();
                        atv->getChildContent("printable", *target);
                    }
                }
            }
            delete atv;
            delete rdn;
        }
        delete name;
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
    if (xml->get_NumChildren() != 4) {
        log.logError("Expected 4 parts in RecipientInfo");
        return;
    }
    ClsXml *version = xml->getChild(0);
    ClsXml *rid = xml->getChild(1);
    StringBuffer v;
    if (version != nullptr) version->getContentSb(v);
    if (v.equals("02") && rid != nullptr && rid->tagEquals("contextSpecific")) {
        rid->getContentSb(m_subjectKeyIdentifier);
        log.logDataSb("subjectKeyIdentifier", m_subjectKeyIdentifier);
    }
    bool ok = true;
    if (m_subjectKeyIdentifier.getSize() == 0) ok = m_issuerAndSerial.loadXml(rid, log);
    delete version;
    delete rid;
    if (!ok) return;

    ClsXml *alg = xml->getChild(2);
    ok = alg != nullptr && m_keyEncryptionAlg.loadXml(*alg, log);
    delete alg;
    if (!ok) return;

    ClsXml *key = xml->getChild(3);
    if (key != nullptr) Pkcs7::loadOctets(*key, external, m_encryptedKey);
    delete key;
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
