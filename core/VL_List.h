// Doubly linked list of owned objects, added at the head only: walking from
// the head visits the newest item first. Used as one bucket of a HashMap.
#pragma once

#include <cstdint>

class VelbrinObject;
class VL_ListItem;

class VL_List {
public:
    VL_List();
    virtual ~VL_List();
    VL_List(const VL_List &) = delete;
    VL_List &operator=(const VL_List &) = delete;

    // Nothing for a null object; otherwise a new item owning it becomes the
    // head. When no item can be had the object is not taken.
    // Returns whether the object was taken.
    bool addObjectAtHead(VelbrinObject *obj);
    // Nothing for a null item.
    void addItemAtHead(VL_ListItem *item);
    // Deletes every item (and with it its object).
    void removeAllItems();

    uint32_t getCount() const { return m_count; }
    VL_ListItem *getHead() const { return m_head; }
    VL_ListItem *getTail() const { return m_tail; }

private:
    uint32_t m_count;
    VL_ListItem *m_head;
    VL_ListItem *m_tail;
};
