// The pace of presentation under Wine: the window keeps one pixel format
// (no rebuilds while frames are presented), one present per frame while
// the pump runs, and pacing that keeps the display's time when the blank
// wait returns at once.
#include "../VnGraphicsTestKit.h"

using namespace Vornel;

namespace {

// Messages the window gets when Wine rebuilds it around a pixel-format
// switch (it repaints the frame and the background), counted for the main
// window on this thread.
struct RebuildMessages {
    static int count;
    static HHOOK hook;
    static LRESULT CALLBACK Record(int code, WPARAM wParam, LPARAM lParam)
    {
        const CWPSTRUCT *message = (const CWPSTRUCT *)lParam;
        if (code == HC_ACTION && message->hwnd == GetEngineWindow() &&
            (message->message == WM_NCPAINT || message->message == WM_ERASEBKGND || message->message == WM_PAINT ||
             message->message == WM_WINDOWPOSCHANGED))
            ++count;
        return CallNextHookEx(hook, code, wParam, lParam);
    }
    static void Start()
    {
        count = 0;
        hook = SetWindowsHookExA(WH_CALLWNDPROC, Record, nullptr, GetCurrentThreadId());
    }
    static void Stop() { UnhookWindowsHookEx(hook); }
};
int RebuildMessages::count = 0;
HHOOK RebuildMessages::hook = nullptr;

// The game's frame: draw, the pump its key tests run, present; and the
// pump again, as the game's next key test would.
void PlayFrames(int frames)
{
    for (int i = 0; i < frames; ++i) {
        ClearDrawTarget();
        FillRectangle(i * 4, 100, i * 4 + 50, 150, ColorFromRgb(255, 255, 255));
        PumpWindowMessages();
        PresentFrame();
        PumpWindowMessages();
    }
}

class GraphicsPaceWindow : public VnTest::GraphicsEngineTest {
protected:
    void SetUp() override
    {
        VN_REQUIRE_DESKTOP(0, 0, 32);
        VnTest::GraphicsEngineTest::SetUp();
    }
};

// The rebuild messages over some frames on the Direct3D path, once the
// first few are shown.
int RebuildMessagesOver(int frames)
{
    if (StartEngine() != 0 || !g_ScreenSettings.Direct3DInUse)
        return -1;
    SelectDrawTarget(DRAWTARGET_BACK_BUFFER);
    PlayFrames(5);
    RebuildMessages::Start();
    PlayFrames(frames);
    RebuildMessages::Stop();
    printf("window messages of a rebuild over %d frames: %d\n", frames, RebuildMessages::count);
    return RebuildMessages::count;
}

TEST_F(GraphicsPaceWindow, PresentedFramesRebuildNothingOnceStarted)
{
    EXPECT_EQ(0, RebuildMessagesOver(40));
}

// Without the priming the same count sees Wine's rebuilds.
TEST_F(GraphicsPaceWindow, UnprimedWindowShowsTheRebuilds)
{
    g_DeviceTestHooks.SkipWindowPriming = 1;
    EXPECT_GT(RebuildMessagesOver(10), 0);
}

// Scripted waits that take no time: the period comes from the display
// mode's rate, and pacing ends at the expected blank.
TEST_F(GraphicsPaceWindow, BlankWaitsThatReturnAtOnceTakeTheModesRate)
{
    struct Case {
        int modeRate;
        int64_t period;
    };
    const int real = [] {
        DEVMODEA mode = {};
        mode.dmSize = sizeof mode;
        EnumDisplaySettingsA(nullptr, ENUM_CURRENT_SETTINGS, &mode);
        return (int)mode.dmDisplayFrequency;
    }();
    printf("the test display's refresh rate through Wine: %d Hz\n", real);
    const Case cases[] = {{75, 13333}, {1, 16666}, {0, 1000000 / (real > 1 ? real : 60)}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.modeRate);
        VnTest::ResetGraphicsRequest();
        g_DeviceTestHooks.IntervalCount = 1;
        g_DeviceTestHooks.Intervals[0] = 0;
        g_DeviceTestHooks.ModeRefreshRate = c.modeRate;
        ASSERT_EQ(0, StartEngine());
        EXPECT_EQ(1, g_ScreenSettings.BlankWaitReturnsAtOnce);
        EXPECT_EQ(c.period, g_ScreenSettings.RefreshPeriod);

        // Early: sleeps, then waits out the rest of the period.
        const int64_t start = DeviceMicroCount();
        g_ScreenSettings.LastBlankTime = start;
        WaitForVerticalBlankPaced();
        EXPECT_EQ(start + c.period, g_ScreenSettings.LastBlankTime);
        EXPECT_EQ(start + c.period, DeviceMicroCount());
        // Late by less than a period: the blank that passed, no wait.
        const int64_t late = DeviceMicroCount();
        g_ScreenSettings.LastBlankTime = late - c.period - 2000;
        WaitForVerticalBlankPaced();
        EXPECT_EQ(late - 2000, g_ScreenSettings.LastBlankTime);
        EXPECT_EQ(late, DeviceMicroCount());
        // Late by more: the cadence starts anew.
        g_ScreenSettings.LastBlankTime = late - 3 * c.period;
        WaitForVerticalBlankPaced();
        EXPECT_EQ(late, g_ScreenSettings.LastBlankTime);
        ShutdownEngine();
    }
}

// Waits that block keep the measured period and pace on the blank alone.
TEST_F(GraphicsPaceWindow, BlankWaitsThatBlockKeepTheMeasuredPeriod)
{
    g_DeviceTestHooks.IntervalCount = 1;
    g_DeviceTestHooks.Intervals[0] = 16000;
    g_DeviceTestHooks.ModeRefreshRate = 75;
    ASSERT_EQ(0, StartEngine());
    EXPECT_EQ(0, g_ScreenSettings.BlankWaitReturnsAtOnce);
    // Each interval holds the 5 ms sleep before its wait.
    EXPECT_EQ(21000, g_ScreenSettings.RefreshPeriod);
    const int64_t start = DeviceMicroCount();
    g_ScreenSettings.LastBlankTime = start;
    WaitForVerticalBlankPaced();
    EXPECT_EQ(start + 18000 + 16000, g_ScreenSettings.LastBlankTime);
}

// The game's pump between frames presents nothing more: one present a
// frame. A paint for damage after a present shows the frame again; damage
// that a whole present covered asks for nothing.
TEST_F(GraphicsPaceWindow, OnePresentPerFrameWhileThePumpRuns)
{
    ASSERT_EQ(0, StartEngine());
    ASSERT_EQ(1, g_ScreenSettings.Direct3DInUse);
    SelectDrawTarget(DRAWTARGET_BACK_BUFFER);
    PlayFrames(3);
    g_DeviceTestHooks.Presents = 0;
    PlayFrames(30);
    EXPECT_EQ(30, g_DeviceTestHooks.Presents);

    HWND window = GetEngineWindow();
    g_DeviceTestHooks.Presents = 0;
    InvalidateRect(window, nullptr, FALSE);
    PresentFrame();
    EXPECT_FALSE(GetUpdateRect(window, nullptr, FALSE));
    PumpWindowMessages();
    EXPECT_EQ(1, g_DeviceTestHooks.Presents);

    InvalidateRect(window, nullptr, FALSE);
    PumpWindowMessages();
    EXPECT_EQ(2, g_DeviceTestHooks.Presents) << "damage after the present is painted";
}

} // namespace
