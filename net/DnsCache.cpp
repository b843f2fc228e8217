#include "net/DnsCache.h"

#include <mutex>
#include <new>
#include <string>
#include <unordered_map>

#include "core/StringBuffer.h"
#include "net/VelbrinSocket.h"

namespace {

constexpr uint32_t kGenerationSize = 800;
constexpr size_t kBuckets = 1000;

struct DnsCache {
    std::mutex lock;
    std::unordered_map<std::string, std::string> current;
    std::unordered_map<std::string, std::string> previous;
    uint32_t insertions = 0;
    DnsCache() {
        current.reserve(kBuckets);
        previous.reserve(kBuckets);
    }
};

// Created on first use, never destroyed (lookup workers may still run while
// the process ends).
DnsCache *cache() {
    static DnsCache *c = new (std::nothrow) DnsCache();
    return c;
}

}  // namespace

bool dnsCacheLookup(const char *host, StringBuffer &ipText) {
    ipText.clear();
    DnsCache *c = cache();
    if (!c || !host) return false;
    if (VelbrinSocket::isDottedIpv4(host)) {
        ipText.setString(host);
        return true;
    }
    std::lock_guard<std::mutex> g(c->lock);
    auto it = c->current.find(host);
    if (it == c->current.end()) {
        it = c->previous.find(host);
        if (it == c->previous.end()) return false;
    }
    ipText.setString(it->second.c_str());
    return true;
}

void dnsCacheInsert(const char *host, const char *ipText) {
    DnsCache *c = cache();
    if (!c || !host || !ipText) return;
    std::lock_guard<std::mutex> g(c->lock);
    if (c->insertions >= kGenerationSize) {
        c->previous.swap(c->current);
        c->current.clear();
        c->current.reserve(kBuckets);
        c->insertions = 0;
    }
    c->current[host] = ipText;
    ++c->insertions;
}

void dnsCacheClearForTest() {
    DnsCache *c = cache();
    if (!c) return;
    std::lock_guard<std::mutex> g(c->lock);
    c->current.clear();
    c->previous.clear();
    c->insertions = 0;
}
