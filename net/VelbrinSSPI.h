// Owner of the security-package wrapper, created on first use.
#pragma once

#include <cstdint>

class LogBase;
class MsSspi;
class PackageExchange3;
class SocketParams;
class XString;

class VelbrinSSPI {
public:
    VelbrinSSPI();
    virtual ~VelbrinSSPI();
    VelbrinSSPI(const VelbrinSSPI &) = delete;
    VelbrinSSPI &operator=(const VelbrinSSPI &) = delete;

    // -1 when the package is not there (also without a wrapper).
    int32_t getPackageIndex(const char *name);
    void setPackageExchange(PackageExchange3 *px);
    bool authenticate(int32_t packageIndex, XString &domain, XString &user, XString &password, void *opaque,
                      SocketParams &sp, LogBase &log);

private:
    void ensureMsSspi();
    MsSspi *m_sspi;
};
