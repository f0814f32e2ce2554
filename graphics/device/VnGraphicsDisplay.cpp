// The display: mode switches, the vertical blank (refresh measurement and
// pacing), the display-mode list, screen-mode changes with their fall-backs
// and the small questions about the screen.
#include "graphics/VnGraphicsInternal.h"
#include "system/VnSystem.h"
#include "system/VnSystemInternal.h"

#include <stdarg.h>
#include <string.h>

namespace Vornel {

// Cached list of display modes. EnsureDisplayModeList builds it on first use through
// ListDisplayModes, and FreeDisplayModeList empties it. A null Entries means it has not been built
// yet.
DisplayModeList g_DisplayModes;
// When KeepHandles is set, ChangeScreenMode calls Rebuild in place of ending and restarting the
// graphics system. A null Rebuild skips that step.
DeviceRebuildHooks g_DeviceRebuildHooks;

// The mode and caps records are zeroed and sized with sizeof, so the build stops if the headers
// give them any other layout.
static_assert(sizeof(DEVMODEA) == 156, "mode records are 156 bytes");
static_assert(sizeof(DDCAPS) == 380, "DirectDraw caps are 380 bytes");

namespace {

// Microsecond count that DeviceMicroCount returns while the test hooks script the clock.
// WaitForBlank, DeviceSleep and KeepDisplayTime advance it in place of any real waiting.
int64_t g_ScriptedClock;

// A blank wait shorter than this returned at once.
const int64_t BLOCKING_WAIT_MICROSECONDS = 500;

// The clock counts as scripted whenever the hooks hold at least one interval.
bool ClockIsScripted() { return g_DeviceTestHooks.IntervalCount > 0; }

// The wait's own result is ignored: a failing wait counts as returned.
void WaitForBlank()
{
    DeviceTestHooks &h = g_DeviceTestHooks;
    if (h.FailVerticalBlank)
        return;
    if (ClockIsScripted()) {
        // n is capped at the array size so the modulo stays inside Intervals. The intervals replay
        // in a cycle: with three of them, the fourth wait uses the first again.
        const int n = h.IntervalCount < DEVICE_HOOK_MAX_INTERVALS ? h.IntervalCount : DEVICE_HOOK_MAX_INTERVALS;
        g_ScriptedClock += h.Intervals[h.IntervalsUsed % n];
        ++h.IntervalsUsed;
        return;
    }
    // Without a DirectDraw object there is nothing to wait on, and the call returns at once.
    if (g_GraphicsDevice.DirectDraw != nullptr)
        g_GraphicsDevice.DirectDraw->WaitForVerticalBlank(DDWAITVB_BLOCKBEGIN, nullptr);
}

void DeviceSleep(DWORD milliseconds)
{
    // A scripted sleep turns milliseconds into microseconds, so DeviceSleep(5) adds 5000 to the
    // clock.
    if (ClockIsScripted())
        g_ScriptedClock += (int64_t)milliseconds * 1000;
    else
        Sleep(milliseconds);
}

// Where the blank wait returns at once: the blank expected at that moment
// is waited out (1 ms sleeps, then yielding) and becomes the last blank; a
// frame late by less than a period keeps the cadence, a later one starts
// it anew.
int64_t KeepDisplayTime(int64_t expected)
{
    const int64_t now = DeviceMicroCount();
    // With a period of 16667 and expected at 100000, a now of 110000 is late by 10000, which is
    // less than one period, so 100000 is kept. A now of 120000 is late by 20000, so 120000 becomes
    // the new base.
    if (now >= expected)
        return now - expected < g_ScreenSettings.RefreshPeriod ? expected : now;
    // A scripted clock jumps straight to the expected time instead of sleeping.
    if (ClockIsScripted()) {
        g_ScriptedClock = expected;
        return expected;
    }
    // A 1 ms sleep can last longer than asked, so the coarse sleeps stop 1.5 ms early and the rest
    // is spent yielding.
    while (expected - DeviceMicroCount() > 1500)
        Sleep(1);
    while (DeviceMicroCount() < expected)
        Sleep(0);
    return expected;
}

// The current display mode's rate; 60 Hz when it reports none.
int DisplayModeRefreshRate()
{
    // A nonzero hook rate takes the place of the system query.
    int rate = g_DeviceTestHooks.ModeRefreshRate;
    if (rate == 0) {
        DEVMODEA mode;
        memset(&mode, 0, sizeof mode);
        mode.dmSize = sizeof mode;
        if (EnumDisplaySettingsA(nullptr, ENUM_CURRENT_SETTINGS, &mode))
            rate = (int)mode.dmDisplayFrequency;
    }
    // A reported rate of 0 or 1 gives 60, so 1000000 divided by the result is always a usable
    // period.
    return rate > 1 ? rate : 60;
}

// Wraps ChangeDisplaySettingsA. Test hooks can refuse any mode that carries a frequency, or one
// exact width and height. Only successful changes are counted.
LONG ChangeDisplay(DEVMODEA *mode, DWORD flags)
{
    DeviceTestHooks &h = g_DeviceTestHooks;
    if (h.RefuseRefreshRate && (mode->dmFields & DM_DISPLAYFREQUENCY))
        return DISP_CHANGE_FAILED;
    if (h.RefuseWidth != 0 && (int)mode->dmPelsWidth == h.RefuseWidth && (int)mode->dmPelsHeight == h.RefuseHeight)
        return DISP_CHANGE_FAILED;
    LONG result = ChangeDisplaySettingsA(mode, flags);
    if (result == DISP_CHANGE_SUCCESSFUL)
        ++h.DisplayModeChanges;
    return result;
}

// Closes the log indent that SwitchDisplayMode opened and returns 0, so callers can return its
// result directly.
int SwitchDone()
{
    AppendLog("成功しました\n");
    UnindentLog();
    return 0;
}

// A log text that continues on the same line (no line end added).
void AppendLogPart(const char *format, ...)
{
    char buffer[1024];
    va_list args;
    va_start(args, format);
    FormatTextBoundedV(buffer, (int32_t)sizeof buffer, format, args);
    va_end(args);
    AppendLog(buffer);
}

// ChangeScreenMode compares two of these with memcmp. The four int32_t fields leave no padding
// between them.
struct ScreenMode {
    int32_t Width, Height, ColorBits, RefreshRate;
};

ScreenMode CurrentMode()
{
    const ScreenSettings &s = g_ScreenSettings;
    return ScreenMode{s.ScreenWidth, s.ScreenHeight, s.ColorBits, s.RefreshRate};
}

void StoreMode(const ScreenMode &m)
{
    ScreenSettings &s = g_ScreenSettings;
    s.ScreenWidth = m.Width;
    s.ScreenHeight = m.Height;
    s.ColorBits = m.ColorBits;
    s.RefreshRate = m.RefreshRate;
}

// The mode is written to g_ScreenSettings before InitGraphicsSystem runs. A result of 0 counts as
// success.
bool RestartIn(const ScreenMode &m)
{
    StoreMode(m);
    return InitGraphicsSystem() == 0;
}

// The restart after EndGraphicsSystem: the request, then 640x480 doubled
// for a 320x240 request, the previous mode, and 640x480x16.
void RestartWithFallbacks(const ScreenMode &request, const ScreenMode &previous)
{
    if (RestartIn(request))
        return;
    // Low-resolution doubling is switched on here, before the 640x480 retry, and stays on for the
    // later fall-backs.
    if (request.Width == 320 && request.Height == 240) {
        SetLowResDoubling(1);
        if (RestartIn(ScreenMode{640, 480, request.ColorBits, request.RefreshRate}))
            return;
    }
    if (RestartIn(previous))
        return;
    if (RestartIn(ScreenMode{640, 480, 16, 0}))
        return;
    // Reached only when all of the restarts have failed.
    AbortWithLog("予期せぬ画面モード変更不能現象が起きました2");
}

// In window mode the request must fit inside the desktop size.
bool DesktopHolds(int width, int height)
{
    int dw = 0, dh = 0;
    GetDesktopMetrics(&dw, &dh, nullptr);
    return dw >= width && dh >= height;
}

void EnsureDisplayModeList()
{
    if (g_DisplayModes.Entries == nullptr)
        ListDisplayModes(&g_DisplayModes.Count, &g_DisplayModes.Entries);
}

} // namespace

int64_t DeviceMicroCount() { return ClockIsScripted() ? g_ScriptedClock : (int64_t)GetMicroCount(0); }

// Accepts only 16 or 32 bits, otherwise returns -1. The tries run in this order: the full request
// as a full-screen change, then the same mode without a refresh rate and with flags 0, then, for
// 320x240 only, 640x480 with doubling. Returns 0 on success and -1 otherwise.
int SwitchDisplayMode()
{
    ScreenSettings &s = g_ScreenSettings;
    AppendLogPart("画面モードの変更処理を開始します %u x %u  %u bit ", (unsigned)s.ScreenWidth, (unsigned)s.ScreenHeight,
                  (unsigned)s.ColorBits);
    IndentLog();
    if (s.ColorBits != 16 && s.ColorBits != 32) {
        UnindentLog();
        return -1;
    }
    AppendLog("画面解像度を変更します... ");
    DEVMODEA mode;
    memset(&mode, 0, sizeof mode);
    mode.dmSize = sizeof(DEVMODEA);
    mode.dmPelsWidth = (DWORD)s.ScreenWidth;
    mode.dmPelsHeight = (DWORD)s.ScreenHeight;
    mode.dmBitsPerPel = (DWORD)s.ColorBits;
    mode.dmFields = DM_PELSWIDTH | DM_PELSHEIGHT | DM_BITSPERPEL;
    if (s.RefreshRate != 0) {
        mode.dmDisplayFrequency = (DWORD)s.RefreshRate;
        mode.dmFields |= DM_DISPLAYFREQUENCY;
    }
    if (ChangeDisplay(&mode, CDS_FULLSCREEN) == DISP_CHANGE_SUCCESSFUL)
        return SwitchDone();
    // The stored rate is cleared as well, so the settings no longer name a rate that was refused.
    s.RefreshRate = 0;
    mode.dmDisplayFrequency = 0;
    mode.dmFields &= ~(DWORD)DM_DISPLAYFREQUENCY;
    if (ChangeDisplay(&mode, 0) == DISP_CHANGE_SUCCESSFUL)
        return SwitchDone();
    // The settings are rewritten to 640x480 and doubling is turned on before this try, and both
    // stay that way even if it fails.
    if (s.ScreenWidth == 320 && s.ScreenHeight == 240) {
        s.ScreenWidth = 640;
        s.ScreenHeight = 480;
        SetLowResDoubling(1);
        mode.dmPelsWidth = 640;
        mode.dmPelsHeight = 480;
        if (ChangeDisplay(&mode, 0) == DISP_CHANGE_SUCCESSFUL) {
            ApplyWindowStyle();
            return SwitchDone();
        }
    }
    AppendLog("画面モードの変更に失敗しました\n");
    UnindentLog();
    return -1;
}

// Makes up to 60 blank waits and stops once 10 intervals in a row each differ by less than 1 ms
// from the one before; RefreshPeriod is their mean. If that never happens, RefreshPeriod stays -1.
// Always returns 0.
int MeasureVerticalBlankInterval()
{
    ScreenSettings &s = g_ScreenSettings;
    s.RefreshPeriod = -1;
    s.BlankWaitReturnsAtOnce = 0;
    if (g_GraphicsDevice.DirectDraw == nullptr)
        return 0;
    // The first wait lines the start up with a blank, so the first interval spans a whole period.
    WaitForBlank();
    int64_t previous = DeviceMicroCount();
    int64_t lastInterval = 0, sum = 0;
    int agreeing = 0, waits = 0, blocked = 0;
    for (int i = 0; i < 60; ++i) {
        // Each wait is timed alone, without the sleep before it.
        const int64_t before = DeviceMicroCount();
        WaitForBlank();
        const int64_t now = DeviceMicroCount();
        blocked += now - before >= BLOCKING_WAIT_MICROSECONDS ? 1 : 0;
        ++waits;
        const int64_t interval = now - previous;
        previous = now;
        const int64_t difference = interval - lastInterval;
        // Intervals of 16650 then 16700 differ by 50 and both count. A 33000 interval, from a
        // missed blank, clears the sum and the count. The first interval is compared against 0, so
        // it counts only if it is under 1000.
        if (difference > -1000 && difference < 1000) {
            sum += interval;
            ++agreeing;
        } else {
            sum = 0;
            agreeing = 0;
        }
        lastInterval = interval;
        if (agreeing == 10) {
            s.RefreshPeriod = sum / 10;
            break;
        }
        DeviceSleep(5);
    }
    // With 60 waits of which 20 blocked, 40 < 60, so the period comes from the mode's rate
    // instead: 60 Hz gives 16666.
    if (blocked * 2 < waits) {
        // The intervals measured only the sleeps between the waits.
        s.BlankWaitReturnsAtOnce = 1;
        s.RefreshPeriod = 1000000 / DisplayModeRefreshRate();
    }
    // This paced wait sets LastBlankTime from a fresh blank before the first frame.
    WaitForVerticalBlankPaced();
    return 0;
}

// The threshold is the period minus 3000 (16666 gives 13666), or 4000 while the period is
// unmeasured. A call made sooner than the threshold after the last blank first sleeps in 1 ms
// steps, at most threshold/1000+1 of them, and then waits. A later call waits at once and yields
// afterwards.
void WaitForVerticalBlankPaced()
{
    ScreenSettings &s = g_ScreenSettings;
    const int64_t threshold = s.RefreshPeriod == -1 ? 4000 : s.RefreshPeriod - 3000;
    // Keeping time only applies when the blank wait returns at once and a positive period exists.
    const bool keepTime = s.BlankWaitReturnsAtOnce && s.RefreshPeriod > 0;
    // Taken from the previous blank before any sleeping changes LastBlankTime.
    const int64_t expected = s.LastBlankTime + s.RefreshPeriod;
    if (DeviceMicroCount() - s.LastBlankTime < threshold) {
        DeviceSleep(0);
        // Sleeps only up to the threshold, whatever the clock does.
        for (int64_t steps = threshold / 1000 + 1; steps > 0 && DeviceMicroCount() - s.LastBlankTime < threshold;
             --steps)
            DeviceSleep(1);
        WaitForBlank();
        s.LastBlankTime = keepTime ? KeepDisplayTime(expected) : DeviceMicroCount();
    } else {
        WaitForBlank();
        s.LastBlankTime = keepTime ? KeepDisplayTime(expected) : DeviceMicroCount();
        DeviceSleep(0);
    }
}

// Frees any array already in *entries. A first pass counts the modes above 15 bits, then the array
// is allocated and filled in a second pass. If allocation fails, *entries stays null and *count
// stays 0. Returns 0 either way.
int ListDisplayModes(int32_t *count, DisplayModeEntry **entries)
{
    if (*entries != nullptr)
        HeapFree(GetProcessHeap(), 0, *entries);
    *entries = nullptr;
    *count = 0;
    DEVMODEA mode;
    int32_t found = 0;
    DWORD modeNumber = 0;
    for (;; ++modeNumber) {
        memset(&mode, 0, sizeof mode);
        mode.dmSize = sizeof(DEVMODEA);
        if (!EnumDisplaySettingsA(nullptr, modeNumber, &mode))
            break;
        if (mode.dmBitsPerPel > 15)
            ++found;
    }
    DisplayModeEntry *list =
        (DisplayModeEntry *)HeapAlloc(GetProcessHeap(), 0, (SIZE_T)(found > 0 ? found : 1) * sizeof(DisplayModeEntry));
    if (list == nullptr)
        return 0;
    // The system's list may change between the passes: copy at most found.
    int32_t copied = 0;
    // The second pass stops at the number of modes the first pass enumerated.
    for (DWORD n = 0; n < modeNumber && copied < found; ++n) {
        memset(&mode, 0, sizeof mode);
        mode.dmSize = sizeof(DEVMODEA);
        if (!EnumDisplaySettingsA(nullptr, n, &mode))
            break;
        if (mode.dmBitsPerPel <= 15)
            continue;
        list[copied++] = DisplayModeEntry{(int32_t)mode.dmPelsWidth, (int32_t)mode.dmPelsHeight,
                                          (int32_t)mode.dmBitsPerPel, (int32_t)mode.dmDisplayFrequency};
    }
    *entries = list;
    *count = copied;
    return 0;
}

// The next query after this rebuilds the list from the system.
void FreeDisplayModeList()
{
    if (g_DisplayModes.Entries != nullptr)
        HeapFree(GetProcessHeap(), 0, g_DisplayModes.Entries);
    g_DisplayModes.Entries = nullptr;
    g_DisplayModes.Count = 0;
}

int CountDisplayModes()
{
    EnsureDisplayModeList();
    return g_DisplayModes.Count;
}

// An index outside the list fills out with -1 in every field. Returns out.
DisplayModeEntry *ReadDisplayModeEntry(DisplayModeEntry *out, int index)
{
    EnsureDisplayModeList();
    if (index < 0 || index >= g_DisplayModes.Count || g_DisplayModes.Entries == nullptr)
        *out = DisplayModeEntry{-1, -1, -1, -1};
    else
        *out = g_DisplayModes.Entries[index];
    return out;
}

// Needs an exact match on width, height and bits. The refresh rate is ignored.
int IsDisplayModeListed(int width, int height, int colorBits)
{
    EnsureDisplayModeList();
    for (int i = 0; i < g_DisplayModes.Count; ++i) {
        const DisplayModeEntry &e = g_DisplayModes.Entries[i];
        if (e.Width == width && e.Height == height && e.ColorBits == colorBits)
            return 1;
    }
    return 0;
}

// A -1 argument keeps that field's current value. In full screen, 320x240 becomes 640x480 with
// DoubledScreen set. In window mode, force 1 while a doubled 640x480 is current turns the request
// into 320x240. Every path returns 0.
int ChangeScreenMode(int width, int height, int colorBits, int force, int refreshRate)
{
    ScreenSettings &s = g_ScreenSettings;
    int32_t &doubled = g_GraphicsDevice.DoubledScreen;
    if (!g_System.WindowMode && width == 320 && height == 240) {
        doubled = 1;
        width = 640;
        height = 480;
    } else {
        if (g_System.WindowMode && force == 1 && doubled && s.ScreenWidth == 640 && s.ScreenHeight == 480) {
            width = 320;
            height = 240;
        }
        doubled = 0;
    }
    const ScreenMode previous = CurrentMode();
    const ScreenMode request = {width == -1 ? previous.Width : width, height == -1 ? previous.Height : height,
                                colorBits == -1 ? previous.ColorBits : colorBits,
                                refreshRate == -1 ? previous.RefreshRate : refreshRate};
    // An unchanged request without force returns before anything is logged.
    if (force == 0 && memcmp(&request, &previous, sizeof request) == 0)
        return 0;
    AppendLogFormat("画面モード変更処理を開始します");
    IndentLog();
    int fontSize = 0, fontThickness = 0;
    const GraphicsSubsystemHooks &hooks = g_GraphicsSubsystemHooks;
    // The font size is read before the teardown, so the restart can put it back. This only happens
    // when the system has started and the hook returns 0.
    const bool fontKept =
        s.Started && hooks.GetDefaultFontSize && hooks.GetDefaultFontSize(&fontSize, &fontThickness) == 0;
    // Whatever DoubledScreen change was made above stays in place on this early return.
    if (!g_System.StartupInProgress && !g_System.Initialised) {
        UnindentLog();
        return 0;
    }
    // KeepHandles avoids the teardown. An unfit request returns 0 with the mode unchanged; a
    // fitting one goes to the Rebuild hook.
    if (s.KeepHandles) {
        const bool fits = g_System.WindowMode ? DesktopHolds(request.Width, request.Height)
                                              : IsDisplayModeListed(request.Width, request.Height, request.ColorBits);
        if (!fits) {
            UnindentLog();
            return 0;
        }
        if (g_DeviceRebuildHooks.Rebuild != nullptr)
            g_DeviceRebuildHooks.Rebuild(1, request.Width, request.Height, request.ColorBits, request.RefreshRate);
        if (g_System.WindowMode)
            ApplyWindowStyle();
        UnindentLog();
        AppendLogFormat("画面モード変更処理は正常に終了しました");
        return 0;
    }
    // EndGraphicsSystem runs only if the system had started. The restart goes ahead either way.
    if (s.Started)
        EndGraphicsSystem();
    RestartWithFallbacks(request, previous);
    if (g_System.WindowMode)
        ApplyWindowStyle();
    if (fontKept && hooks.SetDefaultFontSize)
        hooks.SetDefaultFontSize(fontSize, fontThickness);
    UnindentLog();
    AppendLogFormat("画面モード変更処理は正常に終了しました");
    // After the restart, pending messages are processed and the current draw target is selected
    // again.
    PumpWindowMessages();
    SelectDrawTarget(g_DrawSettings.DrawTarget);
    return 0;
}

int SetDeviceDialogMode(int flag)
{
    if (g_GraphicsDevice.Device == nullptr)
        return 0;
    // Any scene in progress is ended before the dialog mode is set.
    EndSceneIfBegun();
    g_GraphicsDevice.Device->SetDialogBoxMode(flag ? TRUE : FALSE);
    return 0;
}

int ReapplyDeviceDialogMode(int flag)
{
    if (!g_ScreenSettings.Direct3DInUse || g_GraphicsDevice.Device == nullptr)
        return 0;
    // The mode is always set to FALSE first, so a true flag turns it off and then on again.
    g_GraphicsDevice.Device->SetDialogBoxMode(FALSE);
    if (flag)
        g_GraphicsDevice.Device->SetDialogBoxMode(TRUE);
    return 0;
}

int QueryScreenMetrics(int *width, int *height, int *colorBits)
{
    // While doubling is on, callers see the 320x240 logical size. Null pointers are skipped.
    if (g_DrawSettings.LowResDoubling || g_GraphicsDevice.DoubledScreen) {
        if (width)
            *width = 320;
        if (height)
            *height = 240;
    } else {
        GetScreenSizeSetting(width, height);
    }
    if (colorBits)
        *colorBits = GetScreenColorBits();
    return 0;
}

int GetScreenSizeSetting(int *width, int *height)
{
    // An unset size of 0 reports 640x480, matching the 16-bit default below.
    if (width)
        *width = g_ScreenSettings.ScreenWidth ? g_ScreenSettings.ScreenWidth : 640;
    if (height)
        *height = g_ScreenSettings.ScreenHeight ? g_ScreenSettings.ScreenHeight : 480;
    return 0;
}

int GetScreenColorBits() { return g_ScreenSettings.ColorBits ? g_ScreenSettings.ColorBits : 16; }

int IsFullScreenMode() { return g_System.WindowMode == 0; }

// Returns the back buffer's format under Direct3D, the software screen's format when that image is
// valid, and otherwise a format chosen from the colour bits. A back buffer format that is not in
// the table gives null.
const PixelFormatInfo *GetScreenPixelFormat()
{
    if (g_ScreenSettings.Direct3DInUse)
        return GetPixelFormatForD3DFormat(g_GraphicsDevice.BackBufferFormat);
    if (IsMemImageValid(&g_SoftwareScreens.Screen))
        return g_SoftwareScreens.Screen.Body->Format;
    return GetMemImagePixelFormat(GetScreenColorBits() == 16 ? MEMIMG_KIND_RGB565 : MEMIMG_KIND_RGB32, 0, 0);
}

// Apart from the DirectDraw object, these queries return fixed values: null, 0, or zeroed caps.
void *GetDirectDrawObject() { return g_GraphicsDevice.DirectDraw; }
void *GetDirectDrawPrimarySurface() { return nullptr; }
int IsDirectDrawDrawing() { return 0; }
int IsOverlayAvailable() { return 0; }
int IsDialogModeWanted() { return 0; }
int NeedsSoftwareRendering() { return 0; }
int GetDirectDrawSpareValue() { return 0; }

DDCAPS *GetDirectDrawCaps(DDCAPS *out)
{
    memset(out, 0, sizeof(DDCAPS));
    return out;
}

int SetVistaDrawOption(int) { return 0; }

} // namespace Vornel
