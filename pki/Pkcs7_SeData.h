// A PKCS#7 SignedAndEnvelopedData: recognised, not supported (loading it
// fails).
#pragma once

#include "core/VelbrinObject.h"

class Pkcs7_SeData : public VelbrinObject {
public:
    Pkcs7_SeData() {}
    ~Pkcs7_SeData() override {}
};
