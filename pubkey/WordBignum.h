// Word-array big numbers: the minimal non-negative form in which numbers travel to and from the SSH
// wire and in which the Diffie-Hellman object keeps its values. A WordBignum points at n + 1 32-bit
// words: element 0 is n, elements 1..n the value, least significant word first. Leading zero words
// may be present; n = 0 is the value zero. A null pointer stands for no number (read as zero where a
// function accepts it). Every function returning a WordBignum allocates a new array the caller
// owns and releases with delete[] (or bnFree, which wipes it first).
//
// Arithmetic is done by converting to mp_int (bnToMpInt, bnFromMpInt).
#pragma once

#include <cstdint>

class DataBuffer;
class mp_int;

typedef uint32_t *WordBignum;

// The constant 1 (n = 1, word 1).
extern const uint32_t bnOne[2];

WordBignum bnNew(uint32_t n);
void bnFree(WordBignum a);
WordBignum bnCopy(const uint32_t *a);
// Null for null bytes, and for more than 64 MiB (refused rather than allocated).
WordBignum bnFromBigEndianBytes(const uint8_t *bytes, uint32_t len);
uint32_t bnBitCount(const uint32_t *a);
int bnCompare(const uint32_t *a, const uint32_t *b);
uint8_t bnByte(const uint32_t *a, uint32_t i);
void bnSetBit(uint32_t *a, uint32_t i, int value);
WordBignum bnPowerOfTwo(uint32_t k);
WordBignum bnBitMask(const uint32_t *a);
WordBignum bnShiftRight(const uint32_t *a, uint32_t k);
// Length of the MPI form: two bytes of bit count, then the value bytes.
uint32_t bnMpiLength(const uint32_t *a);
// Appends the MPI form and returns its length; 0 (nothing appended) for null, and for a value of more
// than 65535 bits, which the two-byte bit count cannot describe.
uint32_t bnWriteMpi(const uint32_t *a, DataBuffer &out);
// Reads one MPI form: the number of bytes it takes, or -1 when the input is shorter than the form.
// With a null result only the length is returned.
int32_t bnReadMpi(const uint8_t *data, uint32_t len, WordBignum *result);
void bnToMpInt(const uint32_t *a, mp_int *mp);
WordBignum bnFromMpInt(const mp_int *mp);
// Appends the SSH mpint body (RFC 4251 without its length field).
void bnToSshMpint(const uint32_t *a, DataBuffer &out);
