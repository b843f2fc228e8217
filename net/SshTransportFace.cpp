#include "net/SshTransportFace.h"

#include <atomic>

namespace {
std::atomic<SshTransportFace::Factory> g_factory{nullptr};
}

void SshTransportFace::setFactory(Factory f) {
    g_factory.store(f);
}

SshTransportFace *SshTransportFace::create() {
    Factory f = g_factory.load();
    return f ? f() : nullptr;
}
