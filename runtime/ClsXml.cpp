/*
 * Gives callers a movable cursor over an XML tree whose nodes are reference counted. A cursor
 * starts on a fresh one-node document, and loading parses into a separate root that replaces the
 * old document only when the parser delivers one. Changing m_node means holding one reference on
 * the new node and giving up the one on the old, so the code funnels this through a few small
 * helpers. Queries and edits test the node first and answer false, 0, null or an empty string when
 * it is unusable. Binary data passes through deflate, AES and base64 into a node's content, and
 * back in the opposite order.
 */
#include "runtime/ClsXml.h"

#include <cstring>
#include <new>

#include "cipher/AesCrypt.h"
#include "compress/VelbrinDeflate.h"
#include "core/ContentCoding.h"
#include "core/CritSecExitor.h"
#include "core/DataBuffer.h"
#include "core/StringBuffer.h"
#include "core/XString.h"
#include "runtime/LogBase.h"
#include "runtime/TreeNode.h"

namespace {
// A copy of the text trimmed of whitespace at both ends.
struct Trimmed {
    StringBuffer sb;
    explicit Trimmed(const char *s) {
        // A null argument becomes the empty string, so callers can pass an optional tag or name
        // straight through.
        sb.append(s != nullptr ? s : "");
        sb.trimWhitespace();
    }
    // The pointer belongs to sb, so the Trimmed object has to outlive every use of it; the methods
    // below keep it as a named local.
    const char *get() const { return sb.getString(); }
};

// The null test has to come first, because a handle designates nothing after a failed newDocument
// or after createForNode(nullptr).
bool validNode(const TreeNode *n) {
    return n != nullptr && n->isValidNode();
}
}  // namespace

// Creating the document can fail without the constructor reporting it; the handle then exists with
// a null m_node and its methods give their failure results.
ClsXml::ClsXml() : m_node(nullptr) {
    newDocument();
}

ClsXml::~ClsXml() {
    CritSecExitor cs(static_cast<VelbrinCritSec &>(*this));
    releaseTree();
}

ClsXml *ClsXml::createNewObject() {
    return new (std::nothrow) ClsXml();
}

// Overwrites m_node without dropping a reference, so a handle that already has a node must go
// through releaseTree first, as clear does.
bool ClsXml::newDocument() {
    m_node = TreeNode::createRoot("unnamed");
    if (m_node == nullptr) return false;
    m_node->incRefCount();
    return true;
}

TreeNode *ClsXml::getValidNode() const {
    return validNode(m_node) ? m_node : nullptr;
}

void ClsXml::releaseTree() {
    if (m_node == nullptr) return;
    TreeNode *node = m_node;
    // Forgetting the node before touching it means the handle never points into a tree that is
    // being destroyed, and a second call returns at once.
    m_node = nullptr;
    if (!node->isValidNode()) return;
    node->decRefCount();
    // The count asked for is the tree's, not the node's. With two handles in one document, the
    // first release leaves 1 and the tree stays; the second brings it to 0 and the whole tree
    // goes.
    if (node->getTreeRefCount() == 0) node->destroyTree();
}

bool ClsXml::clear() {
    CritSecExitor cs(static_cast<VelbrinCritSec &>(*this));
    if (m_node == nullptr) return false;
    releaseTree();
    newDocument();
    return true;
}

ClsXml *ClsXml::createForNode(TreeNode *node) {
    ClsXml *x = createNewObject();
    if (x == nullptr) return nullptr;
    // The new handle was born with its own "unnamed" document, which has to be released before
    // m_node is replaced or it would leak.
    x->releaseTree();
    x->m_node = node;
    if (node != nullptr) node->incRefCount();
    return x;
}

// The second handle holds its own reference and has its own lock, so moving or deleting it leaves
// this one where it is.
ClsXml *ClsXml::getSelf() {
    CritSecExitor cs(static_cast<VelbrinCritSec &>(*this));
    if (!validNode(m_node)) return nullptr;
    return createForNode(m_node);
}

// The target must be non-null and belong to the same document: this drops the old reference but
// never destroys a tree, so leaving a document this way would strand it.
void ClsXml::moveTo(TreeNode *node) {
    if (node == m_node) return;
    // Taking the new reference before dropping the old one keeps the document's count from passing
    // through 0 in between.
    node->incRefCount();
    if (m_node != nullptr) m_node->decRefCount();
    m_node = node;
}

// ---------------------------------------------------------------- loading

bool ClsXml::LoadXml(const char *text, bool trim) {
    CritSecExitor cs(static_cast<VelbrinCritSec &>(*this));
    enterContextBase("LoadXml");
    // loadXml neither locks nor opens a log context, so this wrapper supplies both, and leaves the
    // context on success and failure alike.
    bool ok = loadXml(text, trim, m_log);
    m_log.leaveContext();
    return ok;
}

bool ClsXml::loadXml(const char *text, bool trim, LogBase &log) {
    // Any '<' marks the text as XML. Otherwise a trimmed length below 100 and the ending decide: "
    // Config.XML " is probed as "config.xml" and taken for a file, with the original spelling
    // passed on because only the probe is lowercased.
    if (text != nullptr && std::strchr(text, '<') == nullptr) {
        StringBuffer probe;
        probe.append(text);
        probe.trimWhitespace();
        if (probe.getSize() < 100) {
            probe.toLowerCase();
            if (probe.endsWith(".xml")) return loadXmlFile(text, trim, log);
        }
    }
    StringBuffer sb;
    sb.append(text != nullptr ? text : "");
    TreeNode *root = nullptr;
    TreeNode::parseXmlText(sb, &log, &root, trim);
    return takeParsedRoot(root);
}

bool ClsXml::loadXmlFile(const char *pathUtf8, bool trim, LogBase &log) {
    Trimmed path(pathUtf8);
    TreeNode *root = nullptr;
    TreeNode::parseXmlFile(path.get(), &log, &root, trim);
    return takeParsedRoot(root);
}

// Only a delivered root counts: the parser accepts any text.
bool ClsXml::takeParsedRoot(TreeNode *root) {
    if (root == nullptr) return false;
    // The old document is released only once a new root is in hand, so a failed load leaves the
    // handle on what it had.
    releaseTree();
    m_node = root;
    m_node->incRefCount();
    return true;
}

bool ClsXml::getXml(StringBuffer &out) {
    if (!validNode(m_node)) return false;
    CritSecExitor cs(static_cast<VelbrinCritSec &>(*this));
    out.clearAndFree();
    // Only the document root gets a default encoding; serialising an inner element leaves the
    // document's settings alone.
    if (m_node->getDocRoot() == m_node) m_node->setDefaultEncoding("utf-8");
    TreeNode::serialize(m_node, out, 0, 0);
    return true;
}

bool ClsXml::setEncoding(const char *encoding) {
    if (!validNode(m_node)) return false;
    Trimmed t(encoding);
    StringBuffer clean;
    clean.append(t.get());
    const char removed[] = {' ', '\n', '\r', '>', '<', '/'};
    // Strips characters that would break up the XML declaration, also from the middle of the name:
    // "<utf-8/>" is stored as "utf-8".
    for (char c : removed) clean.removeCharOccurrences(c);
    m_node->setDocEncoding(clean.getString());
    return true;
}

// ---------------------------------------------------------------- navigation

bool ClsXml::getChild2(int32_t i) {
    if (!validNode(m_node)) return false;
    TreeNode *c = m_node->getChild(i);
    if (!validNode(c)) return false;
    moveTo(c);
    return true;
}

bool ClsXml::firstChild2() {
    CritSecExitor cs(static_cast<VelbrinCritSec &>(*this));
    return getChild2(0);
}

bool ClsXml::nextSibling2() {
    if (!validNode(m_node)) return false;
    TreeNode *n = m_node->getNextSibling();
    if (!validNode(n)) return false;
    moveTo(n);
    return true;
}

bool ClsXml::getParent2() {
    if (!validNode(m_node)) return false;
    TreeNode *p = m_node->getParent();
    if (!validNode(p)) return false;
    moveTo(p);
    return true;
}

bool ClsXml::findChild2(const char *tag) {
    CritSecExitor cs(static_cast<VelbrinCritSec &>(*this));
    if (!validNode(m_node)) return false;
    Trimmed t(tag);
    TreeNode *c = m_node->findChildWithTag(t.get());
    if (!validNode(c)) return false;
    moveTo(c);
    return true;
}

void ClsXml::getRoot2() {
    if (!validNode(m_node)) return;
    TreeNode *r = m_node->getDocRoot();
    // A handle already on the root, or one whose root is not valid, simply stays put.
    if (validNode(r) && r != m_node) moveTo(r);
}

ClsXml *ClsXml::getChild(int32_t i) {
    CritSecExitor cs(static_cast<VelbrinCritSec &>(*this));
    if (!validNode(m_node)) return nullptr;
    TreeNode *c = m_node->getChild(i);
    if (!validNode(c)) return nullptr;
    // Unlike getChild2, this leaves the current handle in place; the result carries a reference of
    // its own until the caller deletes it.
    return createForNode(c);
}

ClsXml *ClsXml::getChildWithTag(const char *tag) {
    if (!validNode(m_node)) return nullptr;
    Trimmed t(tag);
    TreeNode *c = m_node->getNthChildWithTag(0, t.get());
    if (!validNode(c)) return nullptr;
    return createForNode(c);
}

// ---------------------------------------------------------------- queries

int32_t ClsXml::get_NumChildren() {
    CritSecExitor cs(static_cast<VelbrinCritSec &>(*this));
    return validNode(m_node) ? m_node->getNumChildren() : 0;
}

bool ClsXml::tagEquals(const char *s) {
    return validNode(m_node) && m_node->tagEquals(s);
}

bool ClsXml::contentEquals(const char *s) {
    // Null compares as the empty string, so contentEquals(nullptr) is true for a node whose
    // content is "".
    return validNode(m_node) && std::strcmp(m_node->getContent(), s != nullptr ? s : "") == 0;
}

bool ClsXml::hasChildWithTag(const char *tag) {
    return validNode(m_node) && m_node->hasChildWithTag(tag);
}

bool ClsXml::childContentEquals(const char *tag, const char *value) {
    if (!validNode(m_node)) return false;
    Trimmed t(tag);
    TreeNode *c = m_node->findChildWithTag(t.get());
    // A missing child is a mismatch even when the wanted value is empty.
    if (!validNode(c)) return false;
    return std::strcmp(c->getContent(), value != nullptr ? value : "") == 0;
}

bool ClsXml::hasAttrWithValue(const char *name, const char *value) {
    if (!validNode(m_node)) return false;
    Trimmed t(name);
    return m_node->hasAttrWithValue(t.get(), value);
}

const char *ClsXml::getContentPtr() {
    CritSecExitor cs(static_cast<VelbrinCritSec &>(*this));
    return validNode(m_node) ? m_node->getContent() : "";
}

uint32_t ClsXml::getContentLength() {
    CritSecExitor cs(static_cast<VelbrinCritSec &>(*this));
    return validNode(m_node) ? m_node->getContentLength() : 0;
}

int32_t ClsXml::getContentInt() {
    return validNode(m_node) ? m_node->getContentInt() : 0;
}

bool ClsXml::getContentSb(StringBuffer &sb) {
    if (!validNode(m_node)) return false;
    // Without a content buffer in the node, sb keeps its earlier text and the result is still
    // true; getContentX clears its output first and so yields an empty string.
    if (m_node->getContentSb() != nullptr) sb.setString(m_node->getContent());
    return true;
}

bool ClsXml::getContentX(XString &x) {
    x.clearAndFree();
    if (!validNode(m_node)) return false;
    if (m_node->getContentSb() != nullptr) x.setFromUtf8(m_node->getContent());
    return true;
}

bool ClsXml::getChildContent(const char *tag, StringBuffer &out) {
    if (!validNode(m_node)) return false;
    // Clearing before the search means a missing child gives false together with an empty out, but
    // an invalid handle leaves out untouched.
    out.clear();
    TreeNode *c = m_node->findChildWithTag(tag);
    if (!validNode(c)) return false;
    out.append(c->getContent());
    return true;
}

const char *ClsXml::getChildContentPtr(const char *tag) {
    if (!validNode(m_node)) return "";
    TreeNode *c = m_node->findChildWithTag(tag);
    // Null means that no such child exists, while "" can also stand for an invalid node or empty
    // content, so callers must test for null before reading the text.
    if (c == nullptr) return nullptr;
    if (!c->isValidNode()) return "";
    return c->getContent();
}

int32_t ClsXml::getAttrValueInt(const char *name) {
    CritSecExitor cs(static_cast<VelbrinCritSec &>(*this));
    if (!validNode(m_node)) return 0;
    Trimmed t(name);
    StringBuffer value;
    // A missing attribute and one holding "0" both give 0.
    if (!m_node->getAttrValue(t.get(), value)) return 0;
    return value.intValue();
}

// ---------------------------------------------------------------- building

bool ClsXml::setTag(const char *tag) {
    if (!validNode(m_node)) return false;
    m_node->setTag(tag);
    return true;
}

ClsXml *ClsXml::newChild(const char *tag, const char *content) {
    CritSecExitor cs(static_cast<VelbrinCritSec &>(*this));
    StringBuffer t;
    t.append(tag != nullptr ? tag : "");
    t.trimWhitespace();
    // Spaces left inside the tag after trimming would end the element name, so " my tag " becomes
    // "my_tag".
    t.replaceCharUtf8(' ', '_');
    return appendNewChild(t.getString(), content != nullptr ? content : "");
}

void ClsXml::newChild2(const char *tag, const char *content) {
    CritSecExitor cs(static_cast<VelbrinCritSec &>(*this));
    // newChild takes the same lock again, so the lock must be re-entrant. Deleting the returned
    // handle drops only its reference; the one this handle holds keeps the document and the new
    // node alive.
    delete newChild(tag, content);
}

ClsXml *ClsXml::appendNewChild(const char *tag, const char *content) {
    if (!validNode(m_node)) return nullptr;
    // The new handle's own one-node document supplies the node: its root is renamed, filled and
    // then hung under m_node.
    ClsXml *x = createNewObject();
    if (x == nullptr) return nullptr;
    TreeNode *node = x->m_node;
    if (!validNode(node)) {
        delete x;
        return nullptr;
    }
    node->setTag(tag);
    node->setContent(content != nullptr ? content : "");
    // The handle's reference is given up while the node is being attached and taken again
    // afterwards, so x ends up with exactly one on either path.
    node->decRefCount();
    if (!TreeNode::appendChild(m_node, node)) {
        // Deleting x drops a reference, so it has to be restored first.
        node->incRefCount();
        delete x;
        return nullptr;
    }
    node->incRefCount();
    return x;
}

bool ClsXml::addChildTree(ClsXml &other) {
    CritSecExitor cs(static_cast<VelbrinCritSec &>(*this));
    if (!validNode(m_node) || &other == this || !validNode(other.m_node)) return false;
    // Let an operation running on the other handle finish first.
    other.enterCriticalSection();
    other.leaveCriticalSection();
    TreeNode *moving = other.m_node;
    // Moving a node under itself or under one of its own descendants would
    // either cut this handle's node out of its document or make a cycle.
    if (moving->isAncestorOrSelfOf(m_node)) return false;
    // The node must leave its old parent before it gets a new one. The other handle goes on
    // designating it, now inside this document.
    moving->detachFromParent();
    return TreeNode::appendChild(m_node, moving);
}

// ---------------------------------------------------------------- binary content

bool ClsXml::SetBinaryContent(const DataBuffer &data, bool compress, bool encrypt, const char *password) {
    CritSecExitor cs(static_cast<VelbrinCritSec &>(*this));
    enterContextBase("SetBinaryContent");
    bool ok = setBinaryContent(data, compress, encrypt, password, m_log);
    logSuccessFailure(ok);
    m_log.leaveContext();
    return ok;
}

bool ClsXml::setBinaryContent(const DataBuffer &data, bool compress, bool encrypt, const char *password,
                              LogBase &log) {
    if (!validNode(m_node)) return false;
    // This is checked before any work is done. Every failure in this method returns before
    // setContent, so the node keeps its previous content.
    if (encrypt && (password == nullptr || *password == 0)) {
        // An empty password would leave the cipher under its fixed all-zero key.
        log.logError("Encryption requires a non-empty password.");
        return false;
    }
    // The stages replace their input, so they run on a copy and the caller's data stays as it is.
    DataBuffer work;
    if (!work.appendDb(data)) return false;
    // Compression has to come before encryption, since encrypted bytes hardly shrink, and
    // GetBinaryContent undoes the steps in that fixed order.
    if (compress) {
        DataBuffer packed;
        if (!VelbrinDeflate::deflateDb(false, work, packed, 6u, false, nullptr, log)) return false;
        work.clear();
        work.moveFrom(packed);
    }
    if (encrypt) {
        AesCrypt crypt;
        crypt.setPassword(password);
        DataBuffer sealed;
        // Empty input skips the cipher and the encoder and is stored as empty content, which the
        // reading side matches with its own size checks.
        if (work.getSize() > 0 && !crypt.encrypt(work, sealed)) {
            log.logError("Encryption failed.");
            return false;
        }
        work.clear();
        work.moveFrom(sealed);
    }
    StringBuffer text;
    ContentCoding coder;
    if (work.getSize() > 0 && !coder.encodeBase64(work.getData(), work.getSize(), text)) return false;
    m_node->setContent(text.getString());
    return true;
}

bool ClsXml::GetBinaryContent(bool decompress, bool decrypt, XString &password, DataBuffer &out) {
    CritSecExitor cs(static_cast<VelbrinCritSec &>(*this));
    if (!validNode(m_node)) return false;
    if (!m_node->hasContent()) return true;
    const char *pw = password.getUtf8();
    enterContextBase("GetBinaryContent");
    out.clear();
    // Failures are recorded here instead of returning early, so that the log context entered above
    // is left on every path.
    bool ok = true;
    ContentCoding coder;
    coder.decodeBase64(m_node->getContent(), m_node->getContentLength(), out);
    if (decrypt && out.getSize() > 0) {
        AesCrypt crypt;
        crypt.setPassword(pw);
        DataBuffer plain;
        if (!crypt.decrypt(out, plain)) {
            m_log.logError("Decryption failed: the padding does not check (wrong password or damaged data).");
            ok = false;
        }
        out.clear();
        out.moveFrom(plain);
    }
    // A failed decryption must not reach the inflater, hence the test of ok.
    if (ok && decompress && out.getSize() > 0) {
        DataBuffer inflated;
        if (!VelbrinDeflate::inflateDb(false, out, inflated, false, nullptr, m_log)) ok = false;
        out.clear();
        out.moveFrom(inflated);
    }
    m_log.leaveContext();
    return ok;
}

void ClsXml::accumulateBase64Contents(DataBuffer &out, ExtPtrArray *external) {
    if (!validNode(m_node)) return;
    m_node->appendBase64Contents(out, external);
}
