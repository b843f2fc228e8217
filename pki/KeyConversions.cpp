#include "pki/KeyConversions.h"

#include <cstring>
#include <memory>

#include "core/ContentCoding.h"
#include "core/DataBuffer.h"
#include "core/StringBuffer.h"
#include "pki/Asn1.h"
#include "pubkey/DsaKey.h"
#include "pubkey/Rsa2.h"
#include "pubkey/RsaKey.h"
#include "runtime/ClsXml.h"
#include "runtime/LogBase.h"
#include "runtime/LogContextExitor.h"
#include "runtime/LogNull.h"

namespace {

const char *const kRsaPemBegin = "-----BEGIN RSA PRIVATE KEY-----";
const char *const kRsaPemEnd = "-----END RSA PRIVATE KEY-----";

std::unique_ptr<Asn1> decodeDer(const DataBuffer &der, LogBase &log) {
    return std::unique_ptr<Asn1>(Asn1::DecodeToAsn(der.getData(), der.getSize(), log));
}

// The three structure checks every reader starts with: a SEQUENCE, with elements, with at least
// (or exactly) the number it reads. Each failure has its own message.
bool checkSequence(const Asn1 *root, int minItems, bool exact, const char *notSeq, const char *noItems,
                   const char *tooFew, LogBase &log) {
    if (!root->isSequence()) {
        log.logError(notSeq);
        return false;
    }
    int n = root->numSubItems();
    if (n == 0) {
        log.logError(noItems);
        return false;
    }
    if (n < minItems || (exact && n != minItems)) {
        log.logError(tooFew);
        return false;
    }
    return true;
}

// An INTEGER's content as an unsigned magnitude; false when it has no content octets.
bool readNumber(const Asn1 *item, mp_int &value) {
    return item != nullptr && item->getAsMpInt(value);
}

struct NumberAt {
    int index;
    mp_int *value;
    const char *error;
};

// Reads each listed element whatever happened to the ones before; true only when all were read.
bool readNumbers(const Asn1 *root, const NumberAt *parts, int count, LogBase &log) {
    bool all = true;
    for (int i = 0; i < count; ++i) {
        if (!readNumber(root->getSubItem(parts[i].index), *parts[i].value)) {
            log.logError(parts[i].error);
            all = false;
        }
    }
    return all;
}

void logRsaLengths(const Asn1 *root, LogBase &log) {
    static const struct {
        const char *tag;
        int index;
    } lengths[] = {{"ModulusLen", 1}, {"DLen", 3},  {"PLen", 4},   {"QLen", 5},
                   {"DPLen", 6},      {"DQLen", 7}, {"InvQLen", 8}};
    for (const auto &l : lengths) log.logDataUint32(l.tag, root->getSubItem(l.index)->getLength());
}

// Appends "<tag>" base64 "</tag>"; the element stays empty (and false) when the value cannot be
// written.
bool appendXmlPart(const char *tag, const Asn1 *item, bool unsignedForm, const char *error, StringBuffer &xml,
                   LogBase &log) {
    xml.append3("<", tag, ">");
    bool ok =
        item != nullptr && (unsignedForm ? item->getUnsignedBase64(xml) : item->getKeyPartBase64(xml, log));
    if (!ok) log.logError(error);
    xml.append3("</", tag, ">");
    return ok;
}

// The contents of the root's children in order, base64-decoded; a missing child reads as empty.
// With missingErrors set, the first missing one ends the call with its message.
bool readXmlValues(const StringBuffer &xml, const char *const *tags, const char *const *missingErrors,
                   int count, DataBuffer *values, LogBase &log) {
    ClsXml doc;
    Rsa2::loadKeyXml(doc, xml.getString());
    ContentCoding coder;
    for (int i = 0; i < count; ++i) {
        StringBuffer text;
        bool present = doc.getChildContent(tags[i], text);
        if (!present && missingErrors != nullptr) {
            log.logError(missingErrors[i]);
            return false;
        }
        coder.decodeBase64(text.getString(), text.getSize(), values[i]);
        text.secureClear();
    }
    return true;
}

// A number of the XML form as a minimal DER INTEGER of its unsigned value. The
// XML form may widen numbers to a fixed length with zero bytes in front, which
// DER does not allow; null for an empty number.
Asn1 *newKeyInteger(const DataBuffer &value) {
    const uint8_t *p = value.getData();
    uint32_t n = value.getSize();
    while (n > 1 && p[0] == 0) {
        ++p;
        --n;
    }
    return Asn1::newIntegerFromBytes(p, n);
}

bool encodeAndAppend(const Asn1 &seq, DataBuffer &der, LogBase &log) {
    DataBuffer encoded;
    bool ok = seq.EncodeToDer(encoded, log) && der.appendDb(encoded);
    encoded.secureClear();
    return ok;
}

}  // namespace

bool PemBodyToDer(StringBuffer &pemBlock, DataBuffer &der, LogBase &log) {
    (void)log;
    der.clear();
    pemBlock.trimWhitespace();
    const char *text = pemBlock.getString();
    if (std::strncmp(text, "---", 3) != 0) return true;
    const char *lf = std::strchr(text, '\n');
    if (lf == nullptr) return false;
    StringBuffer rest;
    rest.append(lf + 1);
    if (std::strchr(rest.getString(), ':') != nullptr) {
        rest.replaceAllOccurrences("\r\n", "\n");
        const char *blank = std::strstr(rest.getString(), "\n\n");
        if (blank == nullptr) return false;
        StringBuffer body;
        body.append(blank + 2);
        rest.clear();
        rest.appendSb(body);
    }
    rest.chopAtFirstChar('-');
    ContentCoding coder;
    return coder.decodeBase64(rest.getString(), rest.getSize(), der);
}

bool Pkcs8ToKeyDer(const DataBuffer &pkcs8Der, DataBuffer &keyDer, LogBase &log) {
    keyDer.clear();
    std::unique_ptr<Asn1> root = decodeDer(pkcs8Der, log);
    if (!root) return false;
    if (!root->isSequence()) {
        log.logError("Invalid ASN.1 for PKCS8");
        log.logDataHex32("tag", root->getTag());
        return false;
    }
    if (root->numSubItems() == 0) {
        log.logError("Invalid ASN.1 for PKCS8.");
        return false;
    }
    Asn1 *key = root->getSubItem(2);
    if (key == nullptr) {
        log.logError("Invalid ASN.1 for PKCS8..");
        return false;
    }
    if (!key->isPrimitive() || key->getLength() <= 4) {
        log.logError("Invalid ASN.1 for PKCS8...");
        return false;
    }
    key->getContent(keyDer);
    return true;
}

bool RsaDerToXml(const DataBuffer &rsaDer, StringBuffer &xml, bool logLengths, LogBase &log) {
    xml.clear();
    if (rsaDer.getSize() == 0) {
        log.logError("DER is zero-length");
        return false;
    }
    std::unique_ptr<Asn1> root = decodeDer(rsaDer, log);
    if (!root) return false;
    if (!checkSequence(root.get(), 9, false, "Invalid ASN.1 for RSA Private Key (3)",
                       "Invalid ASN.1 for RSA Private Key (4)", "Invalid ASN.1 for RSA Private Key (1)", log))
        return false;
    if (logLengths) logRsaLengths(root.get(), log);
    static const struct {
        const char *tag;
        int index;
        const char *error;
    } parts[] = {{"Modulus", 1, "Failed to get Modulus"},
                 {"Exponent", 2, "Failed to get Exponent"},
                 {"P", 4, "Failed to get P"},
                 {"Q", 5, "Failed to get Q"},
                 {"DP", 6, "Failed to get DP"},
                 {"DQ", 7, "Failed to get DQ"},
                 {"InverseQ", 8, "Failed to get InverseQ"},
                 {"D", 3, "Failed to get D"}};
    bool ok = true;
    xml.append("<RSAKeyValue>");
    for (const auto &part : parts) {
        if (!appendXmlPart(part.tag, root->getSubItem(part.index), false, part.error, xml, log)) ok = false;
    }
    xml.append("</RSAKeyValue>");
    return ok;
}

bool RsaDerToKey(const DataBuffer &rsaDer, RsaKey &key, LogBase &log, bool logLengths) {
    std::unique_ptr<Asn1> root = decodeDer(rsaDer, log);
    if (!root) return false;
    if (!checkSequence(root.get(), 9, false, "Invalid ASN.1 for RSA Private Key (5)",
                       "Invalid ASN.1 for RSA Private Key (6)", "Invalid ASN.1 for RSA Private Key (2)", log))
        return false;
    if (logLengths) logRsaLengths(root.get(), log);
    key.type = 1;
    const NumberAt parts[] = {{1, &key.N, "Failed to get RSA modulus from ASN.1"},
                              {2, &key.e, "Failed to get RSA exponent from ASN.1"},
                              {4, &key.p, "Failed to get RSA P from ASN.1"},
                              {5, &key.q, "Failed to get RSA Q from ASN.1"},
                              {6, &key.dP, "Failed to get RSA DP from ASN.1"},
                              {7, &key.dQ, "Failed to get RSA DQ from ASN.1"},
                              {8, &key.qP, "Failed to get RSA InverseQ from ASN.1"},
                              {3, &key.d, "Failed to get RSA D from ASN.1"}};
    return readNumbers(root.get(), parts, 8, log);
}

bool RsaPublicDerToXml(const DataBuffer &publicDer, StringBuffer &xml, LogBase &log) {
    xml.clear();
    std::unique_ptr<Asn1> root = decodeDer(publicDer, log);
    if (!root) return false;
    if (!checkSequence(root.get(), 2, false, "Invalid ASN.1 for RSA public key",
                       "Invalid ASN.1 for RSA public key.", "Invalid ASN.1 for RSA public key..", log))
        return false;
    bool ok = true;
    xml.append("<RSAPublicKey><Modulus>");
    root->getSubItem(0)->getKeyPartBase64(xml, log);
    if (xml.endsWith("<Modulus>")) ok = false;
    xml.append("</Modulus><Exponent>");
    root->getSubItem(1)->getKeyPartBase64(xml, log);
    if (xml.endsWith("<Exponent>")) ok = false;
    xml.append("</Exponent></RSAPublicKey>");
    return ok;
}

bool RsaPublicDerToKey(const DataBuffer &publicDer, RsaKey &key, LogBase &log) {
    std::unique_ptr<Asn1> root = decodeDer(publicDer, log);
    if (!root) return false;
    if (!checkSequence(root.get(), 2, false, "Invalid ASN.1 for RSA Public Key",
                       "Invalid ASN.1 for RSA Public Key.", "Invalid ASN.1 for RSA Public Key..", log))
        return false;
    key.type = 0;
    const NumberAt parts[] = {{0, &key.N, "Failed to get RSA modulus from ASN.1"},
                              {1, &key.e, "Failed to get RSA exponent from ASN.1"}};
    return readNumbers(root.get(), parts, 2, log);
}

bool RsaPublicDerPastBounds(const uint8_t *publicDer, uint32_t len, LogBase &log) {
    LogNull quiet;
    std::unique_ptr<Asn1> root(Asn1::DecodeToAsn(publicDer, len, quiet));
    if (!root || !root->isSequence() || root->numSubItems() < 2) return false;
    DataBuffer n, e;
    root->getSubItem(0)->getUnsignedBytes(n);
    root->getSubItem(1)->getUnsignedBytes(e);
    const char *past = Rsa2::publicKeyPastBounds(n.getData(), n.getSize(), e.getData(), e.getSize());
    if (!past) return false;
    log.logError(past);
    log.logDataUint32("modulusBytes", n.getSize());
    log.logDataUint32("exponentBytes", e.getSize());
    return true;
}

bool RsaXmlToDer(const StringBuffer &xml, DataBuffer &der, bool verbose, LogBase &log) {
    static const char *const tags[] = {"Modulus", "Exponent", "P", "Q", "DP", "DQ", "InverseQ", "D"};
    static const char *const missing[] = {"No Modulus found in XML.",  "No Exponent found in XML.",
                                          "No P found in XML.",        "No Q found in XML.",
                                          "No DP found in XML.",       "No DQ found in XML.",
                                          "No InverseQ found in XML.", "No D found in XML."};
    static const char *const contexts[] = {"modulus", nullptr, "P", "Q", "DP", "DQ", "InverseQ", "D"};
    static const char *const encodeErrors[] = {
        "ASN encoding of modulus failed.",  "ASN encoding of exponent failed.", "ASN encoding of P failed.",
        "ASN encoding of Q failed.",        "ASN encoding of DP failed.",       "ASN encoding of DQ failed.",
        "ASN encoding of inverseQ failed.", "ASN encoding of D failed."};
    DataBuffer values[8];
    bool ok = readXmlValues(xml, tags, missing, 8, values, log);
    if (ok && verbose) {
        for (int i = 0; i < 8; ++i) {
            if (contexts[i] == nullptr) continue;
            LogContextExitor ctx(log, contexts[i]);
            log.logDataUint32("numBytes", values[i].getSize());
        }
    }
    std::unique_ptr<Asn1> seq(Asn1::newSequence());
    Asn1 *items[8] = {};
    for (int i = 0; ok && i < 8; ++i) {
        items[i] = newKeyInteger(values[i]);
        if (items[i] == nullptr) {
            log.logError(encodeErrors[i]);
            ok = false;
        }
    }
    // PKCS#1 order: version, N, E, D, P, Q, DP, DQ, InverseQ.
    static const int order[] = {0, 1, 7, 2, 3, 4, 5, 6};
    if (ok && seq && seq->appendSubItem(Asn1::newIntegerU32(0))) {
        for (int i : order) {
            seq->appendSubItem(items[i]);
            items[i] = nullptr;
        }
        ok = encodeAndAppend(*seq, der, log);
    } else {
        ok = false;
    }
    for (Asn1 *item : items) delete item;
    for (DataBuffer &v : values) v.secureClear();
    return ok;
}

bool RsaDerToPkcs8(const DataBuffer &rsaDer, DataBuffer &pkcs8Der, LogBase &log) {
    pkcs8Der.clear();
    std::unique_ptr<Asn1> seq(Asn1::newSequence());
    Asn1 *alg = Asn1::newSequence();
    if (!seq || !seq->appendSubItem(Asn1::newIntegerU32(0)) || !seq->appendSubItem(alg) ||
        !alg->appendSubItem(Asn1::newOid("1.2.840.113549.1.1.1")) || !alg->appendSubItem(Asn1::newNull()) ||
        !seq->appendSubItem(Asn1::newOctetString(rsaDer.getData(), rsaDer.getSize())))
        return false;
    return seq->EncodeToDer(pkcs8Der, log);
}

bool RsaDerToPem(const DataBuffer &rsaDer, StringBuffer &pem) {
    pem.clear();
    pem.append(kRsaPemBegin);
    pem.append("\r\n");
    ContentCoding coder;
    coder.setLineLength(64);
    coder.encodeBase64(rsaDer.getData(), rsaDer.getSize(), pem);
    while (pem.endsWith("\r\n\r\n")) pem.shorten(2);
    if (!pem.endsWith("\r\n")) pem.append("\r\n");
    pem.append(kRsaPemEnd);
    pem.append("\r\n");
    return true;
}

bool DsaXmlToDer(const StringBuffer &xml, DataBuffer &der, LogBase &log) {
    static const char *const tags[] = {"P", "Q", "G", "Y", "X"};
    DataBuffer values[5];
    readXmlValues(xml, tags, nullptr, 5, values, log);
    std::unique_ptr<Asn1> seq(Asn1::newSequence());
    if (!seq) return false;
    seq->appendSubItem(Asn1::newIntegerU32(0));
    // An empty number makes no INTEGER: it is left out and the ones after it move up.
    for (DataBuffer &v : values) {
        Asn1 *item = newKeyInteger(v);
        if (item != nullptr) seq->appendSubItem(item);
    }
    bool ok = encodeAndAppend(*seq, der, log);
    for (DataBuffer &v : values) v.secureClear();
    return ok;
}

bool DsaDerToKey(const DataBuffer &dsaDer, DsaKey &key, LogBase &log) {
    std::unique_ptr<Asn1> root = decodeDer(dsaDer, log);
    if (!root) return false;
    if (!checkSequence(root.get(), 6, true, "Invalid ASN.1 for DSA Private Key",
                       "Invalid ASN.1 for DSA Private Key.", "Invalid ASN.1 for DSA Private Key..", log))
        return false;
    key.type = 1;
    const NumberAt parts[] = {{1, &key.p, "Failed to get DSA P from ASN.1"},
                              {2, &key.q, "Failed to get DSA Q from ASN.1"},
                              {3, &key.g, "Failed to get DSA G from ASN.1"},
                              {4, &key.y, "Failed to get DSA Y from ASN.1"},
                              {5, &key.x, "Failed to get DSA X from ASN.1"}};
    bool ok = readNumbers(root.get(), parts, 5, log);
    key.qord = 20;
    return ok;
}

bool DsaDerToXml(const DataBuffer &dsaDer, StringBuffer &xml, LogBase &log) {
    xml.clear();
    std::unique_ptr<Asn1> root = decodeDer(dsaDer, log);
    if (!root) return false;
    if (!checkSequence(root.get(), 1, false, "Invalid ASN.1 for DSA Key", "Invalid ASN.1 for DSA Key.", "",
                       log))
        return false;
    if (root->numSubItems() != 6) {
        log.logDataInt("numAsnParts", root->numSubItems());
        log.logError("ASN.1 for DSA private key should have 6 parts: 0, p, q, g, y, x");
        log.logError("This is not a private key.");
        return false;
    }
    log.logInfo("Getting DSA key parts...");
    static const struct {
        const char *tag;
        const char *error;
    } parts[] = {{"P", "P is invalid."},
                 {"Q", "Q is invalid."},
                 {"G", "G is invalid."},
                 {"Y", "Y is invalid."},
                 {"X", "X is invalid."}};
    bool ok = true;
    xml.append("<DSAKeyValue>");
    for (int i = 0; i < 5; ++i) {
        if (!appendXmlPart(parts[i].tag, root->getSubItem(i + 1), true, parts[i].error, xml, log)) ok = false;
    }
    xml.append("</DSAKeyValue>");
    return ok;
}
