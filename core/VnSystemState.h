// The engine-wide records every layer reads: the system record (window and
// application flags, kept settings, timer and processor facts, log settings,
// character set) with its start-up reset and getters, and the engine lock.
#pragma once

#include "core/VnCore.h"

#include <windows.h>

namespace Vornel {

// Multi-byte character set of the engine (0 only in archive headers).
enum CharSetCode { CHARSET_NONE = 0, CHARSET_SHIFTJIS = 1, CHARSET_HANGUL = 2, CHARSET_BIG5 = 3, CHARSET_GB = 4 };

// Windows versions as the engine tells them apart.
enum OsVersionCode {
    OSVER_WIN31 = 0, OSVER_WIN95 = 1, OSVER_WIN98 = 2, OSVER_WINME = 3,
    OSVER_NT351 = 260, OSVER_NT40 = 261, OSVER_2000 = 262, OSVER_XP = 263,
    OSVER_VISTA = 264, OSVER_WIN7 = 265,
};

struct ClickRecord {
    int32_t Button, X, Y;
};

// One item of the menu bar's tree, as the menu table keeps it.
struct MenuTableEntry {
    HMENU Owner;
    int16_t Position;
    uint16_t Id;
    char Text[128];
};

// One toolbar button. Kind 3 is a separator (lookups skip it); the clicks of
// a push button (kind 0) are recorded in Clicked.
struct ToolbarButtonRecord {
    int32_t Id, Bitmap, Kind, State, Clicked;
};

typedef void (*MenuCommandFunc)(uint16_t id);
typedef void (*NamedMenuCommandFunc)(const char *text, uint16_t id);

enum { MENU_TABLE_MAX = 128, CHOSEN_MENU_ID_MAX = 64, TOOLBAR_BUTTON_MAX = 64, DROPPED_FILE_MAX = 1000 };

// The engine's central record. "kept" fields survive the start-up reset
// (ResetSystemState); all others start each engine run from zero. The
// tracker and the engine lock live in their own records outside this one,
// so the reset never touches a live lock.
struct SystemState {
    char SystemInfoText[256];              // kept: formatted OS line
    uint64_t PhysMemAvailable, PhysMemTotal; // kept
    HINSTANCE ModuleInstance;
    HWND MainWindow;                       // kept
    HMODULE DwmLibrary;                    // kept
    FARPROC DwmEnableCompositionFunc;      // kept
    int32_t CompositionOff;
    int32_t CaptionOffset;
    HANDLE WindowThread;
    int32_t WindowThreadDone;
    HRGN WindowRegion;                     // kept
    int32_t WindowStyleIndex;              // kept
    int32_t UserWindow;                    // kept
    WNDPROC UserWindowProc;
    DWORD MainThreadId;
    RECT WindowRect;
    RECT ClientRect;
    int32_t WindowMode;                    // kept: 1 windowed, 0 full screen
    int32_t ModeChanging;
    int32_t UserModeSwitch;                // kept
    int (*ModeSwitchCallback)(int value);  // kept
    int32_t ModeSwitchCallbackValue;       // kept
    int32_t QuitFlag;
    int32_t CloseRequested;
    int32_t WindowDestroyed;
    int32_t DisplayChangeDone;
    int32_t Active;
    int32_t ModeSwitchRequested;
    int32_t CloseByProgramOnly;            // kept
    int32_t NoQuitMessage;                 // kept
    int32_t EndState;                      // 0 running, 1 ending, 4 WM_CLOSE while running
    int32_t Painting;
    int32_t KeepFpu;                       // kept
    int32_t CursorVisibleSetting, CursorShown;
    int32_t WheelCount;
    int32_t ClickLogCount;
    ClickRecord ClickLog[32];
    int32_t PerfCounterAvailable;
    int64_t PerfCounterFrequency;
    int32_t DesktopWidth, DesktopHeight, DesktopColorBits;
    int32_t ComStarted;                    // kept
    int32_t WindowCreating;
    int32_t AllowDoubleStart;              // kept
    int32_t PlainFilesOnly;                // kept
    int32_t LogIndent, LogInsideLine;
    int32_t LogNoTimeStamp;                // kept
    int32_t SavedClipArea[4];
    int32_t BackgroundColorSet;            // kept
    int32_t BackgroundRed, BackgroundGreen, BackgroundBlue; // kept
    void (*ActivationCallback)(int active, int value);
    int32_t ActivationCallbackValue;
    int32_t Initialised;
    int32_t StartupInProgress;             // kept
    char StartupFolder[260];               // kept
    char WindowText[256];                  // kept
    char ClassName[256];                   // kept
    int32_t LogOff, LogDateName;           // kept
    char LogFileName[256];                 // kept
    int32_t RunWhileInactive;              // kept
    uint16_t IconResource;                 // kept
    HACCEL AcceleratorTable;               // kept
    int32_t SizableFrame;                  // kept
    double WindowScaleX, WindowScaleY;     // kept
    int32_t UserResizable;                 // kept
    int32_t RequestedClientWidth, RequestedClientHeight, RequestedClientSet; // kept
    int32_t RequestedPosX, RequestedPosY, RequestedPosSet;                   // kept
    int32_t VisibleStyle;
    int32_t TransparentWindow;             // kept
    int32_t ClipCursorSetting;             // kept
    int32_t CursorClipped;
    int32_t SystemKeysOff;
    HHOOK KeyboardHook, MessageHook;
    int32_t KeysHandled;
    char HookModulePath[260];
    int32_t HookModuleWritten;
    HMODULE HookModule;
    FARPROC HookFunction;
    HMODULE ResourceModule;                // kept
    int32_t LayeredWindow;                 // kept
    FARPROC UpdateLayeredWindowFunc;
    HDC LayeredDC;
    HBITMAP LayeredBitmap;
    uint32_t DirectXVersion;               // kept
    int32_t OsVersion;                     // kept: OsVersionCode
    int32_t MmxAvailable, SseAvailable, Sse2Available; // kept
    int32_t UseCpuCounter;                 // kept
    uint64_t CpuCyclesPerSecond;           // kept
    int32_t CpuSpeedMhz;                   // kept
    char CpuName[64];                      // kept
    LRESULT (*MessageHookCallback)(HWND, UINT, WPARAM, LPARAM); // kept
    uint32_t LogStartTime;                 // kept
    HWND ExtraWindows[100];
    int32_t ExtraWindowCount;
    int32_t NoWindow, NoGraphics, NoSound, NoInput; // kept
    HWND DialogWindow;
    char *DroppedFiles[DROPPED_FILE_MAX];
    int32_t DroppedFileCount;
    HMENU Menu;                            // kept
    int32_t MenuEnabled;                   // kept
    int32_t MenuHidden;                    // kept
    int32_t FullScreenMenu;                // kept: bar always attached in full screen
    MenuCommandFunc MenuCommandCallback;   // kept
    NamedMenuCommandFunc NamedMenuCommandCallback; // kept
    int32_t MenuAttached, MenuLastWanted;
    int32_t CursorNearTop;                 // a counter while Direct3D runs full screen
    int32_t ChosenMenuIdCount;
    uint32_t ChosenMenuIds[CHOSEN_MENU_ID_MAX];
    int32_t MenuTableCount;
    MenuTableEntry MenuTable[MENU_TABLE_MAX];
    int32_t ToolbarInUse;
    HWND ToolbarWindow;
    HBITMAP ToolbarBitmap;
    int32_t ToolbarButtonCount;
    ToolbarButtonRecord ToolbarButtons[TOOLBAR_BUTTON_MAX];
    void *LayeredBits;                     // pixels of LayeredBitmap
    int32_t LayeredWidth, LayeredHeight;   // the image size LayeredBitmap was made for
    int32_t CharSet;                       // kept: CharSetCode
    int32_t CodePage;                      // kept
    ConsoleRecord Console;
};

extern SystemState g_System;

// Start-up reset: zero the record, keep the settings marked kept.
void ResetSystemState();
// Character set from the OEM code page when none is set yet.
void ChooseCharSet(unsigned int oemCodePage);

// Getters of the record.
int IsQuitFlagSet();
int IsAppActive();
int IsMainWindowActive();
HWND GetEngineWindow();
int IsWindowedMode();
int GetDesktopMetrics(int *width, int *height, int *colorBits);
int GetCursorVisibleSetting();
int IsRunWhileInactive();
int IsMmxAvailable();
int IsCloseRequested();
double GetWindowScale(double *scaleX, double *scaleY);

// The engine-wide lock (recursive, FIFO).
void LockEngineApi();
void UnlockEngineApi();
// Closes the lock's events and guard (after ShutdownEngine or a fatal stop).
void DisposeEngineLock();

} // namespace Vornel
