/*
 * Delivers the three IMAP events to the connected sinks. Each Fire_ method packs its arguments
 * into VARIANTs and passes them to fire, which makes the calls one after another and returns when
 * the last sink is done. That makes it possible to hand out a pointer to a local variable and read
 * the answer afterwards.
 */
#include "com/CProxy_IVelbrinImapEvents.h"

#include "com/VelbrinInterfaces.h"
#include "platform/OleAutoBstr.h"

CProxy_IVelbrinImapEvents::CProxy_IVelbrinImapEvents(ComObjectRoot &owner,
                                                     IConnectionPointContainer &container)
    : ComConnectionPoint(owner, container, DIID__IVelbrinImapEvents) {}

void CProxy_IVelbrinImapEvents::fire(DISPID id, VARIANT *args, uint32_t count, bool copyStrings) {
    VARIANT result;
    VariantInit(&result);
    // The count is read once: a sink advised during the firing waits for the next one.
    const size_t n = m_sinks.size();
    // The second test covers a list that gets shorter while a sink runs. count must not exceed 2,
    // the size of call.
    for (size_t i = 0; i < n && i < m_sinks.size(); ++i) {
        IDispatch *sink = m_sinks[i];
        if (!sink) continue;
        sink->AddRef();
        // Frees what the previous sink returned before result is used again.
        VariantClear(&result);
        VARIANT call[2];
        for (uint32_t a = 0; a < count; ++a) {
            VariantInit(&call[a]);
            if (copyStrings)
                VariantCopy(&call[a], &args[a]);
            else
                call[a] = args[a];
        }
        DISPPARAMS dp = {call, nullptr, count, 0};
        sink->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &dp, &result, nullptr, nullptr);
        if (copyStrings)
            for (uint32_t a = 0; a < count; ++a) VariantClear(&call[a]);
        sink->Release();
    }
    VariantClear(&result);
}

void CProxy_IVelbrinImapEvents::Fire_PercentDone(LONG pctDone) {
    VARIANT arg;
    VariantInit(&arg);
    arg.vt = VT_I4;
    arg.lVal = pctDone;
    fire(kDispidPercentDone, &arg, 1, false);
}

LONG CProxy_IVelbrinImapEvents::Fire_AbortCheck() {
    LONG abort = 0;
    VARIANT arg;
    VariantInit(&arg);
    arg.vt = VT_BYREF | VT_I4;
    arg.plVal = &abort;
    // The plain copy made for each sink keeps the pointer, so all of them write to abort.
    fire(kDispidAbortCheck, &arg, 1, false);
    return abort;
}

void CProxy_IVelbrinImapEvents::Fire_ProgressInfo(BSTR name, BSTR value) {
    // Arguments last parameter first: the value, then the name.
    VARIANT args[2];
    VariantInit(&args[0]);
    VariantInit(&args[1]);
    args[0].vt = VT_BSTR;
    args[0].bstrVal = value;
    args[1].vt = VT_BSTR;
    args[1].bstrVal = name;
    // Each sink gets its own string copies; name and value still belong to the caller.
    fire(kDispidProgressInfo, args, 2, true);
}
