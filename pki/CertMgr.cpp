/*
 * Imports certificates and private keys from PFX, PEM and DER data into an XML tree in memory and
 * finds them again through two hash maps. The import routes meet in importVelbrinX509, which
 * builds a cert element, adds its encrypted key and then has hashCert index the element's text by
 * serial number and issuer, and by subject key id if there is one. Lookups read only the maps, not
 * the tree. Keys are encrypted under a random password held by the object, so another instance
 * cannot decrypt them. appendXCert takes keys from the key map, so it must run after the import.
 */
#include "pki/CertMgr.h"

#include <cstring>
#include <memory>
#include <new>

#include "cipher/AesPassword.h"
#include "core/DataBuffer.h"
#include "core/ExtPtrArray.h"
#include "core/XString.h"
#include "digest/RandomBytes.h"
#include "pki/ClsPrivateKey.h"
#include "pki/PemCoder.h"
#include "pki/Pkcs12.h"
#include "pki/UnshroudedKey.h"
#include "pki/VelbrinX509.h"
#include "pki/XCert.h"
#include "runtime/ClsXml.h"
#include "runtime/FileSys.h"
#include "runtime/LogBase.h"
#include "runtime/LogContextExitor.h"
#include "runtime/LogNull.h"

namespace {

// Passed to both aesPasswordEncrypt and aesPasswordDecrypt; the two must agree or stored keys can
// no longer be read.
const int kKeyBits = 128;

void fullPath(const char *path, StringBuffer &out) {
    XString in, full;
    in.setFromUtf8(path);
    getFullPathName(in, full);
    out.setString(full.getUtf8());
}

// The text of child `tag` of the element's child `parent`.
void grandChildContent(ClsXml &elem, const char *parent, const char *tag, StringBuffer &out) {
    // Cleared first, so a missing parent leaves empty text. hashCert relies on this when it tests
    // the serial number's size.
    out.clear();
    std::unique_ptr<ClsXml> p(elem.getChildWithTag(parent));
    if (p) p->getChildContent(tag, out);
}

}  // namespace

// The tree may be null if it could not be created; the import methods test for that before they
// use it.
CertMgr::CertMgr() : m_repository(ClsXml::createNewObject()), m_certIndex(400), m_keyIndex(400) {
    if (m_repository) {
        m_repository->setTag("repository");
        m_repository->setEncoding("utf-8");
        // Certificates from importCertDer go under certFiles. PFX and PEM imports each add an
        // entry under pfxFiles.
        m_repository->newChild2("certFiles", "");
        m_repository->newChild2("pfxFiles", "");
    }
    // The repository password: random for each repository, since nothing
    // outside it reads what it encrypts and it is never saved.
    uint8_t random[24];
    // The 24 bytes become 32 base64 characters. If no random bytes can be had, the password stays
    // empty and encryptKey refuses to work, so no private key is stored under an empty password.
    if (cryptGenRandomBytes(sizeof random, random, nullptr))
        DataBuffer::encodeBytes("base64", random, sizeof random, m_repositoryPassword);
    for (uint8_t &b : random) b = 0;
    // The member stays scrambled for the life of the object. getRepositoryPassword undoes this on
    // a copy, so the two calls must remain a pair.
    m_repositoryPassword.scramble();
}

CertMgr::~CertMgr() {
    delete m_repository;
    m_repositoryPassword.secureClear();
}

// Gives the password in the clear. The callers here wipe their copy with secureClear right after
// use, and a new caller has to do the same.
void CertMgr::getRepositoryPassword(StringBuffer &out) const {
    out.setFromSb(m_repositoryPassword);
    out.unscramble();
}

bool CertMgr::encryptKey(const DataBuffer &keyDer, StringBuffer &outBase64, LogBase &log) {
    StringBuffer pw;
    getRepositoryPassword(pw);
    DataBuffer enc;
    bool ok =
        pw.getSize() && aesPasswordEncrypt(kKeyBits, pw.getString(), keyDer.getData(), keyDer.getSize(), enc);
    // Wiped before the result is tested, so success and failure both clear it.
    pw.secureClear();
    if (!ok) {
        log.logError("Failed to encrypt private key.");
        return false;
    }
    enc.encodeDb("base64", outBase64);
    return true;
}

// The inverse of encryptKey. It works only on text encrypted by this same object, since the
// password differs from one object to the next.
bool CertMgr::decryptKey(const StringBuffer &base64, DataBuffer &outKey, LogBase &log) {
    DataBuffer enc;
    enc.appendEncoded(base64.getString(), "base64");
    StringBuffer pw;
    getRepositoryPassword(pw);
    bool ok = aesPasswordDecrypt(kKeyBits, pw.getString(), enc.getData(), enc.getSize(), outKey, log);
    pw.secureClear();
    return ok;
}

bool CertMgr::importPfxFile(const char *path, const char *password, ExtPtrArray *xcerts, LogBase &log) {
    DataBuffer pfx;
    if (!pfx.loadFileUtf8(path, &log)) return false;
    return importPfxData(pfx, password, path, xcerts, log);
}

// Adds the pfx element that groups the certificates of one import: its path, its encrypted
// password and an empty certs node. The caller owns the returned pointer and passes the node to
// importVelbrinX509 as the section to fill.
ClsXml *CertMgr::addPemPfxEntry(const char *filePath, const char *password, LogBase &log) {
    std::unique_ptr<ClsXml> pfxFiles(m_repository ? m_repository->getChildWithTag("pfxFiles") : nullptr);
    if (!pfxFiles) {
        log.logError("No pfxFiles child found.");
        return nullptr;
    }
    std::unique_ptr<ClsXml> pfx(pfxFiles->newChild("pfx", ""));
    if (!pfx) return nullptr;
    pfx->newChild2("filepath", filePath);
    StringBuffer pwText;
    // A null password is stored like an empty one.
    pwText.setString(password ? password : "");
    StringBuffer repoPw;
    getRepositoryPassword(repoPw);
    // Encrypts in place: afterwards pwText holds base64, which is what goes into the tree.
    bool ok = aesPasswordEncryptToBase64(repoPw.getString(), pwText, log);
    repoPw.secureClear();
    if (!ok) return nullptr;  // the text was emptied: nothing in the clear
    pfx->newChild2("encryptedPassword", pwText.getString());
    ClsXml *certs = pfx->newChild("certs", "");
    if (!certs) log.logError("Failed to create 'certs' node");
    return certs;
}

bool CertMgr::importPfxData(const DataBuffer &pfx, const char *password, const char *fileName,
                            ExtPtrArray *xcerts, LogBase &log) {
    LogContextExitor ctx(log, "importPfxData");
    Pkcs12 reader;
    // Parsing comes before anything is added to the tree, so a wrong password or damaged data
    // leaves the repository as it was.
    if (!reader.pkcs12_loadAndParseDer(pfx, password, log)) {
        log.logError("Failed to import PFX data..");
        return false;
    }
    StringBuffer path;
    fullPath(fileName ? fileName : "", path);
    std::unique_ptr<ClsXml> certs(addPemPfxEntry(path.getString(), password, log));
    if (!certs) return false;

    ExtPtrArray keys;
    // The list frees the key objects on return. Only the encrypted copies made during the import
    // remain.
    keys.setOwnsObjects(true);
    reader.getPrivateKeys(keys);
    log.logDataInt("numCerts", reader.getNumCerts());
    for (int i = 0; i < reader.getNumCerts(); ++i) {
        VelbrinX509 *cert = reader.getCert(i);
        // No path is passed because the pfx entry already has it. The result is not tested, so a
        // certificate that cannot be indexed does not stop the others, whereas importPem fails in
        // that case.
        if (cert) importVelbrinX509(*certs, nullptr, *cert, &keys, nullptr, log);
    }
    // A second pass, because appendXCert looks up each private key in the map that the first pass
    // fills.
    if (xcerts) {
        LogContextExitor xctx(log, "getXCerts");
        log.logDataInt("numCerts", reader.getNumCerts());
        for (int i = 0; i < reader.getNumCerts(); ++i) {
            VelbrinX509 *cert = reader.getCert(i);
            if (cert) appendXCert(*cert, *xcerts, log);
        }
    }
    log.logError("PFX imported successfully.");
    return true;
}

bool CertMgr::importPem(const char *pemOrPath, const char *password, ExtPtrArray *xcerts, LogBase &log) {
    if (!pemOrPath) {
        log.logError("NULL PEM filename or content.");
        return false;
    }
    StringBuffer text;
    text.setString(pemOrPath);
    // One parameter serves two uses: text that contains a BEGIN marker is the PEM itself, and
    // anything else is the path of a file to load.
    if (!text.containsSubstring("-----BEGIN")) {
        XString path;
        path.setFromUtf8(pemOrPath);
        text.clear();
        if (!text.loadFromFile(path, &log)) return false;
    }

    // Split into items.
    ExtPtrArray certItems, keyItems;
    // With both lists owning their items, the many early returns below need no cleanup of their
    // own.
    certItems.setOwnsObjects(true);
    keyItems.setOwnsObjects(true);
    const char *base = text.getString();
    const char *p = strstr(base, "-----BEGIN");
    while (p) {
        // The offset 10 is the length of "-----BEGIN" and 8 that of "-----END". The search for
        // close then finds the dashes after the END label, and close + 5 takes them into the item.
        const char *end = strstr(p + 10, "-----END");
        if (!end) {
            log.logError("Did not find PEM item end.");
            return false;
        }
        const char *close = strstr(end + 8, "-----");
        if (!close) {
            log.logError("Did not find PEM item end..");
            return false;
        }
        StringBuffer *item = StringBuffer::createNewSB();
        if (!item) return false;
        item->appendN(p, static_cast<uint32_t>(close + 5 - p));
        item->append("\r\n");
        // Sorting by content lets keys and certificates come in any order. "PRIVATE KEY" also
        // matches longer labels such as "RSA PRIVATE KEY". An item of neither kind, a public key
        // for example, fails the import before the repository is touched.
        if (item->containsSubstring("CERTIFICATE")) {
            certItems.appendPtr(item);
        } else if (item->containsSubstring("PRIVATE KEY")) {
            keyItems.appendPtr(item);
        } else {
            log.logError("Unrecognized PEM item");
            log.logDataSb("pemData", *item);
            delete item;
            return false;
        }
        // The search goes on from inside the END line, 8 + 5 characters after its start, and the
        // bound keeps the pointer no further than the terminator of the text.
        p = strstr(end + 13 <= base + text.getSize() ? end + 13 : base + text.getSize(), "-----BEGIN");
    }

    ExtPtrArray keys;
    keys.setOwnsObjects(true);
    // Keys are read before the repository entry is made, so a wrong password leaves no entry
    // behind. They must also be complete before the certificates, which are matched against the
    // whole list.
    for (int i = 0; i < keyItems.getSize(); ++i) {
        StringBuffer *item = keyItems.sbAt(i);
        ClsPrivateKey key;
        // The whole item is searched, so this covers the "ENCRYPTED PRIVATE KEY" label as well as
        // the older form that says so in a "Proc-Type: 4,ENCRYPTED" header line.
        if (item->containsSubstringNoCase("ENCRYPTED")) {
            XString pemText, pw;
            pemText.setFromUtf8(item->getString());
            pw.setFromUtf8(password ? password : "");
            if (!key.loadEncryptedPem(pemText, pw, log)) {
                log.logError("Error loading encrypted PEM.");
                return false;
            }
        } else if (!key.loadPem(*item, log)) {
            log.logError("Error loading unencrypted PEM.");
            return false;
        }
        // Whatever form the PEM had, the key goes through PKCS #8 into an UnshroudedKey, the type
        // the PFX route also supplies, so one matching loop serves both.
        DataBuffer pkcs8;
        if (!key.getPkcs8(pkcs8, log)) {
            log.logError("Error getting key in PKCS8 format.");
            return false;
        }
        UnshroudedKey *uk = new (std::nothrow) UnshroudedKey();
        if (!uk) return false;
        uk->setPkcs8Der(pkcs8);
        pkcs8.secureClear();
        keys.appendPtr(uk);
    }
    // This fixed text takes the place of a path, even when the PEM was loaded from a file.
    std::unique_ptr<ClsXml> certs(addPemPfxEntry("from PEM data", password, log));
    if (!certs) return false;

    ExtPtrArray parsed;
    parsed.setOwnsObjects(true);
    for (int i = 0; i < certItems.getSize(); ++i) {
        PemCoder pem;
        if (!pem.loadPemSb(*certItems.sbAt(i), log)) {
            log.logError("Failed to load certificate PEM...");
            return false;
        }
        DataBuffer der;
        pem.getBody(der);
        VelbrinX509 *x509 = new (std::nothrow) VelbrinX509();
        if (!x509) return false;
        // Added to the owning list before it is parsed, so the error returns below free it. The
        // list also keeps the certificates for the XCert pass at the end.
        parsed.appendPtr(x509);
        if (!x509->loadAndParseX509Der(der, log)) {
            log.logError("Failed to load X.509 from DER...");
            return false;
        }
        // A failure here ends the import, but certificates handled in earlier rounds stay in the
        // tree and the maps.
        if (!importVelbrinX509(*certs, nullptr, *x509, &keys, nullptr, log)) {
            log.logError("Failed to import X.509 certificate...");
            return false;
        }
    }
    if (xcerts)
        for (int i = 0; i < parsed.getSize(); ++i)
            appendXCert(*static_cast<VelbrinX509 *>(parsed.elementAt(i)), *xcerts, log);
    return true;
}

// Stores one certificate directly under certFiles, with its key if keyDer is given. Without a file
// name the recorded path is "memory".
bool CertMgr::importCertDer(const char *fileName, const DataBuffer &certDer, const DataBuffer *keyDer,
                            LogBase &log) {
    std::unique_ptr<ClsXml> certFiles(m_repository ? m_repository->getChildWithTag("certFiles") : nullptr);
    if (!certFiles) {
        log.logError("No certFiles child found.");
        return false;
    }
    VelbrinX509 x509;
    if (!x509.loadAndParseX509Der(certDer, log)) return false;
    StringBuffer path;
    if (fileName)
        fullPath(fileName, path);
    else
        path.setString("memory");
    return importVelbrinX509(*certFiles, path.getString(), x509, nullptr, keyDer, log);
}

// The shared last step of each import. A key comes from keyDer when that is non-empty, otherwise
// from the entry in keys that has the certificate's RSA modulus. Finding no key, or failing to
// encrypt one, does not fail the import; the certificate is then stored without it.
bool CertMgr::importVelbrinX509(ClsXml &section, const char *filePath, VelbrinX509 &cert, ExtPtrArray *keys,
                                const DataBuffer *keyDer, LogBase &log) {
    LogContextExitor ctx(log, "importVelbrinX509");
    std::unique_ptr<ClsXml> certXml(section.newChild("cert", ""));
    if (!certXml) return false;
    // Added to the section, beside the cert element, so the path is not part of the text that
    // hashCertNode indexes.
    if (filePath) section.newChild2("filepath", filePath);
    if (log.verbose) {
        XString dn;
        cert.dn_getDN(true, true, dn, log);
        log.logDataX("x509_cert_dn", dn);
    }
    cert.toCertSummaryXml(*certXml, log);

    StringBuffer encrypted;
    if (keyDer && keyDer->getSize()) {
        if (encryptKey(*keyDer, encrypted, log))
            certXml->newChild2("encryptedPrivKey", encrypted.getString());
    } else if (keys) {
        StringBuffer modulus;
        LogNull quiet;
        // If the certificate yields no modulus, the text stays empty and the loop below does not
        // run. The quiet log keeps such ordinary misses out of the caller's log.
        cert.getRsaModulus(modulus, quiet);
        if (log.verbose) log.logDataInt("numPrivateKeys", keys->getSize());
        for (int i = 0; modulus.getSize() && i < keys->getSize(); ++i) {
            UnshroudedKey *key = static_cast<UnshroudedKey *>(keys->elementAt(i));
            StringBuffer keyModulus;
            // Equal moduli show that key and certificate belong together. A key that gives no
            // modulus is passed over, and the first match that can be exported ends the search.
            if (!key || !key->getModulus(keyModulus, quiet) || !keyModulus.equalsSb(modulus)) continue;
            // Keys matched here are stored in the form getRsaDer gives, while keyDer is stored as
            // passed in. findPrivateKey returns whichever form was stored.
            DataBuffer rsaDer;
            if (!key->getRsaDer(rsaDer, quiet)) continue;
            bool ok = encryptKey(rsaDer, encrypted, log);
            rsaDer.secureClear();
            if (!ok) break;
            log.logInfo("Got encrypted private key.");
            certXml->newChild2("encryptedPrivKey", encrypted.getString());
            break;
        }
    }
    // Must come last: the text is taken from the element as it stands now, and hashCert looks for
    // encryptedPrivKey in it. A node added later would not reach the maps.
    return hashCertNode(*certXml, log);
}

bool CertMgr::hashCertNode(ClsXml &cert, LogBase &log) {
    StringBuffer xml;
    cert.getXml(xml);
    return hashCert(cert, xml, log, log.verbose);
}

// Enters the certificate in the maps under up to two keys. Only the serial number is required; an
// empty issuer name still gives a usable key such as "01A3:".
bool CertMgr::hashCert(ClsXml &cert, const StringBuffer &certXml, LogBase &log, bool verbose) {
    LogContextExitor ctx(log, "hashCert", verbose);
    StringBuffer text;
    if (verbose) {
        grandChildContent(cert, "subject", "CN", text);
        log.logDataSb("CommonName", text);
        cert.getChildContent("validFromUTC", text);
        log.logDataSb("ValidFrom", text);
        cert.getChildContent("validToUTC", text);
        log.logDataSb("ValidTo", text);
    }
    StringBuffer serial, issuerCN, ski;
    grandChildContent(cert, "subject", "Serial", serial);
    if (serial.getSize() == 0) {
        log.logError("Failed to get certificate serial number");
        return false;
    }
    grandChildContent(cert, "issuer", "CN", issuerCN);
    StringBuffer serialKey, skiKey;
    // Pads to whole bytes, so "1A3" from the issuer "Some CA" is indexed as "01A3:Some CA". The
    // find methods do not pad, so callers must give an even number of digits.
    if (serial.getSize() % 2) serialKey.append("0");
    serialKey.appendSb(serial);
    serialKey.append(":");
    serialKey.appendSb(issuerCN);
    cert.getChildContent("subjectKeyIdentifier", ski);
    if (ski.getSize()) {
        // The prefix keeps these entries apart from the serial number entries in the same map. The
        // find methods build the same prefix, and the two must change together.
        skiKey.append("SubjectKeyId:");
        skiKey.appendSb(ski);
        skiKey.trimWhitespace();
    }
    // The first certificate under a key stays; importing it again does not replace the stored
    // text.
    if (!m_certIndex.hashContains(serialKey.getString())) {
        if (verbose) log.logDataSb("certHashEntry", serialKey);
        m_certIndex.hashInsertString(serialKey.getString(), certXml.getString());
    }
    if (skiKey.getSize()) {
        if (verbose) log.logDataSb("certHashEntry2", skiKey);
        if (!m_certIndex.hashContains(skiKey.getString()))
            m_certIndex.hashInsertString(skiKey.getString(), certXml.getString());
    }
    StringBuffer encrypted;
    if (cert.getChildContent("encryptedPrivKey", encrypted)) {
        if (verbose) {
            log.logInfo("This certificate has a private key.");
            log.logDataSb("privKeyHashEntry", serialKey);
            if (skiKey.getSize()) log.logDataSb("privKeyHashEntry2", skiKey);
        }
        // There is no hashContains test here, unlike for the certificates, so a key is still
        // entered when its certificate was first imported without one.
        m_keyIndex.hashInsertString(serialKey.getString(), encrypted.getString());
        if (skiKey.getSize()) m_keyIndex.hashInsertString(skiKey.getString(), encrypted.getString());
    } else if (verbose) {
        log.logInfo("This certificate does not have a private key.");
    }
    return true;
}

// Adds a copy of the certificate to xcerts, with its private key if the key map has one. A missing
// key is not an error.
bool CertMgr::appendXCert(VelbrinX509 &cert, ExtPtrArray &xcerts, LogBase &log) {
    LogNull quiet;
    XString serial, issuerCN;
    cert.getSerialNumber(serial, quiet);
    cert.getIssuerCN(issuerCN, quiet);
    log.logDataX("SerialNumber", serial);
    log.logDataX("IssuerCN", issuerCN);
    DataBuffer key;
    bool hasKey = findPrivateKey(serial.getUtf8(), issuerCN.getUtf8(), key, log, false);
    log.logDataInt("HasPrivateKey", hasKey ? 1 : 0);
    // The original belongs to the caller's reader or list and goes away with it, so the XCert is
    // given a clone.
    VelbrinX509 *copy = cert.clone();
    XCert *xc = copy ? XCert::createNew() : nullptr;
    // Covers a failed clone as well as a failed XCert; in the first case copy is null and deleting
    // it does nothing.
    if (!xc) {
        delete copy;
        key.secureClear();
        return false;
    }
    xc->setX509(copy);
    if (hasKey) xc->setPrivateKeyDer(key);
    // The decrypted key is wiped on this path as on the failure path above.
    key.secureClear();
    return xcerts.appendPtr(xc);
}

// An entry with an empty value counts as not found. With retry00, a key that starts with "00" is
// tried once more without those two digits, so "00A1B2:CA" also finds "A1B2:CA". DER puts such a
// zero byte before a positive number whose top bit is set, and sources differ in whether they show
// it.
bool CertMgr::lookup(const HashMap &index, const char *key, bool retry00, StringBuffer &out) const {
    out.clear();
    if (index.hashLookupString(key, out) && out.getSize()) return true;
    if (retry00 && key[0] == '0' && key[1] == '0')
        return index.hashLookupString(key + 2, out) && out.getSize();
    return false;
}

// Builds the same "serial:issuer" key as hashCert, with null arguments taken as empty. False means
// either that there is no entry or that decryption failed. On success outKey holds the key in the
// clear, and the caller has to wipe it.
bool CertMgr::findPrivateKey(const char *serialHex, const char *issuerCN, DataBuffer &outKey, LogBase &log,
                             bool verbose) {
    outKey.clear();
    StringBuffer key, encrypted;
    key.append3(serialHex ? serialHex : "", ":", issuerCN ? issuerCN : "");
    if (verbose) log.logDataSb("findPrivateKey", key);
    if (lookup(m_keyIndex, key.getString(), true, encrypted) && decryptKey(encrypted, outKey, log)) {
        if (verbose) log.logInfo("Key found!");
        return true;
    }
    if (verbose) log.logError("Key not found in hash map.");
    return false;
}

// The id must be the same text as the certificate XML's subjectKeyIdentifier with outer whitespace
// trimmed. No second try is needed, because these keys begin with the prefix and not with digits.
bool CertMgr::findPrivateKeyBySubjectId(const char *subjectKeyIdBase64, DataBuffer &outKey, LogBase &log,
                                        bool verbose) {
    outKey.clear();
    StringBuffer key, encrypted;
    key.append3("SubjectKeyId:", subjectKeyIdBase64 ? subjectKeyIdBase64 : "", "");
    if (verbose) log.logDataSb("findPrivateKeyBySubjectId", key);
    if (lookup(m_keyIndex, key.getString(), false, encrypted) && decryptKey(encrypted, outKey, log)) {
        if (verbose) log.logInfo("Key found!");
        return true;
    }
    if (verbose) log.logError("Key not found in hash map. (using subjectKeyId)");
    return false;
}

// Returns the XML text as it was when the certificate was indexed, including the encrypted key if
// it had one then.
bool CertMgr::findCert(const char *serialHex, const char *issuerCN, StringBuffer &outXml, LogBase &log,
                       bool verbose) {
    StringBuffer key;
    key.append3(serialHex ? serialHex : "", ":", issuerCN ? issuerCN : "");
    if (verbose) log.logDataSb("findCert", key);
    return lookup(m_certIndex, key.getString(), true, outXml);
}

bool CertMgr::findCertBySubjectKeyId(const char *subjectKeyIdBase64, StringBuffer &outXml, LogBase &log,
                                     bool verbose) {
    StringBuffer key;
    key.append3("SubjectKeyId:", subjectKeyIdBase64 ? subjectKeyIdBase64 : "", "");
    if (verbose) log.logDataSb("findCertBySubjectKeyId", key);
    return lookup(m_certIndex, key.getString(), false, outXml);
}

// Cuts the compressedDer element out of the text and parses only that, which avoids loading the
// whole certificate XML. It fails if either tag is missing or the decoded content is empty.
bool CertMgr::certDerFromCertXml(const StringBuffer &certXml, DataBuffer &outDer, LogBase &log) {
    StringBuffer part;
    const char *start = strstr(certXml.getString(), "<compressedDer>");
    const char *end = start ? strstr(start, "</compressedDer>") : nullptr;
    if (!end) return false;
    // The length runs to the end of the closing tag, so that the piece is a complete XML document.
    part.appendN(start, static_cast<uint32_t>(end + strlen("</compressedDer>") - start));
    ClsXml doc;
    if (!doc.loadXml(part.getString(), true, log)) return false;
    XString noPassword;
    return doc.GetBinaryContent(true, false, noPassword, outDer) && outDer.getSize() > 0;
}

bool CertMgr::findCertDer(const char *serialHex, const char *issuerCN, DataBuffer &outDer, LogBase &log,
                          bool verbose) {
    // Cleared before the search, so a certificate that is not found leaves no bytes from an
    // earlier call.
    outDer.clear();
    StringBuffer xml;
    return findCert(serialHex, issuerCN, xml, log, verbose) && certDerFromCertXml(xml, outDer, log);
}

bool CertMgr::findCertDerBySubjectKeyId(const char *subjectKeyIdBase64, DataBuffer &outDer, LogBase &log,
                                        bool verbose) {
    outDer.clear();
    StringBuffer xml;
    return findCertBySubjectKeyId(subjectKeyIdBase64, xml, log, verbose) &&
           certDerFromCertXml(xml, outDer, log);
}
