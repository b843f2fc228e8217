// The GeneralName lists of certificates (subjectAltName values, the bases of
// name-constraint subtrees), read as strict DER: a length that runs past its
// container, a long-form tag, an indefinite length or bytes after the list
// make the whole list fail instead of reading as fewer names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct GeneralName {
    uint8_t form = 0;            // the CHOICE's context tag (GeneralNames::kDnsName, ...)
    std::vector<uint8_t> value;  // the content; for a directoryName the whole Name (tag and length)
};

class GeneralNames {
public:
    enum : uint8_t {
        kOtherName = 0,
        kRfc822Name = 1,
        kDnsName = 2,
        kX400Address = 3,
        kDirectoryName = 4,
        kEdiPartyName = 5,
        kUri = 6,
        kIpAddress = 7,
        kRegisteredId = 8
    };

    // The entries of a GeneralNames SEQUENCE; false for anything that does
    // not parse, an empty sequence or bytes after it (out is then empty).
    static bool parse(const uint8_t *der, size_t len, std::vector<GeneralName> &out);
    // One GeneralName at p, which moves past it.
    static bool parseOne(const uint8_t *&p, const uint8_t *end, GeneralName &out);
    // The same without a copy: the form, and the value where it lies.
    static bool parseOne(const uint8_t *&p, const uint8_t *end, uint8_t &form, const uint8_t *&value,
                         size_t &valueLen);
    // One item at p with a tag number below 31 and a definite length that
    // fits before end; p moves past it.
    static bool readItem(const uint8_t *&p, const uint8_t *end, uint8_t &ident, const uint8_t *&content,
                         size_t &len);
};
