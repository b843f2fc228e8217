// A name paired with an owned object: the entry of a HashMap bucket.
#pragma once

#include "core/VelbrinObject.h"

class StringBuffer;

class NamedObject : public VelbrinObject {
public:
    // Copies the name (null counts as empty); the object becomes owned.
    NamedObject(const char *name, VelbrinObject *value);
    // Deletes the value, then the name.
    ~NamedObject() override;
    NamedObject(const NamedObject &) = delete;
    NamedObject &operator=(const NamedObject &) = delete;

    // A new heap entry, null when memory runs out (the value is then not taken).
    static NamedObject *createNewObject(const char *name, VelbrinObject *value);

    // Deletes the current value when value is a different object.
    void setValue(VelbrinObject *value);
    VelbrinObject *getValue() const { return m_value; }
    // The empty text when the name could not be stored.
    const char *getName() const;
    // Null when the name could not be stored.
    const StringBuffer *getNameSb() const { return m_name; }

private:
    StringBuffer *m_name;
    VelbrinObject *m_value;
};
