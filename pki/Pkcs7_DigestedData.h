// A PKCS#7 DigestedData: recognised, not supported (loading it fails).
#pragma once

#include "core/VelbrinObject.h"

class Pkcs7_DigestedData : public VelbrinObject {
public:
    Pkcs7_DigestedData() {}
    ~Pkcs7_DigestedData() override {}
};
