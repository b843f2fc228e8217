// Small MIME texts the header-charset tests build their messages from.
#pragma once

#include <string>

namespace mimetest {

// A multipart/mixed message: the fields, its own Content-Type, the parts
// (each beginning with "--b") and the closing delimiter.
inline std::string multipartMixed(const std::string &fields, const std::string &parts) {
    return fields + "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n" + parts +
           "--b--\r\n";
}

// One base64 attachment part of a multipart/mixed message with boundary "b".
inline std::string base64Attachment(const std::string &base64Line) {
    return "--b\r\nContent-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n"
           "Content-Disposition: attachment; filename=\"data.bin\"\r\n\r\n" +
           base64Line + "\r\n";
}

}  // namespace mimetest
