// The SSH data types of RFC 4251 section 5 (byte, boolean, uint32, uint64,
// string, mpint, name-list): writers that append them to a payload and
// readers that take them back out of a received payload at a moving
// position. Every integer is big-endian on the wire whatever the host.
//
// Readers never read past the payload: every bound is checked in 64 bits
// before anything is copied, and a failed read leaves the output empty (or,
// for the appending reader, as it was). A failure after the length field was
// read leaves the position past that field; callers abandon the message.
#pragma once

#include <cstdint>

class DataBuffer;
class ExtPtrArray;
class LogBase;
class StringBuffer;
class XString;
class mp_int;

// Longest text sshParseString accepts, and longest binary string of
// sshParseBinaryString.
const uint32_t kSshMaxTextString = 65000;
const uint32_t kSshMaxBinaryString = 99000000;

// ---- writers: each appends to `out` ----
void sshPackByte(uint8_t v, DataBuffer &out);
void sshPackBool(bool v, DataBuffer &out);
void sshPackUint32(uint32_t v, DataBuffer &out);
void sshPackUint64(uint64_t v, DataBuffer &out);
// uint32 length of the C text (0 for null), then its bytes without the NUL.
void sshPackString(const char *s, DataBuffer &out);
void sshPackSb(const StringBuffer &s, DataBuffer &out);
void sshPackBinString(const DataBuffer &b, DataBuffer &out);
void sshPackBytes(const void *p, uint32_t n, DataBuffer &out);
// An mpint from a non-negative magnitude given as big-endian bytes (leading
// zero bytes allowed): the minimal form, with one 0x00 in front when the top
// bit of the first byte is set; zero is the empty string.
void sshPackMpintBytes(const uint8_t *be, uint32_t n, DataBuffer &out);
// An mpint from a word-array number (element 0 the count of 32-bit words,
// then the words, least significant first); null writes the value 0.
void sshPackMpint(const uint32_t *bignum, DataBuffer &out);

// ---- readers: payload, position; true on success ----
bool sshParseByte(const DataBuffer &in, uint32_t &pos, uint8_t &v);
bool sshParseBool(const DataBuffer &in, uint32_t &pos, bool &v);
bool sshParseUint32(const DataBuffer &in, uint32_t &pos, uint32_t &v);
bool sshParseUint64(const DataBuffer &in, uint32_t &pos, uint64_t &v);
// n raw bytes without a length prefix; `out` is cleared first.
bool sshParseBytes(const DataBuffer &in, uint32_t &pos, uint32_t n, DataBuffer &out);
// A string of at most 65000 bytes as text; `s` is cleared first.
bool sshParseString(const DataBuffer &in, uint32_t &pos, StringBuffer &s);
// As sshParseString, taken as UTF-8 (a leading byte-order mark skipped).
bool sshParseXString(const DataBuffer &in, uint32_t &pos, XString &s);
// A string of at most 99,000,000 bytes appended to `out` (not cleared); each
// failure is logged.
bool sshParseBinaryString(const DataBuffer &in, uint32_t &pos, DataBuffer &out, LogBase &log);
// An mpint string as the unsigned big-endian magnitude without leading zero
// bytes (a set top bit is not taken as a sign); `out` is cleared first and
// the value 0 gives no bytes.
bool sshParseMpintBytes(const DataBuffer &in, uint32_t &pos, DataBuffer &out, LogBase &log);
// An mpint string loaded into `v` as an unsigned big-endian magnitude.
bool sshParseMpint(const DataBuffer &in, uint32_t &pos, mp_int &v, LogBase &log);
// One name-list: the text into `text` and each comma-separated name (empty
// names kept) appended to `names` as a new StringBuffer.
bool sshParseNameList(const DataBuffer &in, uint32_t &pos, ExtPtrArray &names, StringBuffer &text);

// ---- key conversions on the same encoding (ssh/SshWireCodecKeys.cpp) ----
// Key type numbers of the conversions and of the SSH key object.
const uint32_t kSshKeyRsa = 0;
const uint32_t kSshKeyDsa = 1;

// An <RSAKeyValue> or <DSAKeyValue> text to the "ssh-rsa" (e, N) or "ssh-dss"
// (p, q, g, y) public-key blob, appended to `out` (part of it may be there
// after a failure; callers clear it first).
bool sshKeyXmlToPublicBlob(const StringBuffer &xml, DataBuffer &out, LogBase &log);
// A public-key blob to the public XML form: an algorithm name containing
// "rsa" (any case) is RSA, every other name DSA. For RSA the public exponent
// is also given as a number; one wider than 32 bits is refused.
bool sshPublicBlobToKey(const DataBuffer &blob, StringBuffer &xml, uint32_t &keyType, uint32_t &rsaExponent,
                        LogBase &log);
// The private part of a PuTTY key file to XML: for DSA the fragment
// "<DsaPrivate><X>..</X></DsaPrivate>", for RSA (d, p, q, q^-1 mod p and the
// exponent sshPublicBlobToKey gave) the full private <RSAKeyValue>.
bool sshPrivateBlobToXml(uint32_t keyType, const DataBuffer &blob, uint32_t rsaExponent, StringBuffer &xml,
                         LogBase &log);
