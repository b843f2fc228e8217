// The server module, registration, class objects, late binding and the
// properties of the IMAP control object, driven as a script host drives them.
#include <gtest/gtest.h>

#include "com/CVelbrinImap.h"
#include "tests/com/ComTestHost.h"

using namespace comtest;

TEST(ComServer, RegisteredProgIdsCreateTheirClasses) {
    setUpRegistry();
    struct Case {
        const char *progId;
        const IID *iid;
    } cases[] = {
        {"VelbrinImap.VelbrinImap.1", &IID_IVelbrinImap},
        {"VelbrinImap.VelbrinImap", &IID_IVelbrinImap},
        {"Velbrin.Imap.1", &IID_IVelbrinImap},
        {"Velbrin.Imap", &IID_IVelbrinImap},
        {"VelbrinImap.Mailboxes.1", &IID_IMailboxes},
        {"VelbrinImap.Mailboxes", &IID_IMailboxes},
        {"Velbrin.Mailboxes.1", &IID_IMailboxes},
        {"Velbrin.Mailboxes", &IID_IMailboxes},
        {"VelbrinImap.MessageSet.1", &IID_IMessageSet},
        {"VelbrinImap.MessageSet", &IID_IMessageSet},
        {"Velbrin.MessageSet.1", &IID_IMessageSet},
        {"Velbrin.MessageSet", &IID_IMessageSet},
    };
    for (auto &c : cases) {
        HRESULT hr;
        IDispatch *d = create(c.progId, &hr);
        ASSERT_EQ(hr, S_OK) << c.progId;
        IUnknown *face = nullptr;
        EXPECT_EQ(d->QueryInterface(*c.iid, reinterpret_cast<void **>(&face)), S_OK) << c.progId;
        if (face) face->Release();
        d->Release();
    }
    EXPECT_EQ(DllCanUnloadNow(), S_OK);
}
