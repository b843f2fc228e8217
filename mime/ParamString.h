// A header value with its double-quoted strings lifted out: the template
// holds "<[[n]]>" where string n stood, so that separators inside quotes
// cannot split the value while it is taken apart.
#pragma once

#include "core/ExtPtrArray.h"
#include "core/StringBuffer.h"

class ParamString {
public:
    ParamString();
    virtual ~ParamString();
    ParamString(const ParamString &) = delete;
    ParamString &operator=(const ParamString &) = delete;

    void parse(const char *text, bool backslashEscapes);
    const char *getString() const { return m_template.getString(); }
    const StringBuffer &getTemplateSb() const { return m_template; }
    // Text of quoted string n, null when out of range.
    const char *getParam(int n) const;
    int getNumParams() const { return m_params.getSize(); }

private:
    StringBuffer m_template;
    ExtPtrArray m_params;
};
