#include "core/ObjectPool.h"

#include <new>

#include "core/DataBuffer.h"
#include "core/ExtPtrArray.h"
#include "core/QueuedObject.h"
#include "core/RawText.h"
#include "core/StringBuffer.h"
#include "runtime/LogEntry2.h"

uint8_t *ObjectPool::getDataBlock() {
    return allocBytesSigned((int32_t)DataBuffer::kStandardBlock);
}

void ObjectPool::putDataBlock(uint8_t *block) {
    if (block != nullptr) freeBytes(block);
}

void ObjectPool::putCharBuffer(char *block) {
    if (block != nullptr) freeBytes(block);
}

StringBuffer *ObjectPool::getStringBuffer() {
    return StringBuffer::createNewSB();
}

StringBuffer *ObjectPool::getStringBufferWith(const char *s) {
    StringBuffer *sb = StringBuffer::createNewSB();
    if (sb == nullptr) return nullptr;
    if (!sb->append(s)) {
        delete sb;
        return nullptr;
    }
    return sb;
}

void ObjectPool::putStringBuffer(StringBuffer *sb) {
    delete sb;
}

LogEntry2 *ObjectPool::getLogEntry() {
    return LogEntry2::createNewObject();
}

void ObjectPool::putLogEntry(LogEntry2 *entry) {
    delete entry;
}

void ObjectPool::putExtPtrArray(ExtPtrArray *arr) {
    delete arr;
}

QueuedObject *ObjectPool::getQueuedObject(void *object) {
    return QueuedObject::createNewObject(object);
}

void ObjectPool::putQueuedObject(QueuedObject *node) {
    delete node;
}
