// The record that all nodes of one XML document share: the root, the parts of
// the document that are not elements (declaration, stylesheet instructions,
// DOCTYPE and other processing-instruction text) and the document's reference
// count. The root node owns the record; the record owns its prolog parts.
#pragma once

#include <cstdint>

#include "core/ExtPtrArray.h"
#include "core/VelbrinObject.h"

class StringBuffer;
class TreeNode;

class TreeInfo : public VelbrinObject {
public:
    static constexpr uint8_t kMarker = 0xCE;
    static constexpr uint8_t kDeadMarker = 0x31;

    TreeInfo();
    // Destroys the prolog parts; the root is left alone.
    ~TreeInfo() override;
    TreeInfo(const TreeInfo &) = delete;
    TreeInfo &operator=(const TreeInfo &) = delete;

    static TreeInfo *createNewObject();

    bool isValid() const { return m_marker == kMarker; }

    // The fields are worked on by the node tree, its parser and serializer.
    uint8_t m_marker;
    TreeNode *m_root;           // not owned
    TreeNode *m_declaration;    // owned: a one-node document with tag "xml"
    ExtPtrArray m_stylesheets;  // owned nodes, each a one-node document
    StringBuffer *m_piText;     // owned, null when none
    StringBuffer *m_doctype;    // owned, null when none
    int32_t m_refCount;         // sum of the node counts
};
