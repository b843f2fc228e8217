// Declares the overrides of every member of one interface list inside a
// class body: define VL_DEF_FILE as the list's path, then include this file.
// (Meant to be included more than once, so no include guard; without
// VL_DEF_FILE it declares nothing.)
#ifdef VL_DEF_FILE
#define VL_METHOD VL_OVERRIDE_METHOD
#define VL_METHOD0 VL_OVERRIDE_METHOD
#define VL_PROPGET VL_OVERRIDE_PROPGET
#define VL_PROPGET_AS VL_OVERRIDE_PROPGET_AS
#define VL_PROPPUT VL_OVERRIDE_PROPPUT
#define VL_FILLER(slot)
#include VL_DEF_FILE
#undef VL_METHOD
#undef VL_METHOD0
#undef VL_PROPGET
#undef VL_PROPGET_AS
#undef VL_PROPPUT
#undef VL_FILLER
#undef VL_DEF_FILE
#endif
