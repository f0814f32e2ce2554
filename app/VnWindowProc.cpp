// The main window's procedure: keeps the state flags of the system record
// current, feeds the input part, keeps the aspect ratio while sizing and
// repaints from the last frame.
#include "app/VnApp.h"
#include "system/VnSystem.h"
#include "system/VnSystemInternal.h"
#include "graphics/VnGraphicsInternal.h"
#include "input/VnInput.h"
#include "movie/VnMovie.h"
#include "network/VnNetwork.h"
#include "sound/VnSound.h"

#include <d3d9.h>
#include <mmsystem.h>
#include <shellapi.h>

namespace Vornel {

namespace {

// The window moved: a draw on the front buffer follows it, and the clip area
// is set again for the new place.
void OnWindowMoved(LPARAM position)
{
    // A window supplied by the program is not tracked: its place is left alone.
    if (g_System.UserWindow)
        return;
    RECT client;
    if (!GetClientRect(g_System.MainWindow, &client))
        return;
    // Each coordinate goes through short so a window left of or above the main display keeps its
    // negative position.
    int x = (int)(short)LOWORD(position), y = (int)(short)HIWORD(position);
    // The client rectangle is kept in screen coordinates: its corner from the message, its size
    // from the client area.
    SetRect(&g_System.ClientRect, x, y, x + client.right, y + client.bottom);
    if (GetDrawTarget() == DRAWTARGET_FRONT_BUFFER) {
        // Switching the mask re-points the render target at the moved window.
        int maskInUse = IsMaskInUse();
        SwitchMaskUse(0);
        SwitchMaskUse(maskInUse);
    }
    // The clip area is set again from the saved copy so it follows the new place.
    const int32_t *area = g_System.SavedClipArea;
    SetClipArea(area[0], area[1], area[2], area[3]);
}

// Private message numbers; for each, wParam 1 sets the held state and any other value clears it.
const UINT MSG_F10_HELD = WM_USER + 111;
const UINT MSG_HOOK_KEY2_HELD = WM_USER + 112;

void NoteWindowRect(HWND window) { GetWindowRect(window, &g_System.WindowRect); }

// A non-null device pointer is taken to mean a Direct3D device exists.
bool HasDirect3DDevice() { return g_GraphicsDevice.Device != nullptr; }

// A windowed device that cannot present any more was lost meanwhile. Only a
// failure counts: 9Ex answers an occluded window with a success code.
int TestPresentDevice()
{
    return FAILED(g_GraphicsDevice.Device->Present(nullptr, nullptr, nullptr, nullptr)) ? -1 : 0;
}

// Asks for the window to close once, giving the reason in the log.
void RequestClose(HWND window)
{
    // Once CloseRequested is set, later calls post nothing.
    if (g_System.CloseRequested)
        return;
    g_System.CloseRequested = 1;
    PostMessageA(window, WM_CLOSE, 0, 0);
}

void OnActivated(WPARAM wParam)
{
    RequestImeRestoreIfOpen();
    if (g_System.WindowMode) {
        // The scene is ended first so the test present runs outside a scene; a failed present
        // rebuilds the device.
        if (HasDirect3DDevice()) {
            EndSceneIfBegun();
            if (TestPresentDevice() != 0)
                OnDeviceLost();
        }
    }
    // For full screen, HIWORD(wParam) of WM_ACTIVATE is the minimized state: coming back while not
    // minimized (0) rebuilds the device before movies resume.
    if (!g_System.WindowMode && g_System.Initialised) {
        if (HIWORD(wParam) == 0)
            OnDeviceLost();
        ResumeEveryMovie();
    } else if (!g_System.RunWhileInactive) {
        ResumeEveryMovie();
    }
    ReacquireInputDevices();
}

// Returns 1 when the procedure must stop here (the window is closing).
int OnDeactivated(HWND window)
{
    // A windowed software-path window stays as it is; only full screen gives
    // the display back.
    if (!g_System.WindowMode && (g_System.OsVersion < OSVER_VISTA || !HasDirect3DDevice())) {
        // Passing null returns the display to its registry mode, and the window is minimized out
        // of the way.
        ChangeDisplaySettingsA(nullptr, 0);
        ShowWindow(window, SW_MINIMIZE);
    }
    // Under a full-screen DirectDraw object, composition is turned back on; without a restore
    // handler the images could not be brought back, so the window closes and 1 tells OnActivate to
    // stop.
    if (IsFullScreenMode() && GetDirectDrawObject() != nullptr) {
        SetDwmComposition(1);
        if (!HasImageRestoreHandler() && !g_System.UserWindow) {
            AppendLog("復元関数が登録されていないため終了します\n");
            RequestClose(window);
            return 1;
        }
        SuspendEveryMovie();
    } else {
        if (!g_System.RunWhileInactive)
            SuspendEveryMovie();
        ReacquireInputDevices();
    }
    // The cursor clip is released while inactive and recorded as such.
    if (g_System.ClipCursorSetting) {
        ClipCursor(nullptr);
        g_System.CursorClipped = 0;
    }
    // The picture is painted at once on deactivation rather than waiting for a WM_PAINT.
    HDC dc = GetDC(window);
    if (dc != nullptr) {
        PaintInactivePicture(dc);
        ReleaseDC(window, dc);
    }
    return 0;
}

// The system-keys-off setting: on NT the keys are held back by an
// in-process low-level keyboard hook, never by a module written to disk.
LRESULT CALLBACK SystemKeysHook(int code, WPARAM wParam, LPARAM lParam)
{
    // Keys are held back only while the engine's window is active; otherwise every key goes on.
    if (code == HC_ACTION && g_System.Active) {
        const KBDLLHOOKSTRUCT *key = (const KBDLLHOOKSTRUCT *)lParam;
        bool alt = (key->flags & LLKHF_ALTDOWN) != 0;
        // The low-level hook data carries an Alt flag but no Ctrl flag, so Ctrl is read from the
        // asynchronous key state.
        bool ctrl = (GetAsyncKeyState(VK_CONTROL) & 0x8000) != 0;
        if (key->vkCode == VK_LWIN || key->vkCode == VK_RWIN || (alt && key->vkCode == VK_TAB) ||
            (alt && key->vkCode == VK_ESCAPE) || (ctrl && key->vkCode == VK_ESCAPE))
            return 1;
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

void ApplySystemKeysOff()
{
    // On the oldest systems the screen-saver-running setting holds back the system keys; it
    // follows Active on each call.
    if (g_System.OsVersion < OSVER_NT351) {
        SystemParametersInfoA(SPI_SETSCREENSAVERRUNNING, g_System.Active ? TRUE : FALSE, nullptr, 0);
    } else if (g_System.Active) {
        // The hook is set only when none is held and removed when inactive, so at most one is
        // installed at a time.
        if (g_System.KeyboardHook == nullptr)
            g_System.KeyboardHook =
                SetWindowsHookExA(WH_KEYBOARD_LL, SystemKeysHook, GetModuleHandleA(nullptr), 0);
    } else if (g_System.KeyboardHook != nullptr) {
        UnhookWindowsHookEx(g_System.KeyboardHook);
        g_System.KeyboardHook = nullptr;
    }
    g_System.KeysHandled = 1;
}

void OnActivate(HWND window, WPARAM wParam)
{
    // Active is updated even while the window is being created, when the rest of the handling is
    // skipped.
    g_System.Active = LOWORD(wParam) != 0 ? 1 : 0;
    if (g_System.WindowCreating)
        return;
    if (g_System.Active) {
        OnActivated(wParam);
    } else if (OnDeactivated(window) != 0) {
        return;
    }
    ApplyPadVibration();
    if (g_System.ActivationCallback != nullptr)
        g_System.ActivationCallback(g_System.Active, g_System.ActivationCallbackValue);
    if (g_System.SystemKeysOff)
        ApplySystemKeysOff();
}

void OnPaint(HWND window)
{
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(window, &paint);
    if (dc == nullptr)
        return;
    // Only window mode paints here; in full screen the paint is just begun and ended, which
    // validates the region.
    if (g_System.WindowMode) {
        g_System.Painting = 1;
        // An inactive window that does not run on shows the inactive picture, when one is set.
        if (!g_System.Active && HasInactivePicture() && !g_System.RunWhileInactive) {
            PaintInactivePicture(dc);
        } else if (!g_System.Initialised && g_System.WindowRegion == nullptr) {
            // Before start-up has finished (and without a window region) the area is filled with
            // the set background colour, black by default, using the stock black brush if no brush
            // could be made.
            COLORREF colour = g_System.BackgroundColorSet ? RGB(g_System.BackgroundRed, g_System.BackgroundGreen,
                                                                g_System.BackgroundBlue)
                                                          : RGB(0, 0, 0);
            HBRUSH brush = CreateSolidBrush(colour);
            FillRect(dc, &paint.rcPaint, brush != nullptr ? brush : (HBRUSH)GetStockObject(BLACK_BRUSH));
            if (brush != nullptr)
                DeleteObject(brush);
        } else if (GetDrawTarget() == DRAWTARGET_BACK_BUFFER && !g_ScreenSettings.FrameUnpresented) {
            // A paint in the middle of a frame (the key tests pump) would
            // show it half drawn; its own presentation covers the window.
            int wait = IsVBlankWaitEnabled();
            EnableVBlankWait(0);
            // The vertical-blank wait is turned off so the repaint does not wait for a retrace,
            // then put back.
            PresentFrameRect(&paint.rcPaint);
            EnableVBlankWait(wait);
        }
        g_System.Painting = 0;
    }
    EndPaint(window, &paint);
}

// Returns 1 when the display change was taken, 0 when the window closes.
int OnDisplayChange(HWND window, WPARAM wParam, LPARAM lParam)
{
    // Full screen and the engine's own mode changes are not handled here; 1 counts them as taken.
    if (!g_System.WindowMode || g_System.ModeChanging)
        return 1;
    int newBits = (int)wParam, newW = LOWORD(lParam), newH = HIWORD(lParam);
    int curW, curH, curBits;
    QueryScreenMetrics(&curW, &curH, &curBits);
    // A message for the mode already in use changes nothing.
    if (newBits == curBits && newW == curW && newH == curH)
        return 1;
    // Example: 32-bit 800x600 to 32-bit 1024x768, or to 16-bit at the same size, is followed; a
    // change to 8-bit from another depth, to 24-bit, or to any smaller size is not, and neither is
    // any change without a restore handler.
    bool followable = HasImageRestoreHandler() && newBits != 24 && (newBits == curBits || newBits != 8) &&
                      newW >= curW && newH >= curH;
    if (followable) {
        RestoreMoviesAfterDisplayChange();
        ResumeEveryMovie();
        return 1;
    }
    AppendLog("復元関数が登録されていないためか画面が２４ビットカラーに変更されたため終了します\n");
    AppendLog("またはスクリーンが小さすぎるためか色ビット数の違いが大きいためか終了します\n");
    // 0 leaves DisplayChangeDone unset.
    RequestClose(window);
    return 0;
}

void OnSizing(HWND window, WPARAM edge, RECT *proposed)
{
    NoteWindowRect(window);
    int sw, sh;
    GetScreenSizeSetting(&sw, &sh);
    RECT rect, client;
    GetWindowRect(window, &rect);
    GetClientRect(window, &client);
    // The frame size is the window size minus the client size; cw and ch are the client size the
    // drag proposes.
    int frameW = (rect.right - rect.left) - client.right;
    int frameH = (rect.bottom - rect.top) - client.bottom;
    int cw = (proposed->right - proposed->left) - frameW;
    int ch = (proposed->bottom - proposed->top) - frameH;

    // Unless the window may be resized freely or a client size was requested, the client keeps the
    // screen's aspect ratio.
    if (!g_System.UserResizable && !g_System.RequestedClientSet) {
        bool heightFollows;
        if (edge == WMSZ_LEFT || edge == WMSZ_RIGHT)
            heightFollows = true;
        else if (edge == WMSZ_TOP || edge == WMSZ_BOTTOM)
            heightFollows = false;
        else
            heightFollows = (double)ch / sh < (double)cw / sw;
        if (heightFollows) {
            ch = cw * sh / sw;
            proposed->bottom = proposed->top + ch + frameH;
        } else {
            cw = ch * sw / sh;
            proposed->right = proposed->left + cw + frameW;
        }
        g_System.WindowScaleX = g_System.WindowScaleY = (double)cw / sw;
        return;
    }
    double scaleX, scaleY;
    GetWindowScale(&scaleX, &scaleY);
    // Otherwise the client is only capped at the screen size times the current window scale; a
    // smaller drag is kept as proposed.
    int maxW = DoubleToInt(sw * scaleX), maxH = DoubleToInt(sh * scaleY);
    if (cw > maxW)
        proposed->right = proposed->left + maxW + frameW;
    if (ch > maxH)
        proposed->bottom = proposed->top + maxH + frameH;
}

void OnMouseMessage(UINT message)
{
    // The three buttons are recorded as 1, 2 and 4.
    if (message == WM_LBUTTONDOWN)
        RecordMouseClick(1);
    else if (message == WM_RBUTTONDOWN)
        RecordMouseClick(2);
    else if (message == WM_MBUTTONDOWN)
        RecordMouseClick(4);
    // With the cursor hidden, every mouse message clears it and lowers the show count until it is
    // negative, so it ends at -1 however high earlier calls raised it.
    if (g_System.CursorShown == 0) {
        SetCursor(nullptr);
        while (ShowCursor(FALSE) >= 0) {
        }
    }
}

// Edit keys reach the text entries as control characters.
void OnKeyDown(WPARAM key)
{
    // Edit keys become the control values the text entries read; every other key is ignored here.
    int code;
    switch (key) {
    case VK_DELETE: code = 16; break;
    case VK_LEFT: code = 29; break;
    case VK_RIGHT: code = 28; break;
    case VK_UP: code = 30; break;
    case VK_DOWN: code = 31; break;
    case VK_HOME: code = 26; break;
    case VK_END: code = 25; break;
    case VK_PRIOR: code = 23; break;
    case VK_NEXT: code = 21; break;
    default: return;
    }
    PushInputChar((char)code);
}

void OnChar(WPARAM wParam)
{
    unsigned code = (unsigned)wParam;
    // A line feed is passed on as a carriage return, so both end a line the same way.
    if (code == 10) {
        PushInputChar(13);
        return;
    }
    switch (code) {
    // Only these control codes pass; all others below 32 are dropped, while 32 and above pass as
    // they are.
    case 1: case 3: case 8: case 9: case 13: case 16: case 22: case 24: case 27:
        PushInputChar((char)code);
        return;
    default:
        if (code >= 32)
            PushInputChar((char)code);
        return;
    }
}

// Only a window that accepts dropped files takes them, so no other process
// can hand the engine a forged drop.
void OnDropFiles(HWND window, HDROP drop)
{
    if ((GetWindowLongPtrA(window, GWL_EXSTYLE) & WS_EX_ACCEPTFILES) == 0)
        return;
    // An index of 0xFFFFFFFF asks for the number of dropped files.
    UINT count = DragQueryFileA(drop, 0xFFFFFFFF, nullptr, 0);
    // Files beyond DROPPED_FILE_MAX are not kept.
    for (UINT i = 0; i < count && g_System.DroppedFileCount < DROPPED_FILE_MAX; ++i) {
        // The length comes without the terminator; an empty or oversized length is skipped.
        UINT length = DragQueryFileA(drop, i, nullptr, 0);
        if (length == 0 || length >= 0x7FFFFFFF)
            continue;
        // One more byte holds the terminator; a failed allocation ends the loop, though the drop
        // is still finished.
        char *name = (char *)TrackedAlloc((int)length + 1, "", 0);
        if (name == nullptr)
            break;
        // A name that does not come back whole at the length asked is not kept.
        if (DragQueryFileA(drop, i, name, length + 1) != length) {
            TrackedFree(name);
            continue;
        }
        name[length] = '\0';
        g_System.DroppedFiles[g_System.DroppedFileCount++] = name;
    }
    DragFinish(drop);
}

// Full-screen Direct3D shows the menu bar while the pointer is on it: the
// device goes to dialog-box mode for a few set-cursor rounds.
void OnFullScreenMenuCursor(HWND window, LPARAM lParam)
{
    if (g_System.WindowMode || !g_ScreenSettings.Direct3DInUse || !g_System.MenuEnabled)
        return;
    int hit = LOWORD(lParam);
    // While the pointer is over the menu or caption, each round sets dialog mode and draws the
    // menu bar, for at most 5 rounds; over any other area (hit not 0) dialog mode ends and the
    // count goes back to 0.
    if ((hit == HTMENU || hit == HTCAPTION) && g_System.CursorNearTop < 5) {
        SetDeviceDialogMode(1);
        DrawMenuBar(window);
        ++g_System.CursorNearTop;
        ShowMouseCursor(-1);
    } else if (hit != 0 && hit != HTMENU && hit != HTCAPTION && g_System.CursorNearTop > 0) {
        SetDeviceDialogMode(0);
        g_System.CursorNearTop = 0;
    }
}

} // namespace

int RecordMouseClick(int button)
{
    // At most 32 clicks are recorded; later ones are dropped, and 0 is returned either way.
    if (g_System.ClickLogCount >= 32)
        return 0;
    ClickRecord &click = g_System.ClickLog[g_System.ClickLogCount++];
    click.Button = button;
    // The position is taken in client coordinates.
    GetCursorClientPos(&click.X, &click.Y);
    return 0;
}

LRESULT CALLBACK MainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // For a window supplied by the program, its procedure runs first and its result is returned at
    // the end in place of DefWindowProcA, except where a case below returns its own value.
    bool user = g_System.UserWindow != 0;
    LRESULT userResult = 0;
    if (user && g_System.UserWindowProc != nullptr)
        userResult = CallWindowProcA(g_System.UserWindowProc, window, message, wParam, lParam);
    // The hook callback sees every message before the engine handles it; its result is not used.
    if (g_System.MessageHookCallback != nullptr)
        g_System.MessageHookCallback(window, message, wParam, lParam);

    switch (message) {
    case WM_CREATE:
        if (g_System.WindowRegion != nullptr)
            SetWindowRgn(window, g_System.WindowRegion, FALSE);
        break;
    case WM_DESTROY:
        // For a window supplied by the program, destroying and closing are left to it.
        if (user)
            break;
        AppendLog("ウインドウが破棄されようとしています\n");
        g_System.WindowDestroyed = 1;
        // NoQuitMessage leaves WM_QUIT unposted, but QuitFlag is set either way for the
        // shut-down's wait loop.
        if (!g_System.NoQuitMessage)
            PostQuitMessage(0);
        g_System.QuitFlag = 1;
        AppendLog("ソフトを終了する準備が整いました\n");
        break;
    case WM_MOVE:
        NoteWindowRect(window);
        // Moves made during the engine's own mode change are not followed.
        if (g_System.WindowMode && !g_System.ModeChanging)
            OnWindowMoved(lParam);
        break;
    case WM_SIZE:
        NoteWindowRect(window);
        if (wParam == SIZE_MAXIMIZED) {
            // A maximize in window mode with user mode switching asks for a mode switch, outside
            // creation and mode changes; any other size message fits the window to the draw area.
            if (g_System.UserModeSwitch && !g_System.ModeChanging && !g_System.WindowCreating &&
                g_System.WindowMode)
                g_System.ModeSwitchRequested = 1;
        } else {
            FitWindowToDrawArea();
        }
        if (g_System.ToolbarInUse && g_System.ToolbarWindow != nullptr)
            SendMessageA(g_System.ToolbarWindow, WM_SIZE, wParam, lParam); // keeps its width
        break;
    case WM_ACTIVATE:
        OnActivate(window, wParam);
        break;
    case WM_ACTIVATEAPP:
        // Only the losing of activation is handled here, passed as wParam 0 so OnActivate sees an
        // inactive window; gaining it comes by WM_ACTIVATE.
        if (wParam == 0)
            OnActivate(window, 0);
        break;
    case WM_PAINT:
        OnPaint(window);
        break;
    case WM_CLOSE:
        if (user)
            break;
        AppendLog("ウインドウを閉じようとしています\n");
        // When only the program may close the window, it is destroyed only during shut-down;
        // otherwise at once. EndState 4 records the close request unless an end is already under
        // way, and returning 0 keeps DefWindowProcA from destroying it.
        if (!g_System.CloseByProgramOnly || g_System.EndState == 1)
            DestroyWindow(window);
        if (g_System.EndState == 0)
            g_System.EndState = 4;
        return 0;
    case WM_SETCURSOR:
        // A set-cursor message also goes through the mouse handling, which keeps a hidden cursor
        // hidden.
        OnFullScreenMenuCursor(window, lParam);
        // fall through
    case WM_MOUSEMOVE:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
    case WM_MBUTTONDOWN:
    case WM_MBUTTONUP:
        OnMouseMessage(message);
        break;
    case WM_MOUSEWHEEL:
        // Each wheel message counts one step by the sign of its delta: a delta of 240 still adds
        // only 1.
        g_System.WheelCount += GET_WHEEL_DELTA_WPARAM(wParam) > 0 ? 1 : -1;
        break;
    case WM_NCHITTEST:
        // In full-screen Direct3D the top 8 rows of the screen answer as menu, which
        // OnFullScreenMenuCursor then sees; a negative y reads as a large unsigned value and does
        // not count.
        if (!g_System.WindowMode && g_ScreenSettings.Direct3DInUse && (unsigned)HIWORD(lParam) < 8)
            return HTMENU;
        break;
    case WM_DISPLAYCHANGE:
        if (OnDisplayChange(window, wParam, lParam) != 0)
            g_System.DisplayChangeDone = 1;
        break;
    case WM_KEYDOWN:
        OnKeyDown(wParam);
        break;
    case WM_CHAR:
        OnChar(wParam);
        break;
    case WM_SYSCHAR:
        // Alt+Enter asks for a mode switch when user mode switching is on and is not passed on.
        if (wParam == '\r' && g_System.UserModeSwitch) {
            g_System.ModeSwitchRequested = 1;
            return 0;
        }
        break;
    case WM_IME_STARTCOMPOSITION:
    case WM_IME_ENDCOMPOSITION:
    case WM_IME_COMPOSITION:
    case WM_IME_SETCONTEXT:
    case WM_IME_NOTIFY:
        // IME messages go wholly to ImeMessageProc, whose result is returned even for a window
        // supplied by the program.
        return ImeMessageProc(window, message, wParam, lParam);
    case WM_COMMAND:
        OnMenuOrToolbarCommand(wParam);
        break;
    case WM_SYSCOMMAND:
        // The low four bits of a system command are used by the system, so they are masked off
        // before the test.
        switch (wParam & 0xFFF0) {
        case SC_KEYMENU:
            // With system keys off, the keyboard menu command is swallowed.
            if (g_System.SystemKeysOff)
                return 0;
            break;
        case SC_MONITORPOWER:
        case SC_SCREENSAVE:
            // Screen saver and monitor power-off commands are answered with 1 and never reach
            // DefWindowProcA.
            return 1;
        }
        break;
    case WM_SIZING:
        if (g_System.WindowMode && !user)
            OnSizing(window, wParam, (RECT *)lParam);
        break;
    case WM_MOVING:
        NoteWindowRect(window);
        // In full screen the proposed rectangle is overwritten with the current one, so a drag
        // never moves the window.
        if (!g_System.WindowMode)
            GetWindowRect(window, (RECT *)lParam);
        break;
    case WM_DROPFILES:
        OnDropFiles(window, (HDROP)wParam);
        break;
    case MM_MCINOTIFY:
        OnMciNotify();
        break;
    case MSG_F10_HELD:
        if (wParam == 1)
            SetF10Held();
        else
            ClearF10Held();
        break;
    case MSG_HOOK_KEY2_HELD:
        if (wParam == 1)
            SetHookKey2Held();
        else
            ClearHookKey2Held();
        break;
    case SOCKET_EVENT_MESSAGE:
        // Socket events are handled wholly by HandleSocketEvent, whose result is returned.
        return HandleSocketEvent(window, message, wParam, lParam);
    }
    if (user)
        return userResult;
    return DefWindowProcA(window, message, wParam, lParam);
}

} // namespace Vornel
