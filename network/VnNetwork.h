// Vornel network
#pragma once

#include "core/VnCore.h"

namespace Vornel {

// ---- Services used by the system (core-spine work; placeholders until the subsystem is built) ----
} // namespace Vornel
#include <windows.h>
namespace Vornel {

int StopNetwork();
int PumpSocketMessages(int closeLost);
// Handler of the asynchronous socket message WM_USER + 261.
LRESULT HandleSocketEvent(HWND window, UINT message, WPARAM socket, LPARAM event);

} // namespace Vornel
