#include "net/ClsNtlm.h"

#include <cstring>

#include "charset/EncodingConvert.h"
#include "cipher/DesEngine.h"
#include "core/CritSecExitor.h"
#include "digest/Md4.h"
#include "digest/Md5.h"
#include "digest/RandomBytes.h"
#include "runtime/LogBase.h"
#include "runtime/LogContextExitor.h"
#include "runtime/LogNull.h"
#include "runtime/SystemInfo.h"

namespace {

void putU16(DataBuffer &db, uint32_t off, uint16_t v) {
    uint8_t *p = const_cast<uint8_t *>(db.getData()) + off;
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
}

void putU32(DataBuffer &db, uint32_t off, uint32_t v) {
    uint8_t *p = const_cast<uint8_t *>(db.getData()) + off;
    for (int i = 0; i < 4; ++i) p[i] = (uint8_t)(v >> (8 * i));
}

uint16_t getU16(const uint8_t *p) {
    return (uint16_t)(p[0] | (p[1] << 8));
}

uint32_t getU32(const uint8_t *p) {
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

// Appends value to the message and fills the 8-byte string field at fieldOff
// (length, maximum length, offset of the value).
void appendField(DataBuffer &msg, uint32_t fieldOff, const DataBuffer &value) {
    uint32_t at = msg.getSize();
    msg.appendDb(value);
    putU16(msg, fieldOff, (uint16_t)value.getSize());
    putU16(msg, fieldOff + 2, (uint16_t)value.getSize());
    putU32(msg, fieldOff + 4, at);
}

void utf8ToCodePage(XString &text, uint32_t codePage, DataBuffer &out) {
    out.clear();
    const char *u = text.getUtf8();
    uint32_t n = (uint32_t)strlen(u);
    if (n == 0) return;
    if (codePage == 65001) {
        out.append(u, n);
        return;
    }
    EncodingConvert ec;
    LogNull nullLog;
    ec.EncConvert(65001, codePage, reinterpret_cast<const uint8_t *>(u), n, out, nullLog);
}

void stringBytes(XString &text, bool unicode, uint32_t oemCodePage, DataBuffer &out) {
    out.clear();
    if (unicode)
        text.getUtf16LeBytes(false, out);
    else
        utf8ToCodePage(text, oemCodePage, out);
}

bool fieldInRange(const uint8_t *field, uint32_t msgLen, uint32_t &off, uint32_t &len) {
    len = getU16(field);
    off = getU32(field + 4);
    // 64-bit sum: an offset near 2^32 must not wrap round to a small value.
    return (uint64_t)off + (uint64_t)len <= (uint64_t)msgLen;
}

}  // namespace

ClsNtlm::ClsNtlm()
    : m_ntlmVersion(1),
      m_oemCodePage(getOemCodePage()),
      m_flags(0x88207),
      m_fixedChallenge(false),
      m_clientChallenge{0} {
    m_encodingMode = kBase64;
}

ClsNtlm::~ClsNtlm() {
    CritSecExitor lock(this);
    m_password.secureClear();
}

void ClsNtlm::clearContents() {
    CritSecExitor lock(this);
}

void ClsNtlm::put_Username(const XString &v) {
    CritSecExitor lock(this);
    m_username.copyFromX(v);
}
void ClsNtlm::put_Password(const XString &v) {
    CritSecExitor lock(this);
    m_password.secureClear();
    m_password.copyFromX(v);
}
void ClsNtlm::put_Domain(const XString &v) {
    CritSecExitor lock(this);
    m_domain.copyFromX(v);
}
void ClsNtlm::put_Workstation(const XString &v) {
    CritSecExitor lock(this);
    m_workstation.copyFromX(v);
}

uint32_t ClsNtlm::get_NegotiateFlags() const {
    CritSecExitor lock(const_cast<ClsNtlm *>(this));
    return m_flags;
}

void ClsNtlm::put_OemCodePage(uint32_t cp) {
    CritSecExitor lock(this);
    m_oemCodePage = cp;
}

void ClsNtlm::setClientChallengeForTest(const uint8_t *challenge8) {
    m_fixedChallenge = challenge8 != nullptr;
    if (challenge8) memcpy(m_clientChallenge, challenge8, 8);
}

bool ClsNtlm::genType1(XString &out, LogBase &log) {
    CritSecExitor lock(this);
    if (!m_domain.isEmpty())
        m_flags |= 0x1000;
    else
        m_flags &= ~0x1000u;
    if (!m_workstation.isEmpty())
        m_flags |= 0x2000;
    else
        m_flags &= ~0x2000u;
    log.logDataHex32("t1_flags", m_flags);

    DataBuffer msg;
    msg.append("NTLMSSP", 8);
    msg.appendCharN(0, 24);
    putU32(msg, 8, 1);
    putU32(msg, 12, m_flags);
    DataBuffer v;
    if (!m_domain.isEmpty()) {
        utf8ToCodePage(m_domain, getAnsiCodePage(), v);
        appendField(msg, 16, v);
    }
    if (!m_workstation.isEmpty()) {
        utf8ToCodePage(m_workstation, getAnsiCodePage(), v);
        appendField(msg, 24, v);
    }
    encodeBinary(msg, out, false);
    return true;
}

bool ClsNtlm::decodeType2(XString &type2, Type2 &out, LogBase &log) {
    DataBuffer msg;
    ClsEncode enc;
    XString copy;
    copy.copyFromX(type2);
    enc.decodeString(copy, msg, false);
    return decodeType2Bytes(msg, out, log);
}

bool ClsNtlm::decodeType2Bytes(const DataBuffer &msg, Type2 &out, LogBase &log) {
    uint32_t n = msg.getSize();
    const uint8_t *p = msg.getData();
    if (n < 48) {
        log.logError("TYPE2 message is not long enough.");
        log.logDataUint32("msgLen", n);
        return false;
    }
    if (memcmp(p, "NTLMSSP", 7) != 0) {
        log.logError("Expected TYPE2 message to begin with NTLMSSP.");
        return false;
    }
    if (getU32(p + 8) != 2) {
        log.logError("TYPE2 message type not equal to 2");
        return false;
    }
    uint32_t off = 0, len = 0;
    if (!fieldInRange(p + 12, n, off, len)) {
        log.logError("Failed to get target name from TYPE2 message.");
        return false;
    }
    out.targetName.clear();
    if (len) out.targetName.append(p + off, len);
    out.flags = getU32(p + 20);
    memcpy(out.challenge, p + 24, 8);
    if (!fieldInRange(p + 40, n, off, len)) {
        log.logError("Failed to get target info data from TYPE2 message.");
        return false;
    }
    out.targetInfo.clear();
    if (len) out.targetInfo.append(p + off, len);

    const uint8_t *ti = out.targetInfo.getData();
    uint32_t tiLen = out.targetInfo.getSize();
    uint32_t pos = 0;
    while (tiLen - pos >= 4) {
        uint16_t id = getU16(ti + pos);
        uint16_t vlen = getU16(ti + pos + 2);
        if (id == 0) break;
        if ((uint64_t)pos + 4 + vlen > tiLen) break;
        const uint8_t *val = ti + pos + 4;
        XString *dst = nullptr;
        if (id == 1) dst = &out.nbComputer;
        if (id == 2) dst = &out.nbDomain;
        if (id == 3) dst = &out.dnsComputer;
        if (id == 4) dst = &out.dnsDomain;
        if (dst) {
            dst->clear();
            dst->appendUtf16LeN(val, vlen / 2);
        }
        pos += 4 + vlen;
    }
    return true;
}

void ClsNtlm::ntHash(XString &password, DataBuffer &out) {
    out.clear();
    Md4 md4;
    md4.digestString(password, out);
}

void ClsNtlm::desEncrypt7(const uint8_t *k, const uint8_t *block8, uint8_t *out8) {
    uint8_t key[8];
    key[0] = (uint8_t)(k[0] & 0xFE);
    key[1] = (uint8_t)((k[0] << 7) | ((k[1] & 0xFC) >> 1));
    key[2] = (uint8_t)((k[1] << 6) | ((k[2] & 0xF8) >> 2));
    key[3] = (uint8_t)((k[2] << 5) | ((k[3] & 0xF0) >> 3));
    key[4] = (uint8_t)((k[3] << 4) | ((k[4] & 0xE0) >> 4));
    key[5] = (uint8_t)((k[4] << 3) | ((k[5] & 0xC0) >> 5));
    key[6] = (uint8_t)((k[5] << 2) | ((k[6] & 0x80) ? 2 : 0));
    key[7] = (uint8_t)(k[6] << 1);
    DesEngine des;
    des.setKey(key, 8);
    des.encryptBlock(block8, out8);
    des.wipe();
    memset(key, 0, sizeof(key));
}

void ClsNtlm::threeKeyResult(const DataBuffer &hash16, const uint8_t *challenge8, DataBuffer &out) {
    out.clear();
    if (hash16.getSize() != 16 || !challenge8) return;
    uint8_t k[21] = {0};
    memcpy(k, hash16.getData(), 16);
    uint8_t r[24];
    desEncrypt7(k, challenge8, r);
    desEncrypt7(k + 7, challenge8, r + 8);
    desEncrypt7(k + 14, challenge8, r + 16);
    out.append(r, 24);
    memset(k, 0, sizeof(k));
}

void ClsNtlm::computeNtlmV1Response(const uint8_t *serverChallenge, const uint8_t *clientChallenge,
                                    uint32_t serverFlags, DataBuffer &lmResponse, DataBuffer &ntResponse,
                                    LogBase &log) {
    LogContextExitor ctx(log, "computeNtlmV1Response");
    DataBuffer nt;
    ntHash(m_password, nt);
    if (serverFlags & 0x80000) {
        uint8_t both[16];
        memcpy(both, serverChallenge, 8);
        memcpy(both + 8, clientChallenge, 8);
        Md5 md5;
        uint8_t d[16];
        md5.digestBytes(both, 16, d);
        threeKeyResult(nt, d, ntResponse);
        lmResponse.clear();
        lmResponse.append(clientChallenge, 8);
        lmResponse.appendCharN(0, 16);
    } else {
        threeKeyResult(nt, serverChallenge, ntResponse);
        // "NTLM response only": the LM field carries a copy of the NT
        // response, whatever the server's flags ask. The LM hash is never
        // computed: with a challenge the server chose, its response gives
        // a password of up to 14 characters away to precomputed tables.
        lmResponse.clear();
        lmResponse.appendDb(ntResponse);
    }
    nt.secureClear();
}

bool ClsNtlm::genType3(XString &type2, XString &out, LogBase &log) {
    CritSecExitor lock(this);
    LogContextExitor ctx(log, "genType3");
    out.clear();
    Type2 t2;
    if (!decodeType2(type2, t2, log)) {
        log.logError("Failed to decode TYPE2 input message.");
        return false;
    }
    // The target name is UTF-16LE when the server chose Unicode (flag 1),
    // else bytes of the OEM code page; the log shows it as text either way.
    XString targetName;
    if (t2.flags & 1)
        targetName.appendUtf16LeN(t2.targetName.getData(), t2.targetName.getSize() / 2);
    else
        targetName.appendAnsiN(reinterpret_cast<const char *>(t2.targetName.getData()), t2.targetName.getSize());
    log.logDataX("TargetName", targetName);
    log.logDataX("nbComputer", t2.nbComputer);
    log.logDataX("nbDomain", t2.nbDomain);
    log.logDataX("dnsComputer", t2.dnsComputer);
    log.logDataX("dnsDomain", t2.dnsDomain);
    log.logDataHex32("t2_flags", t2.flags);

    DataBuffer msg;
    msg.append("NTLMSSP", 8);
    msg.appendCharN(0, 56);
    putU32(msg, 8, 3);
    uint32_t t3flags = m_flags & t2.flags;
    log.logDataHex32("t3_flags", t3flags);
    putU32(msg, 60, t3flags);
    bool unicode = (t3flags & 1) != 0;

    DataBuffer v;
    stringBytes(m_domain, unicode, m_oemCodePage, v);
    appendField(msg, 28, v);
    stringBytes(m_username, unicode, m_oemCodePage, v);
    appendField(msg, 36, v);
    stringBytes(m_workstation, unicode, m_oemCodePage, v);
    appendField(msg, 44, v);
    log.logDataX("ntlmDomain", m_domain);
    log.logDataX("ntlmUsername", m_username);
    log.logDataX("workstation", m_workstation);

    log.logInfo("Generating random client challenge.");
    uint8_t cc[8];
    if (m_fixedChallenge) {
        memcpy(cc, m_clientChallenge, 8);
    } else {
        DataBuffer r;
        r250AppendRandomBytes(8, r, &log);
        memset(cc, 0, 8);
        if (r.getSize() >= 8) memcpy(cc, r.getData(), 8);
    }
    log.logDataBytesAsString("ClientChallenge", cc, 8);
    log.logDataUint32("NtlmVersion", m_ntlmVersion);

    DataBuffer lmResp, ntResp;
    {
        LogContextExitor v1(log, "ntlmVersion1");
        computeNtlmV1Response(t2.challenge, cc, t2.flags, lmResp, ntResp, log);
        // The responses are credential-equivalent together with the logged
        // challenges: only their sizes go to the log.
        log.logDataUint32("LmResponseSize", lmResp.getSize());
        log.logDataUint32("NtResponseSize", ntResp.getSize());
    }
    appendField(msg, 12, lmResp);
    appendField(msg, 20, ntResp);
    encodeBinary(msg, out, false);
    lmResp.secureClear();
    ntResp.secureClear();
    return true;
}
