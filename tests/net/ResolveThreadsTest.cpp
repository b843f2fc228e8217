// Name resolution: threaded and unthreaded lookups, the retries with the
// cleaned name and "www.", both cache generations, and workers that outlive
// their callers. The suite also runs under ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/XString.h"
#include "net/DnsCache.h"
#include "net/HostnameResolve.h"
#include "net/SocketParams.h"
#include "net/VelbrinSocket.h"
#include "platform/Resolver.h"
#include "platform/Tick.h"
#include "runtime/ProgressMonitor.h"
#include "tests/net/NetTestUtil.h"

using namespace nettest;

namespace {

std::mutex g_seenLock;
std::multiset<std::string> g_seen;
std::atomic<int> g_slowMs{0};
// When set, "slow.test" is answered only once the counter (a sink's count of
// abort checks) is above 0, or after 30 s.
std::atomic<bool> g_slowUntilChecked{false};
std::atomic<std::atomic<int> *> g_checksSeen{nullptr};

int32_t hook(const char *host, uint32_t family, plat::SockAddr *out, uint32_t, uint32_t *numOut) {
    {
        std::lock_guard<std::mutex> g(g_seenLock);
        g_seen.insert(host);
    }
    *numOut = 0;
    std::string h = host;
    if (h == "slow.test") plat::sleepMs((uint32_t)g_slowMs.load());
    if (h == "slow.test" && g_slowUntilChecked.load()) {
        for (int i = 0; i < 3000; ++i) {
            std::atomic<int> *c = g_checksSeen.load();
            if (c && c->load() > 0) break;
            plat::sleepMs(10);
        }
    }
    uint8_t last = 0;
    if (h == "mail.test" || h == "slow.test") last = 7;
    if (h == "www.single.test") last = 8;
    if (h.rfind("gen", 0) == 0) last = 9;
    if (!last) return plat::kWsaHostNotFound;
    if (family == plat::kAfInet6) return plat::kWsaNoData;
    out[0].family = plat::kAfInet;
    const uint8_t a[4] = {10, 1, 2, last};
    memcpy(out[0].addr, a, 4);
    *numOut = 1;
    return 0;
}

int seen(const std::string &h) {
    std::lock_guard<std::mutex> g(g_seenLock);
    return (int)g_seen.count(h);
}

void waitForWorkers() {
    for (int i = 0; i < 500 && HostnameResolve::liveJobs() > 0; ++i) plat::sleepMs(10);
}

class ResolveThreads : public ::testing::Test {
protected:
    void SetUp() override {
        plat::setResolverHookForTest(&hook);
        dnsCacheClearForTest();
        std::lock_guard<std::mutex> g(g_seenLock);
        g_seen.clear();
    }
    void TearDown() override {
        waitForWorkers();
        plat::setResolverHookForTest(nullptr);
    }
};

bool lookup(const char *host, ProgressMonitor *pm, StringBuffer &ip, uint32_t timeoutMs = 2000) {
    Logger log;
    uint32_t addr = 0;
    bool aborted = false, timedOut = false;
    return VelbrinSocket::domainLookup_ipv4(host, timeoutMs, log, pm, ip, addr, aborted, timedOut);
}

}  // namespace

TEST_F(ResolveThreads, UnthreadedWithoutHeartbeatAndNoCache) {
    StringBuffer ip;
    ASSERT_TRUE(lookup("mail.test", nullptr, ip));
    EXPECT_STREQ(ip.getString(), "10.1.2.7");
    ASSERT_TRUE(lookup("mail.test", nullptr, ip));
    EXPECT_EQ(seen("mail.test"), 2);
    // A heartbeat of 0 also runs on the calling thread.
    AbortingSink sink;
    ProgressMonitor pm(&sink, 0, 0);
    ASSERT_TRUE(lookup("mail.test", &pm, ip));
    EXPECT_EQ(seen("mail.test"), 3);
    StringBuffer cached;
    EXPECT_FALSE(dnsCacheLookup("mail.test", cached));
}

TEST_F(ResolveThreads, ThreadedLookupFillsAndUsesTheCache) {
    AbortingSink sink;
    ProgressMonitor pm(&sink, 100, 0);
    StringBuffer ip;
    ASSERT_TRUE(lookup("http://mail.test:993/path", &pm, ip));
    EXPECT_STREQ(ip.getString(), "10.1.2.7");
    EXPECT_EQ(seen("mail.test"), 1);
    ASSERT_TRUE(lookup("mail.test", &pm, ip));
    EXPECT_EQ(seen("mail.test"), 1) << "second threaded lookup answered from the cache";
    EXPECT_NE(sink.infos.find("ResolvedToIp=10.1.2.7"), std::string::npos);
}

TEST_F(ResolveThreads, CleanedNameAndWwwRetries) {
    StringBuffer ip;
    ASSERT_TRUE(lookup("<MAIL.test>", nullptr, ip));
    EXPECT_STREQ(ip.getString(), "10.1.2.7");
    EXPECT_EQ(seen("<MAIL.test>"), 1);
    ASSERT_TRUE(lookup("single.test", nullptr, ip));
    EXPECT_STREQ(ip.getString(), "10.1.2.8");
    EXPECT_EQ(seen("www.single.test"), 1);
    // A name differing from its cleaned form only in case gets no second try.
    EXPECT_FALSE(lookup("UNKNOWN.two.test", nullptr, ip));
    EXPECT_EQ(seen("UNKNOWN.two.test"), 1);
    EXPECT_EQ(seen("unknown.two.test"), 0);
}

TEST_F(ResolveThreads, CacheGenerations) {
    dnsCacheInsert("first.test", "1.1.1.1");
    for (int i = 0; i < 799; ++i) dnsCacheInsert(("fill" + std::to_string(i)).c_str(), "2.2.2.2");
    StringBuffer ip;
    EXPECT_TRUE(dnsCacheLookup("first.test", ip));
    // The 801st insertion starts a new generation; the old one is still asked.
    dnsCacheInsert("second.test", "3.3.3.3");
    EXPECT_TRUE(dnsCacheLookup("first.test", ip));
    EXPECT_STREQ(ip.getString(), "1.1.1.1");
    for (int i = 0; i < 799; ++i) dnsCacheInsert(("more" + std::to_string(i)).c_str(), "4.4.4.4");
    dnsCacheInsert("third.test", "5.5.5.5");
    EXPECT_FALSE(dnsCacheLookup("first.test", ip));
    EXPECT_TRUE(dnsCacheLookup("second.test", ip));
    EXPECT_TRUE(dnsCacheLookup("10.0.0.1", ip));
    EXPECT_STREQ(ip.getString(), "10.0.0.1");
}

TEST_F(ResolveThreads, WorkerOutlivesItsCaller) {
    g_slowMs = 400;
    AbortingSink sink;
    ProgressMonitor pm(&sink, 10, 0);
    StringBuffer ip;
    Logger log;
    uint32_t addr = 0;
    bool aborted = false, timedOut = false;
    uint32_t start = plat::tickCount();
    EXPECT_FALSE(VelbrinSocket::domainLookup_ipv4("slow.test", 100, log, &pm, ip, addr, aborted, timedOut));
    EXPECT_TRUE(timedOut);
    EXPECT_LT(plat::tickCount() - start, 380u);
    EXPECT_GT(HostnameResolve::liveJobs(), 0);
    waitForWorkers();
    EXPECT_EQ(HostnameResolve::liveJobs(), 0);
    g_slowMs = 0;
}

// The heartbeat is used as a count of polls between checks: with 100, the
// first check comes after 100 polls of 2 ms, the second after 100 more, and
// then one every 100 polls of 10 ms. A loaded machine only stretches sleeps,
// so the gaps are checked from below; the count of checks up to the abort
// and the result do not depend on timing at all.
namespace {

struct TimedSink : ProgressEvent {
    void AbortCheck(bool *abort) override {
        at.push_back(std::chrono::steady_clock::now());
        *abort = at.size() >= 3;
    }
    std::vector<std::chrono::steady_clock::time_point> at;
};

long long msBetween(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(b - a).count();
}

}  // namespace

TEST_F(ResolveThreads, HeartbeatCountsPolls) {
    TimedSink sink;
    ProgressMonitor pm(&sink, 100, 0);
    std::atomic<bool> busy{true};
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(1, HostnameResolve::pollUntilDone(busy, &pm, 0, plat::tickCount()));
    ASSERT_EQ(3u, sink.at.size());
    EXPECT_GE(msBetween(start, sink.at[0]), 190);
    EXPECT_GE(msBetween(sink.at[0], sink.at[1]), 190);
    EXPECT_GE(msBetween(sink.at[1], sink.at[2]), 950);

    // Through a lookup whose answer waits until the caller has checked once:
    // the threaded wait does check, however slowly the machine runs.
    g_slowUntilChecked = true;
    AbortingSink counting;
    g_checksSeen = &counting.checks;
    ProgressMonitor pm2(&counting, 100, 0);
    StringBuffer ip;
    EXPECT_TRUE(lookup("slow.test", &pm2, ip, 60000));
    EXPECT_GE(counting.checks.load(), 1);
    g_slowUntilChecked = false;
    g_checksSeen = nullptr;
}

TEST_F(ResolveThreads, AbortEndsTheWaitAtOnce) {
    g_slowMs = 400;
    AbortingSink sink(0);
    ProgressMonitor pm(&sink, 10, 0);
    StringBuffer ip;
    Logger log;
    uint32_t addr = 0;
    bool aborted = false, timedOut = false;
    EXPECT_FALSE(VelbrinSocket::domainLookup_ipv4("slow.test", 5000, log, &pm, ip, addr, aborted, timedOut));
    EXPECT_TRUE(aborted);
    EXPECT_NE(logText(log).find("DNS lookup aborted by application callback"), std::string::npos);
    g_slowMs = 0;
}

TEST_F(ResolveThreads, ManyParallelLookups) {
    std::atomic<int> ok{0};
    std::vector<std::thread> ts;
    for (int t = 0; t < 8; ++t)
        ts.emplace_back([&ok, t] {
            AbortingSink sink;
            ProgressMonitor pm(&sink, 5, 0);
            for (int i = 0; i < 20; ++i) {
                StringBuffer ip;
                std::string name = "gen" + std::to_string((t * 20 + i) % 37) + ".test";
                if (lookup(name.c_str(), &pm, ip) && ip.equals("10.1.2.9")) ++ok;
            }
        });
    for (auto &t : ts) t.join();
    EXPECT_EQ(ok.load(), 160);
}

TEST_F(ResolveThreads, DnsLookupForProxies) {
    Logger log;
    SocketParams sp;
    XString ip;
    uint32_t addr = 0;
    EXPECT_TRUE(VelbrinSocket::dnsLookup(" LOCALHOST ", 1000, sp, log, ip, addr));
    EXPECT_STREQ(ip.getUtf8(), "127.0.0.1");
    EXPECT_FALSE(VelbrinSocket::dnsLookup("10.1.1.1", 1000, sp, log, ip, addr));
    EXPECT_FALSE(VelbrinSocket::dnsLookup("", 1000, sp, log, ip, addr));
    EXPECT_NE(logText(log).find("DNS lookup failed; domain name is empty"), std::string::npos);
    EXPECT_TRUE(VelbrinSocket::dnsLookup("mail.test", 1000, sp, log, ip, addr));
    EXPECT_STREQ(ip.getUtf8(), "10.1.2.7");
    EXPECT_FALSE(VelbrinSocket::isDottedIpv4("255.255.255.255"));
    EXPECT_TRUE(VelbrinSocket::isDottedIpv4("127.1"));
}
