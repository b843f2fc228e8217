// The key conversions of the SSH wire codec: XML keys to and from the SSH
// public-key blob, and the private part of a PuTTY key file to XML. Numbers
// travel as mpints; the XML forms are those of the RSA and DSA key records.
#include <cstring>

#include "core/DataBuffer.h"
#include "core/StringBuffer.h"
#include "pubkey/DsaKey.h"
#include "pubkey/Rsa2.h"
#include "pubkey/RsaKey.h"
#include "runtime/LogBase.h"
#include "ssh/SshWireCodec.h"

namespace {

// An mpint of a number that must not be zero (an empty integer has no place
// in a key blob).
bool packNonZero(const mp_int &v, DataBuffer &out) {
    if (mp_int::countBits(&v) == 0) return false;
    mpIntToSshMpint(v, out);
    return true;
}

}  // namespace

bool sshKeyXmlToPublicBlob(const StringBuffer &xml, DataBuffer &out, LogBase &log) {
    if (xml.containsSubstringNoCase("RSAKeyValue")) {
        RsaKey key;
        if (!Rsa2::xmlToKeyStr(xml.getString(), key, log)) {
            log.logError("Failed to convert RSA key from XML.");
            return false;
        }
        sshPackString("ssh-rsa", out);
        if (!packNonZero(key.e, out)) {
            log.logError("invalid e");
            return false;
        }
        if (!packNonZero(key.N, out)) {
            log.logError("invalid N");
            return false;
        }
        return true;
    }
    if (xml.containsSubstringNoCase("DSAKeyValue")) {
        DsaKey key;
        if (!dsaXmlToKey(xml.getString(), key, log)) return false;
        sshPackString("ssh-dss", out);
        return packNonZero(key.p, out) && packNonZero(key.q, out) && packNonZero(key.g, out) &&
               packNonZero(key.y, out);
    }
    // The text may hold a private key: only its size is logged.
    log.logError("XML root tag must be RSAKeyValue or DSAKeyValue");
    log.logDataUint32("xmlLength", xml.getSize());
    return false;
}

bool sshPublicBlobToKey(const DataBuffer &blob, StringBuffer &xml, uint32_t &keyType, uint32_t &rsaExponent,
                        LogBase &log) {
    xml.clear();
    keyType = kSshKeyRsa;
    rsaExponent = 0;
    uint32_t pos = 0;
    StringBuffer name;
    if (!sshParseString(blob, pos, name)) return false;
    keyType = name.containsSubstringNoCase("rsa") ? kSshKeyRsa : kSshKeyDsa;
    if (keyType == kSshKeyDsa) {
        DsaKey key;
        return sshParseMpint(blob, pos, key.p, log) && sshParseMpint(blob, pos, key.q, log) &&
               sshParseMpint(blob, pos, key.g, log) && sshParseMpint(blob, pos, key.y, log) &&
               dsaKeyToXml(key, true, xml, log);
    }
    RsaKey key;
    if (!sshParseMpint(blob, pos, key.e, log)) return false;
    // The exponent is handed on as a 32-bit number: a wider one is refused,
    // never cut to its low bits.
    if (mp_int::countBits(&key.e) > 32) {
        log.logError("RSA public exponent does not fit 32 bits.");
        return false;
    }
    rsaExponent = mp_int::getInt(&key.e);
    return sshParseMpint(blob, pos, key.N, log) && Rsa2::keyToXml(key, true, xml, false, log);
}

bool sshPrivateBlobToXml(uint32_t keyType, const DataBuffer &blob, uint32_t rsaExponent, StringBuffer &xml,
                         LogBase &log) {
    xml.clear();
    uint32_t pos = 0;
    if (keyType != kSshKeyRsa) {
        mp_int x;
        if (!sshParseMpint(blob, pos, x, log) || mp_int::countBits(&x) == 0) return false;
        xml.append("<DsaPrivate><X>");
        if (!mp_int::mpToBase64(&x, 0, xml, false, log)) {
            xml.secureClear();
            return false;
        }
        xml.append("</X></DsaPrivate>");
        return true;
    }
    mp_int d, p, q, qP;
    if (!sshParseMpint(blob, pos, d, log) || !sshParseMpint(blob, pos, p, log) ||
        !sshParseMpint(blob, pos, q, log) || !sshParseMpint(blob, pos, qP, log))
        return false;
    RsaKey key;
    return Rsa2::keyFromParts(p, q, rsaExponent, d, qP, key) && Rsa2::keyToXml(key, false, xml, false, log);
}
