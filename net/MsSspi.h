// The security-package interface wrapper: the package list, the credentials,
// the security context and the token loop of one login.
#pragma once

#include <cstdint>

#include "platform/SecurityProvider.h"

class DataBuffer;
class LogBase;
class PackageExchange3;
class SocketParams;
class XString;

class MsSspi {
public:
    MsSspi();
    virtual ~MsSspi();
    MsSspi(const MsSspi &) = delete;
    MsSspi &operator=(const MsSspi &) = delete;

    int32_t getPackageIndex(const char *name) const;
    uint32_t numPackages() const { return m_numPackages; }
    void setPackageExchange(PackageExchange3 *px) { m_exchange = px; }
    bool acquireCredentials(int32_t packageIndex, XString &domain, XString &user, XString &password,
                            LogBase &log);
    bool prepareOutboundPackage(int32_t packageIndex, DataBuffer &outToken, const DataBuffer &inToken,
                                bool &finished, bool &authenticated, LogBase &log);
    bool authenticate(int32_t packageIndex, XString &domain, XString &user, XString &password, void *opaque,
                      SocketParams &sp, LogBase &log);

private:
    plat::SecPkgInfoA *m_packages;
    uint32_t m_numPackages;
    plat::SecWinntAuthIdentityA m_identity;
    plat::SecHandle m_credentials;
    bool m_haveCredentials;
    plat::SecHandle m_context;
    bool m_contextValid;
    PackageExchange3 *m_exchange;
    uint32_t m_contextFlags;
    void *m_module;
    plat::SecurityFunctionTableA *m_table;
};
