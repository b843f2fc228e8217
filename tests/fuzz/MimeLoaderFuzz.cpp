// libFuzzer target over the MIME loader: any bytes parse into a tree (both
// entry points, with and without line-end repair) whose nesting stays within
// the depth budget, and the tree's header can be written back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "charset/_vlCharset.h"
#include "core/DataBuffer.h"
#include "core/StringBuffer.h"
#include "mime/MimeMessage2.h"
#include "runtime/LogNull.h"

namespace {

int depthOf(const MimeMessage2 &m) {
    int deepest = 0;
    for (int i = 0; i < m.getNumParts(); ++i) {
        int d = 1 + depthOf(*m.getPart(i));
        if (d > deepest) deepest = d;
    }
    return deepest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 1 << 20) return 0;
    LogNull log;
    {
        MimeMessage2 m;
        DataBuffer db;
        db.append(data, (uint32_t)size);
        m.loadMimeDb(db, log);
        if (depthOf(m) > MimeMessage2::kMaxNestingDepth) std::abort();
        StringBuffer out;
        _vlCharset cs;
        cs.setByName("utf-8");
        m.getHeader().getMimeHeader(out, nullptr, cs, false, log);
    }
    {
        MimeMessage2 m;
        StringBuffer sb;
        sb.appendN(data, (uint32_t)size);
        m.loadMimeSb(sb, log, size > 0 && (data[0] & 1));
        if (depthOf(m) > MimeMessage2::kMaxNestingDepth) std::abort();
        StringBuffer out;
        m.getMimeHeaderText(out, log);
    }
    return 0;
}
