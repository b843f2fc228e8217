// Objects of the sibling components: their creation through the object
// runtime (with one retry after initialising the thread) and the conversions
// of internal results into them. Sibling objects are filled through fixed
// vtable slots of their interfaces, never through Invoke; no internal object
// crosses the component boundary.
#pragma once

#include "com/VelbrinInterfaces.h"

class ClsBase;
class ClsCert;
class ClsPrivateKey;
class ClsEmailBundle;
class ClsStringArray;
class StringBuffer;
class XString;

class SiblingObjects {
public:
    // Each appends its attempts to `log` and gives a new reference or null.
    static IVelbrinEmail2 *createVelbrinEmail2(StringBuffer &log);
    static IVelbrinEmailBundle2 *createVelbrinEmailBundle2(StringBuffer &log);
    static IVelbrinCert *createVelbrinCert(StringBuffer &log);
    static IVlStringArray *createVlStringArray(StringBuffer &log);
    static void describeCoCreateResult(HRESULT hr, StringBuffer &log);

    // An e-mail object loaded with the MIME text; null (with the reason in the
    // log of `owner`) when it cannot be created or refuses the text.
    static IVelbrinEmail2 *ToIVelbrinEmail2(XString &mime, ClsBase &owner);
    // A bundle of the internal bundle's messages, passed as bytes in order.
    static IVelbrinEmailBundle2 *ToIVelbrinEmailBundle2(ClsEmailBundle &bundle, ClsBase &owner);
    static IVlStringArray *ToIVlStringArray(ClsStringArray &strings, ClsBase &owner);

    // A certificate object filled with the certificate, its private key and
    // its key-container link; null when it cannot be created (the caller logs).
    static IVelbrinCert *ToIVelbrinCert(ClsCert &cert, bool forSigning, StringBuffer &log);
    // A new internal certificate read from a host's certificate object; null
    // for a null object or one that holds no certificate.
    static ClsCert *ToClsCert(IVelbrinCert *cert);
    // Loads the host key object's RSA key into `out` (left empty on failure).
    static void ToClsPrivateKey(IPrivateKey *key, ClsPrivateKey &out);

private:
    static void *create(const CLSID &clsid, const IID &iid, const char *className, StringBuffer &log);
};
