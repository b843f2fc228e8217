// The cryptographic settings record: a new record is empty, and a copy takes
// every field (and leaves the source as it was).
#include <gtest/gtest.h>

#include "pki/CryptoSettings2.h"

// Walks one record through its life: checks its fields at construction, fills it with non-default
// values, copies it into a second record, then copies that record onto itself. A field that
// copyFrom skipped would still hold its starting value in b and fail its check.
TEST(CryptoSettings2, NewRecordIsEmptyAndCopyTakesEveryField) {
    CryptoSettings2 a;
    EXPECT_EQ(a.cspProviderName.getSize(), 0u);
    EXPECT_EQ(a.cspKeyContainer.getSize(), 0u);
    EXPECT_EQ(a.cspMachineKeyset, 0);
    EXPECT_EQ(a.cspProviderType, 0u);
    EXPECT_EQ(a.hashAlgId, 0u);
    EXPECT_EQ(a.hashBits, 0u);
    EXPECT_EQ(a.encryptAlgId, 0u);
    EXPECT_EQ(a.encryptKeyLength, 0u);

    a.cspProviderName.append("Provider");
    a.cspKeyContainer.append("Container");
    a.cspMachineKeyset = 1;
    a.cspProviderType = 24;
    a.hashAlgId = 0x800c;
    a.hashBits = 256;
    a.hashAlgName.append("sha256");
    a.encryptAlgId = 0x6610;
    a.encryptKeyLength = 256;
    a.encryptAlgName.append("aes");
    CryptoSettings2 b;
    // Text already in the target shows that copyFrom replaces strings: appending would give
    // "oldsha256".
    b.hashAlgName.append("old");
    b.copyFrom(a);
    EXPECT_STREQ(b.cspProviderName.getString(), "Provider");
    EXPECT_STREQ(b.cspKeyContainer.getString(), "Container");
    EXPECT_EQ(b.cspMachineKeyset, 1);
    EXPECT_EQ(b.cspProviderType, 24u);
    EXPECT_EQ(b.hashAlgId, 0x800cu);
    EXPECT_EQ(b.hashBits, 256u);
    EXPECT_STREQ(b.hashAlgName.getString(), "sha256");
    EXPECT_EQ(b.encryptAlgId, 0x6610u);
    EXPECT_EQ(b.encryptKeyLength, 256u);
    EXPECT_STREQ(b.encryptAlgName.getString(), "aes");
    // Copying a record onto itself must keep its text; clearing the target before reading the
    // source would lose it.
    b.copyFrom(b);
    EXPECT_STREQ(b.cspProviderName.getString(), "Provider");
    EXPECT_STREQ(a.cspProviderName.getString(), "Provider");
}
