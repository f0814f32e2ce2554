// Full screen and display-mode switches on the 640 by 480 display, the only
// size at which Wine switches modes here. Every test gives the desktop its
// mode back, failed or not.
#include "../VnGraphicsTestKit.h"

using namespace Vornel;
using VnTest::ExpectLinesInOrder;
using VnTest::FindLine;

namespace {

// Reads the primary display's current mode. EnumDisplaySettingsA needs dmSize set, so the struct
// is zeroed and sized first.
DEVMODEA CurrentDisplayMode()
{
    DEVMODEA mode;
    memset(&mode, 0, sizeof mode);
    mode.dmSize = sizeof mode;
    EnumDisplaySettingsA(nullptr, ENUM_CURRENT_SETTINGS, &mode);
    return mode;
}

// Fixture for the 640 by 480 desktop. It records the desktop mode before the engine starts, so
// TearDown and the tests can check that every switch is undone.
class GraphicsFullScreenModesWindow : public VnTest::GraphicsEngineTest {
protected:
    void SetUp() override
    {
        VN_REQUIRE_DESKTOP(640, 480, 0);
        // Taken before the base SetUp, so it holds the desktop's own mode rather than one the
        // engine chose.
        desktop_ = CurrentDisplayMode();
        VnTest::GraphicsEngineTest::SetUp();
    }
    // The base TearDown runs first, so the engine is stopped before the display is reset.
    void TearDown() override
    {
        VnTest::GraphicsEngineTest::TearDown();
        // A skipped test returned from SetUp before desktop_ was filled, so it has nothing to
        // compare.
        if (IsSkipped())
            return;
        // A null mode with no flags returns the display to its registry mode, undoing whatever the
        // test switched. The checks then require width, height and depth to match SetUp.
        ChangeDisplaySettingsA(nullptr, 0);
        const DEVMODEA now = CurrentDisplayMode();
        EXPECT_EQ(desktop_.dmPelsWidth, now.dmPelsWidth);
        EXPECT_EQ(desktop_.dmPelsHeight, now.dmPelsHeight);
        EXPECT_EQ(desktop_.dmBitsPerPel, now.dmBitsPerPel);
    }
    // Selects full screen with ChangeWindowMode(0), then sets the size and depth before starting.
    // A failed ASSERT here ends only this helper, so callers still assert Direct3DInUse
    // themselves.
    void StartFullScreen(int width, int height, int bits)
    {
        ChangeWindowMode(0);
        g_ScreenSettings.ScreenWidth = width;
        g_ScreenSettings.ScreenHeight = height;
        g_ScreenSettings.ColorBits = bits;
        ASSERT_EQ(0, StartEngine());
        ASSERT_EQ(0, IsWindowedMode());
    }
    // With no swap chain the result stays all zeros, so Windowed reads false and both sizes read
    // 0.
    D3DPRESENT_PARAMETERS PresentParameters() const
    {
        D3DPRESENT_PARAMETERS pp = {};
        if (g_GraphicsDevice.SwapChain != nullptr)
            g_GraphicsDevice.SwapChain->GetPresentParameters(&pp);
        return pp;
    }

    DEVMODEA desktop_;
};

// These checks run before TearDown resets the display, so ShutdownEngine itself must give back the
// desktop's width and depth.
TEST_F(GraphicsFullScreenModesWindow, RealFullScreenDeviceGivesTheDesktopModeBack)
{
    StartFullScreen(640, 480, 32);
    ASSERT_EQ(1, g_ScreenSettings.Direct3DInUse);
    EXPECT_EQ(0, g_GraphicsDevice.DoubledScreen);
    const D3DPRESENT_PARAMETERS pp = PresentParameters();
    EXPECT_FALSE(pp.Windowed);
    EXPECT_EQ(640u, pp.BackBufferWidth);
    EXPECT_EQ(480u, pp.BackBufferHeight);
    EXPECT_EQ(D3DFMT_X8R8G8B8, pp.BackBufferFormat);
    EXPECT_EQ(32, GetScreenColorBits());
    ShutdownEngine();
    VnTest::ExpectEverythingReleased();
    const DEVMODEA now = CurrentDisplayMode();
    EXPECT_EQ(desktop_.dmPelsWidth, now.dmPelsWidth);
    EXPECT_EQ(desktop_.dmBitsPerPel, now.dmBitsPerPel);
}

TEST_F(GraphicsFullScreenModesWindow, SixteenBitsWithoutR5G6B5ModesTakeX1R5G5B5)
{
    // With 16 bits asked for and no R5G6B5 modes offered, the back buffer, the present parameters
    // and the 16-bit drawable slot all become X1R5G5B5.
    g_DeviceTestHooks.NoR5G6B5Modes = 1;
    StartFullScreen(640, 480, 16);
    ASSERT_EQ(1, g_ScreenSettings.Direct3DInUse);
    EXPECT_EQ(D3DFMT_X1R5G5B5, g_GraphicsDevice.BackBufferFormat);
    EXPECT_EQ(D3DFMT_X1R5G5B5, PresentParameters().BackBufferFormat);
    EXPECT_EQ((uint32_t)D3DFMT_X1R5G5B5, g_GraphicsDevice.Formats.Slots[FORMAT_SLOT_DRAWABLE16]);
    EXPECT_EQ(16, GetScreenColorBits());
    ExpectLinesInOrder(StopAndReadLog(), {"画面のフォーマットは D3DFMT_X1R5G5B5 です",
                                          "描画用 16bit カラーフォーマットは V_D3DFMT_R5G5B5 です"});
}

TEST_F(GraphicsFullScreenModesWindow, SmallScreenRunsDoubledAndReportsItsOwnSize)
{
    // A 320x240 request is stored as 640x480 with DoubledScreen set. QueryScreenMetrics still
    // reports 320x240.
    StartFullScreen(320, 240, 32);
    ASSERT_EQ(1, g_ScreenSettings.Direct3DInUse);
    EXPECT_EQ(1, g_GraphicsDevice.DoubledScreen);
    EXPECT_EQ(640, g_ScreenSettings.ScreenWidth);
    EXPECT_EQ(480, g_ScreenSettings.ScreenHeight);
    int width = 0, height = 0;
    QueryScreenMetrics(&width, &height, nullptr);
    EXPECT_EQ(320, width);
    EXPECT_EQ(240, height);
    EXPECT_TRUE(PresentParameters().Windowed); // shown through a window over the switched display

    // A full-screen 640x480 request ends the doubling; 320x240 brings it
    // back. Both keep the stored 640x480, so only force restarts.
    EXPECT_EQ(0, ChangeScreenMode(640, 480, -1, 1, -1));
    EXPECT_EQ(0, g_GraphicsDevice.DoubledScreen);
    QueryScreenMetrics(&width, &height, nullptr);
    EXPECT_EQ(640, width);
    EXPECT_FALSE(PresentParameters().Windowed);
    EXPECT_EQ(0, ChangeScreenMode(320, 240, -1, 1, -1));
    EXPECT_EQ(1, g_GraphicsDevice.DoubledScreen);
    QueryScreenMetrics(&width, &height, nullptr);
    EXPECT_EQ(320, width);
    EXPECT_TRUE(PresentParameters().Windowed);
    std::vector<std::string> lines = StopAndReadLog();
    // The start logs one display switch and the device creation. The first restart logs only its
    // begin and end lines, while the second restart switches the display again between them.
    ExpectLinesInOrder(lines, {
                                  "画面モードの変更処理を開始します 640 x 480  32 bit 画面解像度を変更します... 成功しました",
                                  "IDirect3DDevice9Ex オブジェクトを取得します.... ハードウエア頂点演算を使用します",
                                  "画面モード変更処理を開始します",
                                  "画面モード変更処理は正常に終了しました",
                                  "画面モード変更処理を開始します",
                                  "画面モードの変更処理を開始します 640 x 480  32 bit 画面解像度を変更します... 成功しました",
                                  "画面モード変更処理は正常に終了しました",
                              });
}

// Screen settings saved before the table runs and written back after it.
struct ScreenMode {
    int32_t width, height, bits, refresh;
};

// One row: the requested mode, the hooks that refuse a refresh rate or a size, and the expected
// return, stored width, stored refresh, doubling flag and a log line.
struct SwitchCase {
    const char *what;
    int width, height, bits, refresh;
    int refuseRefresh, refuseWidth, refuseHeight;
    int result, finalWidth, finalRefresh, doubling;
    const char *lastLine;
};

TEST_F(GraphicsFullScreenModesWindow, DisplaySwitchFallsBackStepByStep)
{
    ASSERT_EQ(0, StartEngine());
    // First row: 75 Hz is refused, the switch retries without a rate, returns 0 and stores
    // RefreshRate 0. Fourth row: a failed 800x600 leaves 800 stored, unlike the fallback rows.
    // Fifth row: 24 bits stop right after the request line.
    const SwitchCase cases[] = {
        {"a refused refresh rate is dropped", 640, 480, 32, 75, 1, 0, 0, 0, 640, 0, 0,
         "画面モードの変更処理を開始します 640 x 480  32 bit 画面解像度を変更します... 成功しました"},
        {"a refused 320x240 becomes 640x480 doubled", 320, 240, 32, 0, 0, 320, 240, 0, 640, 0, 1,
         "画面モードの変更処理を開始します 320 x 240  32 bit 画面解像度を変更します... "
         "ウインドウスタイルをウインドウモード用に変更します... 完了"},
        {"a mode that fails every step", 640, 480, 32, 60, 0, 640, 480, -1, 640, 0, 0,
         "画面モードの変更処理を開始します 640 x 480  32 bit 画面解像度を変更します... 画面モードの変更に失敗しました"},
        {"a size the display cannot show", 800, 600, 32, 0, 0, 0, 0, -1, 800, 0, 0,
         "画面モードの変更処理を開始します 800 x 600  32 bit 画面解像度を変更します... 画面モードの変更に失敗しました"},
        {"24 bits are refused at once", 640, 480, 24, 0, 0, 0, 0, -1, 640, 0, 0,
         "画面モードの変更処理を開始します 640 x 480  24 bit "},
    };
    ScreenSettings &s = g_ScreenSettings;
    const ScreenMode saved = {s.ScreenWidth, s.ScreenHeight, s.ColorBits, s.RefreshRate};
    g_System.ModeChanging = 1; // the display changes are the test's own
    for (const SwitchCase &c : cases) {
        SCOPED_TRACE(c.what);
        s.ScreenWidth = c.width;
        s.ScreenHeight = c.height;
        s.ColorBits = c.bits;
        s.RefreshRate = c.refresh;
        // Cleared before each row, so a doubling of 1 can only come from that row's own switch.
        g_DrawSettings.LowResDoubling = 0;
        g_DeviceTestHooks.RefuseRefreshRate = c.refuseRefresh;
        g_DeviceTestHooks.RefuseWidth = c.refuseWidth;
        g_DeviceTestHooks.RefuseHeight = c.refuseHeight;
        EXPECT_EQ(c.result, SwitchDisplayMode());
        EXPECT_EQ(c.finalWidth, s.ScreenWidth);
        EXPECT_EQ(c.finalRefresh, s.RefreshRate);
        EXPECT_EQ(c.doubling, g_DrawSettings.LowResDoubling);
        // Resets the display, so the next row starts from the desktop mode.
        ChangeDisplaySettingsA(nullptr, 0);
        std::vector<std::string> lines = Lines();
        ASSERT_FALSE(lines.empty());
        EXPECT_GE(FindLine(lines, c.lastLine), 0);
    }
    // The settings are shared globals, so they are restored before TearDown and the tests that
    // follow.
    s.ScreenWidth = saved.width;
    s.ScreenHeight = saved.height;
    s.ColorBits = saved.bits;
    s.RefreshRate = saved.refresh;
    g_DrawSettings.LowResDoubling = 0;
    g_System.ModeChanging = 0;
}

TEST_F(GraphicsFullScreenModesWindow, RequestThatCannotStartFallsBackToThePreviousMode)
{
    StartFullScreen(640, 480, 32);
    ASSERT_EQ(1, g_ScreenSettings.Direct3DInUse);
    // 800x600 cannot be shown: the device fails, then the display switch.
    g_DeviceTestHooks.RefuseWidth = 800;
    g_DeviceTestHooks.RefuseHeight = 600;
    // The request fails as a device and then as a display switch, yet the call returns 0. The
    // engine runs again at the previous 640x480 with the front buffer selected.
    EXPECT_EQ(0, ChangeScreenMode(800, 600, -1, 0, -1));
    EXPECT_EQ(1, g_ScreenSettings.Started);
    EXPECT_EQ(640, g_ScreenSettings.ScreenWidth);
    EXPECT_EQ(480, g_ScreenSettings.ScreenHeight);
    EXPECT_EQ(DRAWTARGET_FRONT_BUFFER, GetDrawTarget());
    std::vector<std::string> lines = StopAndReadLog();
    const int begin = FindLine(lines, "画面モード変更処理を開始します");
    ASSERT_GE(begin, 0);
    // Searching from begin, and then from failed, proves the order: begin, then the failed switch,
    // then a normal end.
    const int failed = FindLine(lines, "画面モードの変更処理を開始します 800 x 600  32 bit 画面解像度を変更します... "
                                       "画面モードの変更に失敗しました",
                                begin);
    EXPECT_GT(failed, begin);
    EXPECT_GT(FindLine(lines, "画面モード変更処理は正常に終了しました", failed), failed);
}

} // namespace
