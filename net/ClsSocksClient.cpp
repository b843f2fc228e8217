#include "net/ClsSocksClient.h"

#include "core/StringBuffer.h"

ClsSocksClient::ClsSocksClient() : m_socksPort(1080), m_socksVersion(0) {}

ClsSocksClient::~ClsSocksClient() {
    m_socksPassword.secureClear();
}

void ClsSocksClient::get_SocksHostname(XString &out) const {
    out.copyFromX(m_socksHostname);
}

void ClsSocksClient::put_SocksHostname(const XString &v) {
    m_socksHostname.copyFromX(v);
}

void ClsSocksClient::get_SocksUsername(XString &out) const {
    out.copyFromX(m_socksUsername);
}

void ClsSocksClient::put_SocksUsername(const XString &v) {
    m_socksUsername.copyFromX(v);
}

void ClsSocksClient::get_SocksPassword(XString &out) const {
    out.copyFromX(m_socksPassword);
}

void ClsSocksClient::put_SocksPassword(const XString &v) {
    m_socksPassword.secureClear();
    m_socksPassword.copyFromX(v);
}

void ClsSocksClient::getSocksHostnameAnsi(StringBuffer &out) const {
    out.setString(m_socksHostname.getAnsi());
}

void ClsSocksClient::getSocksUsernameAnsi(StringBuffer &out) const {
    out.setString(m_socksUsername.getAnsi());
}

void ClsSocksClient::getSocksPasswordAnsi(StringBuffer &out) const {
    out.setString(m_socksPassword.getAnsi());
}
