// The attributes of one XML node: every name and value stored back to back in
// one byte string, with their lengths in one integer array (entry 2k is the
// length of name k, entry 2k + 1 that of value k). Attributes keep the order
// in which they were added; names may repeat; comparison is byte for byte.
#pragma once

#include <cstdint>

class ExtIntArray;
class StringBuffer;

class AttributeSet {
public:
    AttributeSet();
    virtual ~AttributeSet();
    AttributeSet(const AttributeSet &) = delete;
    AttributeSet &operator=(const AttributeSet &) = delete;

    static AttributeSet *createNewObject();

    uint32_t getNumAttributes() const;

    // Appends name and value as they are (a null value is empty). A value is
    // kept up to its first zero byte, since the text must stay one C string.
    bool addAttribute(const StringBuffer &name, const char *value, uint32_t valueLen);
    // True with nothing added for a null, empty or zero-led name.
    bool addAttributeBytes(const char *name, uint32_t nameLen, const char *value, uint32_t valueLen);

    // out is emptied; the value of the first attribute of that name.
    bool getAttrValue(const char *name, StringBuffer &out) const;
    bool hasAttrWithValue(const char *name, const char *value) const;
    // Wildcard match ('*') of the values of that name, case-sensitive; an
    // empty pattern matches only an empty value.
    bool hasAttrMatching(const char *name, const char *pattern) const;
    bool removeFirstAttribute(const char *name);
    // Removes the attributes of that name, at most 101 of them per call.
    void removeAttribute(const char *name);

    // Attribute k (0-based): pointers into the text and lengths; false out of range.
    bool getAttribute(uint32_t k, const char *&name, uint32_t &nameLen, const char *&value,
                      uint32_t &valueLen) const;

    // Serialising: ' name="value"' for each attribute in order.
    void writeAttributes(StringBuffer &out) const;
    // One value with the five XML entities; stops at a zero byte.
    static void appendEscaped(StringBuffer &out, const char *value, uint32_t len);

private:
    // Index k of the first attribute named name, -1 when none (or the name
    // is null or empty); offset receives where its name starts in the text.
    int32_t findAttr(const char *name, uint32_t &offset, uint32_t &nameLen, uint32_t &valueLen) const;
    // Calls visit(k, offset, name, nameLen, value, valueLen) for each
    // attribute in order until it returns true (the result then).
    template <typename Visit>
    bool walk(Visit visit) const;
    // True at the first attribute named name whose value visit accepts.
    template <typename Visit>
    bool anyAttrNamed(const char *name, Visit visit) const;

    ExtIntArray *m_lengths;
    StringBuffer *m_text;
};
