#include "core/VelbrinObject.h"

#include <atomic>

namespace {
// Objects are also built on name-lookup worker threads, so the
// read-and-increment must be one indivisible step.
std::atomic<uint64_t> g_objectCounter{100};
}  // namespace

VelbrinObject::VelbrinObject() : m_serial(g_objectCounter.fetch_add(1, std::memory_order_relaxed)) {}

VelbrinObject::~VelbrinObject() {}

uint64_t VelbrinObject::peekNextSerial() {
    return g_objectCounter.load(std::memory_order_relaxed);
}
