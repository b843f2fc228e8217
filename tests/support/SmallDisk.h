// A small file system that fills up: a tmpfs of a few kilobytes mounted on a
// fresh temporary folder, for tests of writes that fail part way. Mounting
// needs root on Linux; elsewhere, or without the right, ok() is false and
// why() says so, for GTEST_SKIP.
#pragma once

#include <string>

#include "tests/support/Oracle.h"

#if defined(__linux__)
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

namespace testsupport {

class SmallDisk {
public:
    explicit SmallDisk(unsigned kilobytes) {
#if defined(__linux__)
        if (::geteuid() != 0) {
            m_why = "mounting a small tmpfs needs root";
            return;
        }
        m_path = makeTempDir("smalldisk");
        std::string options = "size=" + std::to_string(kilobytes) + "k";
        if (::mount("tmpfs", m_path.c_str(), "tmpfs", 0, options.c_str()) != 0) {
            m_why = std::string("mount -t tmpfs failed: ") + std::strerror(errno);
            return;
        }
        m_mounted = true;
#else
        (void)kilobytes;
        m_why = "no tmpfs on this platform";
#endif
    }
    ~SmallDisk() {
#if defined(__linux__)
        if (m_mounted) ::umount2(m_path.c_str(), MNT_DETACH);
#endif
    }
    SmallDisk(const SmallDisk &) = delete;
    SmallDisk &operator=(const SmallDisk &) = delete;

    bool ok() const { return m_mounted; }
    const std::string &why() const { return m_why; }
    const std::string &path() const { return m_path; }

private:
    std::string m_path;
    std::string m_why;
    bool m_mounted = false;
};

}  // namespace testsupport
