// Engine-internal declarations of the system part: the window's start and
// end as the start-up and shut-down sequences call them, and the setters the
// tests use for states that no public call reaches. Not part of the game's API.
#pragma once

#include "core/VnCoreInternal.h"
#include "system/VnSystem.h"

namespace Vornel {

int InitWindowSystem();
int TerminateWindowSystem();

// Set while the pump runs its keyboard and text-entry steps, so they cannot pump again.
extern int32_t g_PumpReentry;

// What the pump runs of the layers above it; the shell fills the table. An
// empty step is skipped.
struct PumpHooks {
    // After the messages of every call, in this order.
    int (*PollMidi)();
    int (*RefreshKeys)(); // under g_PumpReentry
    int (*TickPads)();
    int (*PumpSockets)(int closeLost); // also each pass of waiting while inactive
    int (*ProcessTextEntry)(); // under g_PumpReentry
    // Each pass of waiting while inactive, after the sockets.
    int (*RefreshMovieOverlays)();
    // When WaitWhileInactive's wait ends.
    int (*InactiveWaitEnded)();
};
extern PumpHooks g_PumpHooks;

// The main window's procedure (unset: DefWindowProcA), whether text entry
// keeps the IME (unset: no, the window turns it off) and what goes with the
// window at its end; the shell fills the table.
struct WindowHooks {
    WNDPROC Procedure;
    int (*ImeInUse)();
    int (*EndTextEntries)();
    void (*DisposeInactivePicture)();
};
extern WindowHooks g_WindowHooks;

// What a window-mode change and the full-screen menu ask of the screen; the
// shell fills the table. Unset: no screen-mode change (0), Direct3D not in
// use, no dialog mode to apply again.
struct ScreenHooks {
    int (*ChangeScreenMode)(int width, int height, int colorBits, int force, int refreshRate);
    int (*Direct3DInUse)();
    void (*ReapplyDialogMode)();
};
extern ScreenHooks g_ScreenHooks;

} // namespace Vornel

// ---- Window work: main window internals, menu and toolbar answers ----
namespace Vornel {

int StoreWindowModeFlag(int windowed);
int ApplyWindowStyle();
int FitWindowToDrawArea();

// The RT_BITMAP resource of that id in the program: its header (palette or
// masks included) and pixels in two tracked blocks the caller frees; -1 when
// missing or inconsistent with the resource's size.
int ReadBitmapResource(int id, BITMAPINFO **header, void **pixels);

// Window procedure answers for menu and toolbar commands.
int OnMenuOrToolbarCommand(WPARAM wParam);
// Attaches the menu bar in windowed mode and takes it away in full screen.
void FollowWindowModeWithMenu(int windowed);

// Pixel rows of the layered frame, as 32-bit A8R8G8B8 with a zero pixel for
// a hole. Key rows: pixels equal to the key (0x00RRGGBB) become holes, the
// rest opaque. Premultiply: alpha 0 (and with keyHoles the key) becomes a
// hole, alpha 255 stays, others are premultiplied. src may equal dst.
void LayeredKeyXrgb32Row(const uint32_t *src, uint32_t *dst, int count, uint32_t key);
void LayeredKey565Row(const uint16_t *src, uint32_t *dst, int count, uint32_t key);
void LayeredPremultiplyRow(const uint32_t *src, uint32_t *dst, int count, uint32_t key, int keyHoles);
void DisposeLayeredBitmap();

// Test hooks for states no public call reaches (the game never uses them).
void SetToolbarWindowForTest(HWND window); // a window standing in for the toolbar
void SetMenuForTest(HMENU menu);
void SetMenuCallbacksForTest(MenuCommandFunc command, NamedMenuCommandFunc named);
void SetAcceleratorTableForTest(HACCEL table);
void SetFullScreenMenuForTest(int flag);
void SetLayeredWindowForTest(int flag);
void AcceptDroppedFilesForTest(int flag);
void MarkFullScreenForTest(int fullScreen); // no display switch
int AddToolbarButtonForTest(const ToolbarButtonRecord &record);
void SetOsVersionForTest(int code);
void FailLayeredBitmapForTest(int fail);

} // namespace Vornel
