// libFuzzer target over the IMAP response parsers: the input, cut into
// entries at LF, is a collected response; the BODYSTRUCTURE reader, the
// summary parsers and the simple queries all read it, and the FETCH response
// reader reads it whole.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/DataBuffer.h"
#include "core/ExtIntArray.h"
#include "core/ExtPtrArray.h"
#include "core/StringBuffer.h"
#include "imap/ImapFetchResponse.h"
#include "imap/ImapFlags.h"
#include "imap/ImapMsgSummary.h"
#include "imap/ImapResultSet.h"
#include "runtime/LogNull.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0 || size > 1 << 18) return 0;
    const char *p = reinterpret_cast<const char *>(data);
    LogNull log;
    log.verbose = (data[0] & 1) != 0;
    {
        ImapMsgSummary s;
        ImapResultSet::parseBodyStructureText(p, static_cast<uint32_t>(size), s, log);
        StringBuffer id;
        s.findMainTextPart(id);
    }
    ImapResultSet rs;
    rs.setCommand((data[0] & 2) ? "SEARCH" : "FETCH");
    rs.setTag("aaab");
    size_t start = 0;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == '\n' || i + 1 == size) {
            StringBuffer *sb = StringBuffer::createNewSB();
            sb->appendN(p + start, static_cast<uint32_t>(i + 1 - start));
            rs.getArray().appendPtr(sb);
            start = i + 1;
        }
    }
    rs.isOK(log);
    rs.hasUntaggedNO();
    ExtIntArray nums;
    rs.getSearchMessageSet(nums);
    rs.getFetchUidsMessageSet(nums);
    ImapFlags flags;
    rs.getFlags(flags);
    {
        ImapMsgSummary s;
        rs.parseSummary(s, "(UID FLAGS RFC822.SIZE BODYSTRUCTURE BODY.PEEK[HEADER])", log);
    }
    for (bool uid : {false, true}) {
        ImapMsgSummary s;
        rs.parseSummaryFor(1, uid, s, "(UID FLAGS RFC822.SIZE BODYSTRUCTURE BODY.PEEK[HEADER])", log);
    }
    ExtPtrArray list;
    list.setOwnsObjects(true);
    rs.parseMultipleSummaries(list, log);
    ExtPtrArray byUid;
    byUid.setOwnsObjects(true);
    rs.parseMultipleSummaries(byUid, "(UID BODYSTRUCTURE)", true, log);
    for (bool uid : {false, true}) rs.sumRfc822Sizes(uid);
    StringBuffer text;
    rs.getFlagsFor(1, (data[0] & 4) != 0, text);
    // The whole input as one FETCH response, its literals inline.
    ImapFetchResponse r;
    if (r.parseText(p, p + size, log)) {
        r.hasContent();
        r.uid();
        r.flagsText(text);
        DataBuffer body;
        r.takeSection("BODY[]", body);
    }
    return 0;
}
