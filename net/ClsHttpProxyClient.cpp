#include "net/ClsHttpProxyClient.h"

#include "core/StringBuffer.h"

ClsHttpProxyClient::ClsHttpProxyClient() : m_port(80) {}

ClsHttpProxyClient::~ClsHttpProxyClient() {
    m_password.secureClear();
}

void ClsHttpProxyClient::get_HttpProxyAuthMethod(XString &out) const {
    out.copyFromX(m_authMethod);
}
void ClsHttpProxyClient::put_HttpProxyAuthMethod(const XString &v) {
    m_authMethod.copyFromX(v);
}
void ClsHttpProxyClient::get_HttpProxyUsername(XString &out) const {
    out.copyFromX(m_username);
}
void ClsHttpProxyClient::put_HttpProxyUsername(const XString &v) {
    m_username.copyFromX(v);
}
void ClsHttpProxyClient::get_HttpProxyPassword(XString &out) const {
    out.copyFromX(m_password);
}
void ClsHttpProxyClient::put_HttpProxyPassword(const XString &v) {
    m_password.secureClear();
    m_password.copyFromX(v);
}
void ClsHttpProxyClient::get_HttpProxyDomain(XString &out) const {
    out.copyFromX(m_domain);
}
void ClsHttpProxyClient::put_HttpProxyDomain(const XString &v) {
    m_domain.copyFromX(v);
}
void ClsHttpProxyClient::get_HttpProxyHostname(XString &out) const {
    out.copyFromX(m_hostname);
}

void ClsHttpProxyClient::put_HttpProxyHostname(const XString &v) {
    StringBuffer sb;
    XString copy;
    copy.copyFromX(v);
    sb.setString(copy.getUtf8());
    sb.toLowerCase();
    sb.replaceAllOccurrences("http://", "");
    sb.replaceAllOccurrences("https://", "");
    sb.removeCharOccurrences('/');
    m_hostname.setFromUtf8(sb.getString());
}

bool ClsHttpProxyClient::hasHttpProxy() const {
    return m_hostname.getSizeUtf8() > 0 && m_port != 0;
}

void ClsHttpProxyClient::getProxyHostAndPort(StringBuffer &host, int32_t &port) const {
    host.setString(m_hostname.getUtf8());
    port = m_port;
}
