// An X.500 name held as its ASN.1 XML form (a "sequence" root with one "set"
// per RDN), written as text such as "CN=Alice, O=Example, C=US"; and the way
// back from such text to DER.
#pragma once

#include <functional>

#include "runtime/ClsXml.h"

class Asn1;
class DataBuffer;
class LogBase;
class StringBuffer;

class DistinguishedName {
public:
    DistinguishedName();
    virtual ~DistinguishedName();
    DistinguishedName(const DistinguishedName &) = delete;
    DistinguishedName &operator=(const DistinguishedName &) = delete;

    // On failure the document is left empty.
    bool loadDer(const DataBuffer &der, LogBase &log);
    // Calls fn for each attribute of the loaded name, in order, read from the
    // name's own RDNs by forEachNameAttribute, with its type's dotted OID and
    // its value: as UTF-8 text for a string type the name getters read, else
    // (text null) as the value's DER (null when it cannot be written); fn
    // returns false to stop. False for a name of another shape.
    bool forEachAttribute(
        const std::function<bool(const char *oid, const StringBuffer *text, const DataBuffer *der)> &fn);
    // Appends the name as text; false when any RDN could not be written.
    bool dn_toString(StringBuffer &out, LogBase &log);

private:
    ClsXml m_xml;
};

// Clears out and writes the DER of the name given as text.
bool DistinguishedName_StringToDER(const char *text, DataBuffer &out, LogBase &log);
// A new SEQUENCE for the name given as text (owned by the caller), or null.
Asn1 *DistinguishedName_StringToAsn(const char *text, LogBase &log);
