// Vornel input: keyboard, joypads and mouse, IME capture, the
// input-character ring and text entries.
#pragma once

#include "core/VnCore.h"

#include <windows.h>

namespace Vornel {

// Start-up and shut-down. StartInput: 0, or -1 when the keyboard event
// cannot be set up; a device that cannot be made ends the process.
int StartInput();
int EndInput();
int ReacquireInputDevices();

// Keyboard: a 256-entry table by DirectInput scan code.
int IsKeyDown(int scanCode);
int RefreshKeyboardState();
// Mask 1 keyboard and pads, 4 mouse: first scan code held, 68 for a held
// F10, -1 for a pad or mouse button, else 0.
int CheckAnyInput(int mask);
int SetF10Held();
int ClearF10Held();
int SetHookKey2Held();
int ClearHookKey2Held();
void InputDebugHook();

// Pads (1-based numbers; 0x1000 merges the pad's keys) and mouse.
enum { PAD_WITH_KEYS = 0x1000, PAD_MAX = 16 };
int GetPadInputBits(int pad);
int GetMouseButtons();
int HaltPadRumble(int pad);
int TickPadVibration();
int ApplyPadVibration();

// Input-character ring and IME capture.
int InitCharCodeBuffer();
int PushInputChar(char c);
int PopInputChar(char out[2], int consume);
int IsEditKeyCode(char c);
LRESULT ImeMessageProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
int EnableIme(int flag);
int SetImeOpenStatus(int flag);
int ResetCaretBlink();
int CountCharsInBytes(const char *text, int byteCount);
int CountMatchingChars(const char *a, const char *b);
// The IME state as the window part reads it: in use (enabled), and the
// restore asked for on activation when it is in use and was open.
int IsImeInUse();
int RequestImeRestoreIfOpen();

// Text entries.
int DeleteTextEntry(HandleId handle);
int DeleteAllTextEntries();
int ProcessTextEntryInput();

} // namespace Vornel
