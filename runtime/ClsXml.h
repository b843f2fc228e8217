// Handle on one node of an XML document. Several handles may designate nodes
// of the same document; each holds one reference on its node, and the
// document is deleted when the last reference into it is dropped. Navigation
// either moves this handle or returns a new one. Operations marked (locked)
// hold the handle's own lock; documents shared between handles have none.
#pragma once

#include <cstdint>

#include "core/VelbrinCritSec.h"
#include "runtime/ClsBase.h"

class DataBuffer;
class ExtPtrArray;
class LogBase;
class StringBuffer;
class TreeNode;
class XString;

class ClsXml : public ClsBase, public VelbrinCritSec {
public:
    // A new document whose root is "unnamed".
    ClsXml();
    ~ClsXml() override;  // (locked)
    ClsXml(const ClsXml &) = delete;
    ClsXml &operator=(const ClsXml &) = delete;

    static ClsXml *createNewObject();
    // A handle on the given node (taking a reference on it); null on failure.
    static ClsXml *createForNode(TreeNode *node);

    void releaseTree();
    bool clear();       // (locked)
    ClsXml *getSelf();  // (locked)

    // ---- loading and serialising ----
    bool LoadXml(const char *text, bool trim);  // (locked)
    // A short text ending in ".xml" without '<' names a file.
    bool loadXml(const char *text, bool trim, LogBase &log);
    bool loadXmlFile(const char *pathUtf8, bool trim, LogBase &log);
    bool getXml(StringBuffer &out);
    bool setEncoding(const char *encoding);

    // ---- navigation that moves this handle ----
    bool getChild2(int32_t i);
    bool firstChild2();  // (locked)
    bool nextSibling2();
    bool getParent2();
    bool findChild2(const char *tag);  // (locked)
    void getRoot2();

    // ---- navigation that returns a new handle (caller deletes) ----
    ClsXml *getChild(int32_t i);  // (locked)
    ClsXml *getChildWithTag(const char *tag);

    // ---- queries ----
    int32_t get_NumChildren();  // (locked)
    bool tagEquals(const char *s);
    bool contentEquals(const char *s);
    bool hasChildWithTag(const char *tag);
    bool childContentEquals(const char *tag, const char *value);
    bool hasAttrWithValue(const char *name, const char *value);
    const char *getContentPtr();  // (locked)
    uint32_t getContentLength();  // (locked)
    int32_t getContentInt();
    bool getContentSb(StringBuffer &sb);
    bool getContentX(XString &x);
    bool getChildContent(const char *tag, StringBuffer &out);
    const char *getChildContentPtr(const char *tag);
    int32_t getAttrValueInt(const char *name);  // (locked)

    // ---- building ----
    bool setTag(const char *tag);
    ClsXml *newChild(const char *tag, const char *content);  // (locked)
    void newChild2(const char *tag, const char *content);    // (locked)
    ClsXml *appendNewChild(const char *tag, const char *content);
    // Moves other's node (with its subtree and references) under this node.
    bool addChildTree(ClsXml &other);  // (locked)

    // ---- binary content ----
    // Stores data as base64, optionally raw-deflated first and then
    // AES-128-CBC encrypted under a key derived from the password.
    bool SetBinaryContent(const DataBuffer &data, bool compress, bool encrypt, const char *password);
    bool setBinaryContent(const DataBuffer &data, bool compress, bool encrypt, const char *password,
                          LogBase &log);
    // Reverses SetBinaryContent; false when the padding or the compressed
    // stream does not check (wrong password, damaged content).
    bool GetBinaryContent(bool decompress, bool decrypt, XString &password, DataBuffer &out);
    void accumulateBase64Contents(DataBuffer &out, ExtPtrArray *external);

    // ---- path language (ClsXmlPath.cpp) ----
    bool VelbrinXmlPath(const char *path, XString &out, LogBase &log);
    bool xmlPath(XString &path, XString &out);  // (locked)

    // The designated node when it is valid, else null (for code of this
    // library that works on the tree directly).
    TreeNode *getValidNode() const;

private:
    // Takes a reference on node and drops the one on the current node.
    void moveTo(TreeNode *node);
    bool newDocument();
    bool takeParsedRoot(TreeNode *root);
    TreeNode *evalPathStep(TreeNode *node, const char *step, LogBase &log);

    TreeNode *m_node;
};
