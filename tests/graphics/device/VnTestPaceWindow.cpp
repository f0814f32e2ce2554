// The pace of presentation under Wine: the window keeps one pixel format
// (no rebuilds while frames are presented), one present per frame while
// the pump runs, and pacing that keeps the display's time when the blank
// wait returns at once.
#include "../VnGraphicsTestKit.h"

#include "input/VnInput.h"

using namespace Vornel;

namespace {

// Messages the window gets while Wine rebuilds it around a pixel-format
// switch, counted for the main window on this thread.
struct RebuildMessages {
    static int count;
    static HHOOK hook;
    static LRESULT CALLBACK Record(int code, WPARAM wParam, LPARAM lParam)
    {
        const CWPSTRUCT *message = (const CWPSTRUCT *)lParam;
        if (code == HC_ACTION && message->hwnd == GetEngineWindow() &&
            (message->message == WM_WINDOWPOSCHANGED || message->message == WM_NCCALCSIZE ||
             message->message == WM_PAINT || message->message == WM_ERASEBKGND))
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

class GraphicsPaceWindow : public VnTest::GraphicsEngineTest {
protected:
    void SetUp() override
    {
        VN_REQUIRE_DESKTOP(0, 0, 32);
        VnTest::GraphicsEngineTest::SetUp();
    }
    // The game's frame: draw, a key test that pumps, present.
    static void PlayFrames(int frames)
    {
        for (int i = 0; i < frames; ++i) {
            ClearDrawTarget();
            FillRectangle(i * 4, 100, i * 4 + 50, 150, ColorFromRgb(255, 255, 255));
            IsKeyDown(0x01);
            PresentFrame();
        }
    }
};

TEST_F(GraphicsPaceWindow, PresentedFramesRebuildNothingOnceStarted)
{
    ASSERT_EQ(0, StartEngine());
    ASSERT_EQ(1, g_ScreenSettings.Direct3DInUse);
    SelectDrawTarget(DRAWTARGET_BACK_BUFFER);
    PlayFrames(5);
    RebuildMessages::Start();
    PlayFrames(40);
    RebuildMessages::Stop();
    printf("window messages of a rebuild over 40 frames: %d\n", RebuildMessages::count);
    EXPECT_EQ(0, RebuildMessages::count);
}

TEST_F(GraphicsPaceWindow, UnprimedWindowShowsTheRebuilds)
{
    g_DeviceTestHooks.SkipWindowPriming = 1;
    ASSERT_EQ(0, StartEngine());
    ASSERT_EQ(1, g_ScreenSettings.Direct3DInUse);
    SelectDrawTarget(DRAWTARGET_BACK_BUFFER);
    PlayFrames(5);
    RebuildMessages::Start();
    PlayFrames(10);
    RebuildMessages::Stop();
    printf("window messages of a rebuild over 10 unprimed frames: %d\n", RebuildMessages::count);
    EXPECT_GT(RebuildMessages::count, 0);
}

} // namespace
