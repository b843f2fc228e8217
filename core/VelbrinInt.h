// A boxed 32-bit integer that can stand where a VelbrinObject is expected
// (the value of a counting hash-map entry). Users read and change `value`
// directly.
#pragma once

#include <cstdint>

#include "core/VelbrinObject.h"

class VelbrinInt : public VelbrinObject {
public:
    explicit VelbrinInt(int32_t v);
    ~VelbrinInt() override;

    // A new heap object, or null when memory is exhausted.
    static VelbrinInt *createNewObject(int32_t v);

    int32_t value;
};
