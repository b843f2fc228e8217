#pragma once

#include <cstdint>

#include "core/ExtPtrArray.h"
#include "core/StringConsumer.h"
#include "core/VelbrinCritSec.h"
#include "runtime/ClsBase.h"

class HashMap;
class StringBuffer;
class XString;

// An ordered list of texts with an optional duplicate filter, a hash index for
// membership tests and a line-end normalisation applied to every stored text.
// The bulk MIME fetches hand their results back in one of these.
class ClsStringArray : public StringConsumer, public VelbrinCritSec, public ClsBase {
public:
    ClsStringArray();
    ~ClsStringArray() override;

    int32_t get_Count();

    bool appendUtf8(const char *text);
    bool appendN(const void *bytes, uint32_t length);
    // Takes the buffer over (also when it is dropped as a duplicate).
    bool appendSb(StringBuffer *sb);

    // The stored buffer itself, not a copy; null out of range.
    StringBuffer *getStringSb(int32_t index);

    bool GetString(int32_t index, XString &out);
    bool Contains(XString &text);
    int32_t findString(const char *text, int32_t startIndex);
    bool LoadFromText(XString &text);
    void SplitAndAppend(XString &text, XString &boundary);
    void joinWith(const char *separator, XString &out);

    void clearContents() override;

    bool ensureHashIndex();
    // True when the text is to be dropped; does the index bookkeeping otherwise.
    bool checkUnique(const StringBuffer &sb);

    // Texts whose bytes must come back exactly as fetched (whole MIME messages,
    // which may hold lone CRs or binary bodies) are stored without line-end
    // normalisation. Set once, before the first append.
    void setKeepExact(bool keep) { m_keepExact = keep; }

    bool useHashIndex;
    bool Unique;
    bool Trim;
    bool Crlf;

private:
    void normalizeSb(StringBuffer &sb) const;
    bool storeSb(StringBuffer *sb);
    void deleteIndex();

    ExtPtrArray m_strings;
    HashMap *m_index;
    bool m_keepExact;
};
