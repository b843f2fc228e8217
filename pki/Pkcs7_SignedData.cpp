/*
 * Loads the digest algorithms, content type and encapsulated content of a SignedData from XML,
 * then checks the signers' signatures over a stream of content. The signers must already be in
 * m_signerInfos when verifySignature runs, since loading only tests that their SET is present.
 * Verification hashes the content in one pass for all the digests needed, compares the
 * messageDigest attributes, and then looks up a certificate and checks a signature signer by
 * signer. The certificates and times it records are what getSignerCert and getSignerSigningTime
 * return, until the next verification discards them.
 */
#include "pki/Pkcs7_SignedData.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "core/XString.h"
#include "digest/HashEngine.h"
#include "pki/AlgorithmIdentifier.h"
#include "pki/Pkcs7.h"
#include "pki/Pkcs7CertSearch.h"
#include "pki/SignerInfo.h"
#include "pki/VelbrinX509.h"
#include "runtime/ClsXml.h"
#include "runtime/DataSource.h"
#include "runtime/LogBase.h"
#include "runtime/LogContextExitor.h"
#include "runtime/LogNull.h"
#include "runtime/MemoryDataSource.h"

namespace {

// The digests a signature may name, with their texts.
struct DigestKind {
    const char *oid;
    // The number by which HashEngine and SignerInfo::checkSignature know the digest; it has
    // nothing to do with the row's position in the table.
    uint32_t hashId;
    // Digest size in bytes. It bounds how much of a kMaxDigest-sized value is compared, logged or
    // handed to the signature check.
    uint32_t length;
    const char *computing;
    const char *hexTag;
    const char *mismatch;
};

// A row's position is the index shared by digestIndex, ContentDigests and the engines of
// verifySignature. SHA-1 has to stay in row 0, because verifySignature logs the computed hash as
// 20 bytes when the index is 0.
const DigestKind kDigests[] = {
    {"1.3.14.3.2.26", 1, 20, "Computing SHA1 message digest.", "sha1_hash",
     "SHA1 message digest does not match."},
    {"1.2.840.113549.2.5", 5, 16, "Computing MD5 message digest.", "md5_hash",
     "MD5 message digest does not match."},
    {"1.2.840.113549.2.2", 4, 16, "Computing MD2 message digest.", "md2_hash",
     "MD2 message digest does not match."},
    {"2.16.840.1.101.3.4.2.1", 7, 32, "Computing SHA256 message digest.", "sha256_hash",
     "SHA256 message digest does not match."},
    {"2.16.840.1.101.3.4.2.2", 2, 48, "Computing SHA384 message digest.", "sha384_hash",
     "SHA384 message digest does not match."},
    {"2.16.840.1.101.3.4.2.3", 3, 64, "Computing SHA512 message digest.", "sha512_hash",
     "SHA512 message digest does not match."},
};
// Must equal the number of rows in kDigests. It sizes the arrays that run parallel to the table
// and bounds the loops, so a larger value would read past the table and a smaller one would hide
// the last rows.
const int kNumDigests = 6;

// A linear search by exact text. The result is -1 for an oid outside the table, and callers have
// to test for that before indexing; ContentDigests::select accepts it as it is.
int digestIndex(const char *oid) {
    for (int i = 0; i < kNumDigests; ++i)
        if (std::strcmp(kDigests[i].oid, oid != nullptr ? oid : "") == 0) return i;
    return -1;
}

// The content digests of one verification: only the selected ones are
// computed; the others stay all zero.
struct ContentDigests {
    bool selected[kNumDigests] = {};
    uint8_t value[kNumDigests][HashEngine::kMaxDigest] = {};

    // Ignores -1, so a digestIndex result can be passed straight in. Selecting a digest twice does
    // nothing, which keeps the log to one line even if the message and several signers name the
    // same algorithm.
    void select(int i, LogBase &log) {
        if (i < 0 || selected[i]) return;
        selected[i] = true;
        log.logInfo(kDigests[i].computing);
    }
    // The size test comes first so that memcmp reads no further than the attribute's own bytes: a
    // 20-byte attribute checked against SHA-256, which needs 32, is unequal without any
    // comparison. Meaningful only for a selected digest, as the others hold zeros.
    bool equals(int i, const DataBuffer &d) const {
        return d.getSize() == kDigests[i].length && std::memcmp(value[i], d.getData(), d.getSize()) == 0;
    }
};

}  // namespace

// The arrays own what is appended to them, so a pointer handed to appendPtr must not be deleted by
// the code that created it.
Pkcs7_SignedData::Pkcs7_SignedData() {
    m_signerInfos.setOwnsObjects(true);
    m_digestAlgorithms.setOwnsObjects(true);
    m_signerCerts.setOwnsObjects(true);
    m_signingTimes.setOwnsObjects(true);
}

Pkcs7_SignedData::~Pkcs7_SignedData() {}

// When gost comes back true the result is false as well, so a caller has to look at gost to tell
// that case from a damaged message. Algorithms read before a failure stay in m_digestAlgorithms.
bool Pkcs7_SignedData::loadSignedDataXml(ClsXml &xml, ExtPtrArray *external, bool &gost, LogBase &log) {
    LogContextExitor ctx(log, "loadSignedDataXml");
    gost = false;

    // SignedData ::= SEQUENCE { version, digestAlgorithms SET,
    //   encapContentInfo SEQUENCE, certificates [0], crls [1], signerInfos SET }
    // inside the ContentInfo's [0]. The signers and certificates are read
    // from the message's DER tree (Pkcs7::extractCertsFromSignedData).
    std::unique_ptr<ClsXml> sd(Pkcs7::contentOfContentInfo(xml));
    // Dropping a content element of the wrong kind lets the test below report it in the same way
    // as a missing one. Child 0, the version, is not examined.
    if (sd && !sd->tagEquals("sequence")) sd.reset();
    std::unique_ptr<ClsXml> algs(sd ? sd->getChild(1) : nullptr);
    if (!algs || !algs->tagEquals("set")) {
        log.logError("Failed to find XML path to DigestAlgorithmIdentifiers");
        return false;
    }
    // An empty SET passes: the loop does not run, and verification still computes the digests that
    // the signers name themselves.
    int n = algs->get_NumChildren();
    log.logDataInt("NumDigestAlgorithmIdentifiers", n);
    for (int i = 0; i < n; ++i) {
        std::unique_ptr<ClsXml> child(algs->getChild(i));
        AlgorithmIdentifier *alg = new (std::nothrow) AlgorithmIdentifier();
        bool ok = child && alg != nullptr && alg->loadXml(*child, log);
        // Until appendPtr takes it over, alg belongs to this loop, so every early exit has to
        // delete it. Deleting null is harmless when the allocation itself failed.
        if (!ok) {
            delete alg;
            log.logError("Failed to load AlgorithmIdentifier");
            return false;
        }
        // This digest has no row in kDigests, so loading stops here and leaves the message to
        // whoever reads the gost flag.
        if (alg->m_oid.equals("1.2.643.2.2.9")) {
            delete alg;
            log.logInfo("Reverting to MS Crypto API for GOST...");
            gost = true;
            return false;
        }
        m_digestAlgorithms.appendPtr(alg);
        alg->logAlgorithmIdentifier(log);
    }

    // EncapsulatedContentInfo ::= SEQUENCE { eContentType OBJECT IDENTIFIER,
    //                                        eContent [0] EXPLICIT OCTET STRING OPTIONAL }
    std::unique_ptr<ClsXml> ci(sd->getChild(2));
    if (!ci || !ci->tagEquals("sequence")) {
        log.logError("No ContentInfo found.");
        return false;
    }
    std::unique_ptr<ClsXml> type(ci->getChild(0));
    m_encapContentType.clear();
    if (type && type->tagEquals("oid")) type->getContentSb(m_encapContentType);
    // One child means that eContent is absent, so the content is supplied separately; two mean
    // that it is carried inside. Any other count, or a first child that gave no OID text, ends in
    // the error branch.
    int numCi = ci->get_NumChildren();
    bool isData = m_encapContentType.equals("1.2.840.113549.1.7.1");
    if (numCi == 1 && m_encapContentType.getSize() != 0) {
        if (isData) log.logInfo("This is a detached signature.");
    } else if (numCi == 2 && m_encapContentType.getSize() != 0) {
        std::unique_ptr<ClsXml> wrap(ci->getChild(1));
        // body stays null unless the wrapper is context element 0 with exactly one child, so the
        // single test below covers a wrong tag, an empty wrapper and a crowded one.
        std::unique_ptr<ClsXml> body(wrap && Pkcs7::isContextElement(*wrap, 0, true) &&
                                             wrap->get_NumChildren() == 1
                                         ? wrap->getChild(0)
                                         : nullptr);
        DataBuffer content;
        if (!body || !Pkcs7::loadOctetString(*body, external, content)) {
            log.logError("The encapsulated content is not an [0] EXPLICIT OCTET STRING.");
            return false;
        }
        // Content of another type is still decoded, so a malformed one fails the load, but its
        // octets are not kept and m_content is left as it was.
        if (isData) {
            m_content.clear();
            log.logInfo("This is an opaque signature.");
            m_content.appendDb(content);
            log.logInfo("Recovered original content.");
            log.logDataUint32("OriginalContentLen", m_content.getSize());
        }
    } else {
        log.logError("Unexpected ContentInfo..");
        StringBuffer text;
        ci->getXml(text);
        log.logDataSb("ContentInfoXml", text);
        return false;
    }

    // signerInfos is the last member, with the optional certificates and crls before it, so it is
    // addressed from the end. Four members are the minimum: with certificates present there are
    // five, and index 4 is taken. The SET is only tested for, not read.
    int numMembers = sd->get_NumChildren();
    std::unique_ptr<ClsXml> signers(numMembers > 3 ? sd->getChild(numMembers - 1) : nullptr);
    if (!signers || !signers->tagEquals("set")) {
        log.logError("Failed to find XML path to SignedData");
        return false;
    }
    return true;
}

// The message's certificates are tried in order and the first match on serial and issuer CN wins;
// sysCerts is consulted only when none fits.
VelbrinX509 *Pkcs7_SignedData::findSignerCert(const char *issuerCN, const char *serial, ExtPtrArray &certs,
                                              SystemCerts *sysCerts, LogBase &log) {
    LogContextExitor ctx(log, "Pkcs7_SignedData_findSignerCert");
    if (log.verbose) log.logDataInt("numPkcs7Certs", certs.getSize());
    for (int i = 0; i < certs.getSize(); ++i) {
        DataBuffer *der = static_cast<DataBuffer *>(certs.elementAt(i));
        if (der == nullptr || der->getSize() == 0) continue;
        VelbrinX509 *cert = new (std::nothrow) VelbrinX509();
        if (cert == nullptr) return nullptr;
        // A certificate that does not parse or belongs to someone else is normal in this search,
        // so its messages are kept out of the caller's log.
        LogNull quiet;
        if (cert->loadAndParseX509Der(*der, quiet) &&
            cert->matchesSerialAndIssuerCN(issuerCN, serial, quiet)) {
            if (log.verbose) log.logInfo("Found matching certificate in PKCS7");
            return cert;
        }
        delete cert;
    }
    DataBuffer der;
    if (!Pkcs7CertSearch::findCertDer(sysCerts, serial, issuerCN, der, log)) return nullptr;
    VelbrinX509 *cert = new (std::nothrow) VelbrinX509();
    if (cert == nullptr) return nullptr;
    // This certificate was picked by the search, so failing to parse it is a real error and goes
    // to the caller's log.
    if (!cert->loadAndParseX509Der(der, log)) {
        delete cert;
        log.logError("Failed to load certificate DER...");
        return nullptr;
    }
    return cert;
}

// Takes ownership of cert whatever happens. Certificate and time are appended as a pair, or
// neither is, so that one index serves both arrays. As cert may already be deleted on return,
// callers must be finished with it.
void Pkcs7_SignedData::recordSigner(VelbrinX509 *cert, const StringBuffer &signingTime) {
    StringBuffer *t = StringBuffer::createNewSBCopy(signingTime);
    if (t == nullptr) {
        delete cert;
        return;
    }
    m_signerCerts.appendPtr(cert);
    m_signingTimes.appendPtr(t);
}

// Reads content to its end, so the source cannot be reused without rewinding. The records of an
// earlier run go first, which invalidates pointers obtained from getSignerCert. An early false,
// such as for a digest mismatch, leaves no signer recorded.
bool Pkcs7_SignedData::verifySignature(DataSource &content, ExtPtrArray &certs, ExtPtrArray &authAttrs,
                                       SystemCerts *sysCerts, LogBase &log) {
    LogContextExitor ctx(log, "verifySignature");
    m_signerCerts.removeAllObjects();
    m_signingTimes.removeAllObjects();
    log.logDataInt("NumSigners", m_signerInfos.getSize());
    log.logDataInt("NumDigestAlgorithms", m_digestAlgorithms.getSize());

    ContentDigests digests;
    for (int i = 0; i < m_digestAlgorithms.getSize(); ++i) {
        AlgorithmIdentifier *alg = static_cast<AlgorithmIdentifier *>(m_digestAlgorithms.elementAt(i));
        int k = digestIndex(alg->m_oid.getString());
        // An unknown algorithm in the message's list is only logged; it matters when a signer
        // names it.
        if (k < 0) {
            log.logError("Unsupported PKCS7 digest algorithm.");
            log.logDataSb("digestOid", alg->m_oid);
            continue;
        }
        digests.select(k, log);
    }
    // Every signer's own digest algorithm is computed too: the signature of
    // a signer is checked against the digest of the algorithm it names.
    for (int i = 0; i < m_signerInfos.getSize(); ++i) {
        SignerInfo *si = static_cast<SignerInfo *>(m_signerInfos.elementAt(i));
        digests.select(digestIndex(si->m_digestAlgOid.getUtf8()), log);
    }

    // Runs parallel to kDigests, with null for a digest that was not selected.
    HashEngine *engines[kNumDigests] = {};
    for (int k = 0; k < kNumDigests; ++k) {
        if (!digests.selected[k]) continue;
        engines[k] = new (std::nothrow) HashEngine(kDigests[k].hashId);
        if (engines[k] == nullptr) {
            for (int j = 0; j < k; ++j) delete engines[j];
            log.logError("Failed to allocate memory for hashing.");
            return false;
        }
    }
    uint8_t *buf = new (std::nothrow) uint8_t[5000];
    if (buf == nullptr) {
        for (HashEngine *e : engines) delete e;
        log.logError("Failed to allocate memory for hashing.");
        return false;
    }
    int64_t total = 0;
    for (;;) {
        uint32_t got = 0;
        bool end = false;
        if (!content.readSource(buf, 4096, &got, &end, nullptr, log) || got == 0) break;
        for (HashEngine *e : engines)
            if (e != nullptr) e->update(buf, got);
        total += got;
        // The end flag can arrive together with the last bytes, so it is tested after they are
        // hashed. From a source that fills each request, 10000 bytes come as 4096, 4096 and 1808.
        if (end) break;
    }
    delete[] buf;
    log.logDataInt64("NumBytesDigested", total);
    for (int k = 0; k < kNumDigests; ++k) {
        if (engines[k] == nullptr) continue;
        engines[k]->finalRaw(digests.value[k]);
        delete engines[k];
        if (log.verbose) log.logDataBytesAsString(kDigests[k].hexTag, digests.value[k], kDigests[k].length);
    }
    log.logDataInt("numSigners", m_signerInfos.getSize());

    // Every messageDigest attribute must match the content.
    for (int i = 0; i < m_signerInfos.getSize(); ++i) {
        SignerInfo *si = static_cast<SignerInfo *>(m_signerInfos.elementAt(i));
        if (si->m_fault.getSize() != 0) continue;  // fails below, whatever it holds
        log.logDataX("signerDigestAlgOid", si->m_digestAlgOid);
        log.logDataUint32("messageDigestSize", si->m_messageDigest.getSize());
        // Without signed attributes there is no messageDigest to compare. The message does not
        // fail for this: the second loop checks such a signature directly against the content
        // digest.
        if (!si->m_hasSignedAttrs) {
            log.logError("SignerInfo message digest is empty.");
            continue;
        }
        int k = digestIndex(si->m_digestAlgOid.getUtf8());
        if (k < 0) {
            log.logError("Unrecognized digest algorithm OID in SignerInfo.");
            log.logDataX("oid", si->m_digestAlgOid);
            return false;
        }
        if (!digests.equals(k, si->m_messageDigest)) {
            if (k == 0) log.logDataBytesAsString("computedHash", digests.value[0], 20);
            log.logError(kDigests[k].mismatch);
            return false;
        }
    }
    // The test at the end would refuse this too, as numPassed stays 0; leaving here gives a more
    // exact message.
    if (m_signerInfos.getSize() == 0) {
        log.logError("Unable to verify hash!");
        return false;
    }

    // A sound SignerInfo without a serial number or a findable certificate raises neither counter.
    // One verified signer beside such a one gives 1 and 0, and the message passes; if the second
    // signature is checked and fails, the counts are 1 and 1 and it does not. With all signers
    // skipped, 0 and 0 also fails.
    int numPassed = 0;
    int numFailed = 0;
    for (int i = 0; i < m_signerInfos.getSize(); ++i) {
        SignerInfo *si = static_cast<SignerInfo *>(m_signerInfos.elementAt(i));
        char name[32];
        std::snprintf(name, sizeof(name), "Signer_%d", i);
        LogContextExitor sctx(log, name);
        // A SignerInfo out of its grammar, or with signed attributes that break
        // their rules, fails; its certificate is listed when it can be found.
        const bool faulty = si->m_fault.getSize() != 0;
        if (faulty) log.logError(si->m_fault.getString());
        if (si->m_issuerCN.isEmpty())
            log.logInfo("Warning: Issuer CN is emtpy.");
        else
            log.logDataX("issuerCN", si->m_issuerCN);
        if (si->m_serialNumber.isEmpty()) {
            log.logInfo("Serial number is emtpy.");
            if (faulty) ++numFailed;
            continue;
        }
        log.logDataX("serialNum", si->m_serialNumber);
        VelbrinX509 *cert =
            findSignerCert(si->m_issuerCN.getUtf8(), si->m_serialNumber.getUtf8(), certs, sysCerts, log);
        if (cert == nullptr) {
            log.logInfo("Cannot find matching certificate.");
            if (faulty) ++numFailed;
            continue;
        }
        // Stays empty for faulty signers and for those without signed attributes; it is recorded
        // even so, to keep the two arrays in step.
        StringBuffer signingTime;
        DataBuffer pubKey;
        if (faulty) {
            recordSigner(cert, signingTime);
            ++numFailed;
            continue;
        }
        if (!cert->getPublicKeyDer(pubKey, log)) {
            log.logInfo("Failed to get public key..");
            recordSigner(cert, signingTime);
            ++numFailed;
            continue;
        }

        // The digest the signature must carry: of the signed attributes when
        // there are any (their messageDigest was matched above), else of the
        // content; in both cases computed with the SignerInfo's algorithm,
        // whose DigestInfo the signature must hold byte for byte.
        bool passed = false;
        int k = digestIndex(si->m_digestAlgOid.getUtf8());
        // authAttrs follows the order of the SignerInfos in the message, so the signer's own
        // position there is the index, not i.
        DataBuffer *aa = static_cast<DataBuffer *>(authAttrs.elementAt(si->m_indexInMessage));
        DataBuffer digest;
        if (k < 0) {
            log.logError("Unrecognized digest OID");
            log.logDataX("digestOID", si->m_digestAlgOid);
        } else if (si->m_hasSignedAttrs) {
            signingTime.setString(si->m_signingTime.getUtf8());
            bool typeOk = si->m_contentType.isEmpty() || m_encapContentType.getSize() == 0 ||
                          m_encapContentType.equals(si->m_contentType.getUtf8());
            // The signature covers the attributes' DER, and the messageDigest inside them ties it
            // to the content. With aa null this hashes nothing, but the branch below then refuses
            // the signer before the digest is used.
            HashEngine e(kDigests[k].hashId);
            if (aa != nullptr) e.update(aa->getData(), aa->getSize());
            uint8_t d[HashEngine::kMaxDigest];
            e.finalRaw(d);
            digest.append(d, kDigests[k].length);
            if (!typeOk) {
                log.logError("The contentType attribute differs from the signed content's type.");
            } else if (aa == nullptr || aa->getSize() == 0) {
                log.logError("The signed attributes of this signer are missing.");
            } else if (si->checkSignature(pubKey, kDigests[k].hashId, digest, log)) {
                log.logInfo("Digest of authenticated attributes DER matches.");
                passed = true;
            } else {
                log.logError("Authenticated attributes DER digest does not match the decrypted digest.");
                log.logDataBytesAsString("aaDigest", digest.getData(), digest.getSize());
                log.logDataUint32("aaDigestSize", digest.getSize());
            }
        } else {
            // This value is filled in, because the signer's own algorithm was selected before the
            // content was hashed.
            digest.append(digests.value[k], kDigests[k].length);
            passed = si->checkSignature(pubKey, kDigests[k].hashId, digest, log);
        }
        recordSigner(cert, signingTime);
        if (passed)
            ++numPassed;
        else
            ++numFailed;
    }
    // A signature that was checked and failed makes the whole message fail,
    // whatever the other signers gave.
    if (numPassed > 0 && numFailed == 0) {
        log.logInfo("Signature verified.");
        return true;
    }
    log.logError("Failed to verify signature.");
    return false;
}

// out receives the content before the check and serves as the buffer being hashed, so it is filled
// even when the result is false; callers must go by the result.
bool Pkcs7_SignedData::verifyOpaque(DataBuffer &out, ExtPtrArray &certs, ExtPtrArray &authAttrs,
                                    SystemCerts *sysCerts, LogBase &log) {
    out.clear();
    out.appendDb(m_content);
    MemoryDataSource src;
    src.initializeMemSource(out.getData(), out.getSize());
    return verifySignature(src, certs, authAttrs, sysCerts, log);
}

bool Pkcs7_SignedData::getSigningTime(const DataBuffer &authAttrDer, StringBuffer &out, LogBase &) {
    return SignerInfo::readSigningTime(authAttrDer, out);
}

// The certificate still belongs to m_signerCerts and lasts until the next verifySignature or the
// destruction of this object.
VelbrinX509 *Pkcs7_SignedData::getSignerCert(int index) const {
    return static_cast<VelbrinX509 *>(m_signerCerts.elementAt(index));
}

// True with an empty out means that the signer was recorded without a time; false means that there
// is no entry at this index.
bool Pkcs7_SignedData::getSignerSigningTime(int index, StringBuffer &out) const {
    out.clear();
    StringBuffer *t = m_signingTimes.sbAt(index);
    if (t == nullptr) return false;
    out.appendSb(*t);
    return true;
}
