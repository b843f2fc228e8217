// S/MIME unwrapping of a MIME tree: every multipart/signed entity, every
// application/pkcs7-mime entity with enveloped data and every one with
// opaque signed data is verified or decrypted and replaced, in place, by the
// entity it carries, until no layer is left.
#include <cstring>
#include <new>

#include "core/DataBuffer.h"
#include "core/StringBuffer.h"
#include "core/XString.h"
#include "mime/MimeMessage2.h"
#include "pki/Certificate.h"
#include "pki/Pkcs7.h"
#include "pki/UnwrapInfo.h"
#include "pki/VelbrinX509.h"
#include "runtime/LogBase.h"
#include "runtime/LogContextExitor.h"
#include "runtime/MemoryDataSource.h"
#include "wincrypt/MsCrypt.h"

namespace {

// Caps the passes unwrapInner2 makes over one entity. Each pass takes off one layer and then looks
// at what took its place, so with more than 30 layers the remainder stays wrapped and the loop
// still ends.
const int kMaxLayerPasses = 30;

bool isSignatureType(const char *ct) {
    StringBuffer t(ct);
    return t.equalsIgnoreCase("application/x-pkcs7-signature") ||
           t.equalsIgnoreCase("application/pkcs7-signature");
}

bool isGostProvider(const UnwrapInfo &info) {
    // This is a prefix test, so a longer provider name that begins with this text also selects the
    // platform route.
    return info.cryptoSettings.cspProviderName.beginsWith("Crypto-Pro GOST");
}

// The platform's message functions take the layers the system's own code
// leaves to them (a GOST provider or digest, a key that stays in its
// provider).
bool cryptoApiVerifyDetached(UnwrapInfo &info, const DataBuffer &sig, const DataBuffer &signedBytes,
                             LogBase &log) {
    // The certificate list goes along because this route has no loaded Pkcs7 from which
    // collectSignerCerts could read the signers.
    return msVerifyDetachedSignature(info.cryptoSettings, sig, signedBytes.getData(), signedBytes.getSize(),
                                     info.signerCerts, log);
}

bool cryptoApiVerifyOpaque(UnwrapInfo &info, const DataBuffer &body, DataBuffer &content, LogBase &log) {
    return msVerifySignature(info.cryptoSettings, body, content, info.signerCerts, log);
}

bool cryptoApiDecrypt(const DataBuffer &body, DataBuffer &content, Certificate **cert, LogBase &log) {
    LogContextExitor ctx(log, "msDecrypt2");
    return msDecrypt1(body, content, cert, log);
}

// Which code checks a signature layer: the system's own PKCS#7 code, or the
// platform's message functions (a GOST provider or digest).
enum class SignatureRoute { kOwn, kCryptoApi, kFailed };

// Loads a signature layer for the own route, in a log context of its own;
// a message that does not load clears signaturesValid.
SignatureRoute loadSignature(const DataBuffer &der, const char *context, const char *loadError, Pkcs7 &p7,
                             UnwrapInfo &info, SystemCerts *sysCerts, LogBase &log) {
    // A configured GOST provider settles the route before anything is parsed. p7 is then not
    // loaded, so a caller may use p7 only after kOwn.
    if (isGostProvider(info)) return SignatureRoute::kCryptoApi;
    bool loaded, gost = false;
    {
        // The inner scope closes the log context right after the load, so the error logged below
        // belongs to the caller's context.
        LogContextExitor lctx(log, context);
        loaded = p7.loadPkcs7Der(der, nullptr, Pkcs7::kSignedData, gost, sysCerts, log);
    }
    if (loaded) return SignatureRoute::kOwn;
    // The loader reports a GOST digest through this flag, so it is read only after a failed load.
    // This case is a change of route and not an error: nothing is logged and signaturesValid keeps
    // its value.
    if (gost) return SignatureRoute::kCryptoApi;
    log.logError(loadError);
    info.signaturesValid = false;
    return SignatureRoute::kFailed;
}

bool hasGroupWiseMailer(MimeMessage2 &part, LogBase &log) {
    StringBuffer mailer;
    // The result of the lookup is not needed: without the field mailer stays empty and the search
    // below gives false.
    part.getHeaderFieldDecoded("X-Mailer", mailer, log);
    return mailer.containsSubstringNoCase("GroupWise");
}

// Moves the content of node (its children, body and Content-* fields) into
// part, which loses its own Content-* fields; node is left empty.
void takeLayerContent(MimeMessage2 &part, MimeMessage2 &node, LogBase &log) {
    // Taking index 0 each time keeps the children in order. part's own children are not removed
    // here, so the multipart/signed caller empties part before it calls this.
    while (node.getNumParts() > 0) {
        MimeMessage2 *child = node.removePart(0);
        if (child != nullptr) part.addPart(child);
    }
    DataBuffer body;
    node.takeBody(body);
    part.getBodyDb().clear();
    part.getBodyDb().moveFrom(body);
    MimeHeader &h = part.getHeader();
    // Just these three fields go, so the outer entity keeps its other fields, such as Subject and
    // From, while the type, disposition and encoding come from the inner entity.
    h.removeField("content-disposition", true);
    h.removeField("content-type", true);
    h.removeField("content-transfer-encoding", true);
    h.replaceFieldsFrom(node.getHeader(), log);
    // This has to follow the header change, because the next pass decides by the content type of
    // the entity that has just moved in.
    part.cacheHeaderFields(log);
}

}  // namespace

void MimeMessage2::unwrapSecurity(UnwrapInfo &info, SystemCerts *sysCerts, LogBase &log) {
    // The flags start at the values of a message without layers and only change as layers are met.
    // The certificate lists are not emptied here, so entries from an earlier call with the same
    // info remain.
    info.found = false;
    info.signaturesValid = true;
    info.decryptOk = true;
    info.numSigned = 0;
    info.numEncrypted = 0;
    unwrapInner2(info, sysCerts, log);
    // The mark is set whatever the outcome, so it tells that unwrapping was run; whether it
    // succeeded is in signaturesValid and decryptOk.
    setUnwrapped(true);
}

void MimeMessage2::unwrapInner2(UnwrapInfo &info, SystemCerts *sysCerts, LogBase &log) {
    LogContextExitor ctx(log, "unwrapInner2");
    // The header is read once, before any layer is replaced, and from this entity alone. A child
    // visited by recursion tests its own X-Mailer field.
    bool groupWise = hasGroupWiseMailer(*this, log);
    if (groupWise) log.logInfo("X-Mailer is GroupWise...");
    bool envelopeTried = false;
    // A layer can uncover another in the same entity. For an encrypted message whose content is
    // multipart/signed, pass 0 decrypts, pass 1 verifies and moves the content up, and pass 2
    // finds no layer and goes on to the children.
    for (int pass = 0; pass < kMaxLayerPasses; ++pass) {
        if (isMultipartSigned(log)) {
            log.logInfo("Unwrapping multipart/signed...");
            unwrapMultipartSigned(info, sysCerts, log);
            if (!info.signaturesValid) return;
        } else if (isPkcs7Enveloped(log)) {
            // For a GroupWise message only the first layer that looks enveloped is decrypted. A
            // later one in the same entity is read as signed data, although its type says
            // enveloped.
            if (groupWise && envelopeTried) {
                unwrapSignedData(info, sysCerts, log);
                if (!info.signaturesValid) return;
                continue;
            }
            envelopeTried = true;
            log.logInfo("Unwrapping enveloped (encrypted or signed)...");
            bool wasSigned = false;
            unenvelope(info, sysCerts, wasSigned, log);
            // unenvelope reports through wasSigned which kind of layer it met, and that picks the
            // flag to test. A failed layer is still in place, so another pass would only meet it
            // again.
            if (wasSigned ? !info.signaturesValid : !info.decryptOk) return;
        } else if (isPkcs7SignedData(log)) {
            unwrapSignedData(info, sysCerts, log);
            if (!info.signaturesValid) return;
        } else {
            // The children are visited only once this entity has no layer of its own, since
            // unwrapping replaces the child list.
            for (int i = 0; i < getNumParts(); ++i) {
                MimeMessage2 *child = getPart(i);
                if (child != nullptr) child->unwrapInner2(info, sysCerts, log);
            }
            return;
        }
    }
}

void MimeMessage2::unwrapMultipartSigned(UnwrapInfo &info, SystemCerts *sysCerts, LogBase &log) {
    LogContextExitor ctx(log, "unwrapMultipartSigned");
    info.found = true;
    info.numSigned++;
    // The entity must hold exactly the signed content and its signature. With another count it is
    // left as it is and the signature counts as invalid.
    if (getNumParts() != 2) {
        log.logError("unwrap multipart/signed: number of parts is not equal to 2");
        log.logDataInt("num_parts", getNumParts());
        info.signaturesValid = false;
        return;
    }
    int contentIndex = 0;
    MimeMessage2 *content = getPart(0);
    MimeMessage2 *sig = getPart(1);
    if (content == nullptr || sig == nullptr) {
        log.logError("unwrap multipart/signed -- missing subparts");
        info.signaturesValid = false;
        return;
    }
    // The content is expected first and the signature second, but the reverse order is accepted
    // too. contentIndex remembers where the content sits for the removal at the end.
    if (isSignatureType(content->getContentType())) {
        MimeMessage2 *t = content;
        content = sig;
        sig = t;
        contentIndex = 1;
    }
    if (!isSignatureType(sig->getContentType())) {
        log.logError("unwrap multipart/signed: unexpected content type");
        log.logData("content_type", sig->getContentType());
        info.signaturesValid = false;
        return;
    }

    bool verified = false;
    Pkcs7 p7;
    SignatureRoute route = loadSignature(sig->getBodyDb(), "loadPkcs7Der_2",
                                         "Failed to create PKCS7 from DER.", p7, info, sysCerts, log);
    if (route == SignatureRoute::kFailed) return;
    // The signature covers the part as it was received, header included, so the raw bytes are used
    // and not a new rendering. They must be checked before the content is unwrapped below, which
    // changes that part.
    DataBuffer &signedBytes = content->getRawPartBytes();
    if (route == SignatureRoute::kOwn) {
        MemoryDataSource src;
        src.initializeMemSource(signedBytes.getData(), signedBytes.getSize());
        verified = p7.verifyDetachedSignature(src, sysCerts, log);
        // The signers are recorded whether or not the signature verified, so signerCerts has to be
        // read together with signaturesValid.
        collectSignerCerts(p7, info, log);
    } else {
        verified = cryptoApiVerifyDetached(info, sig->getBodyDb(), signedBytes, log);
    }
    if (!verified) {
        log.logError("Failed to verify detached digital signature");
        // There is no return here: the content still moves up, and the cleared flag then makes
        // unwrapInner2 stop at this entity.
        info.signaturesValid = false;
    }

    // The signature was tested: the content part takes the place of the
    // multipart/signed entity.
    content->unwrapInner2(info, sysCerts, log);
    // The signature goes first, which leaves the content at index 0 in both orders. With
    // contentIndex 0 the signature at 1 is deleted; with contentIndex 1 the one at 0 is, and the
    // content slides down to 0.
    delete removePart(1 - contentIndex);
    MimeMessage2 *detached = removePart(0);
    takeLayerContent(*this, *detached, log);
    delete detached;
}

void MimeMessage2::unwrapSignedData(UnwrapInfo &info, SystemCerts *sysCerts, LogBase &log) {
    LogContextExitor ctx(log, "unwrapSignedData");
    info.found = true;
    info.numSigned++;
    DataBuffer content;
    bool verified = false;
    Pkcs7 p7;
    SignatureRoute route = loadSignature(getBodyDb(), "loadPkcs7Der_1", "Failed to create PKCS7 from DER..",
                                         p7, info, sysCerts, log);
    if (route == SignatureRoute::kFailed) return;
    if (route == SignatureRoute::kOwn) {
        verified = p7.verifyOpaqueSignature(content, sysCerts, log);
        collectSignerCerts(p7, info, log);
    } else {
        verified = cryptoApiVerifyOpaque(info, getBodyDb(), content, log);
    }
    // Unlike a detached signature, the content here comes out of the verification itself, so on
    // failure the entity keeps its signed body and nothing is replaced.
    if (!verified) {
        log.logError("Failed to verify signature (Unwrap Signed Data)");
        info.signaturesValid = false;
        return;
    }
    MimeMessage2 *node = MimeMessage2::createNew();
    if (node == nullptr) return;
    // The parsed node stands in for this entity, so it takes the same nesting depth and not that
    // of a child.
    node->setNestingDepth(getNestingDepth());
    StringBuffer text;
    text.appendN(content.getData(), content.getSize());
    node->loadMimeSb(text, log, false);
    takeLayerContent(*this, *node, log);
    // The children and the body have moved to this entity by now, so only the empty shell is
    // freed.
    delete node;
}

// Decrypts the body with the system's PKCS#7 code, falls back to the platform when the key may not
// leave its provider, and puts the result in place of this entity. wasSigned comes back true when
// the layer proved to be signed data, which decides the counter and the flag that are updated.
bool MimeMessage2::unenvelope(UnwrapInfo &info, SystemCerts *sysCerts, bool &wasSigned, LogBase &log) {
    LogContextExitor ctx(log, "unenvelope");
    wasSigned = false;
    info.found = true;
    Pkcs7 p7;
    bool loaded, gost = false;
    {
        LogContextExitor lctx(log, "loadPkcs7Der_3");
        loaded = p7.loadPkcs7Der(getBodyDb(), nullptr, Pkcs7::kEnvelopedData, gost, sysCerts, log);
    }
    bool ok = false;
    DataBuffer content, certDer;
    Certificate *cert = nullptr;
    if (!loaded) {
        log.logError("Not PKCS7 DER");
    } else {
        bool keyNotExportable = false;
        ok = p7.unEnvelopeEncrypted(sysCerts, content, certDer, keyNotExportable, wasSigned, log);
        // Only a key that cannot be exported leads to the second attempt; other failures stand.
        // The buffer is emptied first so that no output of the first attempt mixes with the
        // second.
        if (!ok && keyNotExportable) {
            log.logInfo("Decrypting using CryptoAPI to avoid private key export");
            content.clear();
            ok = cryptoApiDecrypt(getBodyDb(), content, &cert, log);
        }
        if (!ok) log.logError("Failed to unenvelope message");
        // A certificate delivered by the platform wins. The DER is turned into an object only when
        // there is none yet.
        if (cert == nullptr && certDer.getSize() != 0) {
            LogContextExitor cctx(log, "createCertFromDer");
            cert = Certificate::certCreateFromDer(certDer.getData(), certDer.getSize(), nullptr, log);
        }
        if (wasSigned)
            info.numSigned++;
        else
            info.numEncrypted++;
        if (cert != nullptr) {
            XString v;
            cert->getIssuerDNValues(v, log);
            log.logDataX("cert_issuer", v);
            v.clear();
            cert->getSubjectDNValues(v, log);
            log.logDataX("cert_subject", v);
            // The list owns its entries, so cert is not deleted here.
            info.decryptCerts.appendPtr(cert);
        }
    }
    if (ok) {
        log.logDataUint32("unenvelopedDataSize", content.getSize());
        LogContextExitor rctx(log, "replaceWithUnenveloped");
        replaceWithUnenveloped(content, &info, sysCerts, log);
    } else if (wasSigned) {
        info.signaturesValid = false;
    } else {
        info.decryptOk = false;
    }
    // Wipes the decrypted bytes in this buffer on success and failure alike, after the replacement
    // has parsed them.
    content.secureClear();
    return ok;
}

void MimeMessage2::replaceWithUnenveloped(const DataBuffer &content, UnwrapInfo *info, SystemCerts *sysCerts,
                                          LogBase &log) {
    StringBuffer name;
    getName(name);
    // The name without its suffix tells what was wrapped: "report.pdf.p7m" becomes "report.pdf"
    // with the extension "pdf", while "smime.p7m" becomes "smime", which has no dot, so its
    // content is parsed as MIME.
    if (name.endsWithIgnoreCase(".p7m")) name.replaceAllOccurrences(".p7m", "");

    DataBuffer wrapped;
    const DataBuffer *mime = &content;
    const char *dot = std::strrchr(name.getString(), '.');
    if (dot != nullptr) {
        StringBuffer ext(dot + 1), type;
        ext.toLowerCase();
        MimeMessage2::contentTypeFromExtension(ext.getString(), type);
        // An unknown extension gives an empty type, and a type with "mime" in it names another
        // MIME layer. In both cases the bytes go to the parser unchanged.
        if (type.getSize() != 0 && !type.containsSubstringNoCase("mime")) {
            // The extracted bytes are a document, not MIME: wrap them as an
            // attachment.
            log.logInfo("Unwrapped non-MIME document.");
            log.logDataSb("name", name);
            log.logDataSb("contentType", type);
            StringBuffer head;
            head.append3("Content-Type: ", type.getString(), "\r\n");
            head.append("Content-Transfer-Encoding: base64\r\n");
            head.append3("Content-Disposition: attachment; filename=\"", name.getString(), "\"\r\n\r\n");
            StringBuffer b64;
            DataBuffer::encodeBytes("base64", content.getData(), content.getSize(), b64);
            wrapped.appendSb(head);
            wrapped.appendSb(b64);
            mime = &wrapped;
        }
    }
    MimeMessage2 *node = MimeMessage2::createNew();
    if (node == nullptr) return;
    node->setNestingDepth(getNestingDepth());
    node->loadMimeDb(*mime, log);
    // A signed layer directly inside the encrypted one is opened on the new node, before its
    // content moves into this entity. A caller that passes no info gets the content with that
    // layer still on.
    if (info != nullptr && node->isPkcs7SignedData(log)) node->unwrapSignedData(*info, sysCerts, log);
    takeLayerContent(*this, *node, log);
    delete node;
}

void MimeMessage2::collectSignerCerts(Pkcs7 &p7, UnwrapInfo &info, LogBase &log) {
    uint32_t n = p7.getNumSignerCerts();
    for (uint32_t i = 0; i < n; ++i) {
        VelbrinX509 *x509 = p7.getSignerCert(static_cast<int>(i));
        if (x509 == nullptr) continue;
        Certificate *cert = Certificate::createFromX509(*x509, log);
        if (cert == nullptr) continue;
        StringBuffer *when = StringBuffer::createNewSB();
        if (when == nullptr) {
            delete cert;
            continue;
        }
        p7.getSignerSigningTime(static_cast<int>(i), *when);
        // Certificate and time are appended together, after both exist, so the entries this loop
        // adds pair up in order. A signer that lacks either one adds to neither list.
        info.signerCerts.appendPtr(cert);
        info.signingTimes.appendPtr(when);
    }
}
