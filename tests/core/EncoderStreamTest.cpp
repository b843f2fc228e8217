// The streaming forms of the base64 and quoted-printable encoders: the same
// text as the string forms, written in pieces, and a stop at the first write
// that fails.
#include <gtest/gtest.h>

#include "core/ContentCoding.h"
#include "runtime/LogNull.h"
#include "runtime/Output.h"
#include "tests/core/EncodingsTestUtil.h"

using enctest::str;

namespace {

// Collects what is written; refuses every write after `failAfter` pieces.
class PieceOutput : public Output {
public:
    std::string text;
    std::vector<size_t> pieces;
    // Negative means no write is refused.
    int failAfter = -1;
    bool writeOutput(const unsigned char *bytes, uint32_t count, ProgressMonitor *, LogBase &) override {
        // Checked before recording, so a refused piece leaves no trace. With failAfter = 2 the
        // first two writes succeed and the third returns false.
        if (failAfter >= 0 && (int)pieces.size() >= failAfter) return false;
        pieces.push_back(count);
        text.append((const char *)bytes, count);
        return true;
    }
};

}  // namespace

TEST(EncoderStreams, SameTextInPieces) {
    std::string data = enctest::randomText(5, 5000);
    ContentCoding cc;
    cc.setLineLength(64);
    LogNull log;
    StringBuffer b64, qp;
    cc.encodeBase64(data.data(), (uint32_t)data.size(), b64);
    cc.encodeQuotedPrintable(data.data(), (uint32_t)data.size(), qp);

    PieceOutput o1, o2;
    EXPECT_TRUE(cc.encodeBase64ToOutput(data.data(), (uint32_t)data.size(), o1, nullptr, log));
    EXPECT_EQ(str(b64), o1.text);
    // Only the last piece may be short. Writing the condition as i + 1 < size() avoids the wrap of
    // size() - 1 when there are no pieces.
    for (size_t i = 0; i + 1 < o1.pieces.size(); ++i) EXPECT_GE(o1.pieces[i], 256u);
    EXPECT_TRUE(cc.encodeQuotedPrintableToOutput(data.data(), (uint32_t)data.size(), o2, nullptr, log));
    EXPECT_EQ(str(qp), o2.text);
    // At least two pieces are required, so the loop below checks something and back() is valid.
    ASSERT_GE(o2.pieces.size(), 2u);
    for (size_t i = 0; i + 1 < o2.pieces.size(); ++i) EXPECT_EQ(2000u, o2.pieces[i]);
    EXPECT_LE(o2.pieces.back(), 2000u);

    PieceOutput empty;
    // A zero length and a null source both succeed without a single write.
    EXPECT_TRUE(cc.encodeBase64ToOutput("x", 0, empty, nullptr, log));
    EXPECT_TRUE(cc.encodeQuotedPrintableToOutput(nullptr, 5, empty, nullptr, log));
    EXPECT_TRUE(empty.pieces.empty());
}

TEST(EncoderStreams, StopAtFailedWrite) {
    std::string data = enctest::randomText(6, 8000);
    ContentCoding cc;
    LogNull log;
    PieceOutput o1, o2;
    // The limits differ so that one encoder stops after two pieces and the other after its first.
    o1.failAfter = 2;
    o2.failAfter = 1;
    EXPECT_FALSE(cc.encodeBase64ToOutput(data.data(), (uint32_t)data.size(), o1, nullptr, log));
    EXPECT_FALSE(cc.encodeQuotedPrintableToOutput(data.data(), (uint32_t)data.size(), o2, nullptr, log));
    EXPECT_EQ(2u, o1.pieces.size());  // what was written stays written
    EXPECT_EQ(1u, o2.pieces.size());
    StringBuffer b64;
    cc.encodeBase64(data.data(), (uint32_t)data.size(), b64);
    // The pieces accepted before the stop must be an exact prefix of the full encoding. Both calls
    // use the same cc, so the line length is equal.
    EXPECT_EQ(str(b64).substr(0, o1.text.size()), o1.text);
}
