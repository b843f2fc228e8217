// The connection point of _IVelbrinImapEvents with its three firing
// operations. Each firing calls Invoke on every connected sink in list order,
// holding a reference for the call; a failing sink neither stops the others
// nor reaches the caller.
#pragma once

#include "com/ComConnectionPoint.h"

class CProxy_IVelbrinImapEvents : public ComConnectionPoint {
public:
    CProxy_IVelbrinImapEvents(ComObjectRoot &owner, IConnectionPointContainer &container);

    void Fire_PercentDone(LONG pctDone);
    // Every sink gets the same by-reference long, which starts at 0: the value
    // the last sink left is the answer.
    LONG Fire_AbortCheck();
    void Fire_ProgressInfo(BSTR name, BSTR value);

private:
    void fire(DISPID id, VARIANT *args, uint32_t count, bool copyStrings);
};
