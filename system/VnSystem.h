// Vornel system: engine entry points, clocks, main window, message pump
#pragma once

#include "core/VnSystemState.h"

namespace Vornel {

struct BASEIMAGE; // image/VnImage.h

// Engine entry points, each under the engine lock.
int StartEngine();
int ShutdownEngine();
int PumpWindowMessagesLocked();

// Message pump: at most five messages per call while active; -1 once quit.
int PumpWindowMessages();
// Pumps until the window is active again, unless the engine runs while inactive.
void WaitWhileInactive();

// Clocks and system information.
int GetMilliCount(int unused = 0);
uint64_t GetMicroCount(int useCpuCounter);
int GetLocalDate(DateTimeRecord *out);
int LogSystemInfo();
// Windows name suffix and OsVersionCode for a version record; -1 when the
// version is not one the engine knows (the code is then left alone).
int ClassifyOsVersion(DWORD platform, DWORD major, DWORD minor, const char *servicePack,
                      int *code, char *name, int nameSize);
int LogPhysicalMemory();
int TestTimerPrecision();
// Wine's loader marks its ntdll; where Wine behaves unlike Windows the
// engine takes another way there.
bool IsRunningUnderWine();

// ---- Main window, cursor (window work); the shell's sequences and window procedure are app/VnApp.h's ----

// Main window. Before start-up these only record their settings.
int SetWindowCaption(const char *text);
int ChangeWindowMode(int windowed);
int SelectWindowStyle(int row);
int SetDwmComposition(int on);
void ForceForeground(HWND window, int topmost);

// Clipboard text. Fetch with a null buffer: the text block's size + 1; with a
// buffer: at most size - 1 bytes up to the first NUL, always terminated, 0.
// -1 when the clipboard cannot be opened or holds no text. Store: 0.
int FetchClipboardText(char *buffer, int size);
int StoreClipboardText(const char *text);

// Dropped file names (DroppedFiles) are kept only while the window accepts drops.
int ClearDroppedFiles();

// Menu bar. The menu handle, accelerator table and callbacks are settings
// of the record; the bar attaches as IsMenuBarWanted says.
int EnableMenu(int flag);
int ShowMenuBar(int flag);
int GetMenuShownSetting();
int IsMenuBarWanted();
int UpdateFullScreenMenu();
// 0; -1 when an item cannot be read or the table fills (entries made so far stay).
int RegisterMenuItems(HMENU menu);
int AddMenuTableEntry(HMENU owner, int position, int id, const char *text);
int RemoveMenuTableEntry(const char *text, int id);
MenuTableEntry *LookupMenuTableEntry(const char *text, int id);
int FindFreeMenuItemId();
int GetMenuItemText(int id, char *text);
HMENU GetOrCreateSubMenu(const char *text, int id);
// 1 found (outs set), 0 not found, -1 menu off or unreadable.
int FindMenuItem(const char *text, int id, HMENU menu, HMENU *foundMenu, int *foundPosition);
// 1 separator, 0 read, -1 failure. The text goes to a shared 128-byte buffer.
int ReadMenuItemInfo(HMENU menu, int position, MENUITEMINFOA *info);

// Toolbar (windowed mode only). No path and a negative id remove it.
int CreateToolbarWindow(const char *path, int pictureCount, int resourceId);
int RemoveAllToolbarButtons();
int FindToolbarButtonIndex(int id);
int GetToolbarHeight();
// The client area's screen rectangle below the toolbar.
int GetClientScreenRect(RECT *rect);

// Window shape and layered window.
int SetWindowShapeImage(const char *path);
HRGN BuildRegionFromPixels(int width, int height, const void *pixels, int pitch, int bytesPerPixel);
// Shows a finished frame in the layered main window (from the source context
// when one is given, else from the image; alpha honours the frame's alpha).
void UpdateLayeredWindowImage(const BASEIMAGE *image, HDC source, int alpha);

// Cursor: 1 show, 0 hide, -1 apply the setting again.
int ShowMouseCursor(int flag);
int GetCursorClientPos(int *x, int *y);

} // namespace Vornel
