// One node of a _vlQueue: the queued object (not owned) and the next node.
#pragma once

class QueuedObject {
public:
    explicit QueuedObject(void *object);
    virtual ~QueuedObject();

    QueuedObject(const QueuedObject &) = delete;
    QueuedObject &operator=(const QueuedObject &) = delete;

    // A new heap node; null when memory runs out.
    static QueuedObject *createNewObject(void *object);

    void setNext(QueuedObject *next) { m_next = next; }
    QueuedObject *getNext() const { return m_next; }
    void *getObject() const { return m_object; }

private:
    void *m_object;
    QueuedObject *m_next;
};
