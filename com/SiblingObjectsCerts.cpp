// The conversions between the client's certificates and keys and the
// certificate and key objects of the sibling components.
#include <cstring>

#include "com/SiblingObjects.h"
#include "com/StringBufferCom2.h"
#include "com/XStringCom.h"
#include "pki/ClsCert.h"
#include "pki/ClsPrivateKey.h"

namespace {
// Key text does not stay behind in freed memory.
void wipeAndFree(BSTR s) {
    if (s) std::memset(s, 0, SysStringByteLen(s));
    SysFreeString(s);
}
}  // namespace

IVelbrinCert *SiblingObjects::ToIVelbrinCert(ClsCert &cert, bool forSigning, StringBuffer &log) {
    IVelbrinCert *out = createVelbrinCert(log);
    if (!out) return nullptr;
    XStringCom encoded;
    cert.GetEncoded(encoded);
    BSTR b = encoded.toBstr();
    LONG ok = 0;
    out->SetFromEncoded(b, &ok);
    SysFreeString(b);
    XStringCom pem;
    if (cert.GetPrivateKeyPem(pem) && !pem.isEmpty()) {
        b = pem.toBstr();
        out->SetPrivateKeyPem(b, &ok);
        SysFreeString(b);
    }
    pem.secureClear();
    XStringCom container;
    if (cert.get_HasKeyContainer() && cert.get_KeyContainerName(container) && !container.isEmpty()) {
        b = container.toBstr();
        out->LinkPrivateKey(b, cert.get_MachineKeyset() ? 1 : 0, forSigning ? 1 : 0, &ok);
        SysFreeString(b);
    }
    return out;
}

ClsCert *SiblingObjects::ToClsCert(IVelbrinCert *cert) {
    if (!cert) return nullptr;
    BSTR encoded = nullptr;
    cert->GetEncoded(&encoded);
    if (!encoded) return nullptr;
    StringBufferCom2 encodedText(encoded);
    SysFreeString(encoded);
    BSTR key = nullptr;
    cert->GetPrivateKeyPem(&key);
    StringBufferCom2 keyText(key);
    wipeAndFree(key);
    ClsCert *out = new (std::nothrow) ClsCert();
    if (!out) return nullptr;
    XStringCom x;
    x.setFromAnsi(encodedText.getString());
    out->SetFromEncoded(x);
    if (keyText.getSize()) {
        XStringCom k;
        k.setFromAnsi(keyText.getString());
        out->SetPrivateKeyPem(k);
        k.secureClear();
    }
    keyText.secureClear();
    LONG has = 0, machine = 0;
    if (FAILED(cert->get_HasKeyContainer(&has)) || !has) return out;
    BSTR name = nullptr;
    cert->get_KeyContainerName(&name);
    if (!name) return out;
    XStringCom container(name);
    SysFreeString(name);
    if (FAILED(cert->get_MachineKeyset(&machine))) return out;
    out->LinkPrivateKey(container, machine != 0, false);
    return out;
}

void SiblingObjects::ToClsPrivateKey(IPrivateKey *key, ClsPrivateKey &out) {
    BSTR pem = nullptr;
    if (key && FAILED(key->GetRsaPem(&pem))) {
        wipeAndFree(pem);
        pem = nullptr;
    }
    XStringCom text(pem);
    wipeAndFree(pem);
    out.LoadPem(text);
    text.secureClear();
}
