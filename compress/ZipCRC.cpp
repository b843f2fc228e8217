#include "compress/ZipCRC.h"

#include <atomic>
#include <mutex>

namespace {

uint32_t g_crcTable[256];
std::atomic<const uint32_t *> g_crcTablePtr{nullptr};
std::once_flag g_crcTableOnce;

void buildTable() {
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t v = ZipCRC::reflect(i, 8) << 24;
        for (int k = 0; k < 8; ++k) v = (v & 0x80000000u) ? (v << 1) ^ 0x04C11DB7u : (v << 1);
        g_crcTable[i] = ZipCRC::reflect(v, 32);
    }
    // Readers only ever see the pointer once every entry is written.
    g_crcTablePtr.store(g_crcTable, std::memory_order_release);
}

}  // namespace

ZipCRC::ZipCRC() {
    generateTable();
}

ZipCRC::~ZipCRC() {}

void ZipCRC::generateTable() {
    if (g_crcTablePtr.load(std::memory_order_acquire)) return;
    std::call_once(g_crcTableOnce, buildTable);
}

const uint32_t *ZipCRC::table() {
    const uint32_t *t = g_crcTablePtr.load(std::memory_order_acquire);
    if (t) return t;
    generateTable();
    return g_crcTablePtr.load(std::memory_order_acquire);
}

uint32_t ZipCRC::reflect(uint32_t value, uint8_t bits) {
    uint32_t r = 0;
    for (uint8_t i = 0; i < bits && i < 32; ++i) {
        if (value & (1u << i)) r |= 1u << (bits - 1 - i);
    }
    return r;
}

void ZipCRC::moreData(const uint8_t *data, uint32_t length) {
    if (!data || length == 0) return;
    const uint32_t *t = table();
    uint32_t c = crc;
    while (length >= 16) {
        for (int k = 0; k < 16; ++k) c = t[(c ^ data[k]) & 0xFF] ^ (c >> 8);
        data += 16;
        length -= 16;
    }
    while (length--) c = t[(c ^ *data++) & 0xFF] ^ (c >> 8);
    crc = c;
}

uint32_t ZipCRC::getCRC(const uint8_t *data, uint32_t length, uint16_t *binaryFlag) {
    if (length == 0 || !data) return 0;
    const uint32_t *t = table();
    uint32_t c = 0xFFFFFFFFu;
    if (!binaryFlag) {
        for (uint32_t i = 0; i < length; ++i) c = t[(c ^ data[i]) & 0xFF] ^ (c >> 8);
        return ~c;
    }
    uint32_t census[256] = {0};
    for (uint32_t i = 0; i < length; ++i) {
        census[data[i]]++;
        c = t[(c ^ data[i]) & 0xFF] ^ (c >> 8);
    }
    uint64_t binaryCount = 0, textCount = 0;
    for (int v = 0; v < 256; ++v) {
        if (v <= 6 || v >= 128)
            binaryCount += census[v];
        else
            textCount += census[v];
    }
    *binaryFlag = (binaryCount > textCount / 4) ? 1 : 0;
    return ~c;
}
