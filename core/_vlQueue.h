// First-in first-out queue of object pointers (the breadth-first frontier of
// the XML tree searches). The queue owns its nodes, not the objects.
#pragma once

class QueuedObject;

class _vlQueue {
public:
    _vlQueue();
    virtual ~_vlQueue();

    _vlQueue(const _vlQueue &) = delete;
    _vlQueue &operator=(const _vlQueue &) = delete;

    // Queues the object at the tail; when no node can be had nothing is queued.
    void push(void *object);
    bool hasObjects() const { return m_head != nullptr; }
    // Unlinks the head and returns its object; null when the queue is empty.
    void *pop();
    // Unlinks and destroys the head without returning its object.
    void discardHead();

private:
    QueuedObject *m_head;
    QueuedObject *m_tail;
};
