// The engine's main window: creation and closing, window and full-screen
// styles, fitting the client area to the screen, mode changes.
#include "system/VnSystem.h"
#include "system/VnSystemInternal.h"

#include <imm.h>
#include <mmsystem.h>
#include <string.h>

namespace Vornel {

// Both tables are globals, so they start zeroed. Every unset entry falls back to the behaviour
// described for it in the internal header.
WindowHooks g_WindowHooks;
ScreenHooks g_ScreenHooks;

namespace {

// Each row holds the styles and extended styles for windowed mode (Style, ExStyle) and for full
// screen (FullStyle, FullExStyle).
struct WindowStyleRow {
    DWORD Style, ExStyle, FullStyle, FullExStyle;
};

const DWORD STYLE_FRAMED = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
const DWORD EXSTYLE_EDGES = WS_EX_WINDOWEDGE | WS_EX_CLIENTEDGE;

// The table is indexed by WindowStyleIndex from 0 to 10. Rows 0 and 6 are identical, and row 10
// has no styles at all.
const WindowStyleRow WINDOW_STYLES[11] = {
    {STYLE_FRAMED, EXSTYLE_EDGES, WS_POPUP, WS_EX_TOPMOST},
    {WS_POPUP | WS_SYSMENU, EXSTYLE_EDGES, WS_POPUP, WS_EX_TOPMOST},
    {WS_POPUP | WS_SYSMENU, 0, WS_POPUP, WS_EX_TOPMOST},
    {STYLE_FRAMED, WS_EX_TOOLWINDOW, WS_POPUP, WS_EX_TOPMOST},
    {WS_POPUP | WS_SYSMENU, WS_EX_TOOLWINDOW, WS_POPUP, WS_EX_TOPMOST},
    {WS_POPUP | WS_CAPTION | WS_SYSMENU, WS_EX_WINDOWEDGE, WS_POPUP, WS_EX_TOPMOST},
    {STYLE_FRAMED, EXSTYLE_EDGES, WS_POPUP, WS_EX_TOPMOST},
    {STYLE_FRAMED | WS_MAXIMIZEBOX, EXSTYLE_EDGES, WS_POPUP, WS_EX_TOPMOST},
    {STYLE_FRAMED | WS_MAXIMIZEBOX | WS_MAXIMIZE, EXSTYLE_EDGES, WS_POPUP, WS_EX_TOPMOST},
    {STYLE_FRAMED, WS_EX_WINDOWEDGE, WS_POPUP, WS_EX_TOPMOST},
    {0, 0, 0, 0},
};

// This is the longest ChangeWindowMode waits for the display change to be reported.
const DWORD DISPLAY_CHANGE_WAIT_MS = 3000;

HIMC g_SavedImeContext; // the context taken away from the window at creation
UINT g_TimerPeriod;     // the multimedia timer period begun at start-up

const WindowStyleRow &CurrentStyleRow()
{
    // An index outside 0..10, such as -1 or 11, falls back to row 0.
    int row = g_System.WindowStyleIndex;
    if (row < 0 || row > 10)
        row = 0;
    return WINDOW_STYLES[row];
}

DWORD WindowedStyle()
{
    // The row's style is widened by the current settings. UserModeSwitch adds the maximise box,
    // VisibleStyle adds WS_VISIBLE and SizableFrame adds a sizing border.
    DWORD style = CurrentStyleRow().Style;
    if (g_System.UserModeSwitch)
        style |= WS_MAXIMIZEBOX;
    if (g_System.VisibleStyle)
        style |= WS_VISIBLE;
    if (g_System.SizableFrame)
        style |= WS_THICKFRAME;
    return style;
}

DWORD WindowedExStyle()
{
    DWORD exStyle = CurrentStyleRow().ExStyle;
    if (g_System.TransparentWindow)
        exStyle |= WS_EX_TRANSPARENT;
    if (g_System.LayeredWindow)
        exStyle |= WS_EX_LAYERED;
    return exStyle;
}

// Client size of the windowed window: the screen at the window scale, or
// the size a program asked for.
void WindowedClientSize(int *width, int *height)
{
    // A requested client size wins over the scaled screen size. For example, a 640x480 screen at
    // scale 1.5 gives 960x720 through DoubleToInt.
    if (g_System.RequestedClientSet) {
        *width = g_System.RequestedClientWidth;
        *height = g_System.RequestedClientHeight;
        return;
    }
    int screenW, screenH;
    double scaleX, scaleY;
    ReadScreenSizeSetting(&screenW, &screenH);
    GetWindowScale(&scaleX, &scaleY);
    *width = DoubleToInt(screenW * scaleX);
    *height = DoubleToInt(screenH * scaleY);
}

// Frame rectangle around a client area of the given size at 0, 0 (the
// frame's left and top are negative).
RECT FrameForClient(int width, int height, DWORD style, DWORD exStyle)
{
    RECT rect = {0, 0, width, height};
    // The menu counts toward the frame only when the window already exists and has a menu
    // attached. Before creation, the frame is computed without a menu row.
    BOOL menu = g_System.MainWindow != nullptr && GetMenu(g_System.MainWindow) != nullptr;
    // AdjustWindowRectEx grows the rectangle outward. For example, a 960x720 client might become
    // left -3, top -26, right 963, bottom 723.
    AdjustWindowRectEx(&rect, style, menu, exStyle);
    return rect;
}

// Places the frame centred on the given desktop, or at the requested position.
void PlaceFrame(RECT *frame, int desktopW, int desktopH)
{
    int w = frame->right - frame->left, h = frame->bottom - frame->top;
    int x, y;
    if (g_System.RequestedPosSet) {
        x = g_System.RequestedPosX;
        y = g_System.RequestedPosY;
    } else {
        // Centring adds the frame's negative left and top. With a 1920 desktop, w 966 and left -3,
        // this gives x = -3 + 477 = 474.
        x = frame->left + (desktopW - w) / 2;
        y = frame->top + (desktopH - h) / 2;
    }
    SetRect(frame, x, y, x + w, y + h);
}

void NoteClientRectOnScreen()
{
    RECT client;
    POINT origin = {0, 0};
    GetClientRect(g_System.MainWindow, &client);
    ClientToScreen(g_System.MainWindow, &origin);
    // GetClientRect's right and bottom are the client's width and height, so ClientRect becomes
    // the client area in screen coordinates.
    SetRect(&g_System.ClientRect, origin.x, origin.y, origin.x + client.right, origin.y + client.bottom);
}

int CreateMainWindow()
{
    int screenW, screenH;
    ReadScreenSizeSetting(&screenW, &screenH);
    const WindowStyleRow &row = CurrentStyleRow();
    HWND window;
    if (g_System.WindowMode) {
        AppendLog("ウインドウモード起動用のウインドウを作成します\n");
        DWORD style = WindowedStyle(), exStyle = WindowedExStyle();
        g_System.CursorVisibleSetting = 1;
        int clientW, clientH;
        WindowedClientSize(&clientW, &clientH);
        RECT frame = FrameForClient(clientW, clientH, style, exStyle);
        // CaptionOffset is the height from the frame's top to the client's top.
        // FitWindowToDrawArea adds it to layered windows.
        g_System.CaptionOffset = -frame.top;
        PlaceFrame(&frame, g_System.DesktopWidth, g_System.DesktopHeight);
        // The menu is passed to CreateWindowExA only when MenuEnabled is set.
        HMENU menu = g_System.MenuEnabled ? g_System.Menu : nullptr;
        window = CreateWindowExA(exStyle, g_System.ClassName, g_System.WindowText, style, frame.left, frame.top,
                                 frame.right - frame.left, frame.bottom - frame.top, nullptr, menu,
                                 g_System.ModuleInstance, nullptr);
        // MenuAttached and MenuLastWanted are set only when a menu really went onto a created
        // window.
        if (window != nullptr && menu != nullptr)
            g_System.MenuAttached = g_System.MenuLastWanted = 1;
    } else {
        AppendLog("フルスクリーンモード用のウインドウを作成します\n");
        // In full screen the cursor setting starts hidden, and the window covers the screen-size
        // setting at 0, 0 without a frame.
        g_System.CursorVisibleSetting = 0;
        window = CreateWindowExA(row.FullExStyle, g_System.ClassName, g_System.WindowText, row.FullStyle, 0, 0,
                                 screenW, screenH, nullptr, nullptr, g_System.ModuleInstance, nullptr);
    }
    if (window == nullptr) {
        // QuitFlag is raised so that the pump reports -1 from now on.
        g_System.QuitFlag = 1;
        return AppendLog("ウインドウの作成に失敗しました\n");
    }
    g_System.MainWindow = window;
    AppendLog("ウインドウの作成に成功しました\n");
    // A transparent window is not shown here.
    if (!g_System.TransparentWindow) {
        ShowWindow(window, SW_SHOW);
        UpdateWindow(window);
    }
    return 0;
}

WNDPROC WindowProcedure()
{
    return g_WindowHooks.Procedure != nullptr ? g_WindowHooks.Procedure : DefWindowProcA;
}

int RegisterWindowClass()
{
    AppendLog("ウインドウクラスを登録します... ");
    WNDCLASSEXA wc;
    memset(&wc, 0, sizeof(wc));
    wc.cbSize = sizeof(wc);
    // The window repaints whole on any resize. The null brush below leaves the background unerased
    // by the class.
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = WindowProcedure();
    wc.hInstance = g_System.ModuleInstance;
    // An IconResource of 0 means the program gave no icon, so the stock icon is used.
    wc.hIcon = g_System.IconResource != 0
                   ? LoadIconA(g_System.ModuleInstance, MAKEINTRESOURCEA(g_System.IconResource))
                   : LoadIconA(nullptr, MAKEINTRESOURCEA(32512)); // the system application icon
    wc.hCursor = LoadCursorA(nullptr, MAKEINTRESOURCEA(32512));   // the arrow
    wc.hbrBackground = (HBRUSH)GetStockObject(NULL_BRUSH);
    wc.lpszClassName = g_System.ClassName;
    if (RegisterClassExA(&wc) == 0) {
        g_System.QuitFlag = 1;
        return AppendLog("ウインドウクラスの登録に失敗しました\n");
    }
    AppendLog("登録に成功しました\n");
    return 0;
}

// A second copy of the program finds the first one's window by class.
int CheckDoubleStart()
{
    AppendLog("ソフトの二重起動検査... ");
    // The check runs before this process registers its class, so any window found with that class
    // name belongs to another instance.
    if (FindWindowA(g_System.ClassName, nullptr) == nullptr) {
        AppendLog("二重起動はされていませんでした\n");
        return 0;
    }
    // When double start is not allowed, QuitFlag is raised as well as returning -1, so the pump
    // reports the quit.
    if (!g_System.AllowDoubleStart) {
        AppendLog("二重起動されています、ソフトを終了します\n");
        g_System.QuitFlag = 1;
        return -1;
    }
    AppendLog("二重起動されていますが続行します\n");
    return 0;
}

void LookUpLayeredWindowFunction()
{
    char path[MAX_PATH + 32];
    UINT n = GetSystemDirectoryA(path, MAX_PATH);
    if (n == 0 || n >= MAX_PATH)
        return;
    strcat(path, "\\user32.dll");
    HMODULE user32 = LoadLibraryA(path);
    if (user32 == nullptr)
        return;
    // If the export is missing, the pointer stays null.
    g_System.UpdateLayeredWindowFunc = GetProcAddress(user32, "UpdateLayeredWindow");
    FreeLibrary(user32); // user32 stays loaded: the engine links it
}

void StartTimerPeriod()
{
    TIMECAPS caps;
    // The period is 1 ms unless the device reports its minimum. TerminateWindowSystem ends the
    // same period with timeEndPeriod.
    g_TimerPeriod = 1;
    if (timeGetDevCaps(&caps, sizeof(caps)) == TIMERR_NOERROR)
        g_TimerPeriod = caps.wPeriodMin;
    timeBeginPeriod(g_TimerPeriod);
}

void NoteDesktop()
{
    g_System.DesktopWidth = GetSystemMetrics(SM_CXSCREEN);
    g_System.DesktopHeight = GetSystemMetrics(SM_CYSCREEN);
    g_System.DesktopColorBits = QueryDesktopColorBits();
}

// Both hooks are removed before the module that holds them is freed. Each handle is cleared, so a
// second call does nothing.
void RemoveSystemKeyHooks()
{
    if (g_System.KeyboardHook != nullptr) {
        UnhookWindowsHookEx(g_System.KeyboardHook);
        g_System.KeyboardHook = nullptr;
    }
    if (g_System.MessageHook != nullptr) {
        UnhookWindowsHookEx(g_System.MessageHook);
        g_System.MessageHook = nullptr;
    }
    if (g_System.HookModule != nullptr) {
        FreeLibrary(g_System.HookModule);
        g_System.HookModule = nullptr;
        g_System.HookFunction = nullptr;
    }
}

void CloseEngineWindow()
{
    // WM_CLOSE is posted only once, even if closing was already requested elsewhere.
    if (!g_System.CloseRequested) {
        g_System.CloseRequested = 1;
        PostMessageA(g_System.MainWindow, WM_CLOSE, 0, 0);
    }
    // The loop pumps until WindowDestroyed is set or the pump reports quit. Only then is the class
    // unregistered, because a class cannot be unregistered while its window exists.
    while (PumpWindowMessages() == 0 && !g_System.WindowDestroyed) {
    }
    UnregisterClassA(g_System.ClassName, g_System.ModuleInstance);
}

} // namespace

int InitWindowSystem()
{
    ResetSystemState();
    LookUpLayeredWindowFunction();
    // An empty class name is taken from the caption, or from the fixed name when the caption is
    // empty too. lstrcpynA cuts it to fit the buffer.
    if (g_System.ClassName[0] == '\0') {
        const char *name = g_System.WindowText[0] != '\0' ? g_System.WindowText : "V845302N";
        lstrcpynA(g_System.ClassName, name, sizeof(g_System.ClassName));
    }
    g_System.ModuleInstance = GetModuleHandleA(nullptr);
    g_System.MainThreadId = GetCurrentThreadId();
    LogPhysicalMemory();
    NoteDesktop();

    LARGE_INTEGER frequency;
    g_System.PerfCounterFrequency = QueryPerformanceFrequency(&frequency) ? frequency.QuadPart : 0;
    g_System.PerfCounterAvailable = g_System.PerfCounterFrequency != 0;
    StartTimerPeriod();
    if (g_System.PerfCounterAvailable)
        TestTimerPrecision();
    // The random generator is seeded from the millisecond clock, after the timer period has been
    // set.
    SeedRandom32((uint32_t)GetMilliCount());
    // The screen saver stays off until TerminateWindowSystem turns it back on.
    SystemParametersInfoA(SPI_SETSCREENSAVEACTIVE, FALSE, nullptr, SPIF_SENDCHANGE);
    ChooseCharSet(GetOEMCP());
    // Without a window, start-up ends here: no menu, no class and no window.
    if (g_System.NoWindow)
        return 0;

    // The menu's items go into the table before the window exists.
    if (g_System.MenuEnabled && g_System.Menu != nullptr) {
        g_System.MenuTableCount = 0;
        RegisterMenuItems(g_System.Menu);
    }
    if (CheckDoubleStart() != 0)
        return -1;
    if (g_System.UserWindow) {
        // The engine takes the program's window over and gives it back at the end.
        g_System.UserWindowProc = (WNDPROC)GetWindowLongPtrA(g_System.MainWindow, GWLP_WNDPROC);
        // The program's window gets the engine procedure. Its old procedure is kept in
        // UserWindowProc and restored by TerminateWindowSystem.
        SetWindowLongPtrA(g_System.MainWindow, GWLP_WNDPROC, (LONG_PTR)WindowProcedure());
    } else {
        // WindowCreating marks the engine's own window as being made, and it is cleared at the end
        // of this call.
        g_System.WindowCreating = 1;
        if (RegisterWindowClass() != 0)
            return -1;
        if (g_System.WindowText[0] == '\0')
            lstrcpynA(g_System.WindowText, "Vornel", sizeof(g_System.WindowText));
        if (CreateMainWindow() != 0)
            return -1;
    }

    // CloseRequested and WindowDestroyed are reset, so that CloseEngineWindow posts WM_CLOSE and
    // waits properly at the end.
    g_System.CloseRequested = 0;
    g_System.WindowDestroyed = 0;
    g_System.Active = 1;
    if (!g_System.WindowMode) {
        AppendLog("カーソルを不可視にしました\n");
        SetCursor(nullptr);
    }
    AppendLog("ＩＭＥを無効にしました\n");
    // The IME is detached unless the hook says text entry uses it. The old context is kept so that
    // termination can give it back.
    if (g_WindowHooks.ImeInUse == nullptr || !g_WindowHooks.ImeInUse())
        g_SavedImeContext = ImmAssociateContext(g_System.MainWindow, nullptr);
    if (g_System.WindowMode)
        NoteClientRectOnScreen();
    ShowMouseCursor(g_System.CursorVisibleSetting);
    g_System.EndState = 0;
    // A program-supplied window keeps its own position, size and z order.
    if (g_System.UserWindow)
        return 0;
    if (!g_System.TransparentWindow) {
        BringWindowToTop(g_System.MainWindow);
        FitWindowToDrawArea();
    }
    g_System.WindowCreating = 0;
    return 0;
}

int TerminateWindowSystem()
{
    // If no window was ever started, there is nothing to end and 0 is returned.
    if (g_System.MainWindow == nullptr)
        return 0;
    SystemParametersInfoA(SPI_SETSCREENSAVEACTIVE, TRUE, nullptr, SPIF_SENDCHANGE);
    if (g_System.NoWindow) {
        g_System.QuitFlag = 1;
    } else {
        if (g_SavedImeContext != nullptr) {
            ImmAssociateContext(g_System.MainWindow, g_SavedImeContext);
            g_SavedImeContext = nullptr;
        }
        ShowMouseCursor(1);
        RemoveSystemKeyHooks();
        SetWindowShapeImage(nullptr);
        // The menu is turned off and the toolbar is removed, since a null path with id -1 means
        // removal, while the window still exists.
        EnableMenu(0);
        CreateToolbarWindow(nullptr, 0, -1);
        if (g_System.UserWindow) {
            SetWindowLongPtrA(g_System.MainWindow, GWLP_WNDPROC, (LONG_PTR)g_System.UserWindowProc);
            // A program-supplied window gets its procedure back and stays open. QuitFlag is raised
            // here because no WM_QUIT comes from the engine's close.
            g_System.QuitFlag = 1;
        } else {
            CloseEngineWindow();
        }
        if (g_WindowHooks.EndTextEntries != nullptr)
            g_WindowHooks.EndTextEntries();
        if (g_WindowHooks.DisposeInactivePicture != nullptr)
            g_WindowHooks.DisposeInactivePicture();
        ClearDroppedFiles();
    }
    if (g_System.WindowThread != nullptr) {
        // The window thread is polled every 1 ms until it reports done, and only then is its
        // handle closed.
        while (!g_System.WindowThreadDone)
            Sleep(1);
        CloseHandle(g_System.WindowThread);
        g_System.WindowThread = nullptr;
    }
    // This pairs with StartTimerPeriod's timeBeginPeriod, using the same period.
    timeEndPeriod(g_TimerPeriod);
    DisposeLayeredBitmap();
    if (g_System.LayeredDC != nullptr) {
        DeleteDC(g_System.LayeredDC);
        g_System.LayeredDC = nullptr;
    }
    // MainWindow is cleared last, so a second call returns at once.
    g_System.MainWindow = nullptr;
    return 0;
}

int StoreWindowModeFlag(int windowed)
{
    g_System.WindowMode = windowed;
    AppendLog(windowed ? "ウインドウモードフラグが立てられました\n" : "ウインドウモードフラグが倒されました\n");
    // The menu bar follows the new mode even when no window exists yet.
    FollowWindowModeWithMenu(windowed);
    return 0;
}

int ChangeWindowMode(int windowed)
{
    AppendLog("ChangeWindowMode実行 \n");
    // Asking for the current mode does nothing and returns 0.
    if (windowed == g_System.WindowMode)
        return 0;
    // VisibleStyle makes the windowed style include WS_VISIBLE. DisplayChangeDone is cleared so
    // that the wait below needs a fresh report.
    g_System.VisibleStyle = 1;
    g_System.DisplayChangeDone = 0;
    StoreWindowModeFlag(windowed);
    // Before the window exists, or with a program-supplied window, only the flag and the menu
    // follow.
    if (g_System.MainWindow == nullptr || g_System.UserWindow)
        return 0;

    g_System.ModeChanging = 1;
    ApplyWindowStyle();
    int widthBefore = GetSystemMetrics(SM_CXSCREEN), heightBefore = GetSystemMetrics(SM_CYSCREEN);
    int bitsBefore = QueryDesktopColorBits();
    // The screen hook gets -1 for width, height, bits and refresh, with force set to 1. An unset
    // hook counts as success (0).
    int result = g_ScreenHooks.ChangeScreenMode ? g_ScreenHooks.ChangeScreenMode(-1, -1, -1, 1, -1) : 0;
    // Only a real display-mode change sends WM_DISPLAYCHANGE; wait for it
    // then, but never without a bound.
    if (GetSystemMetrics(SM_CXSCREEN) != widthBefore || GetSystemMetrics(SM_CYSCREEN) != heightBefore ||
        QueryDesktopColorBits() != bitsBefore) {
        DWORD start = timeGetTime();
        // The unsigned subtraction keeps the 3000 ms bound correct across a timeGetTime wrap. The
        // loop also ends on quit or once the display change is reported.
        while (PumpWindowMessages() == 0 && !g_System.DisplayChangeDone &&
               timeGetTime() - start < DISPLAY_CHANGE_WAIT_MS) {
            Sleep(1);
        }
    }
    g_System.ModeChanging = 0;
    if (!windowed)
        g_System.CursorNearTop = 0;
    // The result is the screen hook's result, whether or not a display change was waited for.
    return result;
}

int ApplyWindowStyle()
{
    HWND window = g_System.MainWindow;
    if (window == nullptr || g_System.UserWindow)
        return 0;
    int screenW, screenH;
    ReadScreenSizeSetting(&screenW, &screenH);
    if (g_System.WindowMode) {
        AppendLog("ウインドウスタイルをウインドウモード用に変更します... ");
        DWORD style = WindowedStyle(), exStyle = WindowedExStyle();
        // The extended style is set before the style, and both are set before the window is
        // resized to the new frame.
        SetWindowLongPtrA(window, GWL_EXSTYLE, (LONG_PTR)exStyle);
        SetWindowLongPtrA(window, GWL_STYLE, (LONG_PTR)style);
        int clientW, clientH;
        WindowedClientSize(&clientW, &clientH);
        // The toolbar's height is added only when the size comes from the screen setting. A
        // requested client size is used as given.
        if (!g_System.RequestedClientSet)
            clientH += GetToolbarHeight();
        RECT frame = FrameForClient(clientW, clientH, style, exStyle);
        PlaceFrame(&frame, g_System.DesktopWidth, g_System.DesktopHeight);
        int w = frame.right - frame.left, h = frame.bottom - frame.top;
        // The first call takes away the topmost state left from full screen, and the second places
        // the frame without changing the z order.
        SetWindowPos(window, HWND_NOTOPMOST, frame.left, frame.top, w, h, 0);
        SetWindowPos(window, nullptr, frame.left, frame.top, w, h, SWP_NOZORDER);
        NoteClientRectOnScreen();
        // Keep the client area on the desktop.
        int dx = g_System.ClientRect.left < 0 ? -g_System.ClientRect.left : 0;
        int dy = g_System.ClientRect.top < 0 ? -g_System.ClientRect.top : 0;
        if (dx != 0 || dy != 0) {
            OffsetRect(&g_System.ClientRect, dx, dy);
            SetWindowPos(window, nullptr, frame.left + dx, frame.top + dy, w, h, SWP_NOZORDER);
        }
        ShowMouseCursor(1);
    } else {
        AppendLog("ウインドウスタイルをフルスクリーンモード用に変更します... ");
        const WindowStyleRow &row = CurrentStyleRow();
        SetWindowLongPtrA(window, GWL_EXSTYLE, (LONG_PTR)row.FullExStyle);
        SetWindowLongPtrA(window, GWL_STYLE, (LONG_PTR)row.FullStyle);
        // In full screen the client area is the screen-size setting at 0, 0, and the window goes
        // topmost over it.
        SetRect(&g_System.ClientRect, 0, 0, screenW, screenH);
        ShowWindow(window, SW_SHOW);
        UpdateWindow(window);
        SetWindowPos(window, HWND_TOPMOST, 0, 0, screenW, screenH, SWP_NOREDRAW);
        ShowMouseCursor(0);
    }
    AppendLog("完了\n");
    SetActiveWindow(window);
    // The posted WM_SETCURSOR makes the window procedure set the cursor again for the new mode.
    PostMessageA(window, WM_SETCURSOR, (WPARAM)window, 0);
    return 0;
}

int SelectWindowStyle(int row)
{
    // The accepted range 0..10 matches the table. Outside it, nothing changes and -1 is returned.
    if (row < 0 || row > 10)
        return -1;
    g_System.WindowStyleIndex = row;
    // In full screen the new row only takes effect at the next ApplyWindowStyle.
    if (g_System.WindowMode)
        ApplyWindowStyle();
    if (g_System.MainWindow != nullptr)
        UpdateWindow(g_System.MainWindow);
    return 0;
}

int SetWindowCaption(const char *text)
{
    // lstrcpynA cuts the caption to fit the buffer, and the window shows the cut text.
    lstrcpynA(g_System.WindowText, text, sizeof(g_System.WindowText));
    if (g_System.MainWindow != nullptr)
        SetWindowTextA(g_System.MainWindow, g_System.WindowText);
    return 0;
}

int FitWindowToDrawArea()
{
    if (g_System.UserWindow)
        return 0;
    int screenW, screenH;
    double scaleX, scaleY;
    ReadScreenSizeSetting(&screenW, &screenH);
    GetWindowScale(&scaleX, &scaleY);
    int targetW = DoubleToInt(screenW * scaleX), targetH = DoubleToInt(screenH * scaleY);

    HWND window = g_System.MainWindow;
    RECT rect, client;
    GetWindowRect(window, &rect);
    if (!GetClientRect(window, &client))
        return 0;
    // ClientRect keeps its left and top and only takes the client's current width and height.
    g_System.ClientRect.right = g_System.ClientRect.left + client.right;
    g_System.ClientRect.bottom = g_System.ClientRect.top + client.bottom;
    // For example, a 966x749 window with a 960x720 client gives a frameW of 6 and a frameH of 29.
    int frameW = (rect.right - rect.left) - client.right;
    int frameH = (rect.bottom - rect.top) - client.bottom;

    int clientW = targetW, clientH = targetH;
    // A requested size, or the user's current size when the window is resizable, is capped at the
    // scaled screen size. For example, a target of 960x720 and a request of 1280x720 give 960x720.
    if (g_System.UserResizable || g_System.RequestedClientSet) {
        if (g_System.RequestedClientSet) {
            clientW = g_System.RequestedClientWidth;
            clientH = g_System.RequestedClientHeight;
            // When the window is user-resizable, a requested size is used once outside start-up
            // and then dropped, so the user's later sizing is kept.
            if (g_System.UserResizable && !g_System.StartupInProgress)
                g_System.RequestedClientSet = 0;
        } else {
            clientW = client.right;
            clientH = client.bottom;
        }
        if (clientW > targetW)
            clientW = targetW;
        if (clientH > targetH)
            clientH = targetH;
    }
    // The toolbar is added after the cap, so it never eats into the drawing area.
    clientH += GetToolbarHeight();
    rect.right = rect.left + clientW + frameW;
    rect.bottom = rect.top + clientH + frameH;

    if (g_System.RequestedPosSet) {
        OffsetRect(&rect, g_System.RequestedPosX - rect.left, g_System.RequestedPosY - rect.top);
        // Outside start-up, the requested position is used once and then dropped.
        if (!g_System.StartupInProgress)
            g_System.RequestedPosSet = 0;
        // A layered window takes the unscaled screen width and the screen height plus the caption
        // offset, whatever client size was chosen above.
        if (g_System.LayeredWindow) {
            rect.right = rect.left + screenW;
            rect.bottom = rect.top + screenH + g_System.CaptionOffset;
        }
    }
    MoveWindow(window, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, TRUE);
    // The first fit of a windowed window whose style is not yet visible raises VisibleStyle and
    // applies the style once.
    if (g_System.WindowMode && !g_System.VisibleStyle) {
        g_System.VisibleStyle = 1;
        ApplyWindowStyle();
    }
    return 0;
}

void ForceForeground(HWND window, int topmost)
{
    DWORD foregroundThread = GetWindowThreadProcessId(GetForegroundWindow(), nullptr);
    DWORD ownThread = GetWindowThreadProcessId(window, nullptr);
    // The input is attached to the foreground thread, and the foreground lock timeout is set to 0
    // around SetForegroundWindow. Both are restored afterwards.
    AttachThreadInput(ownThread, foregroundThread, TRUE);
    DWORD timeout = 0;
    SystemParametersInfoA(SPI_GETFOREGROUNDLOCKTIMEOUT, 0, &timeout, 0);
    SystemParametersInfoA(SPI_SETFOREGROUNDLOCKTIMEOUT, 0, (PVOID)0, 0);
    SetForegroundWindow(window);
    SystemParametersInfoA(SPI_SETFOREGROUNDLOCKTIMEOUT, 0, (PVOID)(uintptr_t)timeout, 0);
    AttachThreadInput(ownThread, foregroundThread, FALSE);
    // Only a topmost value of exactly 1 raises the engine's main window to topmost, whatever
    // window was brought forward.
    if (topmost == 1)
        SetWindowPos(g_System.MainWindow, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOREDRAW);
}

int SetDwmComposition(int on)
{
    // CompositionOff holds the inverse of the setting. For example, on = 5 gives off = 0, and the
    // call passes 1. A repeated setting returns early.
    int off = on == 0 ? 1 : 0;
    if (g_System.CompositionOff == off)
        return 0;
    if (g_System.DwmEnableCompositionFunc != nullptr) {
        typedef HRESULT(WINAPI * EnableFunc)(UINT);
        ((EnableFunc)(void *)g_System.DwmEnableCompositionFunc)(on ? 1u : 0u);
    }
    g_System.CompositionOff = off;
    return 0;
}

} // namespace Vornel
