#include "core/Uu.h"

#include <cstring>

#include "core/ChunkWriter.h"
#include "core/DataBuffer.h"
#include "core/ExtPtrArray.h"

namespace {

// 0 is written as the grave accent, so that no data line holds a space.
inline unsigned char uuChar(unsigned v) {
    return v ? (unsigned char)(0x20 + v) : (unsigned char)0x60;
}

// Both the space and the grave accent read as 0.
inline unsigned uuValue(unsigned char c) {
    return (unsigned)(c - 0x20) & 63;
}

bool isBlank(unsigned char c) {
    return c == ' ' || c == '\t';
}

bool startsWithNoCase(const char *p, const char *prefix) {
    for (; *prefix; ++p, ++prefix) {
        unsigned char a = (unsigned char)*p, b = (unsigned char)*prefix;
        if (a >= 'A' && a <= 'Z') a = (unsigned char)(a + 32);
        if (a != b) return false;  // also stops at the text's end
    }
    return true;
}

// End of the line that starts at p: the index of its LF, or of the text's end.
const char *lineEnd(const char *p) {
    const char *lf = std::strchr(p, '\n');
    return lf ? lf : p + std::strlen(p);
}

// Content end of a line: before the CR LF, LF or CR that ends it.
const char *contentEnd(const char *p, const char *le) {
    while (le > p && (le[-1] == '\r' || le[-1] == '\n')) --le;
    return le;
}

// Finds the first line from p whose first six characters are "begin " in
// any case; null when none.
const char *findBeginLine(const char *p) {
    while (*p) {
        if (startsWithNoCase(p, "begin ")) return p;
        const char *le = lineEnd(p);
        if (!*le) break;
        p = le + 1;
    }
    return nullptr;
}

// Reads a begin line [p, ce) as "begin", an octal mode and, when wantWord is
// set, a further word, all on that one line (the data lines that follow are
// never taken for the name). The mode is refused beyond 32 bits.
bool scanBeginLine(const char *p, const char *ce, uint32_t &mode, bool wantWord) {
    if (ce - p < 5 || std::memcmp(p, "begin", 5) != 0) return false;
    const char *q = p + 5;
    while (q < ce && isBlank((unsigned char)*q)) ++q;
    uint64_t v = 0;
    const char *digits = q;
    while (q < ce && *q >= '0' && *q <= '7') {
        v = v * 8 + (uint64_t)(*q - '0');
        if (v > 0xFFFFFFFFu) return false;
        ++q;
    }
    if (q == digits) return false;
    mode = (uint32_t)v;
    if (!wantWord) return true;
    while (q < ce && isBlank((unsigned char)*q)) ++q;
    return q < ce;
}

// The file name of a begin line [p, ce): what follows the mode word, blanks
// skipped; it may contain blanks. False when there is none.
bool readBeginName(const char *p, const char *ce, StringBuffer &name) {
    const char *q = p;
    while (q < ce && !isBlank((unsigned char)*q)) ++q;  // "begin"
    while (q < ce && isBlank((unsigned char)*q)) ++q;
    while (q < ce && !isBlank((unsigned char)*q)) ++q;  // the mode
    while (q < ce && isBlank((unsigned char)*q)) ++q;
    if (q >= ce) return false;
    name.appendN(q, (uint32_t)(ce - q));
    return true;
}

// A line that says only "end" (blanks allowed after it) closes a block.
bool isEndLine(const char *p, const char *ce) {
    if (ce - p < 3 || std::memcmp(p, "end", 3) != 0) return false;
    for (const char *q = p + 3; q < ce; ++q)
        if (!isBlank((unsigned char)*q)) return false;
    return true;
}

// Past the lines that close a block whose decoding stopped at p: the
// zero-length data line and the "end" line, each when present.
const char *afterBlockEnd(const char *p) {
    if (!*p) return p;
    const char *le = lineEnd(p);
    const char *ce = contentEnd(p, le);
    if (ce > p && uuValue((unsigned char)*p) == 0 && !isEndLine(p, ce)) {
        p = *le ? le + 1 : le;
        if (!*p) return p;
        le = lineEnd(p);
        ce = contentEnd(p, le);
    }
    if (isEndLine(p, ce)) p = *le ? le + 1 : le;
    return p;
}

// Decodes the data lines from p until a zero-length line or the end of the
// text; with stopAtEnd also at an "end" line. *stop (when given) receives
// where decoding stopped: the start of the line that ended the block, or the
// text's end.
bool decodeLines(const char *p, bool stopAtEnd, DataBuffer &out, const char **stop = nullptr) {
    ChunkWriter w(ChunkWriter::toDb, &out, 196);
    while (*p) {
        const char *le = lineEnd(p);
        const char *ce = contentEnd(p, le);
        int n = ce > p ? (int)uuValue((unsigned char)*p) : 0;
        if (n == 0) break;
        if (stopAtEnd && isEndLine(p, ce)) break;
        const char *s = p + 1;
        while (n > 0) {
            unsigned v[4];
            for (int k = 0; k < 4; ++k) v[k] = s + k < ce ? uuValue((unsigned char)s[k]) : 0;
            unsigned char b[3] = {(unsigned char)(v[0] << 2 | v[1] >> 4),
                                  (unsigned char)(v[1] << 4 | v[2] >> 2), (unsigned char)(v[2] << 6 | v[3])};
            for (int k = 0; k < 3 && k < n; ++k) w.put(b[k]);
            n -= 3;
            s += 4;
        }
        if (stopAtEnd && ce - p >= 3 && std::memcmp(p, "end", 3) == 0) break;
        if (!*le) {
            p = le;
            break;
        }
        p = le + 1;
    }
    if (stop) *stop = p;
    return w.flush();
}

void trimBlanks(StringBuffer &sb, const char *src) {
    if (!src) return;
    while (*src == ' ' || *src == '\t' || *src == '\r' || *src == '\n') ++src;
    const char *e = src + std::strlen(src);
    while (e > src && (e[-1] == ' ' || e[-1] == '\t' || e[-1] == '\r' || e[-1] == '\n')) --e;
    sb.appendN(src, (uint32_t)(e - src));
}

}  // namespace

Uu::Uu() {}

Uu::~Uu() {}

void Uu::uu_encode(const DataBuffer &data, const char *mode, const char *name, StringBuffer &out) {
    const unsigned char *p = (const unsigned char *)data.getData();
    uint32_t n = p ? data.getSize() : 0;
    if (n == 0) return;
    StringBuffer m, nm;
    trimBlanks(m, mode);
    trimBlanks(nm, name);
    out.append("begin ");
    out.append(m.getSize() ? m.getString() : "644");
    out.appendChar(' ');
    out.append(nm.getSize() ? nm.getString() : "file.dat");
    out.append("\r\n");
    ChunkWriter w(ChunkWriter::toSb, &out, 196);
    for (uint32_t i = 0; i < n; i += 45) {
        uint32_t k = n - i < 45 ? n - i : 45;
        w.put((unsigned char)(0x20 + k));
        for (uint32_t j = 0; j < k; j += 3) {
            unsigned b0 = p[i + j];
            unsigned b1 = j + 1 < k ? p[i + j + 1] : 0;
            unsigned b2 = j + 2 < k ? p[i + j + 2] : 0;
            w.put2(uuChar(b0 >> 2), uuChar((b0 << 4 | b1 >> 4) & 63));
            w.put2(uuChar((b1 << 2 | b2 >> 6) & 63), uuChar(b2 & 63));
        }
        w.put2('\r', '\n');
    }
    w.putStr("`\r\nend\r\n");
    w.flush();
}

bool Uu::uu_decodeText(const char *text, bool findBegin, DataBuffer &out) {
    fileName.clear();
    if (!text) return false;
    const char *data = text;
    if (findBegin) {
        const char *b = findBeginLine(text);
        if (!b) return false;
        const char *le = lineEnd(b);
        const char *ce = contentEnd(b, le);
        uint32_t mode = 0;
        if (!scanBeginLine(b, ce, mode, true)) return false;
        readBeginName(b, ce, fileName);
        data = *le ? le + 1 : le;
    }
    decodeLines(data, false, out);
    return true;
}

bool Uu::uu_decode(const StringBuffer &text, DataBuffer &out) {
    return uu_decodeText(text.getString(), true, out);
}

bool Uu::uu_decodeBlock(const char *text, DataBuffer &out, StringBuffer &modeOut, StringBuffer &nameOut) {
    return decodeBlockAt(text, out, modeOut, nameOut, nullptr);
}

bool Uu::decodeBlockAt(const char *text, DataBuffer &out, StringBuffer &modeOut, StringBuffer &nameOut,
                       const char **stop) {
    modeOut.clear();
    nameOut.clear();
    if (!text) return false;
    const char *b = findBeginLine(text);
    if (!b) return false;
    const char *le = lineEnd(b);
    const char *ce = contentEnd(b, le);
    uint32_t mode = 0;
    if (!scanBeginLine(b, ce, mode, false)) return false;
    char octal[16];
    int k = 15;
    octal[k] = 0;
    do {
        octal[--k] = (char)('0' + (mode & 7));
        mode >>= 3;
    } while (mode);
    if (!readBeginName(b, ce, nameOut)) return false;
    modeOut.append(octal + k);
    decodeLines(*le ? le + 1 : le, true, out, stop);
    return true;
}

int Uu::uu_decodeAll(DataBuffer &text, ExtPtrArray &dataOut, ExtPtrArray &namesOut, StringBuffer *textLeft) {
    if (!text.appendChar(0)) return 0;
    const char *t = (const char *)text.getData();
    const char *kept = t;  // start of the text not yet given to textLeft
    int count = 0;
    // The search for the next block resumes where the last one stopped: the
    // "begin " lines inside a block are data, and decoding from each of them
    // again would make the work grow with the square of the text.
    const char *next = nullptr;
    for (const char *b = std::strstr(t, "begin "); b; b = std::strstr(next, "begin ")) {
        next = b + 1;
        DataBuffer *db = DataBuffer::createNewObject();
        StringBuffer *name = StringBuffer::createNewSB();
        if (!db || !name) {
            delete db;
            delete name;
            break;
        }
        StringBuffer mode;
        const char *stop = nullptr;
        if (!decodeBlockAt(b, *db, mode, *name, &stop)) {
            delete db;
            delete name;
            continue;
        }
        if (stop > b) next = stop;
        if (textLeft) {
            textLeft->appendN(kept, (uint32_t)(b - kept));
            kept = afterBlockEnd(stop ? stop : b);
            if (kept > next) next = kept;
        }
        if (!dataOut.appendPtr(db)) {
            delete db;
            delete name;
            break;
        }
        if (!namesOut.appendPtr(name)) {
            delete name;
            break;
        }
        ++count;
    }
    if (textLeft) textLeft->append(kept);
    text.shorten(1);
    return count;
}
