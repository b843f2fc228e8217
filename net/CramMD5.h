// The client response of the CRAM-MD5 login (RFC 2195).
#pragma once

class DataBuffer;
class StringBuffer;

class CramMD5 {
public:
    CramMD5() {}
    virtual ~CramMD5() {}
    // Appends the user name, a space and the 32 lower-case hex digits of
    // HMAC-MD5(key = password, data = challenge).
    void computeResponse(const StringBuffer &user, const StringBuffer &password, const DataBuffer &challenge,
                         StringBuffer &out);
};
