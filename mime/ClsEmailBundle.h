// An ordered collection of messages from a bulk fetch; each item holds its
// message as MIME text or as an e-mail object.
#pragma once

#include "core/ExtPtrArray.h"
#include "core/VelbrinCritSec.h"
#include "runtime/ClsBase.h"

class ClsEmail;
class CryptoSettings2;
class LogBase;
class StringBuffer;

class ClsEmailBundle : public ClsBase, public VelbrinCritSec {
public:
    ClsEmailBundle();
    ~ClsEmailBundle() override;
    ClsEmailBundle(const ClsEmailBundle &) = delete;
    ClsEmailBundle &operator=(const ClsEmailBundle &) = delete;

    void clearContents() override;
    int get_MessageCount();
    // Both take the argument over (also when they fail).
    bool appendMimeSb(StringBuffer *mime);
    bool appendEmail(ClsEmail *email, LogBase &log);
    // The settings are kept by the security layer's own type once it exists;
    // until then nothing is stored.
    void setCryptoSettings(const CryptoSettings2 *settings);
    // The MIME text of item index (owned by the item), or null out of range.
    StringBuffer *getMimeSbAt(int index);

private:
    ExtPtrArray m_items;
};
