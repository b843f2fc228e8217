// The byte bridge of the automation layer: the bytes a VARIANT stands for
// (byte arrays, arrays of VARIANTs, strings as UTF-16LE, integers
// little-endian, an object's default value) appended to a DataBuffer, and a
// DataBuffer handed out as a byte array (VT_ARRAY | VT_UI1).
#pragma once

#include "platform/OleAutoVariant.h"

class DataBuffer;

class VariantBytes {
public:
    // Reads the VARIANT only; unsupported types append nothing.
    static void appendVariant(DataBuffer &out, const VARIANT *v);
    // Overwrites `v` (an out value: its old content is not released) with a new
    // byte array of the buffer's bytes; an empty buffer gives 0 elements.
    static void toVariantBytes(const DataBuffer &bytes, VARIANT *v);

    // How deep arrays of VARIANTs and default values may nest; a value that
    // refers to itself must not recurse without end.
    static const int kMaxDepth = 8;

private:
    static void append(DataBuffer &out, const VARIANT *v, int depth);
    static void appendArray(DataBuffer &out, SAFEARRAY *psa, int depth);
    static void appendVariantArray(DataBuffer &out, SAFEARRAY *psa, int depth);
};
