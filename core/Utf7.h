// UTF-7 (the seven-bit Unicode form of mail bodies) and the modified UTF-7 of
// IMAP mailbox names, to and from UTF-16LE text.
#pragma once

class DataBuffer;

// Append the encoded bytes; always true.
bool utf16ToUtf7(const DataBuffer &utf16le, DataBuffer &out);
bool utf16ToModifiedUtf7(const DataBuffer &utf16le, DataBuffer &out);
// Append UTF-16LE code units; true when the input was well formed. Malformed
// input is decoded all the same; with replaceInvalid, each byte above 0x7F
// and each base64 run that breaks off mid-unit gives one U+FFFD.
bool utf7ToUtf16(const DataBuffer &in, DataBuffer &out, bool replaceInvalid = false);
bool modifiedUtf7ToUtf16(const DataBuffer &in, DataBuffer &out);
