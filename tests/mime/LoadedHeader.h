// A header loaded from text, with its values and field names read back as
// strings, for the tests of header loading.
#pragma once

#include <string>

#include "core/StringBuffer.h"
#include "mime/MimeField.h"
#include "mime/MimeHeader.h"
#include "runtime/LogNull.h"

namespace mimetest {

struct LoadedHeader {
    MimeHeader h;
    void load(const std::string &text, const char *clue = "") {
        LogNull log;
        StringBuffer c(clue);
        h.loadMimeHeaderText(text.data(), (uint32_t)text.size(), 0, c, log);
    }
    std::string value(const char *name) const {
        LogNull log;
        StringBuffer v;
        if (!h.getFieldValueByName(name, v, log)) return "<none>";
        return v.getString();
    }
    std::string names() const {
        std::string s;
        for (int i = 0; i < h.getNumFields(); ++i) s += std::string(h.getFieldAt(i)->getName()) + ";";
        return s;
    }
};

}  // namespace mimetest
