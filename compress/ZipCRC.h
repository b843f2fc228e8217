// CRC-32 as used by ZIP, gzip and PNG (reflected polynomial 0x04C11DB7, preset
// 0xFFFFFFFF, complemented result). A running form for streams and a one-shot
// form that can also tell whether data look binary.
#pragma once

#include <cstdint>

class ZipCRC {
public:
    ZipCRC();
    virtual ~ZipCRC();

    // Starts a new running CRC.
    void beginStream() { crc = 0xFFFFFFFFu; }
    // Feeds bytes into the running CRC; null or empty input changes nothing.
    void moreData(const uint8_t *data, uint32_t length);
    // The CRC-32 of everything fed since beginStream.
    uint32_t endStream() const { return ~crc; }

    // CRC-32 of a block; 0 for an empty block (binaryFlag then untouched). With
    // binaryFlag, also stores 1 when the bytes look binary, 0 when textual.
    static uint32_t getCRC(const uint8_t *data, uint32_t length, uint16_t *binaryFlag);

    // Builds the shared lookup table once for the whole process.
    static void generateTable();
    // The low `bits` bits of value in reverse order.
    static uint32_t reflect(uint32_t value, uint8_t bits);

    // The shared table (built on first call).
    static const uint32_t *table();

    // The running register (not complemented).
    uint32_t crc = 0xFFFFFFFFu;
};
