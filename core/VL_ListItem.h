// One item of a VL_List: holds (and owns) one object and the links to its
// neighbours.
#pragma once

class VelbrinObject;

class VL_ListItem {
public:
    VL_ListItem();
    // Deletes the held object.
    virtual ~VL_ListItem();
    VL_ListItem(const VL_ListItem &) = delete;
    VL_ListItem &operator=(const VL_ListItem &) = delete;

    // A new heap item, null when memory runs out.
    static VL_ListItem *createNewObject();

    // Deletes the held object when obj is a different one.
    void setObject(VelbrinObject *obj);
    VelbrinObject *getObject() const { return m_object; }

    void setPrevious(VL_ListItem *item) { m_previous = item; }
    void setNext(VL_ListItem *item) { m_next = item; }
    VL_ListItem *getNext() const { return m_next; }
    VL_ListItem *getPrevious() const { return m_previous; }

private:
    VelbrinObject *m_object;
    VL_ListItem *m_next;      // toward the tail (added earlier)
    VL_ListItem *m_previous;  // toward the head (added later)
};
