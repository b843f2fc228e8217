/*
 * Keeps a code page and its canonical name in step: the setters write both or empty both. Names
 * are resolved to a page first and the stored name is looked up from that page, so an alias is not
 * kept as given.
 */
#include "charset/_vlCharset.h"

#include <cstring>

#include "charset/CharsetNames.h"
#include "platform/CodePages.h"

_vlCharset::_vlCharset() : m_codePage(0) {}

_vlCharset::~_vlCharset() {}

void _vlCharset::copyFrom(const _vlCharset &other) {
    if (&other == this) return;
    m_codePage = other.m_codePage;
    m_name.setString(other.m_name.getString());
}

const char *_vlCharset::getName() const {
    const char *s = m_name.getString();
    return s ? s : "";
}

void _vlCharset::clear() {
    m_codePage = 0;
    m_name.clear();
}

void _vlCharset::setByCodePage(int codePage) {
    StringBuffer tmp;
    // The name is looked up into a temporary, so the members change only once the outcome is
    // known.
    if (codePageToCharsetName(codePage, tmp)) {
        m_codePage = codePage;
        m_name.setString(tmp.getString());
    } else {
        m_codePage = 0;
        m_name.clear();
    }
    m_name.minimizeMemoryUsage();
}

bool _vlCharset::setByName(const char *name) {
    if (!name || !*name) name = "ansi";
    // These two are compared with exact case, unlike "ansi" and "oem" below; "DEFAULT" goes on to
    // the general name lookup.
    if (std::strcmp(name, "default") == 0 || std::strcmp(name, "x-user-defined") == 0) {
        clear();
        return true;
    }
    StringBuffer tmp;
    tmp.append(name);
    if (tmp.equalsIgnoreCase("ansi")) {
        setByCodePage((int)plat::ansiCodePage());
        return true;
    }
    if (tmp.equalsIgnoreCase("oem")) {
        setByCodePage((int)plat::oemCodePage());
        return true;
    }
    if (!isKnownCharsetName(tmp)) {
        m_codePage = 0;
        m_name.clear();
        m_name.minimizeMemoryUsage();
        return false;
    }
    m_codePage = charsetNameToCodePage(tmp);
    codePageToCharsetName(m_codePage, m_name);
    m_name.minimizeMemoryUsage();
    return true;
}
