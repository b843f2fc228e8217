/*
 * Keeps an element tree consistent while nodes are made, linked, searched, moved and freed.
 * createChild and appendChild put a node into a document: pushKid gives it a slot in the parent's
 * list, and setTreeInfo points its whole subtree at the parent's record. A child is known both by
 * its slot in m_kids and by its m_parent, m_prev and m_next links, so a structural change must
 * update both. Searches share breadthFirstFind, while whole-subtree work follows nextInSubtree.
 * The record's reference total stands for the sum of the node counts, so a moved subtree takes its
 * share along.
 */
#include "runtime/TreeNode.h"

#include <cstring>
#include <new>

#include "core/DataBuffer.h"
#include "core/ExtPtrArray.h"
#include "core/ObjectPool.h"
#include "core/RawText.h"
#include "core/StringBuffer.h"
#include "core/_vlQueue.h"
#include "runtime/AttributeSet.h"
#include "runtime/NodeArena.h"
#include "runtime/TreeInfo.h"

// The pool's node pair needs the complete node type, so it lives here.
TreeNode *ObjectPool::getTreeNode() {
    return TreeNode::createNewObject();
}

// Deleting a node does not take it out of its parent's list, so a node with a living parent must
// be unlinked first. Null is accepted, as delete ignores it.
void ObjectPool::putTreeNode(TreeNode *node) {
    delete node;
}

void *TreeNode::operator new(size_t n, const std::nothrow_t &) noexcept {
    return NodeArena::allocateAlone(n);
}

// The plain form must throw: a new expression runs the constructor without a null test unless its
// operator new is noexcept.
void *TreeNode::operator new(size_t n) {
    void *p = NodeArena::allocateAlone(n);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

// Being noexcept lets the new expression yield null when the arena has no memory, instead of
// constructing at a null address.
void *TreeNode::operator new(size_t n, NodeArena &arena) noexcept {
    return arena.allocate(n);
}

void TreeNode::operator delete(void *p) noexcept {
    NodeArena::release(p);
}

// This form and the arena form below run only when a constructor throws inside the matching new
// expression; an ordinary delete uses the one-argument form.
void TreeNode::operator delete(void *p, const std::nothrow_t &) noexcept {
    NodeArena::release(p);
}

void TreeNode::operator delete(void *p, NodeArena &) noexcept {
    NodeArena::release(p);
}

TreeNode::TreeNode()
    : m_content(nullptr),
      m_info(nullptr),
      m_tagInline(1),
      m_cdata(0),
      m_refCount(0),
      m_attrs(nullptr),
      m_kids(nullptr),
      m_numKids(0),
      m_kidRoom(0),
      m_parent(nullptr),
      m_next(nullptr),
      m_prev(nullptr),
      m_marker(kMarker) {
    std::memset(m_tag.inl, 0, sizeof(m_tag.inl));
}

TreeNode::~TreeNode() {
    freeTag();
    ObjectPool::putStringBuffer(m_content);
    m_content = nullptr;
    delete m_attrs;
    m_attrs = nullptr;
    // The descendants go while m_info is still intact, because each one's destructor reads
    // m_info->m_root to learn that it is not the root. The child list must also still exist, as
    // the walk takes its nodes from there.
    destroyDescendants();
    NodeArena::release(m_kids);
    m_kids = nullptr;
    m_numKids = 0;
    m_kidRoom = 0;
    m_parent = nullptr;
    m_refCount = 0;
    m_next = nullptr;
    m_prev = nullptr;
    // All nodes of a document point at the record, but only the root frees it; without the m_root
    // test the first child destroyed would take it from the others.
    if (m_info != nullptr && m_info->m_root == this && m_info->isValid()) delete m_info;
    m_info = nullptr;
    m_marker = 0;
}

// Each node below is unlinked from its parent's list before it is deleted, so
// a deleted node never has children left and its destructor never descends:
// the stack stays flat however deep the tree is.
void TreeNode::destroyDescendants() {
    TreeNode *cur = this;
    while (cur != nullptr) {
        if (cur->m_numKids > 0) {
            // Lowering the count is what unlinks the child, so the walk never meets it again. For
            // a root with children b and c, where c has child d, the order of deletion is d, c, b.
            TreeNode *child = cur->m_kids[--cur->m_numKids];
            if (child == nullptr || !child->isValidNode()) continue;
            // The way back up relies on this link, so it is set from the list just read.
            child->m_parent = cur;
            cur = child;
            continue;
        }
        if (cur == this) break;
        // The parent is read before the delete, which ends the life of cur.
        TreeNode *up = cur->m_parent;
        ObjectPool::putTreeNode(cur);
        cur = up;
    }
}

TreeNode *TreeNode::createNewObject() {
    return new (std::nothrow) TreeNode();
}

// The node and its record point at each other on success. If the record cannot be made, the node
// is freed and nothing is left behind.
TreeNode *TreeNode::createRoot(const char *tag) {
    TreeNode *node = ObjectPool::getTreeNode();
    if (node == nullptr) return nullptr;
    node->setTag(tag);
    TreeInfo *info = TreeInfo::createNewObject();
    if (info == nullptr) {
        ObjectPool::putTreeNode(node);
        return nullptr;
    }
    info->m_root = node;
    node->m_info = info;
    return node;
}

TreeNode *TreeNode::createChild(TreeNode *parent, const char *tag) {
    if (parent == nullptr) return createRoot(tag);
    TreeNode *node = ObjectPool::getTreeNode();
    if (node == nullptr) return nullptr;
    node->setTag(tag);
    // The new node has no record yet, so appendChild adds a count of 0 and gives it the parent's
    // record. A parent without a record is refused, since the two null pointers compare equal, and
    // the result is then null.
    if (!appendChild(parent, node)) {
        ObjectPool::putTreeNode(node);
        return nullptr;
    }
    return node;
}

// May be called on any node of the document, and deletes that node too, so the caller's pointer is
// dead afterwards. Without a valid record nothing happens.
void TreeNode::destroyTree() {
    if (m_info == nullptr || !m_info->isValid()) return;
    TreeNode *root = m_info->m_root;
    if (root != nullptr && root->isValidNode()) ObjectPool::putTreeNode(root);
}

bool TreeNode::hasValidInfo() const {
    return m_info != nullptr && m_info->isValid();
}

// ---------------------------------------------------------------- tags

namespace {
// One flag for each byte value, so an unsigned char index needs no range check. A tag such as "a<b
// c" is stored as "abc".
struct TagBytes {
    bool keep[256] = {};
    // Built at compile time: tags may be set during static initialisation.
    constexpr TagBytes() {
        for (int c = 0x80; c < 256; ++c) keep[c] = true;
        for (const char *p = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-_:!"; *p; ++p)
            keep[static_cast<unsigned char>(*p)] = true;
    }
};
constexpr TagBytes kTagBytes;
}  // namespace

bool TreeNode::isTagByte(unsigned char c) {
    return kTagBytes.keep[c];
}

// Leaves a valid empty inline tag, whichever form was held before. m_tagInline tells which union
// member is live and has to change together with it.
void TreeNode::freeTag() {
    if (m_tagInline == 0 && m_tag.heap != nullptr) freeBytes(m_tag.heap);
    m_tagInline = 1;
    std::memset(m_tag.inl, 0, sizeof(m_tag.inl));
}

void TreeNode::setTag(const char *tag) {
    if (tag == nullptr) tag = "";
    setTagBytes(tag, std::strlen(tag));
}

void TreeNode::setTagBytes(const char *tag, size_t len) {
    // The length before cleaning decides the storage: 15 bytes fit inline with the terminator,
    // while 16 go to the heap even if cleaning then drops some.
    if (len < kInlineTagRoom) {
        // The text may come from this node's own tag: clean into a copy before freeing.
        char tmp[kInlineTagRoom] = {};
        size_t w = 0;
        for (size_t r = 0; r < len; ++r) {
            if (isTagByte(static_cast<unsigned char>(tag[r]))) tmp[w++] = tag[r];
        }
        freeTag();
        std::memcpy(m_tag.inl, tmp, sizeof(tmp));  // the terminator and zero fill
        return;
    }
    // The limit keeps len + 1 within the 32-bit size that allocBytes takes.
    char *heap =
        len < 0xFFFFFFF0u ? reinterpret_cast<char *>(allocBytes(static_cast<uint32_t>(len + 1))) : nullptr;
    if (heap != nullptr) {
        size_t w = 0;
        for (size_t r = 0; r < len; ++r) {
            if (isTagByte(static_cast<unsigned char>(tag[r]))) heap[w++] = tag[r];
        }
        heap[w] = 0;
    }
    // As in the inline case, the old tag is freed only after the new one is built, because the
    // source text may lie in it.
    freeTag();
    if (heap == nullptr) {
        // The 11 letters and their terminator fit the inline room, so a failed allocation still
        // leaves a readable tag, though not the one asked for.
        std::memcpy(m_tag.inl, "outOfMemory", 12);
        return;
    }
    m_tag.heap = heap;
    m_tagInline = 0;
}

// The pointer leads into the node or its heap tag and is good only until the tag is next set or
// the node is destroyed.
const char *TreeNode::getTag() const {
    return m_tagInline ? m_tag.inl : (m_tag.heap ? m_tag.heap : "");
}

// The comparison is exact, case included, and null stands for the empty tag.
bool TreeNode::tagEquals(const char *tag) const {
    return std::strcmp(getTag(), tag != nullptr ? tag : "") == 0;
}

// ---------------------------------------------------------------- content

const char *TreeNode::getContent() const {
    return m_content != nullptr ? m_content->getString() : "";
}

uint32_t TreeNode::getContentLength() const {
    return m_content != nullptr ? m_content->getSize() : 0;
}

int32_t TreeNode::getContentInt() const {
    return m_content != nullptr ? m_content->intValue() : 0;
}

bool TreeNode::hasContent() const {
    return m_content != nullptr && m_content->getSize() > 0;
}

void TreeNode::setContent(const char *text) {
    if (text == nullptr) {
        if (m_content != nullptr) m_content->clear();
        return;
    }
    if (m_content != nullptr) {
        m_content->setString(text);
        return;
    }
    m_content = StringBuffer::createNewSBFromStr(text);
}

void TreeNode::removeContent() {
    ObjectPool::putStringBuffer(m_content);
    m_content = nullptr;
}

// The buffer stays the node's property. A node without content gets an empty one, which differs
// from having none.
StringBuffer *TreeNode::getOrCreateContent() {
    if (m_content == nullptr) m_content = StringBuffer::createNewSBGrowBy(120);
    return m_content;
}

// ---------------------------------------------------------------- children

int32_t TreeNode::getNumChildren() const {
    return m_numKids;
}

TreeNode *TreeNode::getChild(int32_t i) const {
    if (i < 0 || i >= m_numKids) return nullptr;
    return m_kids[i];
}

bool TreeNode::pushKid(TreeNode *child, NodeArena *arena) {
    if (m_numKids == m_kidRoom) {
        // Doubling a larger room would overflow int32_t.
        if (m_kidRoom > INT32_MAX / 2) return false;
        // Room grows 4, 8, 16 and so on, so the fifth child causes the first copy of the list.
        const int32_t room = m_kidRoom == 0 ? 4 : m_kidRoom * 2;
        const size_t bytes = sizeof(TreeNode *) * static_cast<size_t>(room);
        void *mem = arena != nullptr ? arena->allocate(bytes) : NodeArena::allocateAlone(bytes);
        if (mem == nullptr) return false;
        TreeNode **fresh = static_cast<TreeNode **>(mem);
        if (m_numKids > 0) std::memcpy(fresh, m_kids, sizeof(TreeNode *) * static_cast<size_t>(m_numKids));
        // The old list is let go only after the copy, so a failed allocation above leaves it in
        // place. Any pointer into m_kids is stale from here on.
        NodeArena::release(m_kids);
        m_kids = fresh;
        m_kidRoom = room;
    }
    m_kids[m_numKids++] = child;
    return true;
}

TreeNode *TreeNode::findChildWithTag(const char *tag) const {
    return getNthChildWithTag(0, tag);
}

bool TreeNode::hasChildWithTag(const char *tag) const {
    return findChildWithTag(tag) != nullptr;
}

// Counts matching direct children only, from 0. With children a, b, a, asking for n = 1 and tag
// "a" gives the third child.
TreeNode *TreeNode::getNthChildWithTag(int32_t n, const char *tag) const {
    if (tag == nullptr || n < 0) return nullptr;
    int32_t count = getNumChildren();
    for (int32_t i = 0; i < count; ++i) {
        TreeNode *child = getChild(i);
        if (child == nullptr || !child->tagEquals(tag)) continue;
        if (n-- == 0) return child;
    }
    return nullptr;
}

TreeNode *TreeNode::getNthChildWithContent(int32_t n, const char *text) const {
    if (text == nullptr || n < 0) return nullptr;
    int32_t count = getNumChildren();
    for (int32_t i = 0; i < count; ++i) {
        TreeNode *child = getChild(i);
        if (child == nullptr || std::strcmp(child->getContent(), text) != 0) continue;
        if (n-- == 0) return child;
    }
    return nullptr;
}

// ---------------------------------------------------------------- searches

// Breadth-first with two queues: the work queue holds the nodes of the level
// being examined, the parent queue the examined nodes whose children come next.
template <typename Pred>
TreeNode *TreeNode::breadthFirstFind(Pred pred) {
    // For a root a with children b and c, where b has child d, the predicate sees a, b, c, d. It
    // must not change the tree, since the queues hold bare node pointers.
    _vlQueue work;
    _vlQueue parents;
    work.push(this);
    for (;;) {
        if (!work.hasObjects()) {
            if (!parents.hasObjects()) return nullptr;
            // Reached only when the work queue is empty, so one parent's children are all examined
            // before the next parent's are loaded. Parents leave in the order they were examined,
            // which keeps the levels in sequence.
            TreeNode *p = static_cast<TreeNode *>(parents.pop());
            int32_t n = p->getNumChildren();
            for (int32_t i = 0; i < n; ++i) {
                TreeNode *child = p->getChild(i);
                if (child != nullptr && child->isValidNode()) work.push(child);
            }
            continue;
        }
        TreeNode *node = static_cast<TreeNode *>(work.pop());
        if (pred(node)) return node;
        if (node->getNumChildren() > 0) parents.push(node);
    }
}

TreeNode *TreeNode::searchTag(const char *tag) {
    if (tag == nullptr) return nullptr;
    return breadthFirstFind([tag](TreeNode *n) { return n->tagEquals(tag); });
}

TreeNode *TreeNode::searchTagContent(const char *tag, const char *pattern) {
    if (tag == nullptr || pattern == nullptr) return nullptr;
    return breadthFirstFind([tag, pattern](TreeNode *n) {
        if (!n->tagEquals(tag)) return false;
        const char *content = n->getContent();
        // An empty pattern is settled here and finds only an element whose content is empty or
        // missing.
        if (*pattern == 0) return *content == 0;
        return wildcardMatch(content, pattern, true);
    });
}

TreeNode *TreeNode::searchTagAttr(const char *tag, const char *name, const char *pattern) {
    if (tag == nullptr) return nullptr;
    return breadthFirstFind(
        [tag, name, pattern](TreeNode *n) { return n->tagEquals(tag) && n->hasAttrMatching(name, pattern); });
}

void TreeNode::appendBase64Contents(DataBuffer &out, ExtPtrArray *external) {
    // The predicate returns false for every node, which turns the search into a full walk; the
    // data is appended in breadth-first order, not document order.
    breadthFirstFind([&out, external](TreeNode *n) {
        if (n->getContentLength() > 7) {
            out.appendEncoded(n->getContent(), "base64");
        } else if (external != nullptr && n->hasAttrWithValue("src", "ext")) {
            // Short content on an element with src="ext" is an index into external: the text "2"
            // appends the buffer at position 2. Content of 8 bytes or more is taken as base64 even
            // with that attribute.
            int32_t idx = n->getContentInt();
            DataBuffer *db = static_cast<DataBuffer *>(external->elementAt(idx));
            if (db != nullptr) out.appendDb(*db);
        } else {
            out.appendEncoded(n->getContent(), "base64");
        }
        return false;
    });
}

// ---------------------------------------------------------------- attributes

void TreeNode::cleanAttrName(StringBuffer &name) {
    name.keepTagNameChars();
    char first = name.charAt(0);
    // An XML name may not begin with a digit, '-' or '.', so "1st" becomes "A1st".
    if ((first >= '0' && first <= '9') || first == '-' || first == '.') name.prepend("A");
}

// Cleaning changes the caller's buffer, so the name it holds afterwards can differ from the one
// passed in. If the attribute set cannot be made, the attribute is dropped silently.
void TreeNode::addAttributeSb(StringBuffer &name, const char *value, uint32_t valueLen) {
    cleanAttrName(name);
    if (m_attrs == nullptr) {
        m_attrs = AttributeSet::createNewObject();
        if (m_attrs == nullptr) return;
    }
    m_attrs->addAttribute(name, value, valueLen);
}

void TreeNode::addAttribute(const char *name, uint32_t nameLen, const char *value, uint32_t valueLen) {
    if (name == nullptr || nameLen == 0) return;
    // The name is cleaned in a copy, so the caller's bytes stay as they are, unlike in
    // addAttributeSb.
    StringBuffer sb;
    if (!sb.appendN(name, nameLen)) return;
    cleanAttrName(sb);
    if (m_attrs == nullptr) {
        m_attrs = AttributeSet::createNewObject();
        if (m_attrs == nullptr) return;
    }
    m_attrs->addAttributeBytes(sb.getString(), sb.getSize(), value, valueLen);
}

bool TreeNode::getAttrValue(const char *name, StringBuffer &out) const {
    if (m_attrs == nullptr) return false;
    return m_attrs->getAttrValue(name, out);
}

bool TreeNode::hasAttrWithValue(const char *name, const char *value) const {
    return m_attrs != nullptr && m_attrs->hasAttrWithValue(name, value);
}

bool TreeNode::hasAttrMatching(const char *name, const char *pattern) const {
    return m_attrs != nullptr && m_attrs->hasAttrMatching(name, pattern);
}

void TreeNode::removeAttribute(const char *name) {
    if (m_attrs != nullptr) m_attrs->removeAttribute(name);
}

uint32_t TreeNode::getNumAttributes() const {
    return m_attrs != nullptr ? m_attrs->getNumAttributes() : 0;
}

// ---------------------------------------------------------------- document record

void TreeNode::getDocEncoding(StringBuffer &out, bool &found) {
    found = false;
    if (!hasValidInfo() || m_info->m_declaration == nullptr) return;
    found = m_info->m_declaration->getAttrValue("encoding", out);
}

void TreeNode::getDocStandalone(StringBuffer &out, bool &found) {
    found = false;
    if (!hasValidInfo() || m_info->m_declaration == nullptr) return;
    found = m_info->m_declaration->getAttrValue("standalone", out);
}

void TreeNode::setDocEncoding(const char *encoding) {
    if (!hasValidInfo()) return;
    if (m_info->m_declaration == nullptr) {
        // The declaration is a separate one-node document with its own record, and this document's
        // record takes ownership of it.
        TreeNode *decl = createRoot("xml");
        if (decl == nullptr) return;
        decl->addAttribute("version", 7, "1.0", 3);
        m_info->m_declaration = decl;
    }
    TreeNode *decl = m_info->m_declaration;
    // Removing first means that null ends with no encoding at all, and that a new value replaces
    // the old one.
    decl->removeAttribute("encoding");
    if (encoding != nullptr) {
        decl->addAttribute("encoding", 8, encoding, static_cast<uint32_t>(std::strlen(encoding)));
    }
}

// An encoding already declared wins, even if it is empty; the given one is used only when the
// attribute is absent.
void TreeNode::setDefaultEncoding(const char *encoding) {
    StringBuffer current;
    bool found = false;
    getDocEncoding(current, found);
    if (!found) setDocEncoding(encoding);
}

namespace {
// Null and empty text both leave the slot null, which is how the record says "none". The old
// buffer goes first, so text must not point into it.
void replaceRecordText(StringBuffer *&slot, const char *text) {
    ObjectPool::putStringBuffer(slot);
    slot = nullptr;
    if (text != nullptr && *text != 0) slot = StringBuffer::createNewSBFromStr(text);
}
}  // namespace

void TreeNode::setDocDoctype(const char *text) {
    if (hasValidInfo()) replaceRecordText(m_info->m_doctype, text);
}

void TreeNode::setDocPiText(const char *text) {
    if (hasValidInfo()) replaceRecordText(m_info->m_piText, text);
}

// ---------------------------------------------------------------- structure

TreeNode *TreeNode::getDocRoot() {
    if (hasValidInfo() && m_info->m_root != nullptr) return m_info->m_root;
    // Without a usable record the root is found by climbing the parent links.
    TreeNode *n = this;
    while (n->m_parent != nullptr) n = n->m_parent;
    return n;
}

// For top a with children b and c, where b has child d, the steps from a are b, d, c, null. The
// links alone steer the walk, so a caller may change m_info on the way but must not relink nodes.
const TreeNode *TreeNode::nextInSubtree(const TreeNode *top) const {
    if (getNumChildren() > 0) return getChild(0);
    const TreeNode *n = this;
    // Testing for top before looking at m_next keeps the walk from leaking into the siblings of
    // top.
    while (n != top) {
        if (n->m_next != nullptr) return n->m_next;
        n = n->m_parent;
    }
    return nullptr;
}

void TreeNode::setTreeInfo(TreeInfo *info) {
    for (const TreeNode *n = this; n != nullptr; n = n->nextInSubtree(this))
        const_cast<TreeNode *>(n)->m_info = info;
}

// The sum is 64 bits wide so that many large node counts cannot overflow it.
int64_t TreeNode::sumSubtreeRefCounts() const {
    int64_t sum = 0;
    for (const TreeNode *n = this; n != nullptr; n = n->nextInSubtree(this)) sum += n->m_refCount;
    return sum;
}

// Climbs from node towards its root, so the cost is node's depth rather than the size of this
// subtree. Null gives false.
bool TreeNode::isAncestorOrSelfOf(const TreeNode *node) const {
    for (const TreeNode *n = node; n != nullptr; n = n->m_parent) {
        if (n == this) return true;
    }
    return false;
}

bool TreeNode::appendChild(TreeNode *parent, TreeNode *child) {
    if (parent == nullptr || child == nullptr || parent == child) return false;
    if (child->m_parent != nullptr && child->m_parent != parent) return false;
    // The count is read now because the child's record is deleted before it is added. A document
    // counted 2 joining one counted 3 gives 5.
    int32_t count = child->hasValidInfo() ? child->m_info->m_refCount : 0;
    // Equal records mean both nodes are already in one document, so moving the child could form a
    // cycle.
    if (child->m_info == parent->m_info) return false;
    // Only a parentless node (the root of another document) moves in, so the
    // parent can never lie inside the child's subtree.
    if (child->m_parent != nullptr) return false;
    TreeNode *last = parent->m_numKids > 0 ? parent->m_kids[parent->m_numKids - 1] : nullptr;
    // The only step that can fail comes before any link or record changes, so on false both
    // documents are as they were.
    if (!parent->pushKid(child, nullptr)) return false;
    if (child->hasValidInfo()) {
        TreeInfo *old = child->m_info;
        child->m_info = nullptr;
        old->m_root = nullptr;
        delete old;
    }
    if (last != nullptr) last->m_next = child;
    child->m_prev = last;
    child->m_next = nullptr;
    child->m_parent = parent;
    // Every node of the moved subtree still points at the deleted record until this walk replaces
    // it.
    child->setTreeInfo(parent->m_info);
    if (parent->hasValidInfo()) parent->m_info->m_refCount += count;
    return true;
}

// The rest of the old document is destroyed if no references remain in it, so after success the
// former parent and root may be gone. A caller that still needs them must hold a reference outside
// this subtree.
bool TreeNode::detachFromParent() {
    TreeNode *parent = m_parent;
    if (parent == nullptr || parent->m_kids == nullptr) return false;
    int32_t n = parent->m_numKids;
    int32_t idx = -1;
    for (int32_t i = n - 1; i >= 0; --i) {
        if (parent->m_kids[i] == this) {
            idx = i;
            break;
        }
    }
    if (idx < 0) return false;
    // The new record is made before anything is unlinked, so running out of memory leaves the tree
    // unchanged.
    TreeInfo *fresh = TreeInfo::createNewObject();
    if (fresh == nullptr) return false;

    if (m_prev != nullptr) m_prev->m_next = m_next;
    if (m_next != nullptr) m_next->m_prev = m_prev;
    // Closes the gap: with n = 4 and idx = 1, the two pointers behind the slot move down by one.
    std::memmove(parent->m_kids + idx, parent->m_kids + idx + 1,
                 sizeof(TreeNode *) * static_cast<size_t>(n - idx - 1));
    --parent->m_numKids;
    m_prev = nullptr;
    m_next = nullptr;

    int64_t s = sumSubtreeRefCounts();
    TreeInfo *old = m_info;
    m_parent = nullptr;
    if (old != nullptr && old->isValid()) {
        // With 3 references in the document and 1 in this subtree, 2 stay behind. With all 3 in
        // the subtree, 0 stay and the old root goes.
        int64_t left = static_cast<int64_t>(old->m_refCount) - s;
        old->m_refCount = left > 0 ? static_cast<int32_t>(left) : 0;
        if (old->m_refCount == 0 && old->m_root != nullptr && old->m_root->isValidNode()) {
            // This node is already off its parent's list, so the destruction of the old tree
            // cannot reach it. The old record goes with its root.
            ObjectPool::putTreeNode(old->m_root);
        }
    }
    fresh->m_root = this;
    fresh->m_refCount = s > INT32_MAX ? INT32_MAX : static_cast<int32_t>(s);
    setTreeInfo(fresh);
    return true;
}

// The node's own count rises even when false is returned; false says only that there was no valid
// record to count in.
bool TreeNode::incRefCount() {
    ++m_refCount;
    if (!hasValidInfo()) return false;
    ++m_info->m_refCount;
    return true;
}

// Reaching 0 frees nothing here; that is left to the caller. A missing record alone does not make
// the result false, but an invalid one or one already at 0 does.
bool TreeNode::decRefCount() {
    bool result = true;
    if (m_info != nullptr) {
        if (!m_info->isValid()) {
            result = false;
        } else if (m_info->m_refCount >= 1) {
            --m_info->m_refCount;
        } else {
            result = false;
        }
    }
    if (m_refCount <= 0) return false;
    --m_refCount;
    return result;
}

int32_t TreeNode::getTreeRefCount() const {
    return hasValidInfo() ? m_info->m_refCount : 0;
}
