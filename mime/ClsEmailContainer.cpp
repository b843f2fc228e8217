// One item of an e-mail bundle.
#include "mime/ClsEmailContainer.h"

#include "core/StringBuffer.h"
#include "mime/ClsEmail.h"
#include "runtime/LogNull.h"

ClsEmailContainer::ClsEmailContainer() : m_mime(nullptr), m_email(nullptr) {}

ClsEmailContainer::~ClsEmailContainer() {
    clear();
}

void ClsEmailContainer::clear() {
    delete m_mime;
    m_mime = nullptr;
    delete m_email;
    m_email = nullptr;
}

void ClsEmailContainer::setMimeSb(StringBuffer *mime) {
    if (mime == m_mime) return;
    clear();
    m_mime = mime;
}

void ClsEmailContainer::setEmail(ClsEmail *email) {
    if (email == m_email) return;
    clear();
    m_email = email;
}

StringBuffer *ClsEmailContainer::getMimeSb() {
    if (m_mime) return m_mime;
    m_mime = StringBuffer::createNewSB();
    if (m_mime && m_email) {
        LogNull quiet;
        m_email->getMimeSb(*m_mime, quiet);
    }
    return m_mime;
}
