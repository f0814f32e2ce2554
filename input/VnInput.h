// Vornel input
#pragma once

#include "core/VnCore.h"

namespace Vornel {

// ---- Services used by the system (core-spine work; placeholders until the subsystem is built) ----
} // namespace Vornel
#include <windows.h>
namespace Vornel {

int StartInput();
int EndInput();
int InitCharCodeBuffer();
int RefreshKeyboardState();
// Mask 1 keyboard and pads, 4 mouse: first scan code held, -1 for a pad or
// mouse button, else 0.
int CheckAnyInput(int mask);
int PushInputChar(char c);
LRESULT ImeMessageProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// IME state shared with the window part.
int IsImeInUse();
// Sets the restore-pending flag when the IME is in use and was open.
int RequestImeRestoreIfOpen();
int SetF10Held();
int ClearF10Held();
int SetHookKey2Held();
int ClearHookKey2Held();
int ReacquireInputDevices();
int ApplyPadVibration();
int TickPadVibration();
int ProcessTextEntryInput();
int DeleteAllTextEntries();

} // namespace Vornel
