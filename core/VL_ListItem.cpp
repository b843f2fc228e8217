/*
 * Owns one object per item and deletes it with the item.
 */
#include "core/VL_ListItem.h"

#include <new>

#include "core/VelbrinObject.h"

VL_ListItem::VL_ListItem() : m_object(nullptr), m_next(nullptr), m_previous(nullptr) {}

VL_ListItem::~VL_ListItem() {
    delete m_object;
    m_object = nullptr;
    m_next = nullptr;
    m_previous = nullptr;
}

VL_ListItem *VL_ListItem::createNewObject() {
    return new (std::nothrow) VL_ListItem();
}

void VL_ListItem::setObject(VelbrinObject *obj) {
    // Setting the held object again must not delete it, or m_object would dangle.
    if (obj == m_object) return;
    delete m_object;
    m_object = obj;
}
