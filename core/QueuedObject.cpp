/*
 * Builds single unlinked queue nodes; destroying one deletes neither its object nor the node after
 * it.
 */
#include "core/QueuedObject.h"

#include <new>

QueuedObject::QueuedObject(void *object) : m_object(object), m_next(nullptr) {}

QueuedObject::~QueuedObject() {
    m_object = nullptr;
    m_next = nullptr;
}

QueuedObject *QueuedObject::createNewObject(void *object) {
    return new (std::nothrow) QueuedObject(object);
}
