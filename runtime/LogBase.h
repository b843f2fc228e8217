// The log interface through which every operation reports what it did. A
// plain LogBase records nothing; the log of an API object (Logger) keeps a
// tree of contexts, tag/value pairs, errors and information lines.
//
// Conventions: a function that fails has logged at least one error line
// saying why; detail useful only for diagnosis is logged only when `verbose`
// is set.
#pragma once

#include <cstdint>

class StringBuffer;
class SysTime;
class XString;

class LogBase {
public:
    LogBase();
    virtual ~LogBase();

    // Renderings of what was collected.
    virtual void getLastErrorXml(StringBuffer &out);
    virtual void getLastErrorHtml(StringBuffer &out);
    virtual void getLastErrorText(StringBuffer &out);
    // Writes the XML rendering to a file (UTF-8 path).
    virtual bool saveLastError(const char *pathUtf8);

    virtual bool logError(const char *text);
    virtual bool logInfo(const char *text);
    virtual bool clearLog();
    virtual bool enterContext(const char *name);
    virtual bool leaveContext();
    virtual bool logData(const char *tag, const char *value);

    // ---- helpers: each builds a text and hands it to logData ----
    bool logDataSb(const char *tag, const StringBuffer &sb);
    bool logDataSbTrimmed(const char *tag, const StringBuffer &sb);
    bool logDataStrTrimmed(const char *tag, const char *value);
    bool logDataInt(const char *tag, int32_t value);
    bool logDataUint32(const char *tag, uint32_t value);
    bool logDataInt64(const char *tag, int64_t value);
    // "0x" and lower-case digits without leading zeros.
    bool logDataHex32(const char *tag, uint32_t value);
    // Upper-case hex dump, trimmed; "(empty)" for no bytes.
    bool logDataBytesAsString(const char *tag, const void *bytes, uint32_t count);
    // Untrimmed hex dump; the error "No binary data to log" for no bytes.
    bool logDataBinary(const char *tag, const void *bytes, uint32_t count);

    void logMemoryAllocFailed(uint32_t failurePoint, uint32_t numBytes);
    void logLastWindowsError();
    void logWindowsError(uint32_t code);

    // ---- helpers for values of later types (runtime/LogBaseData.cpp) ----
    bool logDataX(const char *tag, const XString &x);
    bool logDataDate(const char *tag, const SysTime &t);
    bool logDataBase64(const char *tag, const void *bytes, uint32_t count);
    bool logDataQpEncoded(const char *tag, const char *text);
    bool logDataQpBracketed(const char *tag, const void *bytes, uint32_t count);
    // "Elapsed time: %d millisec" when the tick count is not below startTick
    // and the difference is below 900,000,000 ms; otherwise nothing.
    void logDataElapsedMs(const char *tag, uint32_t startTick);

    // Set only on the log inside an API object (its VerboseLogging property).
    bool verbose;
};
