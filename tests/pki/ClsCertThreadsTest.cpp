// One certificate object shared by threads: readers of its certificate run
// while another thread loads a new one into it, which frees the old; every
// member takes the object's lock, so no reader sees a freed certificate
// (ThreadSanitizer reports the race otherwise).
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/XString.h"
#include "pki/ClsCert.h"
#include "tests/pki/CertificateTestPki.h"

using certtest::setText;

class ClsCertThreads : public certtest::PkiTest {};

TEST_F(ClsCertThreads, ReadersWhileTheCertificateIsReplaced) {
    ClsCert cert;
    XString end, ca;
    setText(end, pki.endPem);
    setText(ca, pki.caPem);
    ASSERT_TRUE(cert.SetFromEncoded(end));
    XString firstCn;
    cert.get_SubjectCN(firstCn);
    std::atomic<bool> stop{false};
    std::atomic<int> seen{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t)
        readers.emplace_back([&] {
            // At least one read each, however late the thread is scheduled.
            do {
                XString cn, encoded;
                cert.get_SubjectCN(cn);
                cert.GetEncoded(encoded);
                if (!cn.isEmpty()) ++seen;
            } while (!stop);
        });
    for (int i = 0; i < 200; ++i) ASSERT_TRUE(cert.SetFromEncoded(i % 2 ? end : ca));
    stop = true;
    for (auto &r : readers) r.join();
    EXPECT_GT(seen.load(), 0);
    ASSERT_TRUE(cert.SetFromEncoded(end));
    XString cn;
    cert.get_SubjectCN(cn);
    EXPECT_STREQ(firstCn.getUtf8(), cn.getUtf8());
}
