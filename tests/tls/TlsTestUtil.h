// Shared set-up for the TLS engine tests: an engine with fixed hellos, a
// pre-master secret and a chosen suite.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/StringBuffer.h"
#include "platform/CertStores.h"
#include "platform/CryptoApi.h"
#include "runtime/Logger.h"
#include "tests/support/LoopbackPeer.h"
#include "tests/support/Oracle.h"
#include "tls/TlsClientHello.h"
#include "tls/TlsProtocol.h"
#include "tls/TlsServerHello.h"

namespace tlstest {

inline std::vector<uint8_t> pattern(uint8_t start, size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = (uint8_t)(start + i * 7);
    return v;
}

// Gives the engine a ClientHello and a ServerHello with deterministic
// randoms, the chosen suite and a 48-byte pre-master secret.
inline void prepare(TlsProtocol &e, uint32_t minor, uint8_t suite) {
    e.minorVersion = minor;
    delete e.clientHello;
    delete e.serverHello;
    e.clientHello = new TlsClientHello();
    e.serverHello = new TlsServerHello();
    std::vector<uint8_t> cr = pattern(1, 32), sr = pattern(100, 32), pms = pattern(200, 48);
    pms[0] = 3;
    pms[1] = (uint8_t)minor;
    e.clientHello->random.append(cr.data(), 32);
    e.serverHello->random.append(sr.data(), 32);
    e.serverHello->cipherSuite[0] = 0;
    e.serverHello->cipherSuite[1] = suite;
    e.preMasterSecret.clear();
    e.preMasterSecret.append(pms.data(), 48);
}

// Byte strings of handshake messages and records.
inline std::vector<uint8_t> handshakeMessage(uint8_t type, const std::vector<uint8_t> &body) {
    std::vector<uint8_t> m = {type, (uint8_t)(body.size() >> 16), (uint8_t)(body.size() >> 8),
                              (uint8_t)body.size()};
    m.insert(m.end(), body.begin(), body.end());
    return m;
}

inline std::vector<uint8_t> record(uint8_t type, const std::vector<uint8_t> &body, uint8_t minor = 1) {
    std::vector<uint8_t> r = {type, 3, minor, (uint8_t)(body.size() >> 8), (uint8_t)body.size()};
    r.insert(r.end(), body.begin(), body.end());
    return r;
}

inline std::vector<uint8_t> cat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const std::vector<uint8_t> &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The content type of the last whole TLS record in bytes that begin with a
// record; 0 when there is none (21 says the last record was an alert).
inline int lastRecordType(const std::string &bytes) {
    int type = 0;
    for (size_t p = 0; p + 5 <= bytes.size();) {
        const size_t len = (static_cast<uint8_t>(bytes[p + 3]) << 8) | static_cast<uint8_t>(bytes[p + 4]);
        if (p + 5 + len > bytes.size()) break;
        type = static_cast<uint8_t>(bytes[p]);
        p += 5 + len;
    }
    return type;
}

// The script that starts the TLS test peers and makes their certificates.
inline std::string peerScript() {
    return "bash " + testsupport::sourcePath("tests/peers/tls-server.sh");
}

// The test certificates of this program (tls-server.sh pki), made once;
// empty when they could not be made.
inline std::string pkiDir() {
    static std::string dir = [] {
        std::string d = testsupport::makeTempDir("tls-pki");
        testsupport::OracleResult r = testsupport::runOracle(peerScript() + " pki " + d + " 2>&1");
        return r.exitCode == 0 ? d : std::string();
    }();
    return dir;
}

inline std::string logText(Logger &log) {
    StringBuffer sb;
    log.getLastErrorText(sb);
    return sb.getString();
}

// A certificate-store root for the chain checks: the test CA in the current
// user's ROOT store beside the system's roots, or nothing trusted at all.
inline void useStores(bool trustCa) {
    plat::certSetSystemRoots(trustCa);
    std::string root = testsupport::makeTempDir(trustCa ? "tls-stores" : "tls-nostores");
    if (trustCa)
        testsupport::runOracle("mkdir -p " + root + "/CurrentUser/ROOT && cp " + pkiDir() + "/ca.der " +
                               root + "/CurrentUser/ROOT/");
    plat::cryptSetRoot(root.c_str());
}

// s_server on 127.0.0.1 for the life of the object, serving the certificate
// `cert`.pem of the certificate folder `dir` (with the key leaf.key there)
// and sending the certificates `sent` of that folder after it.
class ChainServer {
public:
    // key: the private key file's name without ".key" in dir.
    ChainServer(const std::string &dir, const std::string &cert, const std::vector<std::string> &sent,
                const std::string &key = "leaf")
        : m_dir(testsupport::makeTempDir("tls-chain-srv")), m_port(nettest::unusedPort()) {
        std::string args = "-tls1 -cipher 'AES256-SHA:AES128-SHA:@SECLEVEL=0' -cert " + dir + "/" + cert +
                           ".pem -key " + dir + "/" + key + ".key";
        if (!sent.empty()) {
            std::string cat = "cat";
            for (const std::string &n : sent) cat += " " + dir + "/" + n + ".pem";
            testsupport::OracleResult r = testsupport::runOracle(cat + " > " + m_dir + "/sent.pem 2>&1");
            if (r.exitCode != 0) {
                m_why = "the certificates to send could not be joined: " + testsupport::toString(r.out);
                return;
            }
            args += " -cert_chain " + m_dir + "/sent.pem";
        }
        testsupport::OracleResult r = testsupport::runOracle(peerScript() + " start " + m_dir + " " +
                                                             std::to_string(m_port) + " " + args + " 2>&1");
        m_ok = r.exitCode == 0;
        m_why = testsupport::toString(r.out);
    }
    ~ChainServer() { testsupport::runOracle(peerScript() + " stop " + m_dir); }
    ChainServer(const ChainServer &) = delete;
    ChainServer &operator=(const ChainServer &) = delete;
    bool ok() const { return m_ok; }
    const std::string &why() const { return m_why; }
    uint16_t port() const { return m_port; }

private:
    std::string m_dir;
    uint16_t m_port;
    bool m_ok = false;
    std::string m_why;
};

}  // namespace tlstest
