// The SOCKS proxy settings of a connection (version 4 or 5, or none).
#pragma once

#include <cstdint>

#include "core/XString.h"

class StringBuffer;

class ClsSocksClient {
public:
    ClsSocksClient();
    virtual ~ClsSocksClient();

    void get_SocksHostname(XString &out) const;
    void put_SocksHostname(const XString &v);
    int32_t get_SocksPort() const { return m_socksPort; }
    void put_SocksPort(int32_t v) { m_socksPort = v; }
    void get_SocksUsername(XString &out) const;
    void put_SocksUsername(const XString &v);
    void get_SocksPassword(XString &out) const;
    void put_SocksPassword(const XString &v);
    // 0, 4 or 5; any other value stored is 0 (no SOCKS proxy).
    int32_t get_SocksVersion() const { return m_socksVersion; }
    void put_SocksVersion(int32_t v) { m_socksVersion = (v == 4 || v == 5) ? v : 0; }

    // The texts in the ANSI code page, replacing out's content.
    void getSocksHostnameAnsi(StringBuffer &out) const;
    void getSocksUsernameAnsi(StringBuffer &out) const;
    void getSocksPasswordAnsi(StringBuffer &out) const;

private:
    mutable XString m_socksHostname;
    int32_t m_socksPort;
    mutable XString m_socksUsername;
    mutable XString m_socksPassword;
    int32_t m_socksVersion;
};
