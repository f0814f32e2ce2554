// The message pump that the engine's own calls run, the wait while the
// window is inactive, the wait for a key, and the inactive picture.
#include "app/VnApp.h"
#include "system/VnSystem.h"
#include "system/VnSystemInternal.h"
#include "graphics/VnGraphics.h"
#include "image/VnImage.h"
#include "input/VnInput.h"
#include "movie/VnMovie.h"
#include "network/VnNetwork.h"
#include "sound/VnSound.h"

#include <string.h>

namespace Vornel {

int32_t g_PumpReentry;

namespace {

const int MAX_DISPATCH_PER_CALL = 5;

// The picture shown over the window while it is inactive.
struct InactivePicture {
    int32_t Present;
    BASEIMAGE Image, Alpha;
    int32_t HasAlpha;
    int32_t Handle;
};
InactivePicture g_Inactive;

int32_t MakeInactiveImage()
{
    return MakeImageFromPixels(&g_Inactive.Image, g_Inactive.HasAlpha ? &g_Inactive.Alpha : nullptr, 0, 0, 0);
}

bool OnMainThread() { return GetCurrentThreadId() == g_System.MainThreadId; }
bool WaitsWhileInactive() { return !g_System.Active && !g_System.RunWhileInactive; }

void ClipCursorIntoClient()
{
    if (!g_System.ClipCursorSetting || !g_System.Active || !g_System.WindowMode || g_System.CursorClipped)
        return;
    POINT pos;
    const RECT &client = g_System.ClientRect;
    if (!GetCursorPos(&pos))
        return;
    if (client.left < pos.x && pos.x <= client.right && client.top < pos.y && pos.y <= client.bottom) {
        ClipCursor(&client);
        g_System.CursorClipped = 1;
    }
}

// One message of each side window after every fetch: they have no pump of
// their own.
void ServeSideWindows()
{
    MSG message;
    if (g_System.DialogWindow != nullptr &&
        PeekMessageA(&message, g_System.DialogWindow, 0, 0, PM_REMOVE))
        IsDialogMessageA(g_System.DialogWindow, &message);
    for (int i = 0; i < g_System.ExtraWindowCount && i < 100; ++i) {
        if (PeekMessageA(&message, g_System.ExtraWindows[i], 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
    }
}

bool FetchMessage(MSG *message)
{
    if (PeekMessageA(message, nullptr, 0, 0, PM_NOREMOVE))
        return PeekMessageA(message, nullptr, 0, 0, PM_REMOVE) != 0;
    if (PeekMessageA(message, (HWND)-1, 0, 0, PM_REMOVE))
        return true;
    return PeekMessageA(message, g_System.MainWindow, 0, 0, PM_REMOVE) != 0;
}

enum PassEnd { PASS_DRAINED, PASS_FULL, PASS_QUIT };

// Fetches and dispatches until the queue is empty or the call's fifth
// message; *drained stays set only when nothing was dispatched last.
PassEnd RunFetches(int *dispatched, bool *drained)
{
    MSG message;
    for (;;) {
        bool got = FetchMessage(&message);
        if (got) {
            if (g_System.DialogWindow != nullptr && IsDialogMessageA(g_System.DialogWindow, &message)) {
                *drained = false;
            } else {
                if (message.message == WM_ACTIVATEAPP && g_System.WindowMode)
                    g_System.Active = message.wParam != 0 ? 1 : 0;
                if (g_System.QuitFlag)
                    return PASS_QUIT;
                if (message.message == WM_QUIT)
                    g_System.QuitFlag = 1;
                if (g_System.AcceleratorTable == nullptr ||
                    !TranslateAcceleratorA(g_System.MainWindow, g_System.AcceleratorTable, &message)) {
                    TranslateMessage(&message);
                    DispatchMessageA(&message);
                }
                if (++*dispatched == MAX_DISPATCH_PER_CALL) {
                    *dispatched = 0;
                    *drained = true;
                    ServeSideWindows();
                    return PASS_FULL;
                }
                *drained = false;
            }
        }
        ServeSideWindows();
        if (!got)
            return PASS_DRAINED;
    }
}

void DispatchPendingMessages()
{
    if (g_System.ModeSwitchRequested && g_System.UserModeSwitch && OnMainThread()) {
        g_System.ModeSwitchRequested = 0;
        ChangeWindowMode(g_System.WindowMode ? 0 : 1);
        if (g_System.ModeSwitchCallback != nullptr)
            g_System.ModeSwitchCallback(g_System.ModeSwitchCallbackValue);
    }
    int dispatched = 0;
    for (;;) {
        if (WaitsWhileInactive())
            Sleep(1);
        bool drained = true;
        if (RunFetches(&dispatched, &drained) == PASS_QUIT)
            break;
        if (WaitsWhileInactive()) {
            PumpSocketMessages(1);
            RefreshMovieOverlays();
            Sleep(1);
        }
        if (g_System.QuitFlag || !OnMainThread())
            break;
        bool keepWaiting = !g_System.CloseRequested && WaitsWhileInactive();
        if (!keepWaiting && (drained || g_System.QuitFlag))
            break;
    }
    if (OnMainThread())
        UpdateFullScreenMenu();
}

} // namespace

int PumpWindowMessages()
{
    if (g_PumpReentry)
        return 0;
    ClipCursorIntoClient();
    if (!g_System.NoWindow) {
        if (g_System.MainWindow == nullptr)
            return g_System.QuitFlag ? -1 : 0;
        if (!g_System.UserWindow)
            DispatchPendingMessages();
    }
    PollMidiStatus();
    // The refresh pumps before it reads the keys; here the messages were
    // just dispatched, and a second dispatch would break the five-message limit.
    g_PumpReentry = 1;
    RefreshKeyboardState();
    g_PumpReentry = 0;
    TickPadVibration();
    PumpSocketMessages(1);
    g_PumpReentry = 1;
    ProcessTextEntryInput();
    g_PumpReentry = 0;
    return g_System.QuitFlag ? -1 : 0;
}

void WaitWhileInactive()
{
    if (g_System.Painting || g_System.Active || g_System.UserWindow || g_System.NoWindow)
        return;
    if (g_System.WindowMode && g_System.RunWhileInactive)
        return;
    while (PumpWindowMessages() == 0 && !g_System.Active) {
    }
    NoteInactiveWaitEnd();
}

int WaitForInput()
{
    // First every key must be up, so a key held from before does not count.
    while (PumpWindowMessagesLocked() == 0 && CheckAnyInput(7) != 0)
        Sleep(1);
    for (;;) {
        if (PumpWindowMessagesLocked() != 0)
            return 0;
        int code = CheckAnyInput(7);
        if (code != 0)
            return code;
        Sleep(1);
    }
}

int HasInactivePicture() { return g_Inactive.Present; }

int SetInactivePicture(const char *fileName, const void *memory, int size)
{
    if (fileName == nullptr && memory == nullptr)
        return 0;
    BASEIMAGE image, alpha;
    memset(&image, 0, sizeof(image));
    memset(&alpha, 0, sizeof(alpha));
    int loaded = fileName != nullptr
                     ? LoadImageWithAlpha(fileName, nullptr, 0, 0, nullptr, 0, 0, &image, &alpha, 0)
                     : LoadImageToBaseImage(nullptr, memory, size, 1, &image, 0);
    if (loaded < 0)
        return -1;
    DisposeInactivePicture();
    g_Inactive.Image = image;
    g_Inactive.Alpha = alpha;
    g_Inactive.HasAlpha = loaded == 0 && fileName != nullptr;
    g_Inactive.Handle = MakeInactiveImage();
    g_Inactive.Present = 1;
    return 0;
}

void DisposeInactivePicture()
{
    if (!g_Inactive.Present)
        return;
    ReleaseBaseImagePixels(&g_Inactive.Image);
    if (g_Inactive.HasAlpha)
        ReleaseBaseImagePixels(&g_Inactive.Alpha);
    if (g_Inactive.Handle >= 0)
        DeleteImage(g_Inactive.Handle, 0);
    memset(&g_Inactive, 0, sizeof(g_Inactive));
}

int PaintInactivePicture(HDC dc)
{
    (void)dc;
    if (g_System.EndState == 1)
        return 0;
    if (!g_Inactive.Present)
        return -1;
    int oldRunWhileInactive = g_System.RunWhileInactive;
    g_System.RunWhileInactive = 1; // the draws below must not wait
    if (!IsValidImage(g_Inactive.Handle)) {
        g_Inactive.Handle = MakeInactiveImage();
        if (g_Inactive.Handle < 0) {
            g_System.RunWhileInactive = oldRunWhileInactive;
            return -1;
        }
    }
    int target = GetDrawTarget(), filter = GetFilterMode(), vblank = IsVBlankWaitEnabled();
    // The back buffer gets its old pixels back below: its frame stays as
    // presented (or not) as it was.
    const int32_t unpresented = g_ScreenSettings.FrameUnpresented;
    SelectDrawTarget(DRAWTARGET_BACK_BUFFER);
    SetFilterMode(1);
    EnableVBlankWait(0);

    int screenW = 0, screenH = 0;
    GetTargetSize(DRAWTARGET_BACK_BUFFER, &screenW, &screenH);
    int saved = CreateBlankImage(screenW, screenH, 0);
    CopyTargetToImage(0, 0, screenW, screenH, saved);
    if (g_Inactive.Image.width == screenW && g_Inactive.Image.height == screenH)
        DrawImageAt(0, 0, g_Inactive.Handle, 0);
    else
        DrawImageStretched(0, 0, screenW, screenH, g_Inactive.Handle, 0);
    PresentFrontBuffer();
    DrawImageAt(0, 0, saved, 0);
    DeleteImage(saved, 0);

    SelectDrawTarget(target);
    SetFilterMode(filter);
    EnableVBlankWait(vblank);
    g_ScreenSettings.FrameUnpresented = unpresented;
    g_System.RunWhileInactive = oldRunWhileInactive;
    return 0;
}

} // namespace Vornel
