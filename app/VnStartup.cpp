// Start-up and shut-down sequences: every part of the engine comes up and
// goes down in one fixed order, under the engine lock.
#include "app/VnApp.h"
#include "system/VnSystem.h"
#include "system/VnSystemInternal.h"
#include "file/VnFile.h"
#include "font/VnFont.h"
#include "graphics/VnGraphics.h"
#include "image/VnImage.h"
#include "input/VnInput.h"
#include "model/VnModel.h"
#include "movie/VnMovie.h"
#include "network/VnNetwork.h"
#include "sound/VnSound.h"

#include <objbase.h>
#include <string.h>

namespace Vornel {

namespace {

// A full-screen size the display cannot show falls back to a window; 320 by
// 240 is shown doubled at 640 by 480 and need not be in the list.
void CheckFullScreenSize()
{
    // Window mode needs no display mode, so only a full-screen size is checked.
    if (g_System.WindowMode)
        return;
    int width, height;
    GetScreenSizeSetting(&width, &height);
    bool found = false;
    int count = CountDisplayModes();
    // The search stops at the first mode that matches both width and height.
    for (int i = 0; i < count && !found; ++i) {
        DisplayModeEntry entry;
        ReadDisplayModeEntry(&entry, i);
        found = entry.Width == width && entry.Height == height;
    }
    // The doubled small screen needs Direct3D, so it does not count while Direct3D is forbidden.
    bool doubled = width == 320 && height == 240 && !g_ScreenSettings.Direct3DForbidden;
    if (!found && !doubled)
        ChangeWindowMode(1);
    // The device runs at 640 by 480 and shows the small screen doubled.
    if (width == 320 && height == 240 && !g_System.WindowMode)
        g_GraphicsDevice.DoubledScreen = 1;
}

// Any non-zero result makes RunStartupSequence stop; with no window there is nothing to refuse and
// 0 is returned.
int RefuseTwentyFourBitColour()
{
    if (g_System.NoWindow)
        return 0;
    int desktopBits = QueryDesktopColorBits();
    // A 24-bit desktop is refused only in window mode; a 24-bit screen setting is refused in
    // either mode.
    if ((desktopBits == 24 && g_System.WindowMode) || GetScreenColorBits() == 24)
        return AppendLog("ＶＮライブラリは２４ビットカラーモードに対応していません\n");
    return 0;
}

void LoadCompositionLibrary()
{
    // Loaded at most once; a later call keeps the handle it has.
    if (g_System.DwmLibrary != nullptr)
        return;
    // The 32 bytes beyond MAX_PATH leave room for the appended name; a result of MAX_PATH or more
    // means the folder did not fit and nothing is loaded.
    char path[MAX_PATH + 32];
    UINT n = GetSystemDirectoryA(path, MAX_PATH);
    if (n == 0 || n >= MAX_PATH)
        return;
    strcat(path, "\\dwmapi.dll");
    // Loaded by full path from the system folder; the function pointer stays null when the library
    // lacks the export.
    g_System.DwmLibrary = LoadLibraryA(path);
    if (g_System.DwmLibrary != nullptr)
        g_System.DwmEnableCompositionFunc = GetProcAddress(g_System.DwmLibrary, "DwmEnableComposition");
}

void FreeCompositionLibrary()
{
    if (g_System.DwmLibrary == nullptr)
        return;
    FreeLibrary(g_System.DwmLibrary);
    g_System.DwmLibrary = nullptr;
    g_System.DwmEnableCompositionFunc = nullptr;
}

// A failed start-up leaves what it started: the program is expected to end.
int FailStartup()
{
    // RunShutdownSequence does nothing unless Initialised is set, and that happens only after the
    // graphics system is up, so a failure before that leaves everything started so far running.
    RunShutdownSequence();
    g_System.StartupInProgress = 0;
    return -1;
}

} // namespace

int StartCom()
{
    // A second start returns -1 without calling CoInitialize again, so StopCom's single
    // CoUninitialize matches the single start.
    if (g_System.ComStarted)
        return -1;
    AppendLog("ＣＯＭの初期化... ");
    if (FAILED(CoInitialize(nullptr)))
        return AppendLog("ＣＯＭの初期化に失敗しました\n");
    AppendLog("成功しました\n");
    g_System.ComStarted = 1;
    return 0;
}

int StopCom()
{
    if (!g_System.ComStarted)
        return -1;
    CoUninitialize();
    AppendLog("ＣＯＭを終了... 完了\n");
    g_System.ComStarted = 0;
    return 0;
}

int RunStartupSequence()
{
    if (g_System.Initialised)
        return 0;
    g_System.StartupInProgress = 1;
    // Runs first because it may switch to window mode, which RefuseTwentyFourBitColour and the
    // foreground step below read.
    CheckFullScreenSize();
    if (NeedsSoftwareRendering())
        AllowHardwareRendering(0);
    BuildYuvToRgbTables();
    StartArchiveLayer();
    InstallFileFunctions(nullptr);
    GetDataCurrentDir(g_System.StartupFolder);
    CreateLogFile();
    // Nothing but the lower layers has started yet, so only the in-progress flag is cleared; no
    // shut-down runs.
    if (RefuseTwentyFourBitColour() != 0) {
        g_System.StartupInProgress = 0;
        return -1;
    }

    LARGE_INTEGER frequency;
    // A system without a performance counter leaves the frequency at 0 and the available flag at
    // 0.
    g_System.PerfCounterFrequency = QueryPerformanceFrequency(&frequency) ? frequency.QuadPart : 0;
    g_System.PerfCounterAvailable = g_System.PerfCounterFrequency != 0;
    LogSystemInfo();
    if (g_System.OsVersion == OSVER_VISTA)
        SetVistaDrawOption(1);
    ResetStreamFunctionTables();
    LoadCompositionLibrary();
    RegisterImageRestoreHandler(nullptr);
    // Its result is not checked: start-up goes on without COM.
    StartCom();

    if (InitWindowSystem() == -1)
        return FailStartup();
    if (!g_System.NoInput && StartInput() == -1)
        return FailStartup();
    if (!g_System.NoSound)
        StartSoundSystem(); // the engine runs on without sound
    // InitGraphicsSystem is skipped entirely when NoGraphics is set, so that setting never fails
    // start-up here.
    if (!g_System.NoGraphics && InitGraphicsSystem() < 0)
        return FailStartup();
    InitCharCodeBuffer();
    g_System.Initialised = 1;

    if (!g_System.WindowMode && !g_System.UserWindow)
        ForceForeground(g_System.MainWindow, 1);
    InitScreenConsole(); // -1 without graphics: the engine runs without a console
    // Selecting the back buffer and then the front buffer leaves the front buffer as the draw
    // target.
    SelectDrawTarget(DRAWTARGET_BACK_BUFFER);
    SelectDrawTarget(DRAWTARGET_FRONT_BUFFER);
    if (!g_System.NoGraphics)
        StartModelSystem();
    g_System.StartupInProgress = 0;
    return 0;
}

int RunShutdownSequence()
{
    if (!g_System.Initialised)
        return 0;
    // EndState 1 marks the shut-down for the painting of the inactive picture and for WM_CLOSE,
    // which then destroys the window even when only the program may close it.
    g_System.EndState = 1;
    EndScreenConsole();
    StopNetwork();
    StopDirectPlayback();
    StopModelSystem();
    EndGraphicsSystem();
    EndInput();
    EndSoundSystem();
    TerminateWindowSystem();
    StopCom();
    DeleteAllSoftImages();
    EndLogFile();
    g_System.Initialised = 0;
    // With a window, messages are pumped until the pump reports an end, QuitFlag is set, or
    // WM_DESTROY has set WindowDestroyed.
    if (!g_System.NoWindow) {
        while (PumpWindowMessages() == 0 && !g_System.QuitFlag && !g_System.WindowDestroyed) {
        }
    }
    // The data folder goes back to the one read at start-up, before the archive layer ends.
    SetDataCurrentDir(g_System.StartupFolder);
    EndArchiveLayer();
    // Runs after every release above, so what it reports was not released by the shut-down.
    DumpAllocations();
    FreeCompositionLibrary();
    return 0;
}

} // namespace Vornel
