// Boundaries, extension tables and raw header readers.
#include "mime/MimeBuildHelpers.h"

#include <cstring>

#include "core/DataBuffer.h"
#include "core/RawText.h"
#include "core/StringBuffer.h"
#include "digest/RandomBytes.h"
#include "mime/MimeParams.h"

namespace {

// Content types are spelled exactly as files and callers have always seen
// them, odd spellings included.
const char *const kExtensionTable[] = {"image/jpeg",
                                       "jpg",
                                       "image/jpeg",
                                       "jpe",
                                       "image/jpeg",
                                       "jpeg",
                                       "image/gif",
                                       "gif",
                                       "text/html",
                                       "html",
                                       "text/html",
                                       "htm",
                                       "text/html",
                                       "stm",
                                       "text/plain",
                                       "txt",
                                       "text/plain",
                                       "bas",
                                       "text/plain",
                                       "c",
                                       "text/plain",
                                       "cpp",
                                       "text/plain",
                                       "h",
                                       "text/plain",
                                       "hpp",
                                       "text/xml",
                                       "xml",
                                       "application/zip",
                                       "zip",
                                       "application/pdf",
                                       "pdf",
                                       "application/envoy",
                                       "evy",
                                       "application/fractals",
                                       "fif",
                                       "application/x-shockwave-flash",
                                       "swf",
                                       "application/futuresplash",
                                       "spl",
                                       "application/hta",
                                       "hta",
                                       "application/internet-property-tream",
                                       "acx",
                                       "application/mac-binhex40",
                                       "hqx",
                                       "application/msword",
                                       "doc",
                                       "application/msword",
                                       "dot",
                                       "application/octet-stream",
                                       "dat",
                                       "application/octet-stream",
                                       "*",
                                       "application/octet-stream",
                                       "bin",
                                       "application/octet-stream",
                                       "class",
                                       "application/octet-stream",
                                       "dms",
                                       "application/octet-stream",
                                       "exe",
                                       "application/octet-stream",
                                       "lha",
                                       "application/octet-stream",
                                       "lzh",
                                       "application/oda",
                                       "oda",
                                       "application/olescript",
                                       "axs",
                                       "application/pics-rules",
                                       "prf",
                                       "application/pkcs10",
                                       "p10",
                                       "application/pkix-crl",
                                       "crl",
                                       "application/postscript",
                                       "ps",
                                       "application/postscript",
                                       "ai",
                                       "application/postscript",
                                       "eps",
                                       "application/rtf",
                                       "rtf",
                                       "application/set-payment-initiation",
                                       "setpay",
                                       "application/set-registration-initiation",
                                       "setreg",
                                       "application/vnd.ms-excel",
                                       "xls",
                                       "application/vnd.ms-excel",
                                       "xla",
                                       "application/vnd.ms-excel",
                                       "xlc",
                                       "application/vnd.ms-excel",
                                       "xlm",
                                       "application/vnd.ms-excel",
                                       "xlt",
                                       "application/vnd.ms-excel",
                                       "xlw",
                                       "application/vnd.ms-pkicertstore",
                                       "sst",
                                       "application/vnd.ms-pkiseccat",
                                       "cat",
                                       "application/vnd.ms-pkistl",
                                       "stl",
                                       "application/vnd.ms-powerpoint",
                                       "ppt",
                                       "application/vnd.ms-powerpoint",
                                       "pot",
                                       "application/vnd.ms-powerpoint",
                                       "pps",
                                       "application/vnd.ms-project",
                                       "mpp",
                                       "application/vnd.ms-works",
                                       "wps",
                                       "application/vnd.ms-works",
                                       "wcm",
                                       "application/vnd.ms-works",
                                       "wdb",
                                       "application/vnd.ms-works",
                                       "wks",
                                       "application/winhlp",
                                       "hlp",
                                       "application/x-bcpio",
                                       "bcpio",
                                       "application/x-cdf",
                                       "cdf",
                                       "application/x-compress",
                                       "z",
                                       "application/x-compressed",
                                       "tgz",
                                       "application/x-cpio",
                                       "cpio",
                                       "application/x-csh",
                                       "csh",
                                       "application/x-director",
                                       "dcr",
                                       "application/x-director",
                                       "dir",
                                       "application/x-director",
                                       "dxr",
                                       "application/x-dvi",
                                       "dvi",
                                       "application/x-gtar",
                                       "gtar",
                                       "application/x-gzip",
                                       "gz",
                                       "application/x-hdf",
                                       "hdf",
                                       "application/x-internet-ignup",
                                       "ins",
                                       "application/x-internet-ignup",
                                       "isp",
                                       "application/x-iphone",
                                       "iii",
                                       "application/x-javascript",
                                       "js",
                                       "application/x-latex",
                                       "latex",
                                       "application/x-msaccess",
                                       "mdb",
                                       "application/x-mscardfile",
                                       "crd",
                                       "application/x-msclip",
                                       "clp",
                                       "application/x-msdownload",
                                       "dll",
                                       "application/x-msmediaview",
                                       "mvb",
                                       "application/x-msmediaview",
                                       "m13",
                                       "application/x-msmediaview",
                                       "m14",
                                       "application/x-msmetafile",
                                       "wmf",
                                       "application/x-msmoney",
                                       "mny",
                                       "application/x-mspublisher",
                                       "pub",
                                       "application/x-msschedule",
                                       "scd",
                                       "application/x-msterminal",
                                       "trm",
                                       "application/x-mswrite",
                                       "wri",
                                       "application/x-netcdf",
                                       "cdf",
                                       "application/x-netcdf",
                                       "nc",
                                       "application/x-perfmon",
                                       "pma",
                                       "application/x-perfmon",
                                       "pmc",
                                       "application/x-perfmon",
                                       "pml",
                                       "application/x-perfmon",
                                       "pmr",
                                       "application/x-perfmon",
                                       "pmw",
                                       "application/x-pkcs12",
                                       "pfx",
                                       "application/x-pkcs12",
                                       "p12",
                                       "application/x-pkcs7-certificates",
                                       "p7b",
                                       "application/x-pkcs7-certificates",
                                       "spc",
                                       "application/x-pkcs7-certreqresp",
                                       "p7r",
                                       "application/x-pkcs7-mime",
                                       "p7m",
                                       "application/x-pkcs7-mime",
                                       "p7c",
                                       "application/pkcs7-mime",
                                       "p7m",
                                       "application/pkcs7-mime",
                                       "p7c",
                                       "application/x-pkcs7-signature",
                                       "p7s",
                                       "application/x-sh",
                                       "sh",
                                       "application/x-shar",
                                       "shar",
                                       "application/x-tuffit",
                                       "sit",
                                       "application/x-sv4cpio",
                                       "sv4cpio",
                                       "application/x-sv4crc",
                                       "sv4crc",
                                       "application/x-tar",
                                       "tar",
                                       "application/x-tcl",
                                       "tcl",
                                       "application/x-tex",
                                       "tex",
                                       "application/x-texinfo",
                                       "texi",
                                       "application/x-texinfo",
                                       "texinfo",
                                       "application/x-troff",
                                       "roff",
                                       "application/x-troff",
                                       "t",
                                       "application/x-troff",
                                       "tr",
                                       "application/x-troff-man",
                                       "man",
                                       "application/x-troff-me",
                                       "me",
                                       "application/x-troff-ms",
                                       "ms",
                                       "application/x-ustar",
                                       "ustar",
                                       "application/x-wais-source",
                                       "src",
                                       "application/x-x509-ca-cert",
                                       "cer",
                                       "application/x-x509-ca-cert",
                                       "crt",
                                       "application/x-x509-ca-cert",
                                       "der",
                                       "application/ynd.ms-pkipko",
                                       "pko",
                                       "audio/basic",
                                       "au",
                                       "audio/basic",
                                       "snd",
                                       "audio/mid",
                                       "mid",
                                       "audio/mid",
                                       "rmi",
                                       "audio/mpeg",
                                       "mp3",
                                       "audio/x-aiff",
                                       "aif",
                                       "audio/x-aiff",
                                       "aifc",
                                       "audio/x-aiff",
                                       "aiff",
                                       "audio/x-mpegurl",
                                       "m3u",
                                       "audio/x-pn-realaudio",
                                       "ra",
                                       "audio/x-pn-realaudio",
                                       "ram",
                                       "audio/x-wav",
                                       "wav",
                                       "image/bmp",
                                       "bmp",
                                       "image/cis-cod",
                                       "cod",
                                       "image/ief",
                                       "ief",
                                       "image/pipeg",
                                       "jfif",
                                       "image/tiff",
                                       "tif",
                                       "image/tiff",
                                       "tiff",
                                       "image/x-cmu-raster",
                                       "ras",
                                       "image/x-cmx",
                                       "cmx",
                                       "image/x-icon",
                                       "ico",
                                       "image/x-portable-anymap",
                                       "pnm",
                                       "image/x-portable-bitmap",
                                       "pbm",
                                       "image/x-portable-graymap",
                                       "pgm",
                                       "image/png",
                                       "png",
                                       "image/x-portable-pixmap",
                                       "ppm",
                                       "image/x-rgb",
                                       "rgb",
                                       "image/x-xbitmap",
                                       "xbm",
                                       "image/x-xpixmap",
                                       "xpm",
                                       "image/x-xwindowdump",
                                       "xwd",
                                       "message/rfc822",
                                       "mht",
                                       "message/rfc822",
                                       "mhtml",
                                       "message/rfc822",
                                       "nws",
                                       "text/css",
                                       "css",
                                       "text/h323",
                                       "323",
                                       "text/iuls",
                                       "uls",
                                       "text/richtext",
                                       "rtx",
                                       "text/scriptlet",
                                       "sct",
                                       "text/tab-separated-values",
                                       "tsv",
                                       "text/csv",
                                       "csv",
                                       "text/webviewhtml",
                                       "htt",
                                       "text/x-component",
                                       "htc",
                                       "text/x-etext",
                                       "etx",
                                       "text/x-vcard",
                                       "vcf",
                                       "video/mpeg",
                                       "mpg",
                                       "video/mpeg",
                                       "mp2",
                                       "video/mpeg",
                                       "mpa",
                                       "video/mpeg",
                                       "mpe",
                                       "video/mpeg",
                                       "mpeg",
                                       "video/mpeg",
                                       "mpv2",
                                       "video/quicktime",
                                       "mov",
                                       "video/quicktime",
                                       "qt",
                                       "video/x-la-asf",
                                       "lsf",
                                       "video/x-la-asf",
                                       "lsx",
                                       "video/x-ms-asf",
                                       "asf",
                                       "video/x-ms-asf",
                                       "asr",
                                       "video/x-ms-asf",
                                       "asx",
                                       "video/x-msvideo",
                                       "avi",
                                       "video/x-sgi-movie",
                                       "movie",
                                       "x-world/x-vrml",
                                       "flr",
                                       "x-world/x-vrml",
                                       "vrml",
                                       "x-world/x-vrml",
                                       "wrl",
                                       "x-world/x-vrml",
                                       "wrz",
                                       "x-world/x-vrml",
                                       "xaf",
                                       "x-world/x-vrml",
                                       "xof",
                                       "",
                                       ""};

const char *const kFallbackTable[] = {"abs",        "audio/mpeg",
                                      "mp1",        "audio/mpeg",
                                      "mpega",      "audio/mpeg",
                                      "aim",        "application/x-aim",
                                      "art",        "image/x-jg",
                                      "wmv",        "video/x-ms-wmv",
                                      "avx",        "video/x-rad-screenplay",
                                      "body",       "text/html",
                                      "dib",        "image/bmp",
                                      "dtd",        "text/plain",
                                      "java",       "text/plain",
                                      "dv",         "video/x-dv",
                                      "jad",        "text/vnd.sun.j2me.app-descriptor",
                                      "jar",        "application/java-archive",
                                      "jnlp",       "application/x-java-jnlp-file",
                                      "kar",        "audio/x-midi",
                                      "midi",       "audio/x-midi",
                                      "smf",        "audio/x-midi",
                                      "mac",        "image/x-macpaint",
                                      "pnt",        "image/x-macpaint",
                                      "mif",        "application/x-mif",
                                      "pct",        "image/pict",
                                      "pic",        "image/pict",
                                      "pict",       "image/pict",
                                      "pls",        "audio/x-scpls",
                                      "psd",        "image/x-photoshop",
                                      "qti",        "image/x-quicktime",
                                      "qtif",       "image/x-quicktime",
                                      "rm",         "application/vnd.rn-realmedia",
                                      "ulw",        "audio/basic",
                                      "wbmp",       "image/vnd.wap.wbmp",
                                      "wml",        "text/vnd.wap.wml",
                                      "wmlc",       "application/vnd.wap.wmlc",
                                      "wmls",       "text/vnd.wap.wmls",
                                      "wmlscriptc", "application/vnd.wap.wmlscriptc",
                                      nullptr,      nullptr};

const int kExtensionRows = (int)(sizeof(kExtensionTable) / sizeof(kExtensionTable[0]) / 2) - 1;

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

}  // namespace

void generateMimeBoundary(StringBuffer &out) {
    out.setString("------------");
    for (int i = 0; i < 12; ++i) {
        out.appendChar('0');
        out.appendChar((char)('0' + r250RandomInRange(0, 9)));
    }
}

const char *extensionTableEntry(int position) {
    if (position < 0 || position >= (kExtensionRows + 1) * 2) return nullptr;
    return kExtensionTable[position];
}

int extensionTableRowCount() {
    return kExtensionRows;
}

const char *contentTypeFromFallbackTable(const char *ext) {
    if (ext)
        for (int i = 0; kFallbackTable[i]; i += 2)
            if (asciiCaseCompare(kFallbackTable[i], ext) == 0) return kFallbackTable[i + 1];
    return "application/octet-stream";
}

bool extensionFromContentType(const char *contentType, StringBuffer &out) {
    if (!contentType) return false;
    for (int i = 0; i < kExtensionRows; ++i)
        if (asciiCaseCompare(kExtensionTable[2 * i], contentType) == 0) {
            out.append(kExtensionTable[2 * i + 1]);
            return true;
        }
    return false;
}

void copyRawFieldValue(const char *text, StringBuffer &out) {
    if (!text) return;
    const char *c = std::strchr(text, ':');
    if (!c) return;
    ++c;
    if (*c == ' ') ++c;
    const char *e = c;
    for (;;) {
        const char *lf = std::strchr(e, '\n');
        if (!lf) {
            out.append(c);
            return;
        }
        if (lf[1] != ' ' && lf[1] != '\t') {
            out.appendN(c, (uint32_t)(lf + 1 - c));
            return;
        }
        e = lf + 1;
    }
}

bool findRawHeaderField(const char *text, const char *fieldName, StringBuffer &out) {
    if (!text || !fieldName) return false;
    StringBuffer pat(fieldName);
    pat.appendChar(':');
    if (asciiCaseCompareN(text, pat.getString(), pat.getSize()) == 0 && std::strlen(text) >= pat.getSize()) {
        copyRawFieldValue(text, out);
        return true;
    }
    pat.prepend("\n");
    const char *f = strStrNoCase(text, pat.getString());
    if (!f) return false;
    copyRawFieldValue(f + 1, out);
    return true;
}

bool getHeaderParamValue(const char *headerValue, const char *paramName, StringBuffer &out) {
    if (!headerValue || !paramName) return false;
    // The extended and continued forms are read by the parameter reader.
    MimeParams params;
    params.parse(headerValue, (uint32_t)std::strlen(headerValue));
    StringBuffer ext;
    if (params.getExtended(paramName, ext)) {
        out.appendSb(ext);
        return true;
    }
    const char *p = headerValue;
    StringBuffer token;
    while (*p) {
        const char c = *p;
        if (isBlank(c) || c == ';') {
            token.clear();
            ++p;
            continue;
        }
        if (c != '=') {
            token.appendChar(c);
            ++p;
            continue;
        }
        ++p;
        if (token.equalsIgnoreCase(paramName)) {
            while (isBlank(*p)) ++p;
            const char *v = p;
            const char *e;
            if (*v == '"') {
                ++v;
                e = std::strchr(v, '"');
                if (!e) e = v + std::strlen(v);
            } else {
                e = std::strchr(v, ';');
                if (!e) e = v + std::strlen(v);
            }
            out.appendN(v, (uint32_t)(e - v));
            return true;
        }
        token.clear();
        while (isBlank(*p)) ++p;
        if (*p == '"') {
            const char *q = std::strchr(p + 1, '"');
            if (!q) return false;
            p = q + 1;
        }
        const char *semi = std::strchr(p, ';');
        if (!semi) return false;
        p = semi + 1;
    }
    return false;
}

bool getBodyAfterHeader(const uint8_t *bytes, uint32_t n, DataBuffer &out) {
    if (!bytes || n < 5) return false;
    for (uint32_t i = 0; i + 5 <= n; ++i) {
        if (bytes[i] == 0) return false;
        if (bytes[i] == '\r' && bytes[i + 1] == '\n' && bytes[i + 2] == '\r' && bytes[i + 3] == '\n') {
            out.append(bytes + i + 4, n - i - 4);
            return true;
        }
    }
    return false;
}
