// Start-up and shut-down sequences (the steps in order; the window part
// fills in the window steps and the pump).
#include "system/VnSystem.h"
#include "system/VnSystemInternal.h"

#include <objbase.h>
#include <stdio.h>
#include <string.h>

namespace Vornel {

namespace {

// Start-up folder through the file layer once it offers its folder slot.
void NoteStartupFolder()
{
    // When the folder does not fit, GetCurrentDirectoryA returns the size it needs, which is at
    // least the buffer size. The folder is then left empty, and ReturnToStartupFolder skips it.
    DWORD n = GetCurrentDirectoryA(sizeof(g_System.StartupFolder), g_System.StartupFolder);
    if (n == 0 || n >= sizeof(g_System.StartupFolder))
        g_System.StartupFolder[0] = '\0';
}

void ReturnToStartupFolder()
{
    if (g_System.StartupFolder[0] != '\0')
        SetCurrentDirectoryA(g_System.StartupFolder);
}

void LoadCompositionLibrary()
{
    if (g_System.DwmLibrary != nullptr)
        return;
    // The 32 spare bytes hold the appended file name after a directory of at most MAX_PATH - 1
    // characters.
    char path[MAX_PATH + 32];
    UINT n = GetSystemDirectoryA(path, MAX_PATH);
    if (n == 0 || n >= MAX_PATH)
        return;
    strcat(path, "\\dwmapi.dll");
    g_System.DwmLibrary = LoadLibraryA(path);
    if (g_System.DwmLibrary != nullptr)
        g_System.DwmEnableCompositionFunc = GetProcAddress(g_System.DwmLibrary, "DwmEnableComposition");
}

// The failure path runs the shut-down sequence, clears StartupInProgress and gives -1 to the
// caller.
int FailStartup()
{
    RunShutdownSequence();
    g_System.StartupInProgress = 0;
    return -1;
}

} // namespace

int StartCom()
{
    // The single ComStarted flag pairs one CoInitialize with one CoUninitialize. A second start,
    // or a stop without a start, returns -1 and makes no COM call.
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

int InitWindowSystem()
{
    ResetSystemState();
    g_System.ModuleInstance = GetModuleHandleA(nullptr);
    g_System.MainThreadId = GetCurrentThreadId();
    LogPhysicalMemory();
    LARGE_INTEGER frequency;
    // A frequency of 0 marks the performance counter as unusable.
    g_System.PerfCounterFrequency = QueryPerformanceFrequency(&frequency) ? frequency.QuadPart : 0;
    g_System.PerfCounterAvailable = g_System.PerfCounterFrequency != 0;
    TestTimerPrecision();
    ChooseCharSet(GetOEMCP());
    g_System.DesktopWidth = GetSystemMetrics(SM_CXSCREEN);
    g_System.DesktopHeight = GetSystemMetrics(SM_CYSCREEN);
    g_System.DesktopColorBits = QueryDesktopColorBits();
    g_System.Active = 1;
    return 0;
}

int TerminateWindowSystem()
{
    g_System.QuitFlag = 1;
    g_System.MainWindow = nullptr;
    return 0;
}

int PumpWindowMessages()
{
    MSG message;
    // At most five messages are taken per call. WM_QUIT raises QuitFlag but is still translated
    // and dispatched.
    for (int i = 0; i < 5 && PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE); ++i) {
        if (message.message == WM_QUIT)
            g_System.QuitFlag = 1;
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    return g_System.QuitFlag ? -1 : 0;
}

int RunStartupSequence()
{
    // A second call while initialised returns 0 and repeats nothing.
    if (g_System.Initialised)
        return 0;
    g_System.StartupInProgress = 1;
    NoteStartupFolder();
    CreateLogFile();
    // A 24-bit desktop is refused only when a window will be opened in windowed mode. The check
    // happens before COM or the window system is touched.
    if (!g_System.NoWindow && g_System.WindowMode && QueryDesktopColorBits() == 24) {
        AppendLog("ＶＮライブラリは２４ビットカラーモードに対応していません\n");
        g_System.StartupInProgress = 0;
        return -1;
    }
    LARGE_INTEGER frequency;
    g_System.PerfCounterFrequency = QueryPerformanceFrequency(&frequency) ? frequency.QuadPart : 0;
    g_System.PerfCounterAvailable = g_System.PerfCounterFrequency != 0;
    LogSystemInfo();
    LoadCompositionLibrary();
    // StartCom's result is not checked, so start-up goes on even if COM failed.
    StartCom();
    if (InitWindowSystem() == -1)
        return FailStartup();
    // Initialised is set only after the window system started, which is what lets
    // RunShutdownSequence do its work later.
    g_System.Initialised = 1;
    g_System.StartupInProgress = 0;
    return 0;
}

int RunShutdownSequence()
{
    if (!g_System.Initialised)
        return 0;
    // EndState is raised before the window system is terminated.
    g_System.EndState = 1;
    TerminateWindowSystem();
    StopCom();
    EndLogFile();
    g_System.Initialised = 0;
    // The process returns to its start-up folder only after the log file is closed.
    ReturnToStartupFolder();
    DumpAllocations();
    // The handle and function pointer are cleared together, so a later LoadCompositionLibrary
    // loads the library again.
    if (g_System.DwmLibrary != nullptr) {
        FreeLibrary(g_System.DwmLibrary);
        g_System.DwmLibrary = nullptr;
        g_System.DwmEnableCompositionFunc = nullptr;
    }
    return 0;
}

} // namespace Vornel
