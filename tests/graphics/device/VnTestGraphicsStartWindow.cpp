// Graphics start-up and shut-down with the real device under Wine on the
// 32-bit desktop: the path taken, its log lines, the format table, the
// software path, the vertical blank and the display-mode list.
#include "../VnGraphicsTestKit.h"

using namespace Vornel;
using VnTest::ExpectLinesInOrder;
using VnTest::FindLine;
using VnTest::FindLineStarting;

namespace {

// Fixture for a 32-bit desktop. Its helpers add format vetoes and check the state left by the
// software path.
class GraphicsStartWindow : public VnTest::GraphicsEngineTest {
protected:
    void SetUp() override
    {
        VN_REQUIRE_DESKTOP(0, 0, 32);
        VnTest::GraphicsEngineTest::SetUp();
    }
    // Appends each format to the hook's veto list, and VetoCount grows with each one.
    void VetoFormats(std::initializer_list<D3DFORMAT> formats)
    {
        for (D3DFORMAT f : formats)
            g_DeviceTestHooks.VetoFormats[g_DeviceTestHooks.VetoCount++] = f;
    }
    // On the software path, Direct3D and its device are null, but DirectDraw and the d3d9 module
    // are still held. There is a 640x480 screen image of the given kind, a Work image without
    // alpha and a WorkAlpha image with it, and drawing targets the screen.
    void ExpectSoftwareScreen(int kind)
    {
        EXPECT_EQ(0, g_ScreenSettings.Direct3DInUse);
        EXPECT_EQ(nullptr, g_GraphicsDevice.Device);
        EXPECT_EQ(nullptr, g_GraphicsDevice.Direct3D);
        EXPECT_NE(nullptr, g_GraphicsDevice.DirectDraw);
        EXPECT_NE(nullptr, g_GraphicsDevice.D3d9Module);
        const MEMIMG &screen = g_SoftwareScreens.Screen;
        ASSERT_EQ(1, IsMemImageValid(&screen));
        EXPECT_EQ(640, screen.Width);
        EXPECT_EQ(480, screen.Height);
        EXPECT_EQ(kind, screen.Body->Kind);
        EXPECT_EQ(1, IsMemImageValid(&g_SoftwareScreens.Work));
        EXPECT_EQ(0, g_SoftwareScreens.Work.Body->AlphaFlag);
        EXPECT_EQ(1, g_SoftwareScreens.WorkAlpha.Body->AlphaFlag);
        EXPECT_EQ(&g_SoftwareScreens.Screen, g_SoftwareScreens.DrawTarget);
    }
};

// 16 bits are requested, but the window follows the 32-bit desktop. Device and DeviceEx being the
// same pointer shows the 9Ex path was taken.
TEST_F(GraphicsStartWindow, WindowedStartTakesThe9ExPathAndLogsEveryStep)
{
    g_ScreenSettings.ColorBits = 16;
    ASSERT_EQ(0, StartEngine());
    const GraphicsDevice &g = g_GraphicsDevice;
    EXPECT_EQ(1, g_ScreenSettings.Direct3DInUse);
    EXPECT_EQ(32, g_ScreenSettings.ColorBits); // the desktop's depth wins in a window
    EXPECT_EQ(32, GetScreenColorBits());
    ASSERT_NE(nullptr, g.Device);
    EXPECT_EQ((void *)g.Device, (void *)g.DeviceEx);
    EXPECT_EQ((void *)g.Direct3D, (void *)g.Direct3DEx);
    EXPECT_NE(nullptr, g.BackBuffer);
    EXPECT_NE(nullptr, g.SwapChain);
    ASSERT_NE(nullptr, g.DepthSurface);
    // The depth surface is the next power of two above each screen side: 640 gives 1024 and 480
    // gives 512. A 320x240 window gets 512x256.
    EXPECT_EQ(1024, g.DepthWidth);
    EXPECT_EQ(512, g.DepthHeight);
    D3DSURFACE_DESC depth = {};
    g.DepthSurface->GetDesc(&depth);
    EXPECT_EQ(1024u, depth.Width);
    EXPECT_EQ(512u, depth.Height);
    EXPECT_EQ(D3DFMT_D16, depth.Format);
    D3DPRESENT_PARAMETERS pp = {};
    g.SwapChain->GetPresentParameters(&pp);
    EXPECT_TRUE(pp.Windowed);
    EXPECT_EQ(640u, pp.BackBufferWidth);
    EXPECT_EQ(D3DPRESENT_INTERVAL_ONE, pp.PresentationInterval);
    EXPECT_EQ(D3DFMT_X8R8G8B8, g.BackBufferFormat);
    EXPECT_EQ(1, g.HardwareVertexInUse);
    EXPECT_GE(g.MaxTextureSize, 2048);

    const uint32_t *slots = g.Formats.Slots;
    // Slot order from 0 to FORMAT_SLOT_DEPTH, matching the order of the log lines below. The
    // 16-bit drawable slot holds X1R5G5B5, which the log names R5G5B5.
    const uint32_t expected[FORMAT_SLOT_DEPTH + 1] = {
        D3DFMT_R5G6B5,   D3DFMT_X8R8G8B8, D3DFMT_A4R4G4B4, D3DFMT_A8R8G8B8, D3DFMT_A1R5G5B5, D3DFMT_A8R8G8B8,
        D3DFMT_DXT1,     D3DFMT_DXT2,     D3DFMT_DXT3,     D3DFMT_DXT4,     D3DFMT_DXT5,     D3DFMT_X1R5G5B5,
        D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8, D3DFMT_D16};
    for (int i = 0; i <= FORMAT_SLOT_DEPTH; ++i)
        EXPECT_EQ(expected[i], slots[i]) << "slot " << i;

    std::vector<std::string> lines = StopAndReadLog();
    ExpectLinesInOrder(lines, {
                                  "DirectDraw オブジェクトの取得を行います....  成功",
                                  "引き続き初期化処理... 初期化に成功しました",
                                  "IDirect3D9Ex オブジェクトを取得します.... 成功",
                                  "IDirect3DDevice9Ex オブジェクトを取得します.... ハードウエア頂点演算を使用します",
                                  "成功",
                                  "画面のフォーマットは D3DFMT_X8R8G8B8 です",
                                  "Ｚバッファのフォーマットは D3DFMT_D16 です",
                                  "16bit カラーフォーマットは V_D3DFMT_R5G6B5 です",
                                  "32bit カラーフォーマットは V_D3DFMT_X8R8G8B8 です",
                                  "アルファ付き 16bit カラーフォーマットは V_D3DFMT_A4R4G4B4 です",
                                  "アルファ付き 32bit カラーフォーマットは V_D3DFMT_A8R8G8B8 です",
                                  "アルファテスト用 16bit カラーフォーマットは V_D3DFMT_A1R5G5B5 です",
                                  "アルファテスト用 32bit カラーフォーマットは V_D3DFMT_A8R8G8B8 です",
                                  "ＤＸＴ１テクスチャフォーマットは V_D3DFMT_DXT1 です",
                                  "ＤＸＴ２テクスチャフォーマットは V_D3DFMT_DXT2 です",
                                  "ＤＸＴ３テクスチャフォーマットは V_D3DFMT_DXT3 です",
                                  "ＤＸＴ４テクスチャフォーマットは V_D3DFMT_DXT4 です",
                                  "ＤＸＴ５テクスチャフォーマットは V_D3DFMT_DXT5 です",
                                  "描画用 16bit カラーフォーマットは V_D3DFMT_R5G5B5 です",
                                  "描画用 32bit カラーフォーマットは V_D3DFMT_X8R8G8B8 です",
                                  "描画用アルファ付き 32bit カラーフォーマットは V_D3DFMT_A8R8G8B8 です",
                                  "Ｚバッファを作成します.... 成功",
                              });
    // Adapter and benchmark lines carry machine figures: their place only.
    const int present = FindLine(lines, "成功");
    // The adapter line carries machine figures, so only its place right after the first lone
    // success line and its fixed Description text are checked.
    const int adapter = FindLineStarting(lines, "Driver:", present);
    EXPECT_EQ(present + 1, adapter);
    EXPECT_NE(std::string::npos, lines[adapter].find("  Description:"));
    const int drawable = FindLine(lines, "描画用アルファ付き 32bit カラーフォーマットは V_D3DFMT_A8R8G8B8 です");
    // The timing line must directly follow the last format line. Its numbers vary, so only fixed
    // text is compared.
    const int bench = FindLineStarting(lines, "バックバッファロック転送の時間:", drawable);
    ASSERT_EQ(drawable + 1, bench);
    EXPECT_NE(std::string::npos, lines[bench].find("nsec  一時的な描画可能バッファを使用した転送の時間:"));
    // The line after the timings decides BackBufferLockUsable.
    const std::string outcome = lines[bench + 1];
    EXPECT_TRUE(outcome == "バックバッファロックを使用します" || outcome == "バックバッファロックを使用しません") << outcome;
    EXPECT_EQ(outcome == "バックバッファロックを使用します" ? 1 : 0, g_GraphicsDevice.BackBufferLockUsable);
}

// One device-creation row: the hooks to set, the two expected log lines, and whether hardware
// vertex processing ends up in use.
struct CreationCase {
    const char *what;
    int skip9Ex, failHardware, noShaders;
    const char *objectLine, *deviceLine;
    int hardware;
};

TEST_F(GraphicsStartWindow, PlainDirect3D9AndSoftwareVertexProcessingLogTheirOwnLines)
{
    // Skipping 9Ex adds the plain object line after the Ex attempt. A failed hardware creation, or
    // caps without shader 2.0, end in software vertex processing.
    const CreationCase cases[] = {
        {"plain Direct3DCreate9", 1, 0, 0,
         "IDirect3D9Ex オブジェクトを取得します.... IDirect3D9 オブジェクトを取得します.... 成功",
         "IDirect3DDevice9 オブジェクトを取得します.... ハードウエア頂点演算を使用します", 1},
        {"failed hardware creation retried in software", 0, 1, 0, "IDirect3D9Ex オブジェクトを取得します.... 成功",
         "IDirect3DDevice9Ex オブジェクトを取得します.... ソフトウエア頂点演算を使用します", 0},
        {"plain 9 with its retry", 1, 1, 0,
         "IDirect3D9Ex オブジェクトを取得します.... IDirect3D9 オブジェクトを取得します.... 成功",
         "IDirect3DDevice9 オブジェクトを取得します.... ソフトウエア頂点演算を使用します", 0},
        {"caps without shader 2.0", 0, 0, 1, "IDirect3D9Ex オブジェクトを取得します.... 成功",
         "IDirect3DDevice9Ex オブジェクトを取得します.... ソフトウエア頂点演算を使用します", 0},
    };
    for (const CreationCase &c : cases) {
        SCOPED_TRACE(c.what);
        // Each row gets its own work folder and a reset request, and its log is read from that
        // folder's Log.txt.
        VnTest::ScopedWorkFolder folder;
        VnTest::ResetGraphicsRequest();
        g_DeviceTestHooks.SkipCreate9Ex = c.skip9Ex;
        g_DeviceTestHooks.FailHardwareVertex = c.failHardware;
        g_DeviceTestHooks.CapsNoShaders = c.noShaders;
        ASSERT_EQ(0, StartEngine());
        EXPECT_EQ(1, g_ScreenSettings.Direct3DInUse);
        // Without 9Ex both Ex pointers are null; with it they alias the plain ones.
        EXPECT_EQ(c.skip9Ex ? nullptr : (void *)g_GraphicsDevice.Device, (void *)g_GraphicsDevice.DeviceEx);
        EXPECT_EQ(c.skip9Ex ? nullptr : (void *)g_GraphicsDevice.Direct3D, (void *)g_GraphicsDevice.Direct3DEx);
        EXPECT_EQ(c.hardware, g_GraphicsDevice.HardwareVertexInUse);
        // VertexShader20Usable needs both hardware vertex processing and caps with shaders.
        EXPECT_EQ(c.hardware && !c.noShaders, g_GraphicsDevice.VertexShader20Usable);
        // Shut down inside the loop, so every row's objects are released and checked before the
        // next row starts.
        ShutdownEngine();
        VnTest::ExpectEverythingReleased();
        std::vector<std::string> lines = VnTest::ReadLogLines(folder.File("Log.txt"));
        ExpectLinesInOrder(lines, {c.objectLine, c.deviceLine, "成功"});
    }
}

TEST_F(GraphicsStartWindow, WithoutDxtTheDxtSlotsBorrowTheAlphaFormats)
{
    // With every DXT format vetoed, DXT1 borrows the 16-bit alpha-test format and DXT2 to DXT5
    // borrow the 32-bit alpha format. The start stays on Direct3D.
    VetoFormats({D3DFMT_DXT1, D3DFMT_DXT2, D3DFMT_DXT3, D3DFMT_DXT4, D3DFMT_DXT5});
    ASSERT_EQ(0, StartEngine());
    const uint32_t *slots = g_GraphicsDevice.Formats.Slots;
    EXPECT_EQ(slots[FORMAT_SLOT_ALPHATEST16], slots[FORMAT_SLOT_DXT1]);
    for (int i = FORMAT_SLOT_DXT1 + 1; i <= FORMAT_SLOT_DXT5; ++i)
        EXPECT_EQ(slots[FORMAT_SLOT_ALPHA32], slots[i]) << i;
    EXPECT_EQ(1, g_ScreenSettings.Direct3DInUse);
    ExpectLinesInOrder(StopAndReadLog(), {
                                             "ＤＸＴ１テクスチャフォーマットは使えません",
                                             "ＤＸＴ２テクスチャフォーマットは使えません",
                                             "ＤＸＴ３テクスチャフォーマットは使えません",
                                             "ＤＸＴ４テクスチャフォーマットは使えません",
                                             "ＤＸＴ５テクスチャフォーマットは使えません",
                                             "描画用 16bit カラーフォーマットは V_D3DFMT_R5G5B5 です",
                                         });
}

TEST_F(GraphicsStartWindow, WithoutADrawableAlphaFormatSlot13IsZeroAndStartSucceeds)
{
    VetoFormats({D3DFMT_A8R8G8B8, D3DFMT_A4R4G4B4});
    // Vetoes apply only to the drawable lookup. A8R8G8B8 stays in the ALPHA32 slot, while the
    // drawable alpha slot is 0 and its usual line is absent.
    g_DeviceTestHooks.VetoOnlyDrawable = 1;
    ASSERT_EQ(0, StartEngine());
    EXPECT_EQ(1, g_ScreenSettings.Direct3DInUse);
    EXPECT_EQ(0u, g_GraphicsDevice.Formats.Slots[FORMAT_SLOT_DRAWABLE_ALPHA32]);
    EXPECT_EQ((uint32_t)D3DFMT_A8R8G8B8, g_GraphicsDevice.Formats.Slots[FORMAT_SLOT_ALPHA32]);
    std::vector<std::string> lines = StopAndReadLog();
    ExpectLinesInOrder(lines, {"描画用 32bit カラーフォーマットは V_D3DFMT_X8R8G8B8 です",
                               "使用できる描画用アルファ付き 32bit カラーフォーマットがありませんでした"});
    EXPECT_EQ(-1, FindLineStarting(lines, "描画用アルファ付き 32bit カラーフォーマットは"));
}

struct MissingCase {
    const char *what;
    std::vector<D3DFORMAT> vetoed;
    const char *failure;
};

TEST_F(GraphicsStartWindow, AMissingRequiredFormatLogsItsLineAndTakesTheSoftwarePath)
{
    // Each row vetoes every candidate for one required format. The start still returns 0 but falls
    // back to the software path, and the depth buffer is never created.
    const MissingCase cases[] = {
        {"16-bit colour", {D3DFMT_R5G6B5, D3DFMT_X1R5G5B5}, "使用できる 16bit カラーフォーマットが見つかりませんでした"},
        {"16-bit alpha", {D3DFMT_A4R4G4B4, D3DFMT_A8R8G8B8}, "使用できるアルファ付き 16bit カラーフォーマットが見つかりませんでした"},
        {"depth", {D3DFMT_D16, D3DFMT_D24X8, D3DFMT_D32}, "使用できる Zバッファフォーマットが見つかりませんでした"},
    };
    for (const MissingCase &c : cases) {
        SCOPED_TRACE(c.what);
        VnTest::ScopedWorkFolder folder;
        VnTest::ResetGraphicsRequest();
        for (D3DFORMAT f : c.vetoed)
            g_DeviceTestHooks.VetoFormats[g_DeviceTestHooks.VetoCount++] = f;
        ASSERT_EQ(0, StartEngine());
        ExpectSoftwareScreen(MEMIMG_KIND_RGB32); // the device had taken the desktop's depth
        ShutdownEngine();
        VnTest::ExpectEverythingReleased();
        std::vector<std::string> lines = VnTest::ReadLogLines(folder.File("Log.txt"));
        const int failure = FindLine(lines, c.failure);
        EXPECT_GE(failure, 0);
        EXPECT_EQ(-1, FindLine(lines, "Ｚバッファを作成します.... 成功"));
    }
}

TEST_F(GraphicsStartWindow, ForbiddenDirect3DStillNeedsD3d9AndFillsTheSoftwareScreens)
{
    // Allowed before the start, so the software screen is 16-bit RGB565.
    EXPECT_EQ(0, AllowDirect3D(0));
    EXPECT_EQ(0, IsDirect3DAllowed());
    g_System.BackgroundRed = 255; // a colour that shows the fill
    ASSERT_EQ(0, StartEngine());
    ExpectSoftwareScreen(MEMIMG_KIND_RGB565);
    EXPECT_NE(nullptr, GetModuleHandleA("d3d9.dll"));
    const MEMIMG &screen = g_SoftwareScreens.Screen;
    for (int y : {0, 239, 479})
        for (int x : {0, 320, 639})
            EXPECT_EQ(0xF800, *(const uint16_t *)(screen.Pixels + y * screen.Body->Pitch + x * 2)) << x << "," << y;
    EXPECT_EQ(0xF800u, ColorFromRgb(255, 0, 0)); // software 16-bit format
    std::vector<std::string> lines = StopAndReadLog();
    EXPECT_GE(FindLine(lines, "DirectDraw オブジェクトの取得を行います....  成功"), 0);
    EXPECT_EQ(-1, FindLineStarting(lines, "IDirect3D9Ex"));
    // Restores the allowance for the tests that follow.
    EXPECT_EQ(0, AllowDirect3D(1));
}

TEST_F(GraphicsStartWindow, AD3d9ThatCannotLoadEndsTheStart)
{
    // d3d9 is loaded before DirectDraw, so the failure leaves no DirectDraw line and nothing
    // marked as started.
    g_DeviceTestHooks.D3d9ModuleName = "vn_no_such_d3d9.dll";
    EXPECT_EQ(-1, StartEngine());
    EXPECT_EQ(0, g_System.Initialised);
    EXPECT_EQ(0, g_ScreenSettings.Started);
    EXPECT_EQ(nullptr, g_GraphicsDevice.DirectDraw);
    std::vector<std::string> lines = Lines();
    EXPECT_GE(FindLine(lines, "d3d9.dll の読み込みに失敗しました"), 0);
    EXPECT_EQ(-1, FindLineStarting(lines, "DirectDraw"));
}

// Under Wine the window gets the device's pixel format before DirectDraw,
// and only when Direct3D is to be tried.
TEST_F(GraphicsStartWindow, TheWindowIsPrimedForTheDeviceOnlyWhenDirect3DIsTried)
{
    ASSERT_EQ(0, StartEngine());
    EXPECT_EQ(1, g_DeviceTestHooks.WindowPrimings);
    EXPECT_EQ(1, g_ScreenSettings.Direct3DInUse);
    ShutdownEngine();

    EXPECT_EQ(0, AllowDirect3D(0));
    ASSERT_EQ(0, StartEngine());
    EXPECT_EQ(0, g_ScreenSettings.Direct3DInUse);
    // The counter is not reset by the shutdown, so staying at 1 shows that the start without
    // Direct3D did not prime the window.
    EXPECT_EQ(1, g_DeviceTestHooks.WindowPrimings);
    ShutdownEngine();
    EXPECT_EQ(0, AllowDirect3D(1));
}

TEST_F(GraphicsStartWindow, ScriptedBlankIntervalsAverageTenAgreeingSamples)
{
    // Each wait advances the clock by the next interval, cycling.
    const int64_t intervals[] = {16000, 16600, 16200, 16800};
    g_DeviceTestHooks.IntervalCount = 4;
    for (int i = 0; i < 4; ++i)
        g_DeviceTestHooks.Intervals[i] = intervals[i];
    ASSERT_EQ(0, StartEngine());
    // The 5 ms sleep after each sample counts in the next interval. The
    // first interval is compared with 0 and the second, the first with a
    // sleep, differs by more than 1 ms: both reset. The next ten agree:
    // intervals 3 to 12 average 16400, plus the sleep.
    EXPECT_EQ(21400, g_ScreenSettings.RefreshPeriod);
    EXPECT_EQ(0, g_ScreenSettings.BlankWaitReturnsAtOnce);

    // Pacing sleeps in 1 ms steps up to the period less 3 ms, then waits
    // for the blank.
    const int64_t start = DeviceMicroCount();
    g_ScreenSettings.LastBlankTime = start;
    const int used = g_DeviceTestHooks.IntervalsUsed;
    WaitForVerticalBlankPaced();
    EXPECT_EQ(start + 19000 + intervals[used % 4], g_ScreenSettings.LastBlankTime);
}

TEST_F(GraphicsStartWindow, IntervalsThatNeverAgreeLeaveThePeriodUnmeasured)
{
    // Intervals alternating 10 ms and 20 ms always differ by more than 1 ms, so no run of samples
    // agrees.
    g_DeviceTestHooks.IntervalCount = 2;
    g_DeviceTestHooks.Intervals[0] = 10000;
    g_DeviceTestHooks.Intervals[1] = 20000;
    ASSERT_EQ(0, StartEngine());
    EXPECT_EQ(-1, g_ScreenSettings.RefreshPeriod);
    EXPECT_EQ(0, g_ScreenSettings.BlankWaitReturnsAtOnce);
    // The start-up measures twice (device creation is one of them); each
    // takes 61 waits and one paced wait at most.
    EXPECT_LE(g_DeviceTestHooks.IntervalsUsed, 2 * 62);

    // Unmeasured: pacing waits on the fixed 4 ms threshold.
    const int64_t start = DeviceMicroCount();
    g_ScreenSettings.LastBlankTime = start;
    const int used = g_DeviceTestHooks.IntervalsUsed;
    WaitForVerticalBlankPaced();
    EXPECT_EQ(start + 4000 + g_DeviceTestHooks.Intervals[used % 2], g_ScreenSettings.LastBlankTime);
    // Past the threshold it waits for the blank at once.
    g_ScreenSettings.LastBlankTime = DeviceMicroCount() - 5000;
    const int64_t before = DeviceMicroCount();
    WaitForVerticalBlankPaced();
    EXPECT_EQ(before + g_DeviceTestHooks.Intervals[(used + 1) % 2], g_ScreenSettings.LastBlankTime);
}

TEST_F(GraphicsStartWindow, RealAndFailingBlankWaitsEndInBoundedTime)
{
    // Wine's wait returns at once: no exact period can be asked for.
    ASSERT_EQ(0, StartEngine());
    // Any positive measured period, or -1 for unmeasured, is accepted.
    EXPECT_TRUE(g_ScreenSettings.RefreshPeriod == -1 || g_ScreenSettings.RefreshPeriod > 0);
    ShutdownEngine();
    VnTest::ExpectEverythingReleased();

    // With the blank wait failing, the paced wait must still return and leave the device in use.
    g_DeviceTestHooks.FailVerticalBlank = 1;
    ASSERT_EQ(0, StartEngine());
    g_ScreenSettings.LastBlankTime = DeviceMicroCount();
    WaitForVerticalBlankPaced();
    EXPECT_EQ(1, g_ScreenSettings.Direct3DInUse);
}

TEST_F(GraphicsStartWindow, DisplayModeListHoldsDeepModesAndSurvivesRestarts)
{
    int deep = 0;
    DEVMODEA mode;
    // Counts the display modes deeper than 15 bits that Windows reports. The engine's list must
    // hold exactly these.
    for (DWORD n = 0;; ++n) {
        memset(&mode, 0, sizeof mode);
        mode.dmSize = sizeof mode;
        if (!EnumDisplaySettingsA(nullptr, n, &mode))
            break;
        deep += mode.dmBitsPerPel > 15;
    }
    ASSERT_EQ(0, StartEngine());
    const int count = CountDisplayModes();
    EXPECT_EQ(deep, count);
    ASSERT_GT(count, 0);
    DisplayModeEntry entry;
    for (int i = 0; i < count; ++i) {
        ReadDisplayModeEntry(&entry, i);
        EXPECT_GT(entry.ColorBits, 15) << i;
        EXPECT_GT(entry.Width, 0) << i;
    }
    // Indexes outside the list return the same entry pointer, with every field set to -1.
    for (int outside : {-1, count, count + 100}) {
        EXPECT_EQ(&entry, ReadDisplayModeEntry(&entry, outside));
        EXPECT_EQ(-1, entry.Width);
        EXPECT_EQ(-1, entry.Height);
        EXPECT_EQ(-1, entry.ColorBits);
        EXPECT_EQ(-1, entry.RefreshRate);
    }
    ReadDisplayModeEntry(&entry, 0);
    const DisplayModeEntry first = entry;

    // A graphics restart frees the list; the next use builds it again.
    EXPECT_EQ(0, ChangeScreenMode(-1, -1, -1, 1, -1));
    EXPECT_EQ(count, CountDisplayModes());
    ReadDisplayModeEntry(&entry, 0);
    EXPECT_EQ(first.Width, entry.Width);
    ShutdownEngine();
    ASSERT_EQ(0, StartEngine());
    ReadDisplayModeEntry(&entry, count - 1);
    EXPECT_GT(entry.ColorBits, 15);
    EXPECT_EQ(1, IsDisplayModeListed(first.Width, first.Height, first.ColorBits));
    // The first mode's size at 8 bits is never listed, since only modes deeper than 15 bits are
    // kept.
    EXPECT_EQ(0, IsDisplayModeListed(first.Width, first.Height, 8));
}

} // namespace
