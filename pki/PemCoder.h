// One PEM item read out of a text: its label (the words after "BEGIN"), its
// header fields (Proc-Type, DEK-Info) and its base64 body, and the decryption
// of a body encrypted the traditional way, with a DEK-Info header naming the
// cipher and IV and a key derived from a password with MD5.
//
// The item is kept as a small MIME entity ("Content-Transfer-Encoding:
// base64", the item's own header lines, an empty line, the body), so that the
// header fields are found with the raw header lookup and the body is what
// follows the first empty line.
#pragma once

#include "core/DataBuffer.h"
#include "core/StringBuffer.h"
#include "core/XString.h"

class LogBase;

class PemCoder {
public:
    PemCoder();
    virtual ~PemCoder();
    PemCoder(const PemCoder &) = delete;
    PemCoder &operator=(const PemCoder &) = delete;

    // Loads the first PEM item of the text; false when the text holds none.
    bool loadPemString(XString &text, LogBase &log);
    bool loadPemSb(const StringBuffer &text, LogBase &log);

    void getPemType(XString &out) const;
    // The Proc-Type header says ENCRYPTED.
    bool isEncrypted() const;
    // The DEK-Info value up to its first comma.
    void getDekAlgorithm(XString &out) const;
    // The hex IV after the DEK-Info comma, decoded (cleared first).
    void getIv(DataBuffer &out) const;
    // The base64 body, decoded (cleared first).
    void getBody(DataBuffer &out);

    // Derives the 32 bytes of key material from the password and the first
    // 8 bytes of the DEK-Info IV.
    bool setOpenSshPassword(XString &password, LogBase &log);
    // The decrypted body of an encrypted item, the plain body of another.
    bool decryptPem(DataBuffer &out, LogBase &log);

private:
    bool getHeaderField(const char *name, StringBuffer &value) const;

    DataBuffer m_keyMaterial;
    StringBuffer m_entity;
    XString m_label;
};
