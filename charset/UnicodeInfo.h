// Counts the characters of a UTF-16 text by script and suggests a charset that
// can carry it: a single-script legacy charset where one fits, else UTF-8.
#pragma once

#include <cstdint>

#include "core/DataBuffer.h"

class _vlCharset;
class LogBase;

class UnicodeInfo {
public:
    UnicodeInfo();
    virtual ~UnicodeInfo();

    static const int kNumCounters = 27;

    // Counts count units (host byte order). The total is count even for a null text.
    void analyze(const uint8_t *utf16, uint32_t count);
    // Counter 0..26, 0 for any other index.
    uint32_t getCount(int index) const;
    uint32_t getTotal() const { return m_total; }

    // Sets out to the suggestion, or clears it when the text needs no charset.
    // A suggestion is checked by converting the text: a charset that would lose
    // a character is replaced by UTF-8.
    void SuggestCharset(_vlCharset &out, const char *preferredCharset, LogBase &log, bool verbose);

private:
    uint32_t m_total;
    uint32_t m_numAnalyzed;
    uint32_t m_counts[kNumCounters];
    DataBuffer m_text;  // the analysed units (UTF-16LE), for the trial conversion
    bool m_haveText;
};
