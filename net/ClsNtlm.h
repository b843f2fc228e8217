// The client side of an NTLM login with version 1 responses: the Type 1
// (negotiate) message, the decoding of the server's Type 2 (challenge) and
// the Type 3 (authenticate) message, each carried as base64 text. One object
// serves one login.
#pragma once

#include <cstdint>

#include "cipher/ClsEncode.h"
#include "core/DataBuffer.h"
#include "core/VelbrinCritSec.h"
#include "core/XString.h"
#include "runtime/ClsBase.h"

class LogBase;

class ClsNtlm : public ClsBase, public ClsEncode, public VelbrinCritSec {
public:
    ClsNtlm();
    ~ClsNtlm() override;
    void clearContents() override;

    void put_Username(const XString &v);
    void put_Password(const XString &v);
    void put_Domain(const XString &v);
    void put_Workstation(const XString &v);
    // The properties take the object's lock, as the members that use them do.
    uint32_t get_NegotiateFlags() const;
    void put_OemCodePage(uint32_t cp);

    bool genType1(XString &out, LogBase &log);
    bool genType3(XString &type2, XString &out, LogBase &log);

    // Fixes the client challenge of the next Type 3 message (tests compare
    // with published examples); null returns to random challenges.
    void setClientChallengeForTest(const uint8_t *challenge8);

    // What the Type 2 message holds.
    struct Type2 {
        uint32_t flags = 0;
        uint8_t challenge[8] = {0};
        DataBuffer targetName;  // as sent: UTF-16LE or OEM bytes (flag 1)
        DataBuffer targetInfo;
        XString nbComputer, nbDomain, dnsComputer, dnsDomain;
    };
    static bool decodeType2(XString &type2, Type2 &out, LogBase &log);
    static bool decodeType2Bytes(const DataBuffer &msg, Type2 &out, LogBase &log);

    // The version 1 responses from the password, the two challenges and the
    // server's flags (24 bytes each). Without extended session security the
    // LM response is a copy of the NT response; no LM hash is ever used.
    void computeNtlmV1Response(const uint8_t *serverChallenge, const uint8_t *clientChallenge,
                               uint32_t serverFlags, DataBuffer &lmResponse, DataBuffer &ntResponse,
                               LogBase &log);
    // Building blocks, exposed for tests.
    static void ntHash(XString &password, DataBuffer &out);
    static void desEncrypt7(const uint8_t *key7, const uint8_t *block8, uint8_t *out8);
    static void threeKeyResult(const DataBuffer &hash16, const uint8_t *challenge8, DataBuffer &out);

private:
    XString m_username;
    XString m_password;
    XString m_domain;
    XString m_workstation;
    uint32_t m_ntlmVersion;
    uint32_t m_oemCodePage;
    uint32_t m_flags;
    bool m_fixedChallenge;
    uint8_t m_clientChallenge[8];
};
