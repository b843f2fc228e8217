#include "com/SiblingObjects.h"

#include <cstdio>

#include "com/StringBufferCom2.h"
#include "com/VariantBytes.h"
#include "com/XStringCom.h"
#include "core/DataBuffer.h"
#include "imap/ClsStringArray.h"
#include "mime/ClsEmailBundle.h"
#include "platform/ComRuntime.h"
#include "runtime/ClsBase.h"

void SiblingObjects::describeCoCreateResult(HRESULT hr, StringBuffer &log) {
    switch (static_cast<uint32_t>(hr)) {
        case 0:
            log.append("An instance of the specified object class was successfully created.\r\n");
            return;
        case 0x80040154u:
            log.append(
                "A specified class is not registered in the registration database. Also can indicate that "
                "the "
                "type of server you requested in the CLSCTX enumeration is not registered or the values for "
                "the "
                "server types in the registry are corrupt.");
            return;
        case 0x80040110u:
            log.append("This class cannot be created as part of an aggregate.");
            return;
        case 0x80004002u:
            log.append(
                "The specified class does not implement the requested interface, or the controlling IUnknown "
                "does not expose the requested interface.");
            return;
        default: {
            char buf[64];
            std::snprintf(buf, sizeof buf, "CoCreateInstance returned 0x%x\r\n", static_cast<uint32_t>(hr));
            log.append(buf);
        }
    }
}

void *SiblingObjects::create(const CLSID &clsid, const IID &iid, const char *className, StringBuffer &log) {
    void *obj = nullptr;
    HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, &obj);
    if (!obj) {
        log.append("CoCreateInstance (");
        log.append(className);
        log.append(") 1st try failed.\r\n");
        describeCoCreateResult(hr, log);
        // A thread on which the runtime was never initialised gets it now (and keeps it).
        CoInitialize(nullptr);
        hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, &obj);
        if (!obj) {
            log.append("CoCreateInstance (");
            log.append(className);
            log.append(") 2nd try failed.\r\n");
            describeCoCreateResult(hr, log);
        }
    }
    log.append(obj ? "Success.\r\n" : "Failed.\r\n");
    return obj;
}

IVelbrinEmail2 *SiblingObjects::createVelbrinEmail2(StringBuffer &log) {
    return static_cast<IVelbrinEmail2 *>(
        create(CLSID_VelbrinEmail2, IID_IVelbrinEmail2, "VelbrinEmail2", log));
}

IVelbrinEmailBundle2 *SiblingObjects::createVelbrinEmailBundle2(StringBuffer &log) {
    return static_cast<IVelbrinEmailBundle2 *>(
        create(CLSID_VelbrinEmailBundle2, IID_IVelbrinEmailBundle2, "VelbrinEmailBundle2", log));
}

IVelbrinCert *SiblingObjects::createVelbrinCert(StringBuffer &log) {
    return static_cast<IVelbrinCert *>(create(CLSID_VelbrinCert, IID_IVelbrinCert, "VelbrinCert", log));
}

IVlStringArray *SiblingObjects::createVlStringArray(StringBuffer &log) {
    return static_cast<IVlStringArray *>(
        create(CLSID_VlStringArray, IID_IVlStringArray, "VlStringArray", log));
}

IVelbrinEmail2 *SiblingObjects::ToIVelbrinEmail2(XString &mime, ClsBase &owner) {
    StringBufferCom2 log;
    IVelbrinEmail2 *email = createVelbrinEmail2(log);
    if (!email) {
        owner.logErrorInContext("ToIVelbrinEmail2", log.getString());
        return nullptr;
    }
    XStringCom text;
    text.copyFromX(mime);
    BSTR b = text.toBstr();
    LONG ok = 0;
    HRESULT hr = email->SetFromMimeText(b, &ok);
    SysFreeString(b);
    if (FAILED(hr) || !ok) {
        // An e-mail object that did not take the message would hand the host an
        // empty e-mail as if the fetch had worked.
        email->Release();
        owner.logErrorInContext("ToIVelbrinEmail2", "The e-mail object did not load the fetched MIME text.");
        return nullptr;
    }
    return email;
}

IVelbrinEmailBundle2 *SiblingObjects::ToIVelbrinEmailBundle2(ClsEmailBundle &bundle, ClsBase &owner) {
    StringBufferCom2 log;
    IVelbrinEmailBundle2 *out = createVelbrinEmailBundle2(log);
    if (!out) {
        owner.logErrorInContext("ToIVelbrinEmailBundle2", log.getString());
        return nullptr;
    }
    const int count = bundle.get_MessageCount();
    StringBuffer failed;
    for (int i = 0; i < count; ++i) {
        StringBuffer *mime = bundle.getMimeSbAt(i);
        if (!mime) continue;
        DataBuffer bytes;
        bytes.takeStringBuffer(*mime);
        VARIANT v;
        VariantBytes::toVariantBytes(bytes, &v);
        LONG ok = 0;
        HRESULT hr = out->AddMime(v, &ok);
        VariantClear(&v);
        if (FAILED(hr) || !ok) {
            if (failed.getSize()) failed.append(",");
            failed.appendInt(i);
        }
    }
    if (failed.getSize()) {
        // The bundle goes back with what it took; the messages it refused are named.
        StringBuffer text("The e-mail bundle did not load the messages at these indexes: ");
        text.append(failed.getString());
        owner.logErrorInContext("ToIVelbrinEmailBundle2", text.getString());
    }
    return out;
}

IVlStringArray *SiblingObjects::ToIVlStringArray(ClsStringArray &strings, ClsBase &owner) {
    StringBufferCom2 log;
    IVlStringArray *out = createVlStringArray(log);
    if (!out) {
        owner.logErrorInContext("ActiveX", log.getString());
        return nullptr;
    }
    const int32_t count = strings.get_Count();
    StringBuffer failed;
    XStringCom s;
    for (int32_t i = 0; i < count; ++i) {
        s.clear();
        strings.GetString(i, s);
        BSTR b = s.toBstr();
        LONG ok = 0;
        HRESULT hr = out->Append(b, &ok);
        SysFreeString(b);
        if (FAILED(hr) || !ok) {
            if (failed.getSize()) failed.append(",");
            failed.appendInt(i);
        }
    }
    if (failed.getSize()) {
        StringBuffer text("The string array did not take the texts at these indexes: ");
        text.append(failed.getString());
        owner.logErrorInContext("ActiveX", text.getString());
    }
    return out;
}
