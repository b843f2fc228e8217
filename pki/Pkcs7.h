// One PKCS#7 (CMS) ContentInfo with its content object. Loading turns the DER
// into the ASN.1 XML form, walks that document, and creates the content
// object named by the ContentInfo's object identifier: Data, SignedData,
// EnvelopedData or EncryptedData (SignedAndEnvelopedData and DigestedData are
// recognised but not supported). Octet strings of 257 bytes or more stay out
// of the XML text in a list of buffers referenced by index, so that large
// messages are not held as base64 text.
//
// The container also verifies signed data, decrypts enveloped data and
// builds enveloped data (Pkcs7Verify.cpp, Pkcs7Envelope.cpp, Pkcs7Build.cpp).
#pragma once

#include <cstdint>

#include "core/ExtPtrArray.h"
#include "core/VelbrinCritSec.h"
#include "core/VelbrinObject.h"

class Asn1;
class ClsXml;
class DataBuffer;
class DataSource;
class LogBase;
class Pkcs7_Data;
class Pkcs7_DigestedData;
class Pkcs7_EncryptedData;
class Pkcs7_EnvelopedData;
class Pkcs7_SeData;
class Pkcs7_SignedData;
class StringBuffer;
class SystemCerts;
class VelbrinX509;

class Pkcs7 : public VelbrinCritSec, public VelbrinObject {
public:
    // Content types: the last arc of the ContentInfo's object identifier.
    enum : uint32_t {
        kNone = 0,
        kData = 1,
        kSignedData = 2,
        kEnvelopedData = 3,
        kSignedAndEnvelopedData = 4,
        kDigestedData = 5,
        kEncryptedData = 6,
    };

    Pkcs7();
    ~Pkcs7() override;
    Pkcs7(const Pkcs7 &) = delete;
    Pkcs7 &operator=(const Pkcs7 &) = delete;

    void clear();

    // ---- loading ----
    // password: UTF-8 or null (EncryptedData only). expectedType names the
    // content of a bare structure without its ContentInfo. gost is set when
    // the signature uses a digest only the platform provider can compute.
    // The certificates of a SignedData are added to sysCerts (may be null).
    // Switches the log's verbose flag off.
    bool loadPkcs7Der(const DataBuffer &der, const char *password, uint32_t expectedType, bool &gost,
                      SystemCerts *sysCerts, LogBase &log);
    // Loads the ASN.1 XML text of a ContentInfo; with freeText set the text
    // is released once the document is built.
    bool loadPkcs7Xml(StringBuffer &xmlText, ExtPtrArray *external, bool freeText, const char *password,
                      bool &gost, LogBase &log);
    uint32_t getContentType() const { return m_contentType; }
    // The plain content of Data and EncryptedData; nothing for the others.
    void getData(DataBuffer &out, LogBase &log);

    // The bytes of an `octets` element: its base64 content, or the external
    // buffer it refers to.
    static bool loadOctets(ClsXml &xml, ExtPtrArray *external, DataBuffer &out);
    // An OCTET STRING in the ASN.1 XML form: an `octets` element, or a BER
    // constructed one (a `universal` element of tag 4, or a context-specific
    // element of tag ctxTag when it is the implicitly tagged string itself)
    // whose segments are appended in order. False for anything else.
    static bool loadOctetString(ClsXml &xml, ExtPtrArray *external, DataBuffer &out, int ctxTag = -1);
    // Whether the element is the context-specific [tag] of that form.
    static bool isContextElement(ClsXml &xml, int tag, bool constructed);
    // ContentInfo ::= SEQUENCE { contentType OBJECT IDENTIFIER,
    //                            content [0] EXPLICIT ANY }
    // (the handle on the ContentInfo): a new handle on the content, the one
    // element inside the [0], or null when the ContentInfo has another form.
    static ClsXml *contentOfContentInfo(ClsXml &contentInfo);

    // ---- signed data (Pkcs7Verify.cpp) ----
    // From the DER tree of a ContentInfo holding a SignedData (RFC 5652 5.1,
    // every element at its place): the certificates of its certificates [0]
    // (also added to sysCerts) and its signers.
    void extractCertsFromSignedData(const DataBuffer &der, SystemCerts *sysCerts, LogBase &log);
    // Loads each SignerInfo of the signerInfos SET into the signed data and
    // appends its signed attributes' DER (empty without them) to the list.
    void extractAuthenticatedAttributes(Asn1 &signedData, LogBase &log);
    bool verifyDetachedSignature(DataSource &content, SystemCerts *sysCerts, LogBase &log);
    // out receives the encapsulated content.
    bool verifyOpaqueSignature(DataBuffer &out, SystemCerts *sysCerts, LogBase &log);
    uint32_t getNumSignerCerts() const;
    // Owned by the container, valid until the next verification or clear.
    VelbrinX509 *getSignerCert(int index) const;
    bool getSignerSigningTime(int index, StringBuffer &out) const;

    // ---- enveloped data (Pkcs7Envelope.cpp) ----
    // Decrypts with a key chosen by the caller, the recipient matched by the
    // certificate's serial (hex) and issuer CN.
    bool unEnvelope2(const StringBuffer &serialHex, const StringBuffer &issuerCN,
                     const DataBuffer &privKeyDer, DataBuffer &out, LogBase &log);
    // Decrypts with a key found through sysCerts; an opaque SignedData in
    // place of the envelope is verified instead (wasSigned set).
    bool unEnvelopeEncrypted(SystemCerts *sysCerts, DataBuffer &out, DataBuffer &certDerOut,
                             bool &keyNotExportable, bool &wasSigned, LogBase &log);

    // ---- building enveloped data (Pkcs7Build.cpp) ----
    // recipients: parsed certificates (VelbrinX509). The DER is appended to
    // out.
    static bool buildEnvelopedData(DataSource &content, bool closeSource, uint32_t algorithmId,
                                   uint32_t keyLength, ExtPtrArray &recipients, DataBuffer &out,
                                   LogBase &log);
    static Asn1 *buildRecipientInfos(const DataBuffer &cek, ExtPtrArray &recipients, LogBase &log);
    static Asn1 *buildOneRecipientInfo(const DataBuffer &cek, VelbrinX509 &cert, LogBase &log);
    static Asn1 *buildIssuerAndSerialNumber(VelbrinX509 &cert, LogBase &log);
    static bool symmetricEncrypt(DataSource &content, uint32_t algorithmId, uint32_t keyLength,
                                 const DataBuffer &key, const DataBuffer &iv, DataBuffer &out, LogBase &log);

    Pkcs7_SignedData *getSignedData() const { return m_signedData; }
    Pkcs7_EnvelopedData *getEnvelopedData() const { return m_envelopedData; }
    const ExtPtrArray &getCerts() const { return m_certs; }

private:
    uint32_t m_contentType;
    Pkcs7_Data *m_data;
    Pkcs7_DigestedData *m_digestedData;
    Pkcs7_EncryptedData *m_encryptedData;
    Pkcs7_EnvelopedData *m_envelopedData;
    Pkcs7_SeData *m_seData;
    Pkcs7_SignedData *m_signedData;
    ExtPtrArray m_certs;           // DataBuffer: DER of each certificate of a SignedData
    ExtPtrArray m_authAttributes;  // DataBuffer: signed attributes (as a SET) per SignerInfo of the message
};
