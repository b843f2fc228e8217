// libFuzzer target over the IMAP response collectors behind a fake socket:
// the input is what the server "sent" (put straight into the engine's
// receive buffer; the connection itself is never opened, so a read past the
// input fails at once). The first byte picks the reader.
#include <cstddef>
#include <cstdint>

#include "core/DataBuffer.h"
#include "core/ExtPtrArray.h"
#include "core/StringBuffer.h"
#include "imap/Imap.h"
#include "imap/ImapFetch.h"
#include "imap/ImapFlags.h"
#include "imap/ImapResultSet.h"
#include "runtime/LogNull.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > 1 << 18) return 0;
    Imap imap;
    imap.setKeepSessionLog((data[0] & 8) != 0);
    imap.injectReceivedForTest(data + 1, static_cast<uint32_t>(size - 1));
    LogNull log;
    ImapResultSet rs;
    rs.setTag("aaab");
    switch (data[0] % 6) {
        case 0:
            imap.getCompleteResponse("aaab", rs.getArray(), log, nullptr);
            break;
        case 1:
            imap.getCompleteResponse2("aaab", rs.getArray(), log, nullptr);
            break;
        case 2: {
            StringBuffer acc;
            bool fin = false, ok = false;
            imap.getPartialResponse("aaab ", (data[0] & 16) ? "BODY[" : nullptr, acc, fin, ok, nullptr, log);
            break;
        }
        case 3: {
            DataBuffer out;
            imap.receiveLiteral(static_cast<uint64_t>(data[0]) * 3, out, nullptr, log);
            imap.getCompleteResponse("aaab", rs.getArray(), log, nullptr);
            break;
        }
        case 4: {
            // The fetch reader that reads each FETCH response from the
            // connection as it comes.
            ImapFlags flags;
            StringBuffer date, text, mime;
            bool ok = false, bodySeen = false;
            ImapFetch::getCompleteFetchResponse(imap, "aaab", 1, (data[0] & 16) != 0, flags, date, text, mime,
                                                ok, bodySeen, nullptr, log);
            break;
        }
        default: {
            StringBuffer line;
            while (imap.getImapResponseLine(line, log, nullptr)) {
            }
            break;
        }
    }
    rs.isOK(log);
    ExtPtrArray list;
    list.setOwnsObjects(true);
    rs.parseMultipleSummaries(list, log);
    return 0;
}
