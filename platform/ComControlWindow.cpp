/*
 * Forwards control windows, drawing and advise holders to comsys on Windows, and supplies inert
 * versions with the same signatures elsewhere. Callers therefore need no platform checks of their
 * own: they can ask comControlWindowsAvailable first, or handle a null window and E_NOTIMPL.
 */
#include "platform/ComControlWindow.h"

#ifdef _WIN32
#include "platform/ComSystem.h"
#endif

namespace plat {

#ifdef _WIN32

// The calls below pass the address of left in place of a RECT, which needs four 4-byte fields
// without padding: 4 * 4 = 16.
static_assert(sizeof(RECT) == 16, "RECT layout");

bool comControlWindowsAvailable() {
    return true;
}
void *comCreateControlWindow(void *parent, const RECT &position, ControlPaintFn paint, void *context) {
    return comsys::createControlWindow(parent, &position.left, paint, context);
}
void comMoveControlWindow(void *hwnd, const RECT &position) {
    comsys::moveControlWindow(hwnd, &position.left);
}
void comShowControlWindow(void *hwnd, bool show) {
    comsys::showControlWindow(hwnd, show);
}
void comDestroyControlWindow(void *hwnd) {
    comsys::destroyControlWindow(hwnd);
}
HRESULT comDrawControl(void *hdc, const RECT &bounds, int bitmapId, const void *addressInModule) {
    return comsys::drawControl(hdc, &bounds.left, bitmapId, addressInModule);
}
HRESULT comControlMetafile(const SIZEL &extent, int bitmapId, const void *addressInModule, void **hMetafilePict) {
    return comsys::controlMetafile(extent.cx, extent.cy, bitmapId, addressInModule, hMetafilePict);
}
HRESULT comCreateDataAdviseHolder(IDataAdviseHolder **out) {
    // The holder comes back through an untyped pointer, so its vtable must match the slot order
    // declared for IDataAdviseHolder.
    return comsys::createDataAdviseHolder(reinterpret_cast<void **>(out));
}
HRESULT comCreateOleAdviseHolder(IOleAdviseHolder **out) {
    return comsys::createOleAdviseHolder(reinterpret_cast<void **>(out));
}

#else

bool comControlWindowsAvailable() {
    return false;
}
void *comCreateControlWindow(void *, const RECT &, ControlPaintFn, void *) {
    return nullptr;
}
// Does nothing, as comCreateControlWindow returns only null here and there is no window to act on.
void comMoveControlWindow(void *, const RECT &) {}
void comShowControlWindow(void *, bool) {}
void comDestroyControlWindow(void *) {}
HRESULT comDrawControl(void *, const RECT &, int, const void *) {
    return E_NOTIMPL;
}
HRESULT comControlMetafile(const SIZEL &, int, const void *, void **hMetafilePict) {
    // Clears the result before failing, so a caller that tests only the pointer does not use an
    // old value.
    if (hMetafilePict) *hMetafilePict = nullptr;
    return E_NOTIMPL;
}
HRESULT comCreateDataAdviseHolder(IDataAdviseHolder **out) {
    if (out) *out = nullptr;
    return E_NOTIMPL;
}
HRESULT comCreateOleAdviseHolder(IOleAdviseHolder **out) {
    if (out) *out = nullptr;
    return E_NOTIMPL;
}

#endif

}  // namespace plat
