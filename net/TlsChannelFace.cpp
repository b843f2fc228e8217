#include "net/TlsChannelFace.h"

#include <atomic>

namespace {
std::atomic<TlsChannelFace::Factory> g_factory{nullptr};
}

void TlsChannelFace::setFactory(Factory f) {
    g_factory.store(f);
}

TlsChannelFace *TlsChannelFace::create() {
    Factory f = g_factory.load();
    return f ? f() : nullptr;
}
