// The content of a PKCS#7 Data ContentInfo: plain bytes.
#pragma once

#include "core/DataBuffer.h"
#include "core/VelbrinObject.h"

class ClsXml;
class ExtPtrArray;
class LogBase;

class Pkcs7_Data : public VelbrinObject {
public:
    Pkcs7_Data() {}
    ~Pkcs7_Data() override {}

    // The document on the ContentInfo root; it is left there.
    bool loadXml(ClsXml &xml, ExtPtrArray *external, LogBase &log);

    DataBuffer m_data;
};
