// Checks that text values of a loaded header are well-formed UTF-8, for the
// tests of the promise that every text value of the model is.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "charset/UnicodeForms.h"
#include "core/StringBuffer.h"
#include "mime/MimeField.h"
#include "mime/MimeHeader.h"

namespace mimetest {

inline bool validUtf8(const StringBuffer &sb) {
    return isValidUtf8(reinterpret_cast<const uint8_t *>(sb.getString()), sb.getSize());
}

inline bool validUtf8(const std::string &s) {
    return isValidUtf8(reinterpret_cast<const uint8_t *>(s.data()), (uint32_t)s.size());
}

// Every field value of the header is UTF-8; `where` names the header.
inline void expectUtf8Values(const MimeHeader &h, const std::string &where) {
    for (int32_t i = 0; i < h.getNumFields(); ++i) {
        const MimeField *f = h.getFieldAt(i);
        EXPECT_TRUE(validUtf8(f->getValueSb())) << f->getName() << " in " << where;
    }
}

}  // namespace mimetest
