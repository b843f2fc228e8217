#include "pki/Pkcs7.h"

#include <cstring>
#include <memory>
#include <new>

#include "core/DataBuffer.h"
#include "core/StringBuffer.h"
#include "pki/AsnItem.h"
#include "pki/Pkcs7_Data.h"
#include "pki/Pkcs7_DigestedData.h"
#include "pki/Pkcs7_EncryptedData.h"
#include "pki/Pkcs7_EnvelopedData.h"
#include "pki/Pkcs7_SeData.h"
#include "pki/Pkcs7_SignedData.h"
#include "runtime/ClsXml.h"
#include "runtime/LogBase.h"
#include "runtime/LogContextExitor.h"
#include "runtime/SystemInfo.h"

namespace {

const char *const kContentOids[] = {
    "1.2.840.113549.1.7.1", "1.2.840.113549.1.7.2", "1.2.840.113549.1.7.3",
    "1.2.840.113549.1.7.4", "1.2.840.113549.1.7.5", "1.2.840.113549.1.7.6",
};

// External buffers live only while one message loads.
struct ExternalList {
    ExtPtrArray list;
    ExternalList() { list.setOwnsObjects(true); }
};

}  // namespace

Pkcs7::Pkcs7()
    : m_contentType(kNone),
      m_data(nullptr),
      m_digestedData(nullptr),
      m_encryptedData(nullptr),
      m_envelopedData(nullptr),
      m_seData(nullptr),
      m_signedData(nullptr) {
    m_certs.setOwnsObjects(true);
    m_authAttributes.setOwnsObjects(true);
}

Pkcs7::~Pkcs7() {
    clear();
}

void Pkcs7::clear() {
    m_contentType = kNone;
    delete m_data;
    m_data = nullptr;
    delete m_digestedData;
    m_digestedData = nullptr;
    delete m_encryptedData;
    m_encryptedData = nullptr;
    delete m_envelopedData;
    m_envelopedData = nullptr;
    delete m_seData;
    m_seData = nullptr;
    delete m_signedData;
    m_signedData = nullptr;
    m_certs.removeAllObjects();
    m_authAttributes.removeAllObjects();
}

bool Pkcs7::loadPkcs7Der(const DataBuffer &der, const char *password, uint32_t expectedType, bool &gost,
                         SystemCerts *sysCerts, LogBase &log) {
    gost = false;
    clear();
    // The XML walk below would otherwise log every step of a large message.
    log.verbose = false;

    uint32_t start = getTickCount();
    ExternalList external;
    StringBuffer xml;
    if (!der_to_xml(der, false, true, xml, &external.list, log)) {
        log.logError("Failed to decode DER.");
        return false;
    }
    log.logDataElapsedMs("DerParseTimeMs", start);

    // A bare SignedData, EnvelopedData or EncryptedData of version 0 gets
    // the ContentInfo it lacks.
    if (xml.beginsWith("<sequence><int>00<")) {
        char digit = '1';
        if (expectedType >= 2 && expectedType <= 6) digit = static_cast<char>('0' + expectedType);
        StringBuffer head;
        head.append("<sequence><oid>1.2.840.113549.1.7.");
        head.appendChar(digit);
        head.append("</oid><contextSpecific tag=\"0\" constructed=\"1\">");
        xml.prepend(head.getString());
        xml.append("</contextSpecific></sequence>");
    }

    start = getTickCount();
    bool ok = loadPkcs7Xml(xml, &external.list, true, password, gost, log);
    log.logDataElapsedMs("Pkcs7XmlLoadTimeMs", start);
    external.list.removeAllObjects();

    if (m_contentType == kSignedData) {
        start = getTickCount();
        extractCertsFromSignedData(der, sysCerts, log);
        log.logDataElapsedMs("ExtractCertsTimeMs", start);
    }
    return ok;
}

bool Pkcs7::loadPkcs7Xml(StringBuffer &xmlText, ExtPtrArray *external, bool freeText, const char *password,
                         bool &gost, LogBase &log) {
    LogContextExitor ctx(log, "loadPkcs7Xml");
    gost = false;
    clear();
    ClsXml xml;
    xml.loadXml(xmlText.getString(), true, log);
    if (freeText) xmlText.clearAndFree();

    if (!xml.tagEquals("sequence")) {
        log.logError("Expected PKCS7 to begin with a sequence tag.");
        return false;
    }
    ClsXml *first = xml.getChild(0);
    if (first == nullptr || !first->tagEquals("oid")) {
        delete first;
        log.logError("Expected oid tag for 1st child in PKCS7");
        return false;
    }
    StringBuffer oid;
    first->getContentSb(oid);
    delete first;

    uint32_t type = kNone;
    for (uint32_t i = 0; i < 6; ++i) {
        if (oid.equals(kContentOids[i])) {
            type = i + 1;
            break;
        }
    }
    bool ok = false;
    xml.getRoot2();
    switch (type) {
        case kData:
            m_data = new (std::nothrow) Pkcs7_Data();
            ok = m_data != nullptr && m_data->loadXml(xml, external, log);
            break;
        case kSignedData:
            m_signedData = new (std::nothrow) Pkcs7_SignedData();
            ok = m_signedData != nullptr && m_signedData->loadSignedDataXml(xml, external, gost, log);
            break;
        case kEnvelopedData:
            m_envelopedData = new (std::nothrow) Pkcs7_EnvelopedData();
            ok = m_envelopedData != nullptr && m_envelopedData->loadXml(xml, external, log);
            break;
        case kSignedAndEnvelopedData:
            m_seData = new (std::nothrow) Pkcs7_SeData();
            break;
        case kDigestedData:
            m_digestedData = new (std::nothrow) Pkcs7_DigestedData();
            break;
        case kEncryptedData:
            m_encryptedData = new (std::nothrow) Pkcs7_EncryptedData();
            ok = m_encryptedData != nullptr && m_encryptedData->loadXml(xml, external, password, log);
            break;
        default:
            log.logDataSb("UnexpectedOid", oid);
            break;
    }
    if (ok) {
        m_contentType = type;
    } else {
        clear();
    }
    return ok;
}

void Pkcs7::getData(DataBuffer &out, LogBase &log) {
    out.clear();
    if (m_data != nullptr) {
        out.appendDb(m_data->m_data);
    } else if (m_digestedData != nullptr) {
        log.logError("Pkcs7_DigestedData getData.");
    } else if (m_encryptedData != nullptr) {
        out.appendDb(m_encryptedData->m_decrypted);
    } else if (m_envelopedData != nullptr) {
        log.logError("Pkcs7_EnvelopedData getData.");
    } else if (m_seData != nullptr) {
        log.logError("Pkcs7_SeData getData.");
    } else if (m_signedData != nullptr) {
        log.logError("Pkcs7_SignedData getData.");
    }
}

bool Pkcs7::loadOctets(ClsXml &xml, ExtPtrArray *external, DataBuffer &out) {
    StringBuffer content;
    xml.getContentSb(content);
    if (external != nullptr && content.getSize() < 6 && xml.hasAttrWithValue("src", "ext")) {
        int32_t index = content.intValue();
        DataBuffer *buf = static_cast<DataBuffer *>(external->elementAt(index));
        if (index < 0 || buf == nullptr) return false;
        return out.appendDb(*buf);
    }
    out.appendEncoded(content.getString(), "base64");
    return true;
}

bool Pkcs7::isContextElement(ClsXml &xml, int tag, bool constructed) {
    StringBuffer t;
    t.appendInt(tag);
    return xml.tagEquals("contextSpecific") && xml.hasAttrWithValue("tag", t.getString()) &&
           xml.hasAttrWithValue("constructed", constructed ? "1" : "0");
}

bool Pkcs7::loadOctetString(ClsXml &xml, ExtPtrArray *external, DataBuffer &out, int ctxTag) {
    if (xml.tagEquals("octets")) return loadOctets(xml, external, out);
    if (ctxTag >= 0 && isContextElement(xml, ctxTag, false)) return loadOctets(xml, external, out);
    bool segmented = (xml.tagEquals("universal") && xml.hasAttrWithValue("tag", "4") &&
                      xml.hasAttrWithValue("constructed", "1")) ||
                     (ctxTag >= 0 && isContextElement(xml, ctxTag, true));
    if (!segmented) return false;
    // Segments of a constructed string are OCTET STRINGs themselves, taken
    // depth first so that nested ones keep their order.
    int n = xml.get_NumChildren();
    for (int i = 0; i < n; ++i) {
        std::unique_ptr<ClsXml> seg(xml.getChild(i));
        if (!seg || !loadOctetString(*seg, external, out)) return false;
    }
    return true;
}

ClsXml *Pkcs7::contentOfContentInfo(ClsXml &contentInfo) {
    if (!contentInfo.tagEquals("sequence") || contentInfo.get_NumChildren() != 2) return nullptr;
    std::unique_ptr<ClsXml> type(contentInfo.getChild(0));
    std::unique_ptr<ClsXml> wrap(contentInfo.getChild(1));
    if (!type || !type->tagEquals("oid") || !wrap || !isContextElement(*wrap, 0, true) ||
        wrap->get_NumChildren() != 1)
        return nullptr;
    return wrap->getChild(0);
}
