// One item of an e-mail bundle: a message held as MIME text or as an e-mail
// object, giving the text on demand.
#pragma once

#include "core/VelbrinObject.h"

class ClsEmail;
class StringBuffer;

class ClsEmailContainer : public VelbrinObject {
public:
    ClsEmailContainer();
    ~ClsEmailContainer() override;
    ClsEmailContainer(const ClsEmailContainer &) = delete;
    ClsEmailContainer &operator=(const ClsEmailContainer &) = delete;

    // Both take the argument over, after dropping what was held when it differs.
    void setMimeSb(StringBuffer *mime);
    void setEmail(ClsEmail *email);
    // The held text; made from the held e-mail on first request (later changes
    // to the e-mail are not reflected). Null only when memory runs out.
    StringBuffer *getMimeSb();
    ClsEmail *getEmail() const { return m_email; }
    void clear();

private:
    StringBuffer *m_mime;
    ClsEmail *m_email;
};
