// The system record, its start-up reset and its getters.
#include "core/VnSystemState.h"
#include "core/VnCoreInternal.h"

#include <string.h>

namespace Vornel {

// Static storage, so every field is zero at process start before any reset.
SystemState g_System;

namespace {

// Copy of the record taken by the reset; static, the record is large.
SystemState g_SavedState;
// When nonzero, replaces the queried desktop colour depth; only the test setter below writes it.
int g_DesktopBitsOverride;

} // namespace

// Order matters here. The current record is first saved into g_SavedState, then g_System is
// zeroed, and then the kept fields are copied back from the saved copy. Zeroing first would erase
// them before the copy. Fields not listed, such as QuitFlag, Initialised and Console, start each
// run from zero.
void ResetSystemState()
{
    // s is a reference, so it reads the snapshot taken on the next line rather than the state left
    // by an earlier reset.
    const SystemState &s = g_SavedState;
    g_SavedState = g_System;
    memset(&g_System, 0, sizeof(g_System));
    SystemState &d = g_System;

    memcpy(d.SystemInfoText, s.SystemInfoText, sizeof(d.SystemInfoText));
    d.PhysMemAvailable = s.PhysMemAvailable;
    d.PhysMemTotal = s.PhysMemTotal;
    d.MainWindow = s.MainWindow;
    d.DwmLibrary = s.DwmLibrary;
    d.DwmEnableCompositionFunc = s.DwmEnableCompositionFunc;
    d.WindowRegion = s.WindowRegion;
    d.WindowStyleIndex = s.WindowStyleIndex;
    d.UserWindow = s.UserWindow;
    d.WindowMode = s.WindowMode;
    d.UserModeSwitch = s.UserModeSwitch;
    d.ModeSwitchCallback = s.ModeSwitchCallback;
    d.ModeSwitchCallbackValue = s.ModeSwitchCallbackValue;
    d.CloseByProgramOnly = s.CloseByProgramOnly;
    d.NoQuitMessage = s.NoQuitMessage;
    d.KeepFpu = s.KeepFpu;
    d.ComStarted = s.ComStarted;
    d.AllowDoubleStart = s.AllowDoubleStart;
    d.PlainFilesOnly = s.PlainFilesOnly;
    d.LogNoTimeStamp = s.LogNoTimeStamp;
    d.BackgroundColorSet = s.BackgroundColorSet;
    d.BackgroundRed = s.BackgroundRed;
    d.BackgroundGreen = s.BackgroundGreen;
    d.BackgroundBlue = s.BackgroundBlue;
    d.StartupInProgress = s.StartupInProgress;
    memcpy(d.StartupFolder, s.StartupFolder, sizeof(d.StartupFolder));
    memcpy(d.WindowText, s.WindowText, sizeof(d.WindowText));
    memcpy(d.ClassName, s.ClassName, sizeof(d.ClassName));
    d.LogOff = s.LogOff;
    d.LogDateName = s.LogDateName;
    memcpy(d.LogFileName, s.LogFileName, sizeof(d.LogFileName));
    d.RunWhileInactive = s.RunWhileInactive;
    d.IconResource = s.IconResource;
    d.AcceleratorTable = s.AcceleratorTable;
    d.SizableFrame = s.SizableFrame;
    d.WindowScaleX = s.WindowScaleX;
    d.WindowScaleY = s.WindowScaleY;
    d.UserResizable = s.UserResizable;
    d.RequestedClientWidth = s.RequestedClientWidth;
    d.RequestedClientHeight = s.RequestedClientHeight;
    d.RequestedClientSet = s.RequestedClientSet;
    d.RequestedPosX = s.RequestedPosX;
    d.RequestedPosY = s.RequestedPosY;
    d.RequestedPosSet = s.RequestedPosSet;
    d.TransparentWindow = s.TransparentWindow;
    d.ClipCursorSetting = s.ClipCursorSetting;
    d.ResourceModule = s.ResourceModule;
    d.LayeredWindow = s.LayeredWindow;
    d.DirectXVersion = s.DirectXVersion;
    d.OsVersion = s.OsVersion;
    d.MmxAvailable = s.MmxAvailable;
    d.SseAvailable = s.SseAvailable;
    d.Sse2Available = s.Sse2Available;
    d.UseCpuCounter = s.UseCpuCounter;
    d.CpuCyclesPerSecond = s.CpuCyclesPerSecond;
    d.CpuSpeedMhz = s.CpuSpeedMhz;
    memcpy(d.CpuName, s.CpuName, sizeof(d.CpuName));
    d.MessageHookCallback = s.MessageHookCallback;
    d.LogStartTime = s.LogStartTime;
    d.NoWindow = s.NoWindow;
    d.NoGraphics = s.NoGraphics;
    d.NoSound = s.NoSound;
    d.NoInput = s.NoInput;
    d.CharSet = s.CharSet;
    d.Menu = s.Menu;
    d.MenuEnabled = s.MenuEnabled;
    d.MenuHidden = s.MenuHidden;
    d.FullScreenMenu = s.FullScreenMenu;
    d.MenuCommandCallback = s.MenuCommandCallback;
    d.NamedMenuCommandCallback = s.NamedMenuCommandCallback;
    d.CodePage = s.CodePage;
}

// Does nothing once CharSet is nonzero, so an earlier choice wins. Code pages other than the four
// listed fall back to Shift-JIS with CodePage 0; for example, 1252 gives CHARSET_SHIFTJIS and 0,
// while 936 gives CHARSET_GB and 936.
void ChooseCharSet(unsigned int oemCodePage)
{
    if (g_System.CharSet != 0)
        return;
    switch (oemCodePage) {
    case 932: g_System.CharSet = CHARSET_SHIFTJIS; g_System.CodePage = 932; break;
    case 949: g_System.CharSet = CHARSET_HANGUL; g_System.CodePage = 949; break;
    case 950: g_System.CharSet = CHARSET_BIG5; g_System.CodePage = 950; break;
    case 936: g_System.CharSet = CHARSET_GB; g_System.CodePage = 936; break;
    default: g_System.CharSet = CHARSET_SHIFTJIS; g_System.CodePage = 0; break;
    }
}

int IsQuitFlagSet() { return g_System.QuitFlag; }

int IsAppActive() { return g_System.Active; }
int IsMainWindowActive() { return g_System.Active; }
HWND GetEngineWindow() { return g_System.MainWindow; }
int IsWindowedMode() { return g_System.WindowMode; }

// Colour depth is planes times bits per pixel of the screen DC, for example 1 × 32 = 32.
int QueryDesktopColorBits()
{
    if (g_DesktopBitsOverride != 0)
        return g_DesktopBitsOverride;
    HDC dc = GetDC(nullptr);
    int bits = GetDeviceCaps(dc, PLANES) * GetDeviceCaps(dc, BITSPIXEL);
    ReleaseDC(nullptr, dc);
    return bits;
}

void SetDesktopColorBitsOverrideForTest(int bits) { g_DesktopBitsOverride = bits; }

// Once Initialised is set, the cached desktop values are used; before that the values come from
// live system queries. Null out-pointers are skipped, and the result is always 0.
int GetDesktopMetrics(int *width, int *height, int *colorBits)
{
    if (g_System.Initialised) {
        if (width) *width = g_System.DesktopWidth;
        if (height) *height = g_System.DesktopHeight;
        if (colorBits) *colorBits = g_System.DesktopColorBits;
        return 0;
    }
    if (width) *width = GetSystemMetrics(SM_CXSCREEN);
    if (height) *height = GetSystemMetrics(SM_CYSCREEN);
    if (colorBits) *colorBits = QueryDesktopColorBits();
    return 0;
}

int GetCursorVisibleSetting() { return g_System.CursorVisibleSetting; }
int IsRunWhileInactive() { return g_System.RunWhileInactive; }
int IsMmxAvailable() { return g_System.MmxAvailable; }
int IsCloseRequested() { return g_System.CloseRequested; }

// Non-positive scales are repaired to 1.0 in the record itself. In full screen the reported scale
// is 1.0 whatever is stored. The return value is the horizontal scale.
double GetWindowScale(double *scaleX, double *scaleY)
{
    if (g_System.WindowScaleX <= 0.0) g_System.WindowScaleX = 1.0;
    if (g_System.WindowScaleY <= 0.0) g_System.WindowScaleY = 1.0;
    double x = 1.0, y = 1.0;
    if (g_System.WindowMode) {
        x = g_System.WindowScaleX;
        y = g_System.WindowScaleY;
    }
    if (scaleX) *scaleX = x;
    if (scaleY) *scaleY = y;
    return x;
}

} // namespace Vornel
