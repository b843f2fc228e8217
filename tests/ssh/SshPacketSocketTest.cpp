// The packet layer over a real TCP connection on 127.0.0.1: a Python echo
// peer returns every byte in small, delayed pieces, so packets arrive split
// across many socket reads.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "core/DataBuffer.h"
#include "core/StringBuffer.h"
#include "net/SocketParams.h"
#include "runtime/LogNull.h"
#include "runtime/Logger.h"
#include "ssh/SshTransport.h"
#include "tests/support/Oracle.h"

namespace {

// The peer binds port 0, so the system picks a free port, and it writes the number under a
// temporary name before renaming, so the test cannot read a half-written port. The 20-second
// socket timeouts end the process if the test goes away.
const char *kEchoPeer = R"PY(
import socket, sys, time
port_file = sys.argv[1]
s = socket.socket(); s.bind(('127.0.0.1', 0)); s.listen(1); s.settimeout(20)
open(port_file + '.tmp', 'w').write(str(s.getsockname()[1]))
import os; os.rename(port_file + '.tmp', port_file)
c, _ = s.accept(); c.settimeout(20)
while True:
    d = c.recv(65536)
    if not d: break
    for i in range(0, len(d), 7):
        c.sendall(d[i:i + 7]); time.sleep(0.0005)
c.close()
)PY";

// Both directions get equal IVs, keys and MAC keys (seeds 1, 2 and 3) because the peer returns the
// transport's own bytes, which must then decrypt as received packets. activateNewKeys comes last
// since it puts the new values into effect.
void setKeys(SshTransport &t, uint32_t cipher, uint32_t mac) {
    t.newSendCipher = t.newRecvCipher = cipher;
    t.newSendMac = t.newRecvMac = mac;
    t.newSendCompression = t.newRecvCompression = 1;
    auto fill = [](DataBuffer &b, uint64_t seed, uint32_t n) {
        testsupport::Bytes r = testsupport::randomBytes(seed, n);
        b.clear();
        if (n) b.append(r.data(), n);
    };
    fill(t.ivClientToServer, 1, SshTransport::cipherIvBytes(cipher));
    fill(t.ivServerToClient, 1, SshTransport::cipherIvBytes(cipher));
    fill(t.keyClientToServer, 2, SshTransport::cipherKeyBytes(cipher));
    fill(t.keyServerToClient, 2, SshTransport::cipherKeyBytes(cipher));
    fill(t.macKeyClientToServer, 3, SshTransport::macBytes(mac));
    fill(t.macKeyServerToClient, 3, SshTransport::macBytes(mac));
    LogNull log;
    t.activateNewKeys(log);
}

}  // namespace

TEST(SshPacketSocket, SplitDeliveryOverLoopback) {
    if (!testsupport::haveProgram("python3")) GTEST_SKIP() << "python3 missing";
    const std::string dir = testsupport::makeTempDir("ssh-echo");
    const std::string script = dir + "/echo.py";
    const std::string portFile = dir + "/port";
    std::ofstream(script) << kEchoPeer;
    // The trailing & lets the shell return at once, so exit code 0 shows only that the peer was
    // launched; the port file shows that it is listening.
    ASSERT_EQ(testsupport::runOracle("python3 " + script + " " + portFile + " >/dev/null 2>&1 &").exitCode,
              0);
    std::string port;
    // Waits at most 200 times 25 ms, about 5 seconds, and stops as soon as a port is read.
    for (int i = 0; i < 200 && port.empty(); ++i) {
        std::ifstream in(portFile);
        std::getline(in, port);
        if (port.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    ASSERT_FALSE(port.empty());

    SshTransport t;
    t.idleTimeoutMs = 10000;
    SocketParams sp;
    Logger log;
    ASSERT_TRUE(
        t.socket.connectSocket("127.0.0.1", static_cast<uint32_t>(std::stoul(port)), 5000, sp, log, nullptr));
    setKeys(t, 9, 1);
    // The 20000-byte payload comes back in more than 2800 pieces of up to 7 bytes; the 3-byte one
    // after it shows that the stream is still in step.
    const uint32_t sizes[] = {1, 100, 4096, 20000, 3};
    for (uint32_t n : sizes) {
        DataBuffer p;
        testsupport::Bytes r = testsupport::randomBytes(n, n);
        p.append(r.data(), n);
        ASSERT_TRUE(t.sendMessage("CHANNEL_DATA", p, sp, log));
        DataBuffer back;
        ASSERT_TRUE(t.readSshPacket(back, 0, sp, log)) << n;
        EXPECT_TRUE(back.equals(p)) << n;
    }
    // One packet per payload, counted from 0.
    EXPECT_EQ(t.recvSeqNum, 5u);
    LogNull quiet;
    t.socket.terminateConnection(100, nullptr, quiet);
}
