// The e-mail API object: owns one e-mail tree, fills it from fetched MIME
// text, takes the client's own header fields and gives the MIME text back.
#pragma once

#include "core/VelbrinCritSec.h"
#include "runtime/ClsBase.h"

class CryptoSettings2;
class Email2;
class LogBase;
class StringBuffer;
class SystemCerts;
class XString;

class ClsEmail : public ClsBase, public VelbrinCritSec {
public:
    ClsEmail();
    ~ClsEmail() override;
    ClsEmail(const ClsEmail &) = delete;
    ClsEmail &operator=(const ClsEmail &) = delete;

    // Null when memory runs out.
    static ClsEmail *createNew();

    // Drops the e-mail and holds a new one with the default header.
    void clearContents() override;

    // Replaces the e-mail by the one parsed from the MIME text; on failure the
    // old one stays. cryptoSettings and certs may be null.
    bool setFromMimeText(StringBuffer &mime, bool releaseSource, const CryptoSettings2 *cryptoSettings,
                         SystemCerts *certs, bool isUtf8, LogBase &log);
    // Sets a header field (value in UTF-8); Content-Transfer-Encoding goes to
    // every text part instead. CR and LF in the value become spaces.
    bool addHeaderField(const char *name, const char *value, LogBase &log);
    // The code page the e-mail carries for its body, or one chosen for the text.
    int chooseCharsetForText(const char *text, LogBase &log);

    // The whole e-mail as MIME text, taken as UTF-8: 8-bit text bodies that
    // go out as they are are written in UTF-8, attachments as their bytes.
    bool GetMime(XString &out);
    // The MIME text without the VLX-Bounce-Address field.
    bool getMimeSb(StringBuffer &out, LogBase &log);
    // asText as Email2::assembleMimeBody takes it.
    void assembleMime(StringBuffer &out, LogBase &log, bool asText = false);
    void getCharsetName(StringBuffer &out);

    // The tree itself (null only when its allocation failed); the object keeps it.
    Email2 *getEmailTree() { return m_email; }
    void setPrepend(bool prepend) { m_prepend = prepend; }

private:
    Email2 *m_email;
    bool m_prepend;
};
