// A charset carried as a Windows code page together with its canonical name.
// Code page 0 with an empty name means that no charset is chosen.
#pragma once

#include "core/StringBuffer.h"

class _vlCharset {
public:
    _vlCharset();
    virtual ~_vlCharset();

    void copyFrom(const _vlCharset &other);
    int getCodePage() const { return m_codePage; }
    // The canonical name, "" when there is none.
    const char *getName() const;
    void clear();
    // Both fields from a code page; a page without a canonical name gives the empty descriptor.
    void setByCodePage(int codePage);
    // Both fields from a name (null or empty: "ansi"; "default" and
    // "x-user-defined" exactly: empty, true; "ansi"/"oem" in any case: the
    // system's pages). False, with the descriptor emptied, for an unknown name.
    bool setByName(const char *name);

private:
    StringBuffer m_name;
    int m_codePage;

    _vlCharset(const _vlCharset &) = delete;
    _vlCharset &operator=(const _vlCharset &) = delete;
};
