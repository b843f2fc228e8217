// SshTransport: construction, the algorithm tables of the packet layer, the
// message names, and the switch to new keys after NEWKEYS.
#include "ssh/SshTransport.h"

#include <cstdio>

#include "runtime/LogBase.h"
#include "ssh/SshChannelState.h"

namespace {

// One row per negotiable cipher id. The same row feeds the engine setup and the length queries, so
// keyBits and keyBytes must agree: 3des has 192 bits and 24 bytes.
struct CipherInfo {
    uint32_t id;
    const char *engineName;
    uint32_t keyBits;
    int mode;  // engine cipher mode; -1 for the stream cipher
    uint32_t padBlock;
    uint32_t ivBytes;
    uint32_t keyBytes;
    const char *logLine;  // null: no line
};

// Id 0 has no row and stands for no encryption. The rc4 rows have no IV, yet still pad to 8 bytes,
// as SSH requires for stream ciphers.
const CipherInfo kCiphers[] = {
    {1, "aes", 256, 0, 16, 16, 32, "Outgoing encryption is now AES 256"},
    {2, "aes", 128, 0, 16, 16, 16, "Outgoing encryption is now AES 128"},
    {3, "twofish", 256, 0, 16, 16, 32, "Outgoing encryption is now Twofish 256"},
    {4, "twofish", 128, 0, 16, 16, 16, "Outgoing encryption is now Twofish 128"},
    {5, "blowfish2", 128, 0, 8, 8, 16, nullptr},
    {6, "3des", 192, 0, 8, 8, 24, "Outgoing encryption is now 3DES"},
    {7, "rc4", 128, -1, 8, 0, 16, "Outgoing encryption is now arcfour128"},
    {8, "rc4", 256, -1, 8, 0, 32, "Outgoing encryption is now arcfour256"},
    {9, "aes", 256, 3, 16, 16, 32, "Outgoing encryption is now AES 256 CTR"},
    {10, "aes", 128, 3, 16, 16, 16, "Outgoing encryption is now AES 128 CTR"},
};

// Returns null for 0 and for unknown ids; the callers each choose their own fallback.
const CipherInfo *findCipher(uint32_t id) {
    for (const CipherInfo &c : kCiphers) {
        if (c.id == id) return &c;
    }
    return nullptr;
}

}  // namespace

// Both directions start with cipher, MAC and compression 0, so packets are plain until
// activateNewKeys copies the new* choices over.
SshTransport::SshTransport()
    : preferRsaHostKey(false),
      compressStart(true),
      decompressStart(true),
      savedIdleTimeoutMs(0),
      savedPacketTimeoutMs(0),
      awaitingGexGroup(false),
      port(22),
      sendSeqNum(0),
      hmacBug(false),
      allowCtr(true),
      idleTimeoutMs(30000),
      serverPublicF(nullptr),
      recvBlockSize(8),
      recvCompression(0),
      sendCompression(0),
      delayCompression(false),
      recvMac(0),
      sendMac(0),
      kexAlg(1),
      hostKeyAlg(1),
      recvCipher(0),
      sendCipher(0),
      newRecvCipher(0),
      newSendCipher(0),
      newRecvMac(0),
      newSendMac(0),
      newRecvCompression(0),
      newSendCompression(0),
      sendFirstBlock(false),
      recvFirstBlock(false),
      recvSeqNum(0),
      disconnectReason(0),
      authenticated(false) {
    payloadQueue.setOwnsObjects(true);
    channels.setOwnsObjects(true);
    clientVersion.setString("SSH-2.0-VelbrinSSH_2.0.0");
    dh.setGroup(2);
    // arcfour128/256 drop the first 1536 key-stream bytes (RFC 4345).
    sendCrypt.put_Arc4Discard1536(true);
    recvCrypt.put_Arc4Discard1536(true);
}

// Frees the server's public value and the queued objects, then wipes the IVs, keys and MAC keys of
// both directions.
SshTransport::~SshTransport() {
    bnFree(serverPublicF);
    serverPublicF = nullptr;
    payloadQueue.removeAllObjects();
    channels.removeAllObjects();
    ivClientToServer.secureClear();
    ivServerToClient.secureClear();
    keyClientToServer.secureClear();
    keyServerToClient.secureClear();
    macKeyClientToServer.secureClear();
    macKeyServerToClient.secureClear();
}

// Falls back to 8 without a cipher, because SSH pads unencrypted packets to a multiple of 8 as
// well.
uint32_t SshTransport::paddingBlockSize(uint32_t cipherId) {
    const CipherInfo *c = findCipher(cipherId);
    return c ? c->padBlock : 8;
}

uint32_t SshTransport::cipherIvBytes(uint32_t cipherId) {
    const CipherInfo *c = findCipher(cipherId);
    return c ? c->ivBytes : 0;
}

uint32_t SshTransport::cipherKeyBytes(uint32_t cipherId) {
    const CipherInfo *c = findCipher(cipherId);
    return c ? c->keyBytes : 0;
}

// The length of a SHA-1 digest for id 1 and of an MD5 digest for id 2, the same ids setupMac uses;
// 0 means packets carry no MAC.
uint32_t SshTransport::macBytes(uint32_t macId) {
    switch (macId) {
        case 1:
            return 20;
        case 2:
            return 16;
        default:
            return 0;
    }
}

// The type is the first payload byte, 0 to 255, so 999999 for an empty payload can never be
// mistaken for a real message.
int SshTransport::payloadMsgType(const DataBuffer &payload) {
    return payload.getSize() == 0 ? 999999 : payload.getData()[0];
}

// Names a message by its number alone. Number 31 has a different meaning in each of two key
// exchange methods, so its text gives both.
const char *SshTransport::msgTypeName(int type) {
    switch (type) {
        case 1:
            return "DISCONNECT";
        case 2:
            return "IGNORE";
        case 3:
            return "UNIMPLEMENTED";
        case 4:
            return "DEBUG";
        case 5:
            return "SERVICE_REQUEST";
        case 6:
            return "SERVICE_ACCEPT";
        case 20:
            return "KEXINIT";
        case 21:
            return "NEWKEYS";
        case 30:
            return "KEXDH_INIT";
        case 31:
            return "KEX_DH_GEX_GROUP/KEXDH_REPLY";
        case 32:
            return "KEX_DH_GEX_INIT";
        case 33:
            return "KEX_DH_GEX_REPLY";
        case 50:
            return "USERAUTH_REQUEST";
        case 51:
            return "USERAUTH_FAILURE";
        case 52:
            return "USERAUTH_SUCCESS";
        case 53:
            return "USERAUTH_BANNER";
        case 60:
            return "USERAUTH_PK_OK";
        case 61:
            return "USERAUTH_INFO_RESPONSE";
        case 80:
            return "GLOBAL_REQUEST";
        case 81:
            return "REQUEST_SUCCESS";
        case 82:
            return "REQUEST_FAILURE";
        case 90:
            return "CHANNEL_OPEN";
        case 91:
            return "CHANNEL_OPEN_CONFIRMATION";
        case 92:
            return "CHANNEL_OPEN_FAILURE";
        case 93:
            return "CHANNEL_WINDOW_ADJUST";
        case 94:
            return "CHANNEL_DATA";
        case 95:
            return "CHANNEL_EXTENDED_DATA";
        case 96:
            return "CHANNEL_EOF";
        case 97:
            return "CHANNEL_CLOSE";
        case 98:
            return "CHANNEL_REQUEST";
        case 99:
            return "CHANNEL_SUCCESS";
        case 100:
            return "CHANNEL_FAILURE";
        default:
            break;
    }
    // Per thread, so that a caller logging the name never sees another
    // thread's number.
    static thread_local char unknown[32];
    // The returned pointer stays good until the same thread asks for another unknown type, which
    // overwrites the buffer. The longest int gives 20 characters, so 32 bytes are enough.
    std::snprintf(unknown, sizeof(unknown), "Unknown(%d)", type);
    return unknown;
}

// Loads one direction's engine with the cipher, key and IV. For id 0 or an unknown id it returns
// with crypt unchanged, so the current cipher id, not the engine's state, tells whether encryption
// applies.
void SshTransport::setupCipher(ClsCrypt2 &crypt, uint32_t cipherId, const DataBuffer &key,
                               const DataBuffer &iv, bool logIt, LogBase &log) {
    const CipherInfo *c = findCipher(cipherId);
    if (!c) return;
    crypt.put_CryptAlgorithm(c->engineName);
    crypt.put_KeyLength(c->keyBits);
    // The stream cipher has no mode of its own; CBC is set so that a mode
    // left from an earlier counter-mode key exchange does not stay in effect.
    crypt.put_CipherMode(c->mode < 0 ? 0 : static_cast<uint32_t>(c->mode));
    // The table's texts speak of outgoing encryption, so activateNewKeys sets logIt only for the
    // sending side.
    if (logIt && c->logLine) log.logInfo(c->logLine);
    crypt.SetSecretKey(key);
    crypt.SetIV(iv);
    crypt.put_PaddingScheme(3);
    // SSH runs the cipher on from packet to packet under one key, so the data is never marked as
    // ending here.
    crypt.put_LastChunk(false);
}

// Sets the hash and key for MAC id 1 (SHA-1) or 2 (MD5); any other id leaves crypt as it is. With
// hmacBug the caller's SHA-1 key is shortened in place, from 20 bytes to 16, so key must be
// freshly derived before each call.
void SshTransport::setupMac(ClsCrypt2 &crypt, uint32_t macId, DataBuffer &key, LogBase &log) {
    if (macId == 1) {
        if (hmacBug && key.getSize() >= 4) {
            key.shorten(4);
            log.logInfo("Shortened HMAC key by 4 bytes for buggy server.");
            log.logDataUint32("HMAC_keylen", key.getSize());
        }
        crypt.put_HashAlgorithm("sha1");
        crypt.SetHmacKeyBytes(key);
    } else if (macId == 2) {
        crypt.put_HashAlgorithm("md5");
        crypt.SetHmacKeyBytes(key);
    }
}

// Switches both directions to the negotiated algorithms at once. The new* choices and the IVs,
// keys and MAC keys of both directions must be in place before the call. The packet sequence
// numbers are left alone, since SSH keeps counting across key exchanges.
void SshTransport::activateNewKeys(LogBase &log) {
    recvCipher = newRecvCipher;
    sendCipher = newSendCipher;
    recvMac = newRecvMac;
    sendMac = newSendMac;
    recvCompression = newRecvCompression;
    sendCompression = newSendCompression;

    // The delayed method waits for the login; a key exchange after the
    // login keeps it on. Every key exchange starts fresh zlib streams, as
    // the server does.
    if (delayCompression && !authenticated) {
        log.logInfo("Delay compression until after USERAUTH_SUCCESS");
        // Only the active values are zeroed; newRecvCompression and newSendCompression still hold
        // the negotiated method.
        recvCompression = 0;
        sendCompression = 0;
    }
    if (sendCompression) {
        log.logInfo("Outgoing compression is now zlib.");
        compressStart = true;
    }
    if (recvCompression) {
        log.logInfo("Incoming compression is now zlib.");
        decompressStart = true;
    }

    // This side is the client, so it sends with the client-to-server keys and receives with the
    // server-to-client ones. Swapping them would make both directions unreadable.
    setupCipher(sendCrypt, sendCipher, keyClientToServer, ivClientToServer, true, log);
    setupMac(sendCrypt, sendMac, macKeyClientToServer, log);

    setupCipher(recvCrypt, recvCipher, keyServerToClient, ivServerToClient, false, log);
    // setupCipher leaves recvCrypt untouched for id 0, so its block size would describe an earlier
    // cipher; 8 is set directly instead.
    if (recvCipher == 0) {
        recvBlockSize = 8;
    } else {
        recvBlockSize = recvCrypt.getBlockSize();
        if (recvBlockSize == 0) {
            log.logError("Encryption algorithm block size was 0?");
            recvBlockSize = 4;
        }
    }
    setupMac(recvCrypt, recvMac, macKeyServerToClient, log);

    // Raised again at every key switch, not just the first, so each direction starts anew with its
    // new key and IV.
    sendFirstBlock = true;
    recvFirstBlock = true;
}
