// A structured header value (Content-Type, Content-Disposition) read by its
// grammar: the value before the first parameter, then "name=value" items
// separated by ';', where a value is a token or a quoted string. Separators
// inside quoted strings separate nothing, and text that an encoded word
// decodes to stays inside the value it came in. Extended parameters
// (name*=charset'language'text and the continued name*0, name*1*, ...) are
// joined and decoded to UTF-8 by the same reader, so every member that asks
// for a parameter gets it in each of its forms.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class LogBase;
class StringBuffer;

class MimeParams {
public:
    // Reads the value (CR and LF of folds read as blanks).
    void parse(const char *value, uint32_t n);
    void parse(const StringBuffer &value);

    // The text before the first ';', trimmed.
    const std::string &leading() const { return m_leading; }

    // The parameter's value in UTF-8: an extended or continued form when
    // the value has one (it wins over a plain one given beside it), else
    // the plain value with its encoded words decoded when decodeWords is set.
    // False when the parameter is absent.
    bool get(const char *name, StringBuffer &out, bool decodeWords, LogBase &log) const;
    // Only the extended or continued form of the parameter, decoded.
    bool getExtended(const char *name, StringBuffer &out) const;

    // A value whose plain parameters hold encoded words, rewritten with each
    // such parameter decoded and written as a quoted string; false (rebuilt
    // untouched) when no parameter holds one. The decoded text thus never
    // becomes parameter syntax when the value is read again.
    static bool decodeWordsInValues(const StringBuffer &value, StringBuffer &rebuilt, LogBase &log);

    // The value with the parameter `name` set to newValue: the first
    // parameter of that name takes it in its place and later ones of that
    // name go, or it is appended. The other parameters are written back as
    // this reader reads them.
    static void setParam(const StringBuffer &value, const char *name, const char *newValue, StringBuffer &out);

    // Appends value as a token when it is one, else as a quoted string with
    // '"' and '\' escaped.
    static void appendValue(const std::string &value, StringBuffer &out);
    // Appends the text as a quoted string, '"' and '\' escaped.
    static void appendQuoted(const char *text, uint32_t n, StringBuffer &out);
    static void appendQuoted(const StringBuffer &text, StringBuffer &out);

private:
    struct Param {
        std::string name;   // as written, trimmed
        std::string value;  // quotes removed, escapes resolved
        bool quoted = false;
    };
    bool extendedValue(const std::string &base, std::string &out) const;

    std::string m_leading;
    std::vector<Param> m_params;
};
