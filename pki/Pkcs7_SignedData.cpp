#include "pki/Pkcs7_SignedData.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "core/XString.h"
#include "digest/HashEngine.h"
#include "pki/AlgorithmIdentifier.h"
#include "pki/AsnItem.h"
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
    uint32_t hashId;
    uint32_t length;
    const char *computing;
    const char *hexTag;
    const char *mismatch;
};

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
const int kNumDigests = 6;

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

    void select(int i, LogBase &log) {
        if (i < 0 || selected[i]) return;
        selected[i] = true;
        log.logInfo(kDigests[i].computing);
    }
    bool equals(int i, const DataBuffer &d) const {
        return d.getSize() == kDigests[i].length && std::memcmp(value[i], d.getData(), d.getSize()) == 0;
    }
};

}  // namespace

Pkcs7_SignedData::Pkcs7_SignedData() {
    m_signerInfos.setOwnsObjects(true);
    m_digestAlgorithms.setOwnsObjects(true);
    m_signerCerts.setOwnsObjects(true);
    m_signingTimes.setOwnsObjects(true);
}

Pkcs7_SignedData::~Pkcs7_SignedData() {}

bool Pkcs7_SignedData::loadSignedDataXml(ClsXml &xml, ExtPtrArray *external, bool &gost, LogBase &log) {
    LogContextExitor ctx(log, "loadSignedDataXml");
    gost = false;
    XString unused;

    ClsXml *h = xml.getSelf();
    if (h == nullptr) return false;
    if (!h->VelbrinXmlPath("contextSpecific|sequence|set|$", unused, log)) {
        delete h;
        log.logError("Failed to find XML path to DigestAlgorithmIdentifiers");
        return false;
    }
    int n = h->get_NumChildren();
    log.logDataInt("NumDigestAlgorithmIdentifiers", n);
    for (int i = 0; i < n; ++i) {
        ClsXml *child = h->getChild(i);
        AlgorithmIdentifier *alg = new (std::nothrow) AlgorithmIdentifier();
        bool ok = child != nullptr && alg != nullptr && alg->loadXml(*child, log);
        delete child;
        if (!ok) {
            delete alg;
            delete h;
            log.logError("Failed to load AlgorithmIdentifier");
            return false;
        }
        if (alg->m_oid.equals("1.2.643.2.2.9")) {
            delete alg;
            delete h;
            log.logInfo("Reverting to MS Crypto API for GOST...");
            gost = true;
            return false;
        }
        m_digestAlgorithms.appendPtr(alg);
        alg->logAlgorithmIdentifier(log);
    }
    delete h;

    h = xml.getSelf();
    if (h == nullptr) return false;
    if (!h->VelbrinXmlPath("contextSpecific|sequence|$", unused, log)) {
        delete h;
        log.logError("Failed to find XML path to ContentInfo");
        return false;
    }
    ClsXml *ci = h->getChild(2);
    if (ci == nullptr) {
        delete h;
        log.logError("No ContentInfo found.");
        return false;
    }
    m_encapContentType.clear();
    ci->getChildContent("oid", m_encapContentType);
    int numCi = ci->get_NumChildren();
    bool isData = m_encapContentType.equals("1.2.840.113549.1.7.1");
    if (numCi == 1) {
        if (isData) log.logInfo("This is a detached signature.");
    } else if (numCi == 2) {
        if (isData) {
            m_content.clear();
            log.logInfo("This is an opaque signature.");
            ClsXml *body = ci->getChild(1);
            if (body != nullptr) body->accumulateBase64Contents(m_content, external);
            delete body;
            log.logInfo("Recovered original content.");
            log.logDataUint32("OriginalContentLen", m_content.getSize());
        }
    } else {
        log.logError("Unexpected ContentInfo..");
        StringBuffer text;
        ci->getXml(text);
        log.logDataSb("ContentInfoXml", text);
        delete ci;
        delete h;
        return false;
    }
    delete ci;

    // The signerInfos set is the last member of the SignedData.
    int numMembers = h->get_NumChildren();
    ClsXml *signers = numMembers > 0 ? h->getChild(numMembers - 1) : nullptr;
    delete h;
    if (signers == nullptr) {
        log.logError("Failed to find XML path to SignedData");
        return false;
    }
    int numSigners = signers->get_NumChildren();
    log.logDataInt("numSigners", numSigners);
    for (int i = 0; i < numSigners; ++i) {
        LogContextExitor sctx(log, "SignerInfo");
        ClsXml *sx = signers->getChild(i);
        SignerInfo *si = new (std::nothrow) SignerInfo();
        if (sx != nullptr && si != nullptr && si->loadXml(*sx, external, log)) {
            si->m_indexInMessage = i;
            m_signerInfos.appendPtr(si);
        } else {
            delete si;
        }
        delete sx;
    }
    delete signers;
    return true;
}

VelbrinX509 *Pkcs7_SignedData::findSignerCert(const char *issuerCN, const char *serial, ExtPtrArray &certs,
                                              SystemCerts *sysCerts, LogBase &log) {
    LogContextExitor ctx(log, "Pkcs7_SignedData_findSignerCert");
    if (log.verbose) log.logDataInt("numPkcs7Certs", certs.getSize());
    for (int i = 0; i < certs.getSize(); ++i) {
        DataBuffer *der = static_cast<DataBuffer *>(certs.elementAt(i));
        if (der == nullptr || der->getSize() == 0) continue;
        VelbrinX509 *cert = new (std::nothrow) VelbrinX509();
        if (cert == nullptr) return nullptr;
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
    if (!cert->loadAndParseX509Der(der, log)) {
        delete cert;
        log.logError("Failed to load certificate DER...");
        return nullptr;
    }
    return cert;
}

void Pkcs7_SignedData::recordSigner(VelbrinX509 *cert, const StringBuffer &signingTime) {
    StringBuffer *t = StringBuffer::createNewSBCopy(signingTime);
    if (t == nullptr) {
        delete cert;
        return;
    }
    m_signerCerts.appendPtr(cert);
    m_signingTimes.appendPtr(t);
}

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
        log.logDataX("signerDigestAlgOid", si->m_digestAlgOid);
        log.logDataUint32("messageDigestSize", si->m_messageDigest.getSize());
        if (si->m_messageDigest.getSize() == 0) {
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
    if (m_signerInfos.getSize() == 0) {
        log.logError("Unable to verify hash!");
        return false;
    }

    int numPassed = 0;
    int numFailed = 0;
    for (int i = 0; i < m_signerInfos.getSize(); ++i) {
        SignerInfo *si = static_cast<SignerInfo *>(m_signerInfos.elementAt(i));
        char name[32];
        std::snprintf(name, sizeof(name), "Signer_%d", i);
        LogContextExitor sctx(log, name);
        if (si->m_issuerCN.isEmpty())
            log.logInfo("Warning: Issuer CN is emtpy.");
        else
            log.logDataX("issuerCN", si->m_issuerCN);
        if (si->m_serialNumber.isEmpty()) {
            log.logInfo("Serial number is emtpy.");
            continue;
        }
        log.logDataX("serialNum", si->m_serialNumber);
        VelbrinX509 *cert =
            findSignerCert(si->m_issuerCN.getUtf8(), si->m_serialNumber.getUtf8(), certs, sysCerts, log);
        if (cert == nullptr) {
            log.logInfo("Cannot find matching certificate.");
            continue;
        }
        StringBuffer signingTime;
        DataBuffer pubKey;
        if (!cert->getPublicKeyDer(pubKey, log)) {
            log.logInfo("Failed to get public key..");
            recordSigner(cert, signingTime);
            ++numFailed;
            continue;
        }
        StringBuffer digestOid;
        DataBuffer signedDigest;
        if (!si->unsignDigest(pubKey, digestOid, signedDigest, log)) {
            log.logInfo("Failed to decrypt digest.");
            recordSigner(cert, signingTime);
            ++numFailed;
            continue;
        }
        log.logDataSb("digestOid", digestOid);

        bool passed = false;
        int k = digestIndex(digestOid.getString());
        DataBuffer *aa = static_cast<DataBuffer *>(authAttrs.elementAt(si->m_indexInMessage));
        if (!digestOid.equals(si->m_digestAlgOid.getUtf8())) {
            // The signature must cover the digest the SignerInfo names.
            log.logError("The signature's digest algorithm differs from the SignerInfo's.");
        } else if (k < 0) {
            log.logError("Unrecognized digest OID");
            log.logDataSb("digestOID", digestOid);
        } else if (si->m_messageDigest.getSize() != 0 && aa != nullptr && aa->getSize() != 0) {
            getSigningTime(*aa, signingTime, log);
            DataBuffer aaDigest;
            HashEngine e(kDigests[k].hashId);
            e.update(aa->getData(), aa->getSize());
            uint8_t d[HashEngine::kMaxDigest];
            e.finalRaw(d);
            aaDigest.append(d, kDigests[k].length);
            if (!aaDigest.equals(signedDigest) && aaDigest.getSize() == signedDigest.getSize() + 1 &&
                aaDigest.firstByte() == 0)
                aaDigest.removeHead(1);
            bool typeOk = si->m_contentType.isEmpty() || m_encapContentType.getSize() == 0 ||
                          m_encapContentType.equals(si->m_contentType.getUtf8());
            if (!typeOk) {
                log.logError("The contentType attribute differs from the signed content's type.");
            } else if (aaDigest.equals(signedDigest)) {
                log.logInfo("Digest of authenticated attributes DER matches.");
                passed = true;
            } else {
                log.logError("Authenticated attributes DER digest does not match the decrypted digest.");
                log.logDataBytesAsString("aaDigest", aaDigest.getData(), aaDigest.getSize());
                log.logDataUint32("aaDigestSize", aaDigest.getSize());
                log.logDataBytesAsString("decryptedDigest", signedDigest.getData(), signedDigest.getSize());
                log.logDataUint32("decryptedDigestSize", signedDigest.getSize());
            }
        } else {
            passed = digests.equals(k, signedDigest);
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

bool Pkcs7_SignedData::verifyOpaque(DataBuffer &out, ExtPtrArray &certs, ExtPtrArray &authAttrs,
                                    SystemCerts *sysCerts, LogBase &log) {
    out.clear();
    out.appendDb(m_content);
    MemoryDataSource src;
    src.initializeMemSource(out.getData(), out.getSize());
    return verifySignature(src, certs, authAttrs, sysCerts, log);
}

bool Pkcs7_SignedData::getSigningTime(const DataBuffer &authAttrDer, StringBuffer &out, LogBase &) {
    out.clear();
    LogNull quiet;
    StringBuffer xml;
    if (!der_to_xml(authAttrDer, true, true, xml, nullptr, quiet)) return false;
    const char *p = std::strstr(xml.getString(), "<oid>1.2.840.113549.1.9.5</oid>");
    if (p == nullptr) return true;
    p = std::strstr(p, "<utctime>");
    if (p == nullptr) return true;
    p += std::strlen("<utctime>");
    const char *end = std::strchr(p, '<');
    if (end == nullptr) end = p + std::strlen(p);
    out.appendN(p, static_cast<uint32_t>(end - p));
    return true;
}

VelbrinX509 *Pkcs7_SignedData::getSignerCert(int index) const {
    return static_cast<VelbrinX509 *>(m_signerCerts.elementAt(index));
}

bool Pkcs7_SignedData::getSignerSigningTime(int index, StringBuffer &out) const {
    out.clear();
    StringBuffer *t = m_signingTimes.sbAt(index);
    if (t == nullptr) return false;
    out.appendSb(*t);
    return true;
}
