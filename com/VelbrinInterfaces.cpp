#include "com/VelbrinInterfaces.h"

#define VL_FILLER(slot)
#define VL_TABLE_FOR(I)                       \
    const DispatchTable &dispatchTable##I() { \
        static const DispatchTable::Member members[] = {
#define VL_TABLE_END                                                               \
    }                                                                              \
    ;                                                                              \
    static const DispatchTable table(members, sizeof members / sizeof members[0]); \
    return table;                                                                  \
    }

#define VL_METHOD(name, id, params) VL_ENTRY_METHOD(VL_CURRENT, name, id)
#define VL_METHOD0(name, id, params) VL_ENTRY_METHOD0(VL_CURRENT, name, id)
#define VL_PROPGET(name, id, type) VL_ENTRY_PROPGET(VL_CURRENT, name, id)
#define VL_PROPGET_AS(name, id, type, param) VL_ENTRY_PROPGET(VL_CURRENT, name, id)
#define VL_PROPPUT(name, id, type) VL_ENTRY_PROPPUT(VL_CURRENT, name, id)

#define VL_CURRENT IVelbrinImap
VL_TABLE_FOR(IVelbrinImap)
#include "com/IVelbrinImap.def"
VL_TABLE_END
#undef VL_CURRENT

#define VL_CURRENT IMailboxes
VL_TABLE_FOR(IMailboxes)
#include "com/IMailboxes.def"
VL_TABLE_END
#undef VL_CURRENT

#define VL_CURRENT IMessageSet
VL_TABLE_FOR(IMessageSet)
#include "com/IMessageSet.def"
VL_TABLE_END
#undef VL_CURRENT

#define VL_CURRENT IVelbrinEmail2
VL_TABLE_FOR(IVelbrinEmail2)
#include "com/IVelbrinEmail2.def"
VL_TABLE_END
#undef VL_CURRENT

#define VL_CURRENT IVelbrinEmailBundle2
VL_TABLE_FOR(IVelbrinEmailBundle2)
#include "com/IVelbrinEmailBundle2.def"
VL_TABLE_END
#undef VL_CURRENT

#define VL_CURRENT IVlStringArray
VL_TABLE_FOR(IVlStringArray)
#include "com/IVlStringArray.def"
VL_TABLE_END
#undef VL_CURRENT

#define VL_CURRENT IVelbrinCert
VL_TABLE_FOR(IVelbrinCert)
#include "com/IVelbrinCert.def"
VL_TABLE_END
#undef VL_CURRENT
