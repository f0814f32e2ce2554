// Vornel network: TCP and UDP handles over WinSock with asynchronous
// select, a hidden "WinSockProc" window for their events, and
// length-prefixed messages through ring buffers.
#pragma once

#include "core/VnCore.h"

#include <windows.h>

namespace Vornel {

// The window message WinSock posts for socket events (WM_USER + 261): the
// socket in wParam, the event in the low word of lParam, the error above.
enum { SOCKET_EVENT_MESSAGE = WM_USER + 0x105 };

// parent 0: the engine's main window (none before start-up). 0 or -1.
int StartNetwork(HWND parent);
int StopNetwork();
// Per-pump step; closeLost 1 first closes the handles that failed or were lost.
int PumpSocketMessages(int closeLost);
// Handler of SOCKET_EVENT_MESSAGE, from the hidden window or the main window.
LRESULT HandleSocketEvent(HWND window, UINT message, WPARAM socket, LPARAM event);

} // namespace Vornel
