#include "cipher/ClsEncode.h"

#include "core/ContentCoding.h"
#include "core/DataBuffer.h"
#include "core/UrlEncoding.h"
#include "core/Uu.h"
#include "runtime/LogNull.h"

ClsEncode::ClsEncode() : m_encodingMode(kBase64) {
    m_uuMode.append("644");
    m_uuFileName.setFromUtf8("file.dat");
    m_charset.setFromUtf8("utf-8");
}

ClsEncode::~ClsEncode() {}

const char *ClsEncode::encodingModeName(uint32_t mode) {
    switch (mode) {
        case kQp:
            return "qp";
        case kHex:
            return "hex";
        case kUrl:
            return "url";
        case kAnsi:
            return "ansi";
        case kBase32:
            return "base32";
        case kUu:
            return "uu";
        case kModBase64:
            return "modBase64";
        case kUrlRfc1738:
            return "url_rfc1738";
        case kUrlRfc2396:
            return "url_rfc2396";
        case kUrlRfc3986:
            return "url_rfc3986";
        case kUrlOauth:
            return "url_oauth";
        case kQWord:
            return "q";
        case kBWord:
            return "b";
        default:
            return "base64";
    }
}

void ClsEncode::get_EncodingMode(XString &output) const {
    output.setFromUtf8(encodingModeName(m_encodingMode));
}

void ClsEncode::encodeBinary(const DataBuffer &bytes, XString &output, bool append) {
    const uint8_t *p = bytes.getData();
    const uint32_t n = bytes.getSize();
    StringBuffer text;
    ContentCoding coder;
    switch (m_encodingMode) {
        case kBase64:
            ContentCoding::encodeBase64NoCrlf(p, n, text);
            break;
        case kQp:
            coder.encodeQuotedPrintable(p, n, text);
            break;
        case kHex:
            DataBuffer::hexEncodeUpper(p, n, text);
            break;
        case kUrl:
        case kUrlRfc3986:
        case kUrlOauth:
            urlEncodeRfc3986(p, n, text);
            break;
        case kUrlRfc1738:
            urlEncodeRfc1738(p, n, text);
            break;
        case kUrlRfc2396:
            urlEncodeRfc2396(p, n, text);
            break;
        case kAnsi:
            text.appendN(p, n);
            break;
        case kBase32:
            ContentCoding::encodeBase32(p, n, text);
            break;
        case kUu: {
            Uu uu;
            uu.uu_encode(bytes, m_uuMode.getString(), m_uuFileName.getAnsi(), text);
            break;
        }
        case kModBase64:
            ContentCoding::encodeModBase64NoCrlf(p, n, text);
            break;
        case kQWord:
            coder.qEncodeCommas = true;
            coder.qEncodeWord(p, n, m_charset.getUtf8(), text);
            break;
        case kBWord:
            coder.bEncodeWord(p, n, m_charset.getUtf8(), text);
            break;
        default:
            return;
    }
    if (!append) output.clear();
    output.appendUtf8Sb(text);
}

void ClsEncode::decodeString(XString &text, DataBuffer &output, bool append) {
    if (!append) output.clear();
    DataBuffer decoded;
    ContentCoding coder;
    switch (m_encodingMode) {
        case kBase64: {
            text.trim();
            StringBuffer &sb = text.getUtf8Sb();
            coder.decodeBase64(sb.getString(), sb.getSize(), decoded);
            break;
        }
        case kQp: {
            StringBuffer &sb = text.getUtf8Sb();
            coder.decodeQuotedPrintable(sb.getString(), sb.getSize(), decoded);
            break;
        }
        case kHex:
            text.trim();
            decoded.appendEncoded(text.getUtf8(), "hex");
            break;
        case kUrl:
        case kUrlRfc1738:
        case kUrlRfc2396:
        case kUrlRfc3986:
        case kUrlOauth: {
            StringBuffer &sb = text.getUtf8Sb();
            urlDecodeBytes(sb.getString(), sb.getSize(), true, decoded);
            break;
        }
        case kAnsi: {
            const char *a = text.getAnsi();
            decoded.append(a, static_cast<uint32_t>(text.getSizeAnsi()));
            break;
        }
        case kBase32: {
            text.trim();
            StringBuffer &sb = text.getUtf8Sb();
            ContentCoding::decodeBase32(sb.getString(), sb.getSize(), decoded);
            break;
        }
        case kUu: {
            Uu uu;
            StringBuffer mode, name;
            if (uu.uu_decodeBlock(text.getAnsi(), decoded, mode, name)) {
                m_uuMode.setString(mode.getString());
                m_uuFileName.setFromAnsi(name.getString());
            }
            break;
        }
        case kModBase64: {
            text.trim();
            text.replaceChar('-', '+');
            text.replaceChar('_', '/');
            StringBuffer &sb = text.getUtf8Sb();
            coder.decodeBase64(sb.getString(), sb.getSize(), decoded);
            break;
        }
        case kQWord:
        case kBWord: {
            StringBuffer value;
            value.append(text.getUtf8());
            LogNull quiet;
            coder.decodeEncodedWordsUtf8(value, quiet);
            decoded.append(value.getString(), value.getSize());
            break;
        }
        default:
            return;
    }
    output.appendDb(decoded);
}
