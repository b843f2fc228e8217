/*
 * Links items in at the head and owns them: whatever was added is deleted by removeAllItems, which
 * the destructor also runs.
 */
#include "core/VL_List.h"

#include "core/VL_ListItem.h"
#include "core/VelbrinObject.h"

VL_List::VL_List() : m_count(0), m_head(nullptr), m_tail(nullptr) {}

VL_List::~VL_List() {
    removeAllItems();
}

bool VL_List::addObjectAtHead(VelbrinObject *obj) {
    if (obj == nullptr) return false;
    VL_ListItem *item = VL_ListItem::createNewObject();
    if (item == nullptr) return false;
    item->setObject(obj);
    addItemAtHead(item);
    return true;
}

void VL_List::addItemAtHead(VL_ListItem *item) {
    if (item == nullptr) return;
    if (m_head != nullptr) {
        item->setNext(m_head);
        m_head->setPrevious(item);
    } else {
        item->setNext(nullptr);
        // The first item is head and tail at once; later additions leave the tail alone.
        m_tail = item;
    }
    item->setPrevious(nullptr);
    m_head = item;
    ++m_count;
}

void VL_List::removeAllItems() {
    VL_ListItem *item = m_head;
    while (item != nullptr) {
        // The link must be read before the delete, which destroys the item holding it.
        VL_ListItem *next = item->getNext();
        delete item;
        item = next;
    }
    m_head = nullptr;
    m_tail = nullptr;
    m_count = 0;
}
