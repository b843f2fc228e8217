/*
 * Holds a decrypted PKCS#8 key and derives an XML form from it on first demand, which then answers
 * the modulus query and proves that the key is RSA. The DER stays the source for everything.
 */
#include "pki/UnshroudedKey.h"

#include <new>

#include "core/StringBuffer.h"
#include "pki/KeyConversions.h"
#include "runtime/LogBase.h"

UnshroudedKey::UnshroudedKey() {}

UnshroudedKey::~UnshroudedKey() {
    m_pkcs8Der.secureClear();
}

void UnshroudedKey::setPkcs8Der(const DataBuffer &der) {
    // der must not be this object's own buffer, which is wiped before der is read. Dropping the
    // XML keeps the former key's modulus from being returned.
    m_pkcs8Der.secureClear();
    m_pkcs8Der.appendDb(der);
    m_keyXml.clear();
}

UnshroudedKey *UnshroudedKey::clone() const {
    UnshroudedKey *copy = new (std::nothrow) UnshroudedKey();
    if (copy != nullptr) copy->m_pkcs8Der.appendDb(m_pkcs8Der);
    return copy;
}

bool UnshroudedKey::ensureRsaKeyXml(LogBase &log) {
    // The root tag doubles as the mark that the XML is already built.
    if (m_keyXml.tagEquals("RSAKeyValue")) return true;
    if (m_pkcs8Der.getSize() == 0) return false;
    DataBuffer rsaDer;
    if (!Pkcs8ToKeyDer(m_pkcs8Der, rsaDer, log)) return false;
    StringBuffer xml;
    bool ok = RsaDerToXml(rsaDer, xml, false, log);
    rsaDer.secureClear();
    if (ok) ok = m_keyXml.loadXml(xml.getString(), true, log) && m_keyXml.tagEquals("RSAKeyValue");
    xml.secureClear();
    return ok;
}

bool UnshroudedKey::getModulus(StringBuffer &out, LogBase &log) {
    out.clear();
    if (!ensureRsaKeyXml(log)) return false;
    return m_keyXml.getChildContent("Modulus", out);
}

bool UnshroudedKey::getRsaDer(DataBuffer &out, LogBase &log) {
    out.clear();
    if (!ensureRsaKeyXml(log)) return false;
    return Pkcs8ToKeyDer(m_pkcs8Der, out, log);
}
