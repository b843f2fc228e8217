// The e-mail API object.
#include "mime/ClsEmail.h"

#include <new>

#include "charset/EncodingConvert.h"
#include "charset/UnicodeInfo.h"
#include "core/CritSecExitor.h"
#include "core/StringBuffer.h"
#include "core/XString.h"
#include "mime/Email2.h"
#include "runtime/LogBase.h"
#include "runtime/LogContextExitor.h"
#include "runtime/LogNull.h"

namespace {

const uint32_t kScanLimit = 50000;

}  // namespace

ClsEmail::ClsEmail() : m_email(Email2::createNewEmail()), m_prepend(false) {}

ClsEmail::~ClsEmail() {
    CritSecExitor cs(static_cast<VelbrinCritSec &>(*this));
    delete m_email;
    m_email = nullptr;
}

ClsEmail *ClsEmail::createNew() {
    return new (std::nothrow) ClsEmail();
}

void ClsEmail::clearContents() {
    CritSecExitor cs(static_cast<VelbrinCritSec &>(*this));
    delete m_email;
    m_email = Email2::createNewEmail();
}

bool ClsEmail::setFromMimeText(StringBuffer &mime, bool releaseSource, const CryptoSettings2 *cryptoSettings,
                               SystemCerts *certs, bool isUtf8, LogBase &log) {
    if (isUtf8 && mime.is7bit(kScanLimit)) isUtf8 = false;
    Email2 *email = Email2::createFromMimeText(mime, releaseSource, true, cryptoSettings, certs, log, isUtf8);
    if (!email) {
        log.logError("Failed to create email object from MIME text");
        return false;
    }
    delete m_email;
    m_email = email;
    return true;
}

bool ClsEmail::addHeaderField(const char *name, const char *value, LogBase &log) {
    if (!m_email) return false;
    // Values written by the client never break the header's line structure.
    StringBuffer v(value ? value : "");
    v.replaceChar('\r', ' ');
    v.replaceChar('\n', ' ');
    if (!v.is7bit(0)) chooseCharsetForText(v.getString(), log);
    StringBuffer n(name ? name : "");
    n.trimWhitespace();
    if (n.equalsIgnoreCase("content-transfer-encoding"))
        m_email->setTextTransferEncoding(v.getString(), log);
    else
        m_email->setHeaderField(name, v.getString(), m_prepend, log);
    return true;
}

int ClsEmail::chooseCharsetForText(const char *text, LogBase &log) {
    if (!m_email) return 0;
    int cp = m_email->getBodyCodePage();
    if (cp != 0) return cp;
    if (!text || !*text) return 0;
    StringBuffer t(text);
    EncodingConvert conv;
    DataBuffer utf16;
    conv.EncConvert(65001, 1200, (const uint8_t *)t.getString(), t.getSize(), utf16, log);
    UnicodeInfo info;
    info.analyze(utf16.getData(), utf16.getSize() / 2);
    _vlCharset cs;
    info.SuggestCharset(cs, nullptr, log, false);
    m_email->setCharset(cs, log);
    return cs.getCodePage();
}

void ClsEmail::assembleMime(StringBuffer &out, LogBase &log, bool asText) {
    if (!m_email) return;
    m_email->assembleMimeBody(*m_email, out, nullptr, nullptr, log, 0, m_verboseLogging, asText);
}

void ClsEmail::getCharsetName(StringBuffer &out) {
    CritSecExitor cs(static_cast<VelbrinCritSec &>(*this));
    if (!m_email) return;
    LogNull quiet;
    m_email->adoptBodyCharset(quiet);
    m_email->getCharsetName(out);
}

bool ClsEmail::GetMime(XString &out) {
    CritSecExitor cs(static_cast<VelbrinCritSec &>(*this));
    enterContextBase("GetMime");
    // Written for a text, the message is UTF-8 wherever it holds 8-bit text,
    // and it is taken as it is: converting the whole of it from one charset
    // would change the bytes of every attachment and of every body already in
    // the charset its label names.
    StringBuffer mime;
    assembleMime(mime, m_log, true);
    m_log.logDataUint32("mimeSize", mime.getSize());
    out.takeUtf8Sb(mime);
    m_log.leaveContext();
    return true;
}

bool ClsEmail::getMimeSb(StringBuffer &out, LogBase &log) {
    CritSecExitor cs(static_cast<VelbrinCritSec &>(*this));
    LogContextExitor ctx(log, "GetMime");
    if (!m_email) return true;
    StringBuffer bounce;
    LogNull quiet;
    bool had = m_email->getHeaderField("VLX-Bounce-Address", bounce, quiet);
    if (had) m_email->removeHeaderField("VLX-Bounce-Address");
    assembleMime(out, log);
    if (had) m_email->setHeaderField("VLX-Bounce-Address", bounce.getString(), log);
    return true;
}
