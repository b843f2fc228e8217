// The e-mail bundle.
#include "mime/ClsEmailBundle.h"

#include <new>

#include "core/CritSecExitor.h"
#include "core/StringBuffer.h"
#include "mime/ClsEmail.h"
#include "mime/ClsEmailContainer.h"
#include "runtime/LogBase.h"

ClsEmailBundle::ClsEmailBundle() {
    m_items.setOwnsObjects(true);
}

ClsEmailBundle::~ClsEmailBundle() {
    CritSecExitor cs(static_cast<VelbrinCritSec &>(*this));
    m_items.removeAllObjects();
}

void ClsEmailBundle::clearContents() {
    CritSecExitor cs(static_cast<VelbrinCritSec &>(*this));
    m_items.removeAllObjects();
}

int ClsEmailBundle::get_MessageCount() {
    CritSecExitor cs(static_cast<VelbrinCritSec &>(*this));
    return m_items.getSize();
}

bool ClsEmailBundle::appendMimeSb(StringBuffer *mime) {
    CritSecExitor cs(static_cast<VelbrinCritSec &>(*this));
    m_log.clearLog();
    ClsEmailContainer *item = new (std::nothrow) ClsEmailContainer();
    if (!item || !m_items.appendPtr(item)) {
        delete item;
        delete mime;
        m_log.logError("Out of memory..");
        return false;
    }
    item->setMimeSb(mime);
    return true;
}

bool ClsEmailBundle::appendEmail(ClsEmail *email, LogBase &log) {
    if (!email) return false;
    ClsEmailContainer *item = new (std::nothrow) ClsEmailContainer();
    if (!item || !m_items.appendPtr(item)) {
        delete item;
        delete email;
        log.logError("Out of memory..");
        return false;
    }
    item->setEmail(email);
    return true;
}

void ClsEmailBundle::setCryptoSettings(const CryptoSettings2 *settings) {
    (void)settings;
}

StringBuffer *ClsEmailBundle::getMimeSbAt(int index) {
    CritSecExitor cs(static_cast<VelbrinCritSec &>(*this));
    ClsEmailContainer *item = static_cast<ClsEmailContainer *>(m_items.elementAt(index));
    if (!item) return nullptr;
    return item->getMimeSb();
}
