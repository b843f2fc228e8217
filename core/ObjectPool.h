// The single place through which byte strings, log entries, XML nodes, queue
// nodes, child arrays and the standard blocks of byte buffers are created and
// destroyed. Nothing is kept for reuse: every request creates a new object and
// every object handed back is destroyed at once, so the functions hold no
// shared state and are safe on any thread.
#pragma once

#include <cstdint>

class StringBuffer;
class LogEntry2;
class TreeNode;
class ExtPtrArray;
class QueuedObject;

class ObjectPool {
public:
    // A new block of DataBuffer::kStandardBlock (20,000) bytes; null when memory runs out.
    static uint8_t *getDataBlock();
    static void putDataBlock(uint8_t *block);
    // Frees the heap block of a StringBuffer.
    static void putCharBuffer(char *block);

    static StringBuffer *getStringBuffer();
    static StringBuffer *getStringBufferWith(const char *s);
    static void putStringBuffer(StringBuffer *sb);

    static LogEntry2 *getLogEntry();
    static void putLogEntry(LogEntry2 *entry);
    // The XML node pair needs the node's complete type and is defined with the
    // node itself (runtime/TreeNode.cpp).
    static TreeNode *getTreeNode();
    static void putTreeNode(TreeNode *node);
    static void putExtPtrArray(ExtPtrArray *arr);

    static QueuedObject *getQueuedObject(void *object);
    static void putQueuedObject(QueuedObject *node);

private:
    ObjectPool() = delete;
};
