// Runs tests/imap/data/scripted_server.py: a one-connection IMAP server on
// 127.0.0.1 that plays a script of sends and reads, for the answers no real
// server gives on purpose (hostile literals, endless lines, closes half way).
#pragma once

#include <cstdio>
#include <string>
#include <vector>
#ifdef _WIN32
#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>
#endif

#include "core/ContentCoding.h"
#include "core/DataBuffer.h"
#include "core/StringBuffer.h"
#include "tests/support/Oracle.h"

class ScriptedServer {
public:
    // ---- steps ----
    ScriptedServer &send(const std::string &bytes) {
        StringBuffer b64;
        ContentCoding::encodeBase64NoCrlf(bytes.data(), static_cast<uint32_t>(bytes.size()), b64);
        m_steps += "S " + std::string(b64.getString()) + "\n";
        return *this;
    }
    ScriptedServer &readLine() { return step("R"); }
    ScriptedServer &readBytes(size_t n) { return step("N " + std::to_string(n)); }
    ScriptedServer &sendBig(size_t n) { return step("BIG " + std::to_string(n)); }
    ScriptedServer &wait(int ms) { return step("W " + std::to_string(ms)); }
    ScriptedServer &close() { return step("C"); }
    ScriptedServer &untilClientCloses() { return step("T"); }
    // TLS from here on, as the server, with a PEM certificate and key (paths
    // without blanks).
    ScriptedServer &tls(const std::string &certFile, const std::string &keyFile) {
        return step("TLS " + certFile + " " + keyFile);
    }

    // Starts the server; the port, or 0 when it could not start.
    int start() {
        std::string dir = testsupport::makeTempDir("imap-script");
        std::string file = dir + "/script.txt";
        FILE *f = std::fopen(file.c_str(), "wb");
        if (!f) return 0;
        std::fwrite(m_steps.data(), 1, m_steps.size(), f);
        std::fclose(f);
        std::string cmd =
            "python3 " + testsupport::sourcePath("tests/imap/data/scripted_server.py") + " " + file;
#ifdef _WIN32
        // The oracle bridge runs one command and answers once, so the server
        // runs in the background with its output in a file, read as it grows.
        m_outFile = dir + "/out.txt";
        if (testsupport::runOracle(cmd + " > '" + m_outFile + "' 2>/dev/null &").exitCode != 0) return 0;
        std::string first = waitForLines(1, 10000);
        m_port = first.empty() ? 0 : std::atoi(first.c_str());
        return m_port;
#else
        m_pipe = popen(cmd.c_str(), "r");
        if (!m_pipe) return 0;
        char line[64] = {0};
        if (!std::fgets(line, sizeof line, m_pipe)) return 0;
        m_port = std::atoi(line);
        return m_port;
#endif
    }

    // Waits for the script to end; every byte the client sent.
    std::string finish() {
#ifdef _WIN32
        if (m_outFile.empty()) return m_received;
        std::string out = waitForLines(2, 120000);
        m_outFile.clear();
        size_t nl = out.find('\n');
        out = nl == std::string::npos ? std::string() : out.substr(nl + 1);
#else
        if (!m_pipe) return m_received;
        std::string out;
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, m_pipe)) > 0) out.append(buf, n);
        pclose(m_pipe);
        m_pipe = nullptr;
#endif
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
        DataBuffer db;
        ContentCoding cc;
        cc.decodeBase64(out.data(), static_cast<uint32_t>(out.size()), db);
        m_received.assign(reinterpret_cast<const char *>(db.getData()), db.getSize());
        return m_received;
    }

    ~ScriptedServer() {
#ifdef _WIN32
        if (!m_outFile.empty()) finish();
#else
        if (m_pipe) finish();
#endif
    }
    int port() const {
        return m_port;
    }

private:
    ScriptedServer &step(const std::string &s) {
        m_steps += s + "\n";
        return *this;
    }
#ifdef _WIN32
    // The server's output once it holds `lines` complete lines, or what it
    // holds when `timeoutMs` has passed.
    std::string waitForLines(int lines, int timeoutMs) {
        std::string text;
        for (int waited = 0;; waited += 20) {
            std::ifstream in(m_outFile, std::ios::binary);
            text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            if (std::count(text.begin(), text.end(), '\n') >= lines || waited >= timeoutMs) return text;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    std::string m_outFile;
#endif
    std::string m_steps;
    FILE *m_pipe = nullptr;
    int m_port = 0;
    std::string m_received;
};
