// A small name/value pair of byte strings (parts of a distinguished name,
// IMAP parameter lists). Each buffer is created only when first needed.
#pragma once

#include "core/VelbrinObject.h"

class StringBuffer;

class StringPair : public VelbrinObject {
public:
    StringPair();
    // A buffer is created for each text that is neither null nor empty.
    StringPair(const char *name, const char *value);
    ~StringPair() override;
    StringPair(const StringPair &) = delete;
    StringPair &operator=(const StringPair &) = delete;

    // A new empty pair, null when memory runs out.
    static StringPair *createNewObject();

    // The text, or the empty text while the buffer is unset.
    const char *getKey() const;
    const char *getValue() const;
    // The buffer, created empty when unset; null when it cannot be allocated.
    StringBuffer *getKeyBuf();
    StringBuffer *getValueBuf();

private:
    StringBuffer *m_key;
    StringBuffer *m_value;
};
