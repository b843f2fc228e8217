/*
 * Sets up and tears down the record that a document's nodes share. A new record has no root and a
 * count of 0; whoever creates it links the root. Destruction frees the prolog parts.
 */
#include "runtime/TreeInfo.h"

#include <new>

#include "core/ObjectPool.h"
#include "core/StringBuffer.h"
#include "runtime/TreeNode.h"

TreeInfo::TreeInfo()
    : m_marker(kMarker),
      m_root(nullptr),
      m_declaration(nullptr),
      m_piText(nullptr),
      m_doctype(nullptr),
      m_refCount(0) {}

TreeInfo::~TreeInfo() {
    m_marker = kDeadMarker;
    ObjectPool::putStringBuffer(m_doctype);
    m_doctype = nullptr;
    ObjectPool::putStringBuffer(m_piText);
    m_piText = nullptr;
    // This node is the root of its own small document, so deleting it frees its record too.
    if (m_declaration != nullptr && m_declaration->isValidNode()) ObjectPool::putTreeNode(m_declaration);
    m_declaration = nullptr;
    int32_t n = m_stylesheets.getSize();
    for (int32_t i = 0; i < n; ++i) {
        TreeNode *node = static_cast<TreeNode *>(m_stylesheets.elementAt(i));
        if (node != nullptr && node->isValidNode()) ObjectPool::putTreeNode(node);
    }
    m_stylesheets.removeAllNoDelete();
}

TreeInfo *TreeInfo::createNewObject() {
    return new (std::nothrow) TreeInfo();
}
