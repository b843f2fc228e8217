// One e-mail address taken from header text: a display name and the address.
// The address is read by the address grammar: the address in angle brackets,
// else the bare address around the last at sign outside quoted strings and
// comments; what stands before it is the display name, and text after it is
// dropped. The parser is forgiving beyond that: a text without an at sign
// gives its last word as the address, and X.400-style texts are kept whole.
// Only lists of undisclosed recipients and texts shorter than two bytes are
// refused.
#pragma once

#include "core/StringBuffer.h"
#include "core/VelbrinObject.h"

class ExtPtrArray;
class LogBase;

class Rfc822Address : public VelbrinObject {
public:
    Rfc822Address(const StringBuffer &text, LogBase &log);
    ~Rfc822Address() override;

    bool isValid() const { return m_valid; }
    const char *getAddress() const { return m_address.getString(); }
    const StringBuffer &getAddressSb() const { return m_address; }
    void copyAddress(StringBuffer &out) const { out.appendSb(m_address); }
    // The display name in header form (encoded words kept).
    const StringBuffer &getNameSb() const { return m_name; }
    void setName(const char *name) { m_name.setString(name); }
    const StringBuffer &getRawSb() const { return m_raw; }

    // Appends the display name with its encoded words decoded to UTF-8.
    void getNameDecoded(StringBuffer &out, LogBase &log) const;
    // "name" <address>, or the bare address (in angle brackets when it holds a space).
    void format(StringBuffer &out) const;
    // The decoded name in double quotes (outer apostrophes removed) and the address.
    void formatDecoded(StringBuffer &out, LogBase &log) const;

private:
    void parse(const StringBuffer &text, LogBase &log);

    StringBuffer m_raw;
    StringBuffer m_name;
    StringBuffer m_address;
    bool m_valid;
};

// Null for a text under 2 bytes or one that does not parse (logged).
Rfc822Address *createRfc822Address(const StringBuffer &text, LogBase &log);
// The first mailbox of an address list (a sender field naming several
// mailboxes names its sender first); null when the list names none.
Rfc822Address *createFirstRfc822Address(const StringBuffer &text, LogBase &log);
// Splits an address list at commas outside quotes and appends Rfc822Address
// objects (asObjects) or StringBuffers with the bare addresses to out.
// Returns the number of valid entries, duplicates included.
int createRfc822Addresses(const char *text, bool asObjects, ExtPtrArray &out, bool skipDuplicates,
                          LogBase &log);
// out = in without CR and LF; a TAB right after a LF becomes a space.
void unfoldAddressText(const StringBuffer &in, StringBuffer &out);
