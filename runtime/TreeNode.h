// One element of an in-memory XML document. A node has a tag, one text
// content, attributes and element children; the nodes of a document share one
// TreeInfo record, owned by the root. Reference counts let several document
// handles (ClsXml) designate nodes of one document, which lives until the
// last of them lets go.
//
// Destruction, subtree walks and serialisation run without recursion, so a
// document nested to any depth is handled within a fixed stack.
//
// Nodes and child lists come from NodeArena pieces: the parser carves a whole
// document's from shared blocks, every other node has a piece of its own. A
// node is still created, moved, detached and destroyed one by one; the block
// under it goes back to the heap with the last piece it holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

#include "core/VelbrinObject.h"

class AttributeSet;
class DataBuffer;
class ExtPtrArray;
class LogBase;
class NodeArena;
class ParseEngine;
class StringBuffer;
class TreeInfo;

class TreeNode : public VelbrinObject {
public:
    static constexpr uint8_t kMarker = 0xCE;
    static constexpr uint32_t kInlineTagRoom = 16;  // 15 bytes and the terminator

    TreeNode();
    ~TreeNode() override;
    TreeNode(const TreeNode &) = delete;
    TreeNode &operator=(const TreeNode &) = delete;

    // Node memory carries a NodeArena header (see the class comment).
    static void *operator new(size_t n);
    static void *operator new(size_t n, const std::nothrow_t &) noexcept;
    static void *operator new(size_t n, NodeArena &arena) noexcept;
    static void *operator new(size_t, void *place) noexcept { return place; }
    static void operator delete(void *p) noexcept;
    static void operator delete(void *p, const std::nothrow_t &) noexcept;
    static void operator delete(void *p, NodeArena &) noexcept;
    static void operator delete(void *, void *) noexcept {}

    // The parser's node factory (TreeNodeParse.cpp).
    class Builder;

    static TreeNode *createNewObject();
    // A new one-node document; null when memory runs out.
    static TreeNode *createRoot(const char *tag);
    // A new last child of parent (a new document when parent is null).
    static TreeNode *createChild(TreeNode *parent, const char *tag);
    // Destroys the node's whole document, record included.
    void destroyTree();

    bool isValidNode() const { return m_marker == kMarker; }

    // ---- reading ----
    const char *getTag() const;
    bool tagEquals(const char *tag) const;
    // The empty text without content.
    const char *getContent() const;
    uint32_t getContentLength() const;
    int32_t getContentInt() const;
    StringBuffer *getContentSb() const { return m_content; }
    bool hasContent() const;
    bool isCdata() const { return m_cdata != 0; }
    int32_t getNumChildren() const;
    TreeNode *getChild(int32_t i) const;
    TreeNode *getFirstChild() const { return getChild(0); }
    bool hasChildList() const { return m_kids != nullptr; }
    TreeNode *getParent() const { return m_parent; }
    TreeNode *getNextSibling() const { return m_next; }
    TreeNode *getPrevSibling() const { return m_prev; }
    TreeNode *getDocRoot();
    TreeInfo *getTreeInfo() const { return m_info; }
    AttributeSet *getAttributeSet() const { return m_attrs; }

    // ---- changing ----
    // Cleans the tag: only bytes from 0x80 up, ASCII letters, digits and
    // . - _ : ! are kept. Null is the empty tag.
    void setTag(const char *tag);
    // Null empties an existing content and leaves a missing one missing.
    void setContent(const char *text);
    StringBuffer *getOrCreateContent();
    // Removes the content altogether (none, rather than empty).
    void removeContent();
    void setCdata(bool on) { m_cdata = on ? 1 : 0; }

    // ---- children ----
    TreeNode *findChildWithTag(const char *tag) const;
    bool hasChildWithTag(const char *tag) const;
    TreeNode *getNthChildWithTag(int32_t n, const char *tag) const;
    TreeNode *getNthChildWithContent(int32_t n, const char *text) const;

    // ---- breadth-first searches of the subtree (the node itself first) ----
    TreeNode *searchTag(const char *tag);
    TreeNode *searchTagContent(const char *tag, const char *pattern);
    TreeNode *searchTagAttr(const char *tag, const char *name, const char *pattern);
    // external holds DataBuffer objects (or is null).
    void appendBase64Contents(DataBuffer &out, ExtPtrArray *external);

    // ---- attributes ----
    // Cleans name in place (tag characters; "A" before a leading digit, '-' or '.').
    void addAttributeSb(StringBuffer &name, const char *value, uint32_t valueLen);
    void addAttribute(const char *name, uint32_t nameLen, const char *value, uint32_t valueLen);
    bool getAttrValue(const char *name, StringBuffer &out) const;
    bool hasAttrWithValue(const char *name, const char *value) const;
    bool hasAttrMatching(const char *name, const char *pattern) const;
    void removeAttribute(const char *name);
    uint32_t getNumAttributes() const;

    // ---- the document record ----
    void getDocEncoding(StringBuffer &out, bool &found);
    void getDocStandalone(StringBuffer &out, bool &found);
    void setDocEncoding(const char *encoding);
    void setDefaultEncoding(const char *encoding);
    void setDocDoctype(const char *text);
    void setDocPiText(const char *text);

    // ---- structure and references ----
    // Moves a parentless child (a document root) under parent, into its
    // document; the child's own record is discarded.
    static bool appendChild(TreeNode *parent, TreeNode *child);
    // Makes the node and its subtree a document of its own. False when the
    // node has no parent (or is not listed by it) or memory runs out.
    bool detachFromParent();
    void setTreeInfo(TreeInfo *info);
    bool incRefCount();
    bool decRefCount();
    int32_t getTreeRefCount() const;
    int32_t getRefCount() const { return m_refCount; }
    int64_t sumSubtreeRefCounts() const;
    // True when node is this node or lies below it.
    bool isAncestorOrSelfOf(const TreeNode *node) const;

    // ---- parsing (TreeNodeParse.cpp) ----
    // Texts of 2 GiB or more are refused (the cursor counts in 31 bits).
    static constexpr uint32_t kMaxXmlText = 0x7FFFFFF0u;
    static bool parseXml(ParseEngine &pe, LogBase *log, TreeNode **root, bool trim);
    static bool parseXmlText(const StringBuffer &text, LogBase *log, TreeNode **root, bool trim);
    static bool parseXmlFile(const char *pathUtf8, LogBase *log, TreeNode **root, bool trim);
    static bool loadXmlFileUtf8(const char *pathUtf8, DataBuffer &out, LogBase &log);
    static bool convertXmlToUtf8(DataBuffer &data, LogBase &log);

    // ---- serialising (TreeNodeSerialize.cpp) ----
    static void serialize(TreeNode *node, StringBuffer &out, int32_t index, int32_t level);
    static bool writeStartTag(TreeNode *node, StringBuffer &out, int32_t level);
    static bool writeContent(TreeNode *node, StringBuffer &out);
    static void writeEndTag(TreeNode *node, StringBuffer &out, int32_t level);
    static void writeStylesheets(TreeNode *node, StringBuffer &out);

    // Test seam: overwrites the validity marker. Never used by the library.
    void setMarkerForTest(uint8_t m) { m_marker = m; }

private:
    void freeTag();
    // The tag from n bytes, cleaned as setTag cleans it.
    void setTagBytes(const char *tag, size_t n);
    // Appends child to the list (made or grown from arena, when given, else
    // from the heap). False, nothing changed, when memory runs out.
    bool pushKid(TreeNode *child, NodeArena *arena);
    static void cleanAttrName(StringBuffer &name);
    static bool isTagByte(unsigned char c);
    // The next node of a pre-order walk of the subtree below top, null at its end.
    const TreeNode *nextInSubtree(const TreeNode *top) const;
    bool hasValidInfo() const;
    // Destroys every node below this one, deepest first, without recursion.
    void destroyDescendants();
    template <typename Pred>
    TreeNode *breadthFirstFind(Pred pred);

    StringBuffer *m_content;
    TreeInfo *m_info;
    union {
        char inl[kInlineTagRoom];
        char *heap;
    } m_tag;
    uint8_t m_tagInline;
    uint8_t m_cdata;
    int32_t m_refCount;
    AttributeSet *m_attrs;
    // The children in document order: m_numKids of m_kidRoom slots; null
    // until the first child (the list stays once made, even when emptied).
    TreeNode **m_kids;
    int32_t m_numKids;
    int32_t m_kidRoom;
    TreeNode *m_parent;
    TreeNode *m_next;
    TreeNode *m_prev;
    uint8_t m_marker;
};
