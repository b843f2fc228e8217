// The traditional uuencode text form: a "begin <mode> <name>" line, data
// lines of up to 45 bytes each led by a length character, a zero-length line
// and "end".
#pragma once

#include <cstdint>

#include "core/StringBuffer.h"

class DataBuffer;
class ExtPtrArray;

class Uu {
public:
    Uu();
    virtual ~Uu();

    // The file name of the begin line read by the last uu_decodeText.
    StringBuffer fileName;

    // Appends the whole encoded text (CR LF line ends); nothing for empty
    // data. An empty mode becomes "644", an empty name "file.dat".
    void uu_encode(const DataBuffer &data, const char *mode, const char *name, StringBuffer &out);
    // Decodes one block and appends its bytes. With findBegin the text must
    // hold a "begin <octal mode> <name>" line (false otherwise); without it
    // the data lines start at the beginning of the text.
    bool uu_decodeText(const char *text, bool findBegin, DataBuffer &out);
    bool uu_decode(const StringBuffer &text, DataBuffer &out);
    // Decodes the first block found, returning its mode (in octal, without
    // leading zeros) and file name; false when no usable begin line is found.
    bool uu_decodeBlock(const char *text, DataBuffer &out, StringBuffer &modeOut, StringBuffer &nameOut);
    // Decodes every block of the text; the arrays receive (and own) a
    // DataBuffer and a StringBuffer name per block. Returns the block count.
    // textLeft (when given) receives the text outside the decoded blocks, each
    // block taken out from its begin line through its "end" line.
    int uu_decodeAll(DataBuffer &text, ExtPtrArray &dataOut, ExtPtrArray &namesOut,
                     StringBuffer *textLeft = nullptr);

private:
    // uu_decodeBlock that also gives where decoding stopped (may be null).
    bool decodeBlockAt(const char *text, DataBuffer &out, StringBuffer &modeOut, StringBuffer &nameOut,
                       const char **stop);
};
