// The PKCS#1 encodings between a message (or a hash) and the block an RSA operation works on:
// v1.5 for encryption (block type 2) and signatures (block type 1), OAEP with MGF1 for encryption,
// PSS for signatures (encoding only). Sizes come from the modulus length in bits; none of these
// functions touches a key. Encoders clear their output first, decoders append to theirs.
//
// The decoders report each kind of malformed block with its own log message, and they branch on
// the block's bytes: where the decrypted block comes from a party that can submit chosen
// ciphertexts, the caller must not reveal which check failed.
#pragma once

#include <cstdint>

class DataBuffer;
class LogBase;

bool pkcs1_5_encode(const uint8_t *msg, uint32_t msgLen, int blockType, uint32_t modulusBits, DataBuffer &out,
                    LogBase &log);
bool Pkcs1_5_decode(const uint8_t *block, uint32_t blockLen, int blockType, uint32_t modulusBits,
                    DataBuffer &out, LogBase &log);
bool pkcs1_5_decodeBlock(const uint8_t *block, uint32_t blockLen, int blockType, uint32_t modulusBits,
                         DataBuffer &out, LogBase &log);
bool pkcs1_mgf1(uint32_t stepId, uint32_t hashId, const uint8_t *seed, uint32_t seedLen, uint32_t maskLen,
                DataBuffer &out, LogBase &log);
bool oaep_encode(const uint8_t *msg, uint32_t msgLen, const uint8_t *label, uint32_t labelLen,
                 uint32_t modulusBits, uint32_t hashId, DataBuffer &out, LogBase &log);
bool oaep_decode(const uint8_t *block, uint32_t blockLen, const uint8_t *label, uint32_t labelLen,
                 uint32_t modulusBits, uint32_t hashId, DataBuffer &out, LogBase &log);
bool pss_encode(const uint8_t *mHash, uint32_t mHashLen, uint32_t hashId, uint32_t modulusBits,
                DataBuffer &out, LogBase &log);

// Test seam for known-answer tests: when set, the OAEP seed and the PSS salt are taken from here
// (the first bytes, as many as needed) instead of the random source. Never set by the library.
void pkcs1SetFixedRandomForTests(const uint8_t *bytes, uint32_t n);
