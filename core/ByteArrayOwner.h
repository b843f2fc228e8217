// Owns one heap byte block (from allocBytes) and frees it when destroyed;
// used as a local guard for a work buffer.
#pragma once

#include <cstdint>

class ByteArrayOwner {
public:
    ByteArrayOwner();
    virtual ~ByteArrayOwner();
    ByteArrayOwner(const ByteArrayOwner &) = delete;
    ByteArrayOwner &operator=(const ByteArrayOwner &) = delete;

    // Null after construction; the user stores a block from allocBytes here.
    uint8_t *array;
};
