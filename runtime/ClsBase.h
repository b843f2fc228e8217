// Base of every API object: its last-error log (a Logger), VerboseLogging,
// DebugLogFilePath, the LastError* renderings, SaveLastError and Version, and
// the standard start and end of every public method.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/VelbrinObject.h"
#include "runtime/ClsBaseI.h"
#include "runtime/Logger.h"

// Which language binding uses the component; 0 at load, 3 once the automation
// layer built its client object. Selects the "Language" entry and CRLF output.
extern std::atomic<int32_t> bindingCode;

class ClsBase : public ClsBaseI, public VelbrinObject {
public:
    ClsBase();
    virtual ~ClsBase();

    virtual void clearContents() override {}
    virtual bool get_VerboseLogging() override;
    virtual void put_VerboseLogging(bool v) override;
    virtual void get_DebugLogFilePath(XString &out) override;
    virtual void put_DebugLogFilePath(XString &path) override;
    virtual void get_LastErrorText(XString &out) override;
    virtual void get_LastErrorXml(XString &out) override;
    virtual void get_LastErrorHtml(XString &out) override;
    virtual bool SaveLastError(XString &path) override;
    virtual void logException(XString &text) override;
    virtual void logErrorInContext(const char *methodName, const char *text) override;

    LogBase *getLog() { return &m_log; }
    void get_Version(XString &out);

    // Clears the log, opens the method's context and logs the environment block.
    void enterContextBase(const char *methodName);
    void enterContextBaseLog(const char *methodName, LogBase &log);
    void logSystemInfo();
    void logSystemInfoTo(LogBase &log);
    static void logLanguage(LogBase &log);
    static bool isActiveXOrDotNet();
    // "Success." as information or "Failed." as an error.
    void logSuccessFailure(bool ok);
    static void logSuccessFailureLog(bool ok, LogBase &log);

protected:
    // Renders the log with `render`, CR LF line ends for the automation binding.
    void deliverRendering(void (Logger::*render)(StringBuffer &), XString &out);

    Logger m_log;
    bool m_verboseLogging;
};
