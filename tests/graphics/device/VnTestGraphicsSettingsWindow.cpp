// The graphics system's settings around a running engine: the draw
// defaults and what they keep, the setters, the Direct3D switch, repeated
// starts and screen-mode requests that change nothing.
#include "../VnGraphicsTestKit.h"
#include "font/VnFont.h"

using namespace Vornel;
using VnTest::FindLine;

namespace {

class GraphicsSettingsWindow : public VnTest::GraphicsEngineTest {};

int g_RestoreCalls;
void CountRestore() { ++g_RestoreCalls; }

TEST_F(GraphicsSettingsWindow, ResetGivesTheDefaultsAndKeepsHandlerWaitDoublingAndLights)
{
    ASSERT_EQ(0, StartEngine());
    DrawSettings &d = g_DrawSettings;
    // What the engine start leaves: the defaults with the front buffer selected.
    EXPECT_EQ(DRAWTARGET_FRONT_BUFFER, d.DrawTarget);
    EXPECT_EQ(0, d.DrawArea.left);
    EXPECT_EQ(640, d.DrawArea.right);
    EXPECT_EQ(480, d.DrawArea.bottom);
    EXPECT_EQ(480.0f, d.DrawAreaF[3]);
    EXPECT_EQ(640, d.TargetWidth);
    EXPECT_EQ(-1, d.BlendImage);
    EXPECT_EQ(BRIGHT_COLOR_WHITE, d.BrightColor);
    EXPECT_EQ(3, d.FogMode);
    EXPECT_EQ(0xFFFFFFFFu, d.FogColor);
    EXPECT_EQ(0.0f, d.FogStart);
    EXPECT_EQ(1500.0f, d.FogEnd);
    EXPECT_EQ(0.2f, d.Z2D);
    EXPECT_EQ(1, d.Options.AlphaTest);
    EXPECT_EQ(0, d.Options.BitDepth);
    EXPECT_EQ(1, d.Anisotropy);
    EXPECT_EQ(3, d.FillMode);
    EXPECT_EQ(4, d.DepthCompare2D);
    EXPECT_EQ(4, d.DepthCompare3D);
    for (const auto &axis : d.TextureAddress)
        for (int32_t mode : axis)
            EXPECT_EQ(3, mode);
    // The start's target selection leaves the 2D camera of the screen.
    EXPECT_EQ(240.0f * 1.7320508f * 0.1f, d.Camera.Near);
    EXPECT_EQ(1.0471976f, d.Camera.FieldOfView);
    EXPECT_EQ(0.8f, d.Lights.Material.Diffuse.r);
    EXPECT_EQ(1.0f, d.Lights.Material.Diffuse.a);
    EXPECT_EQ(0.0f, d.Lights.Material.Specular.a);
    EXPECT_EQ(20.0f, d.Lights.Material.Power);
    EXPECT_EQ(1, d.Lights.Table.LightsChanged);
    EXPECT_EQ(0, d.DrawingSuspended);
    EXPECT_EQ(0, d.EmptyDrawArea);

    // Kept: the handler, both wait fields, the doubling setting, the lights.
    EXPECT_EQ(0, RegisterImageRestoreHandler(CountRestore));
    EnableVBlankWait(0);
    d.VBlankWaitRequested = 7;
    SetLowResDoubling(1);
    d.Lights.LightingOff = 1;
    d.Lights.Table.CheckCounter = 5;
    // The rest goes back.
    SetBlendModeParam(2, 100);
    SetBrightRgb(1, 2, 3);
    SetFilterMode(1);
    d.Options.Drawable = 1;
    d.FogOn = 1;
    d.TextureAddress[1][4] = 1;
    ASSERT_EQ(0, ResetRenderDefaults());
    EXPECT_EQ(CountRestore, d.RestoreHandler);
    EXPECT_EQ(0, IsVBlankWaitEnabled());
    EXPECT_EQ(7, d.VBlankWaitRequested);
    EXPECT_EQ(1, d.LowResDoubling);
    EXPECT_EQ(1, d.Lights.LightingOff);
    EXPECT_EQ(6, d.Lights.Table.CheckCounter); // one step on for the new default light
    // The reset's own camera comes after its target selection.
    EXPECT_EQ(10.0f, d.Camera.Near);
    EXPECT_EQ(10000.0f, d.Camera.Far);
    EXPECT_EQ(1.0471976f, d.Camera.FieldOfView);
    EXPECT_EQ(1.0f, d.Camera.Projection.m[15]);
    EXPECT_EQ(0, d.BlendMode);
    EXPECT_EQ(0, d.BlendParam);
    EXPECT_EQ(BRIGHT_COLOR_WHITE, d.BrightColor);
    EXPECT_EQ(0, GetFilterMode());
    EXPECT_EQ(0, d.Options.Drawable);
    EXPECT_EQ(0, d.FogOn);
    EXPECT_EQ(3, d.TextureAddress[1][4]);
    EXPECT_EQ(DRAWTARGET_FRONT_BUFFER, d.DrawTarget);

    int width = 0, height = 0;
    QueryScreenMetrics(&width, &height, nullptr);
    EXPECT_EQ(320, width); // the doubling setting reports the small screen
    SetLowResDoubling(0);
    EnableVBlankWait(1);
    RegisterImageRestoreHandler(nullptr);
    EXPECT_EQ(1, HasImageRestoreHandler());
    EXPECT_NE(CountRestore, d.RestoreHandler);
    d.Lights.LightingOff = 0;
}

TEST_F(GraphicsSettingsWindow, BlendParameterIsClampedAndTheVertexColourFollows)
{
    ASSERT_EQ(0, StartEngine());
    ASSERT_EQ(1, g_ScreenSettings.Direct3DInUse);
    struct Case {
        int mode, param, storedParam;
        int r, g, b;
        uint32_t vertex;
    };
    const Case cases[] = {
        {5, 300, 255, 255, 255, 255, 0xFFFFFFFF},
        {1, -4, 0, 255, 255, 255, 0x00FFFFFF},
        {1, 128, 128, 16, 32, 300, 0x801020FF},
        {0, 10, 10, 0, 0, 0, 0xFF000000}, // no blending: opaque whatever the parameter
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.mode << "," << c.param);
        EXPECT_EQ(0, SetBrightRgb(c.r, c.g, c.b));
        EXPECT_EQ(0, SetBlendModeParam(c.mode, c.param));
        EXPECT_EQ(c.mode, g_DrawSettings.BlendMode);
        EXPECT_EQ(c.storedParam, g_DrawSettings.BlendParam);
        EXPECT_EQ(c.vertex, g_GraphicsDevice.Batch.VertexColor);
    }
    EXPECT_EQ(0, AssignBlendImage(-1, 0, 0));
}

TEST_F(GraphicsSettingsWindow, Direct3DSwitchIsRefusedWhileRunningAndTheRestartKeepsDirect3D)
{
    ASSERT_EQ(0, StartEngine());
    IDirect3DDevice9 *device = g_GraphicsDevice.Device;
    ASSERT_NE(nullptr, device);
    EXPECT_EQ(-1, AllowDirect3D(0));
    EXPECT_EQ(-1, AllowHardwareRendering(0));
    EXPECT_EQ(1, IsDirect3DAllowed());

    // A second start of the graphics system changes nothing.
    EXPECT_EQ(0, InitGraphicsSystem());
    EXPECT_EQ(device, g_GraphicsDevice.Device);
    EXPECT_EQ(0, StartEngine());

    // The current mode without force: nothing happens, nothing is logged.
    EXPECT_EQ(0, ChangeScreenMode(-1, -1, -1, 0, -1));
    EXPECT_EQ(0, ChangeScreenMode(640, 480, 32, 0, 0));
    EXPECT_EQ(device, g_GraphicsDevice.Device);
    EXPECT_EQ(-1, FindLine(Lines(), "画面モード変更処理を開始します"));

    // With force the graphics system restarts, on Direct3D again.
    EXPECT_EQ(0, ChangeScreenMode(-1, -1, -1, 1, -1));
    EXPECT_EQ(1, g_ScreenSettings.Direct3DInUse);
    EXPECT_EQ(1, g_ScreenSettings.Started);
    EXPECT_EQ(DRAWTARGET_FRONT_BUFFER, GetDrawTarget());
    std::vector<std::string> lines = StopAndReadLog();
    const int begin = FindLine(lines, "画面モード変更処理を開始します");
    ASSERT_GE(begin, 0);
    EXPECT_GT(FindLine(lines, "画面モード変更処理は正常に終了しました", begin), begin);
}

// The restart of a screen-mode change ends and starts the fonts with the
// graphics system; the default font comes back at the size it had.
TEST_F(GraphicsSettingsWindow, ScreenModeRestartKeepsTheDefaultFontsSize)
{
    ASSERT_EQ(0, StartEngine());
    ASSERT_EQ(0, SetDefaultFontSizeAndThickness(22, 3));
    EXPECT_EQ(0, ChangeScreenMode(-1, -1, -1, 1, -1));
    EXPECT_EQ(1, g_ScreenSettings.Started);
    int size = 0, thickness = 0;
    ASSERT_EQ(0, GetDefaultFontSize(&size, &thickness));
    EXPECT_EQ(22, size);
    EXPECT_EQ(3, thickness);
}

TEST_F(GraphicsSettingsWindow, WindowedSmallScreenStaysSmall)
{
    g_ScreenSettings.ScreenWidth = 320;
    g_ScreenSettings.ScreenHeight = 240;
    ASSERT_EQ(0, StartEngine());
    EXPECT_EQ(320, g_ScreenSettings.ScreenWidth);
    EXPECT_EQ(240, g_ScreenSettings.ScreenHeight);
    EXPECT_EQ(0, g_GraphicsDevice.DoubledScreen);
    int width = 0, height = 0, bits = 0;
    QueryScreenMetrics(&width, &height, &bits);
    EXPECT_EQ(320, width);
    EXPECT_EQ(240, height);
    EXPECT_EQ(32, bits);
    D3DSURFACE_DESC desc = {};
    ASSERT_NE(nullptr, g_GraphicsDevice.BackBuffer);
    g_GraphicsDevice.BackBuffer->GetDesc(&desc);
    EXPECT_EQ(320u, desc.Width);
    EXPECT_EQ(240u, desc.Height);
    EXPECT_EQ(512, g_GraphicsDevice.DepthWidth);
    EXPECT_EQ(256, g_GraphicsDevice.DepthHeight);
    EXPECT_EQ(320, g_DrawSettings.DrawArea.right);
}

TEST_F(GraphicsSettingsWindow, ClipAreaIsSortedAndClampedToTheScreen)
{
    ASSERT_EQ(0, StartEngine());
    struct Case {
        int x1, y1, x2, y2;
        RECT stored;
        int empty;
    };
    const Case cases[] = {
        {700, 500, -10, 20, {0, 20, 640, 480}, 0},
        {10, 10, 10, 200, {10, 10, 10, 200}, 1},
        {5, 6, 7, 8, {5, 6, 7, 8}, 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(0, SetClipArea(c.x1, c.y1, c.x2, c.y2));
        EXPECT_EQ(c.stored.left, g_DrawSettings.DrawArea.left);
        EXPECT_EQ(c.stored.top, g_DrawSettings.DrawArea.top);
        EXPECT_EQ(c.stored.right, g_DrawSettings.DrawArea.right);
        EXPECT_EQ(c.stored.bottom, g_DrawSettings.DrawArea.bottom);
        EXPECT_EQ(c.empty, g_DrawSettings.EmptyDrawArea);
        EXPECT_EQ(c.x1, g_System.SavedClipArea[0]); // the request, before sorting
        EXPECT_EQ(c.y2, g_System.SavedClipArea[3]);
    }
    // Back to the back buffer: both targets have the screen size, the area stays.
    EXPECT_EQ(0, SelectDrawTarget(DRAWTARGET_BACK_BUFFER));
    EXPECT_EQ(5, g_DrawSettings.DrawArea.left);
    EXPECT_EQ(-1, SelectDrawTarget(12345));
    EXPECT_EQ(DRAWTARGET_BACK_BUFFER, GetDrawTarget());
    int width = 0;
    EXPECT_EQ(-1, GetTargetSize(-3, &width, nullptr));
    EXPECT_EQ(0, width);
    EXPECT_EQ(0, GetTargetSize(-4, &width, nullptr));
    EXPECT_EQ(640, width);
}

} // namespace
