// What a control needs of the window system: a child window of the
// container's window that paints through the control's drawing routine
// (for WM_PAINT and WM_PRINTCLIENT), moving, showing and destroying it, the
// drawing itself (a frame around the bounds with the device context's pen and
// brush, and a bitmap of the control's module copied unscaled to the top-left
// corner, cropped to the bounds), the drawing as a metafile picture, and the
// system's data-advise and OLE-advise holders. On Windows the system's calls; the stand-in
// runtime has no windows and no device contexts, and these fail.
#pragma once

#include "platform/ComControlInterfaces.h"

namespace plat {

// The client rectangle as left, top, right and bottom.
typedef void (*ControlPaintFn)(void *context, void *hdc, const int32_t *bounds);

bool comControlWindowsAvailable();
// Null when the window cannot be made.
void *comCreateControlWindow(void *parent, const RECT &position, ControlPaintFn paint, void *context);
void comMoveControlWindow(void *hwnd, const RECT &position);
void comShowControlWindow(void *hwnd, bool show);
void comDestroyControlWindow(void *hwnd);
HRESULT comDrawControl(void *hdc, const RECT &bounds, int bitmapId, const void *addressInModule);
// The drawing at the extent (HIMETRIC) as a metafile picture in global memory.
HRESULT comControlMetafile(const SIZEL &extent, int bitmapId, const void *addressInModule, void **hMetafilePict);
HRESULT comCreateDataAdviseHolder(IDataAdviseHolder **out);
HRESULT comCreateOleAdviseHolder(IOleAdviseHolder **out);

}  // namespace plat
