// The HTTP CONNECT proxy settings of a connection.
#pragma once

#include <cstdint>

#include "core/XString.h"

class StringBuffer;

class ClsHttpProxyClient {
public:
    ClsHttpProxyClient();
    virtual ~ClsHttpProxyClient();

    void get_HttpProxyAuthMethod(XString &out) const;
    void put_HttpProxyAuthMethod(const XString &v);
    void get_HttpProxyUsername(XString &out) const;
    void put_HttpProxyUsername(const XString &v);
    void get_HttpProxyPassword(XString &out) const;
    void put_HttpProxyPassword(const XString &v);
    void get_HttpProxyDomain(XString &out) const;
    void put_HttpProxyDomain(const XString &v);
    void get_HttpProxyHostname(XString &out) const;
    // Lower-cased, every "http://" and "https://" and every '/' removed.
    void put_HttpProxyHostname(const XString &v);
    int32_t get_HttpProxyPort() const { return m_port; }
    void put_HttpProxyPort(int32_t v) { m_port = v; }

    // A host name of at least one character and a port other than 0.
    bool hasHttpProxy() const;
    // The host name as UTF-8 and the port.
    void getProxyHostAndPort(StringBuffer &host, int32_t &port) const;

private:
    mutable XString m_authMethod;
    mutable XString m_username;
    mutable XString m_password;
    mutable XString m_domain;
    mutable XString m_hostname;
    int32_t m_port;
};
