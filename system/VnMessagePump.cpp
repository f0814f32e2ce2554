// The message pump that the engine's own calls run and the wait while the
// window is inactive. What the pump runs of the layers above comes through
// g_PumpHooks.
#include "system/VnSystem.h"
#include "system/VnSystemInternal.h"

namespace Vornel {

// While this is nonzero, PumpWindowMessages returns 0 at once. It then touches neither the queue
// nor any hook. RunStepWithoutPumping raises it around a single step and lowers it afterwards.
int32_t g_PumpReentry;
PumpHooks g_PumpHooks;

namespace {

// The count of dispatched messages starts at 0 in each DispatchPendingMessages call. When the
// fifth message is dispatched, RunFetches resets the count and ends the pass with PASS_FULL.
const int MAX_DISPATCH_PER_CALL = 5;

void RunStep(int (*step)())
{
    // An unset hook is skipped, and the step's return value is ignored.
    if (step != nullptr)
        step();
}

// The keyboard and text-entry steps pump before they read; here the
// messages were just dispatched, and a second dispatch would break the
// five-message limit.
void RunStepWithoutPumping(int (*step)())
{
    g_PumpReentry = 1;
    RunStep(step);
    g_PumpReentry = 0;
}

void PumpSockets()
{
    if (g_PumpHooks.PumpSockets != nullptr)
        g_PumpHooks.PumpSockets(1);
}

// Mode switches, the full-screen menu update and the loop's continuation all happen only on the
// thread that ran InitWindowSystem.
bool OnMainThread() { return GetCurrentThreadId() == g_System.MainThreadId; }
bool WaitsWhileInactive() { return !g_System.Active && !g_System.RunWhileInactive; }

// The clip is applied once and CursorClipped then blocks it. The left and top edges are exclusive,
// so a cursor at exactly client.left, for example 100 with a rect from 100 to 740, counts as
// outside and nothing is clipped.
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

// Any message of the thread comes first. The (HWND)-1 filter then takes only messages posted with
// no window. The main window is tried last.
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
            // A message that the dialog consumes is not counted toward the five, but it still
            // clears *drained.
            if (g_System.DialogWindow != nullptr && IsDialogMessageA(g_System.DialogWindow, &message)) {
                *drained = false;
            } else {
                if (message.message == WM_ACTIVATEAPP && g_System.WindowMode)
                    g_System.Active = message.wParam != 0 ? 1 : 0;
                // QuitFlag is checked before WM_QUIT raises it. The WM_QUIT itself is therefore
                // dispatched, and the next fetched message ends the pass.
                if (g_System.QuitFlag)
                    return PASS_QUIT;
                if (message.message == WM_QUIT)
                    g_System.QuitFlag = 1;
                if (g_System.AcceleratorTable == nullptr ||
                    !TranslateAcceleratorA(g_System.MainWindow, g_System.AcceleratorTable, &message)) {
                    TranslateMessage(&message);
                    DispatchMessageA(&message);
                }
                // For example, the counter goes 1, 2, 3, 4, 5. At 5 the side windows get their one
                // message, *drained is set to true and the pass stops even if the queue still
                // holds messages.
                if (++*dispatched == MAX_DISPATCH_PER_CALL) {
                    *dispatched = 0;
                    *drained = true;
                    ServeSideWindows();
                    return PASS_FULL;
                }
                *drained = false;
            }
        }
        // The side windows are also served after an empty fetch, before the pass reports
        // PASS_DRAINED.
        ServeSideWindows();
        if (!got)
            return PASS_DRAINED;
    }
}

void DispatchPendingMessages()
{
    // A requested window/full-screen toggle runs before any fetching. It is honoured only when
    // UserModeSwitch allows it and only on the main thread. The request is cleared first, so it
    // runs once.
    if (g_System.ModeSwitchRequested && g_System.UserModeSwitch && OnMainThread()) {
        g_System.ModeSwitchRequested = 0;
        ChangeWindowMode(g_System.WindowMode ? 0 : 1);
        if (g_System.ModeSwitchCallback != nullptr)
            g_System.ModeSwitchCallback(g_System.ModeSwitchCallbackValue);
    }
    int dispatched = 0;
    for (;;) {
        // While inactive, each pass starts after a 1 ms sleep, so the wait does not spin the CPU.
        if (WaitsWhileInactive())
            Sleep(1);
        bool drained = true;
        if (RunFetches(&dispatched, &drained) == PASS_QUIT)
            break;
        if (WaitsWhileInactive()) {
            PumpSockets();
            RunStep(g_PumpHooks.RefreshMovieOverlays);
            Sleep(1);
        }
        if (g_System.QuitFlag || !OnMainThread())
            break;
        bool keepWaiting = !g_System.CloseRequested && WaitsWhileInactive();
        // While active, a pass that ends drained or full stops the loop. While inactive with no
        // close requested, the loop keeps pumping until activation or quit.
        if (!keepWaiting && (drained || g_System.QuitFlag))
            break;
    }
    // The full-screen menu is updated after every pump on the main thread.
    if (OnMainThread())
        UpdateFullScreenMenu();
}

} // namespace

// The result is 0, or -1 once QuitFlag is set. With no window yet, only that flag is reported and
// no hook runs.
int PumpWindowMessages()
{
    if (g_PumpReentry)
        return 0;
    ClipCursorIntoClient();
    if (!g_System.NoWindow) {
        if (g_System.MainWindow == nullptr)
            return g_System.QuitFlag ? -1 : 0;
        // With a program-supplied window, the program's own loop takes the messages; only the hook
        // steps below run.
        if (!g_System.UserWindow)
            DispatchPendingMessages();
    }
    RunStep(g_PumpHooks.PollMidi);
    RunStepWithoutPumping(g_PumpHooks.RefreshKeys);
    RunStep(g_PumpHooks.TickPads);
    PumpSockets();
    RunStepWithoutPumping(g_PumpHooks.ProcessTextEntry);
    return g_System.QuitFlag ? -1 : 0;
}

void WaitWhileInactive()
{
    // Painting, an active window, a program-supplied window or no window at all skips the wait.
    if (g_System.Painting || g_System.Active || g_System.UserWindow || g_System.NoWindow)
        return;
    if (g_System.WindowMode && g_System.RunWhileInactive)
        return;
    // The loop exits when RunFetches sees WM_ACTIVATEAPP in windowed mode and sets Active, or when
    // quit makes the pump return -1.
    while (PumpWindowMessages() == 0 && !g_System.Active) {
    }
    RunStep(g_PumpHooks.InactiveWaitEnded);
}

} // namespace Vornel
