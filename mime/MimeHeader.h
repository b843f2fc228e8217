// The ordered header fields of one MIME entity and the code page its bytes
// were read in. Parses header text of uneven quality into fields with UTF-8
// values and writes the fields back, folded and encoded for a charset.
#pragma once

#include <cstdint>

#include "core/ExtPtrArray.h"

class LogBase;
class MimeField;
class StringBuffer;
class _vlCharset;

class MimeHeader {
public:
    MimeHeader();
    virtual ~MimeHeader();
    MimeHeader(const MimeHeader &) = delete;
    MimeHeader &operator=(const MimeHeader &) = delete;

    void clear();
    uint32_t getCodePage() const { return m_codePage; }
    int32_t getNumFields() const { return m_fields.getSize(); }
    MimeField *getFieldAt(int32_t i) const;

    // Replaces the content by the fields parsed from text (the header, maybe
    // followed by the rest of the entity). charsetLabels, when given, holds
    // the charset parameters (StringBuffer) of the Content-Type fields of the
    // entity and its parts: the labels 8-bit header text of no other clue is
    // tried in. Text that follows the header is never searched for charset
    // names: a body is no clue to its header.
    void loadMimeHeaderText(const char *text, uint32_t n, uint32_t alreadyKnownCodePage,
                            const StringBuffer &charsetClue, LogBase &log,
                            const ExtPtrArray *charsetLabels = nullptr);
    // True after a load without labels whose code-page choice came to the
    // point where the labels are tried: loading again with them may read
    // the header in another page.
    bool wantsCharsetLabels() const { return m_wantsLabels; }
    // True when loading again with these labels may read the header in
    // another page: the last load wanted labels, and one of them names a
    // page 8-bit header text is tried in.
    bool labelsCanDecide(const ExtPtrArray &labels) const;
    // Appends the fields as header text (no final line break).
    void getMimeHeader(StringBuffer &out, const char *excludedPrefix, const _vlCharset &charset,
                       bool contentFieldsOnly, LogBase &log) const;

    void appendField(MimeField *f);
    void insertFieldAtTop(MimeField *f);
    bool hasField(const char *name) const;
    MimeField *getFirstField(const char *name) const;
    bool getFieldValueByName(const char *name, StringBuffer &out, LogBase &log) const;
    bool getFieldValue(const char *name, uint32_t nameLen, StringBuffer &out, LogBase &log) const;
    // The parameter of the first such field, read as MimeParams::get reads
    // it (encoded words left as they are); false when it is absent.
    bool getFieldParam(const char *fieldName, const char *paramName, StringBuffer &out, LogBase &log) const;
    bool fieldValueMatches(const char *name, const char *pattern, bool caseInsensitive) const;
    MimeField *getFirstFieldDropDuplicates(const char *name);
    void removeField(const char *name, bool all);
    void setField(const char *name, const char *value, bool atTop, bool keepEmpty, LogBase &log);
    void replaceField(const char *name, const char *value, LogBase &log) {
        setField(name, value, false, false, log);
    }
    void setFieldFrom(const MimeField *f, LogBase &log);
    void replaceFieldsFrom(const MimeHeader &other, LogBase &log);
    void mergeSameNamedFields(const char *name, LogBase &log);

private:
    uint32_t decideCodePage(const StringBuffer &h, const ExtPtrArray *labels, uint32_t knownCp,
                            const StringBuffer &clue, bool &plain, bool &fromLabel, LogBase &log);
    void makeField(StringBuffer &text, uint32_t cp, bool multiByteLabel, bool last, MimeField *&contentType,
                   LogBase &log, bool &stop);

    uint32_t m_codePage;
    bool m_wantsLabels;
    ExtPtrArray m_fields;
};
