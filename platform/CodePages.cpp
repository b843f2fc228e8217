/*
 * Keeps two independent process-wide settings in relaxed atomics: a reader gets a whole value, but
 * the pair is not updated together and orders no other memory.
 */
#include "platform/CodePages.h"

#include <atomic>

namespace plat {

namespace {
std::atomic<uint32_t> g_ansi{65001};
std::atomic<uint32_t> g_oem{437};
}  // namespace

uint32_t ansiCodePage() {
    return g_ansi.load(std::memory_order_relaxed);
}
uint32_t oemCodePage() {
    return g_oem.load(std::memory_order_relaxed);
}
void setAnsiCodePage(uint32_t codePage) {
    g_ansi.store(codePage, std::memory_order_relaxed);
}
void setOemCodePage(uint32_t codePage) {
    g_oem.store(codePage, std::memory_order_relaxed);
}

}  // namespace plat
