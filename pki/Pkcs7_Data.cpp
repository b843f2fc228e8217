/*
 * Reads a plain Data ContentInfo from its XML form and stores the bytes in m_data. The getChild2
 * calls move the cursor of the caller's document, so the code goes back to the root before each
 * return that follows such a move.
 */
#include "pki/Pkcs7_Data.h"

#include "pki/Pkcs7.h"
#include "runtime/ClsXml.h"
#include "runtime/LogBase.h"

bool Pkcs7_Data::loadXml(ClsXml &xml, ExtPtrArray *external, LogBase &log) {
    if (!xml.tagEquals("sequence")) {
        log.logError("PKCS7 Data root tag must be a sequence.");
        return false;
    }
    if (xml.get_NumChildren() != 2) {
        log.logError("PKCS7 Data must have 2 top-level children.");
        return false;
    }
    if (!xml.getChild2(0) || !xml.tagEquals("oid")) {
        xml.getRoot2();
        log.logError("PKCS7 Data -- 1st child must be oid.");
        return false;
    }
    // The answer is saved before getRoot2, since the content test applies to the node the cursor
    // is on.
    bool isData = xml.contentEquals("1.2.840.113549.1.7.1");
    xml.getRoot2();
    if (!isData) {
        log.logError("PKCS7 Data -- oid must be 1.2.840.113549.1.7.1");
        return false;
    }
    // ContentInfo ::= SEQUENCE { contentType OID, content [0] EXPLICIT OCTET STRING }
    if (!xml.getChild2(1) || !Pkcs7::isContextElement(xml, 0, true)) {
        xml.getRoot2();
        log.logError("PKCS7 Data -- 2nd child must be contextSpecific.");
        return false;
    }
    if (!xml.getChild2(0) || !xml.tagEquals("octets")) {
        xml.getRoot2();
        log.logError("PKCS7 Data -- contextSpecific child should be octets");
        return false;
    }
    // The result is held back until the cursor is at the root again, so a failed load also leaves
    // the document where the caller had it.
    bool ok = Pkcs7::loadOctets(xml, external, m_data);
    xml.getRoot2();
    if (!ok) return false;
    log.logInfo("PKCS7 Data");
    log.logDataUint32("dataSize", m_data.getSize());
    return true;
}
