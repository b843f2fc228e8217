// The interface every API object offers: the diagnostic properties and methods
// shared by all of them. The defaults do nothing.
#pragma once

class XString;

class ClsBaseI {
public:
    virtual ~ClsBaseI() {}
    // Hook in which a derived object releases what it holds.
    virtual void clearContents() {}
    virtual bool get_VerboseLogging() { return false; }
    virtual void put_VerboseLogging(bool) {}
    virtual void get_DebugLogFilePath(XString &) {}
    virtual void put_DebugLogFilePath(XString &) {}
    virtual void get_LastErrorText(XString &) {}
    virtual void get_LastErrorXml(XString &) {}
    virtual void get_LastErrorHtml(XString &) {}
    virtual bool SaveLastError(XString &) { return false; }
    virtual void logException(XString &) {}
    virtual void logErrorInContext(const char *, const char *) {}
};
