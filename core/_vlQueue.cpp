#include "core/_vlQueue.h"

#include "core/ObjectPool.h"
#include "core/QueuedObject.h"

_vlQueue::_vlQueue() : m_head(nullptr), m_tail(nullptr) {}

_vlQueue::~_vlQueue() {
    while (m_head != nullptr) discardHead();
}

void _vlQueue::push(void *object) {
    QueuedObject *node = ObjectPool::getQueuedObject(object);
    if (node == nullptr) return;
    if (m_tail == nullptr) {
        m_head = node;
        m_tail = node;
    } else {
        m_tail->setNext(node);
        m_tail = node;
    }
}

void *_vlQueue::pop() {
    QueuedObject *node = m_head;
    if (node == nullptr) return nullptr;
    m_head = node->getNext();
    if (m_head == nullptr) m_tail = nullptr;
    void *object = node->getObject();
    ObjectPool::putQueuedObject(node);
    return object;
}

void _vlQueue::discardHead() {
    (void)pop();
}
