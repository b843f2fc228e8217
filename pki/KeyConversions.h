// Conversions of RSA and DSA keys between the forms the library receives, stores and uses them in:
// PKCS#1 RSAPrivateKey and RSAPublicKey DER, the six-number DSA private-key DER, the PKCS#8
// PrivateKeyInfo around an RSA key, the key records of the arithmetic layer, the XML key forms
// (<RSAKeyValue>, <RSAPublicKey>, <DSAKeyValue>, numbers as base64 text) and PEM.
//
// Readers count the elements of a SEQUENCE and read them by position; they never check a version
// or an algorithm identifier. Every function returns a success flag and logs its reasons.
#pragma once

#include <cstdint>

class DataBuffer;
class DsaKey;
class LogBase;
class RsaKey;
class StringBuffer;

// The DER of a PEM block's body (der is cleared first; pemBlock is trimmed in place). Text that does
// not start with "---" gives true and no DER.
bool PemBodyToDer(StringBuffer &pemBlock, DataBuffer &der, LogBase &log);
// The privateKey OCTET STRING of an unencrypted PrivateKeyInfo.
bool Pkcs8ToKeyDer(const DataBuffer &pkcs8Der, DataBuffer &keyDer, LogBase &log);

bool RsaDerToXml(const DataBuffer &rsaDer, StringBuffer &xml, bool logLengths, LogBase &log);
bool RsaDerToKey(const DataBuffer &rsaDer, RsaKey &key, LogBase &log, bool logLengths);
bool RsaPublicDerToXml(const DataBuffer &publicDer, StringBuffer &xml, LogBase &log);
bool RsaPublicDerToKey(const DataBuffer &publicDer, RsaKey &key, LogBase &log);
// True, with an error that says which, when an RSAPublicKey DER is past the bounds of
// Rsa2::publicKeyPastBounds, so no operation may be made with it. A DER that is no RSAPublicKey is
// left to the reader that parses it and gives false.
bool RsaPublicDerPastBounds(const uint8_t *publicDer, uint32_t len, LogBase &log);
// Appends the RSAPrivateKey DER of an <RSAKeyValue> text.
bool RsaXmlToDer(const StringBuffer &xml, DataBuffer &der, bool verbose, LogBase &log);
bool RsaDerToPkcs8(const DataBuffer &rsaDer, DataBuffer &pkcs8Der, LogBase &log);
// "RSA PRIVATE KEY" PEM, base64 in lines of 64 characters, CR LF line ends.
bool RsaDerToPem(const DataBuffer &rsaDer, StringBuffer &pem);

// Appends the DSA private-key DER of a <DSAKeyValue> text.
bool DsaXmlToDer(const StringBuffer &xml, DataBuffer &der, LogBase &log);
bool DsaDerToKey(const DataBuffer &dsaDer, DsaKey &key, LogBase &log);
bool DsaDerToXml(const DataBuffer &dsaDer, StringBuffer &xml, LogBase &log);
