// Presentation: the screen in the window on the software path at 32 and 16
// bits, window scaling and doubling, WM_PAINT rectangles through the last
// presented rectangle, refusals, the front-buffer refresh timer and the
// Direct3D back buffer. The window is read back from its device context.
#include "../images/VnImagesTestKit.h"
#include "system/VnSystemInternal.h"

using namespace Vornel;
using namespace VnImagesTest;

namespace {

// Colours whose channels are 0 or full, so that 16-bit pixels widen to
// known 24-bit values: one per 40-pixel block.
uint32_t BlockRgb(int x, int y, uint32_t salt = 0)
{
    const uint32_t n = (uint32_t)(x / 40 * 3 + y / 40 * 5) + salt;
    return ((n & 1) ? 0xFF0000u : 0) | ((n & 2) ? 0x00FF00u : 0) | ((n & 4) ? 0x0000FFu : 0);
}

class PresentWindow : public ImagesWindowTest {
protected:
    void StartSoftware(int bits)
    {
        AllowDirect3D(0);
        g_ScreenSettings.ColorBits = bits;
        ASSERT_EQ(0, StartEngine());
        ASSERT_EQ(0, SelectDrawTarget(DRAWTARGET_BACK_BUFFER));
        EnableVBlankWait(0);
        DrainQueue();
    }
    void TearDown() override
    {
        g_System.WindowScaleX = g_System.WindowScaleY = 1.0;
        ImagesWindowTest::TearDown();
    }
    static void DrainQueue()
    {
        while (PumpWindowMessages() == 0) {
            MSG m;
            if (!PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE))
                break;
        }
    }
    // Writes the blocks into the screen in its own format.
    static void FillScreen(uint32_t salt)
    {
        const MEMIMG &s = g_SoftwareScreens.Screen;
        const int bpp = s.Body->Format->bytesPerPixel;
        for (int y = 0; y < s.Height; ++y)
            for (int x = 0; x < s.Width; ++x) {
                const uint32_t rgb = BlockRgb(x, y, salt);
                uint8_t *at = s.Pixels + (ptrdiff_t)y * s.Body->Pitch + (ptrdiff_t)x * bpp;
                if (bpp == 4) {
                    memcpy(at, &rgb, 4);
                } else {
                    const uint16_t v = (uint16_t)(((rgb >> 19) & 0x1F) << 11 | ((rgb >> 10) & 0x3F) << 5 |
                                                  ((rgb >> 3) & 0x1F));
                    memcpy(at, &v, 2);
                }
            }
    }
    // Presents with the call and reads the window until its top-left block
    // (shown at the scale) has the colour of the screen's.
    template <class PresentCall>
    static bool PresentAndReadBlocks(WindowPixels *w, PresentCall present, double scale, uint32_t salt)
    {
        const int at = (int)(20 * scale);
        return PresentAndRead(w, present, false, at, at, BlockRgb(20, 20, salt));
    }
    // The window shows screen pixel (sx, sy) at the centre of each 40-pixel
    // block, mapped by the scale.
    static void ExpectBlocks(const WindowPixels &w, double scale, int screenW, int screenH, uint32_t salt)
    {
        for (int by = 0; by * 40 < screenH; by += 3)
            for (int bx = 0; bx * 40 < screenW; bx += 3) {
                const int sx = bx * 40 + 20, sy = by * 40 + 20;
                const int wx = (int)(sx * scale), wy = (int)(sy * scale);
                if (wx >= w.Width || wy >= w.Height)
                    continue;
                EXPECT_EQ(BlockRgb(sx, sy, salt), w.At(wx, wy)) << sx << "," << sy;
            }
    }
    static void ExpectRect(int x1, int y1, int x2, int y2)
    {
        const RECT &l = g_ScreenSettings.LastPresentRect;
        EXPECT_EQ(x1, l.left);
        EXPECT_EQ(y1, l.top);
        EXPECT_EQ(x2, l.right);
        EXPECT_EQ(y2, l.bottom);
    }
    // The 32-bit screen's blocks presented in a window of that scale.
    void StartAndPresentScaled(double scale, uint32_t salt, WindowPixels *w)
    {
        g_System.WindowScaleX = g_System.WindowScaleY = scale;
        ASSERT_NO_FATAL_FAILURE(StartSoftware(32));
        FillScreen(salt);
        ASSERT_TRUE(PresentAndReadBlocks(w, PresentFrame, scale, salt));
        ExpectRect(0, 0, (int)(640 * scale), (int)(480 * scale));
    }
};

TEST_F(PresentWindow, SoftwareScreenAtBothDepthsShowsOneToOne)
{
    for (int bits : {32, 16}) {
        SCOPED_TRACE(bits);
        ASSERT_NO_FATAL_FAILURE(StartSoftware(bits));
        ASSERT_EQ(bits / 8, g_SoftwareScreens.Screen.Body->Format->bytesPerPixel);
        FillScreen(bits);
        WindowPixels w;
        ASSERT_TRUE(PresentAndReadBlocks(&w, PresentFrame, 1.0, bits));
        ExpectRect(0, 0, 640, 480);
        ASSERT_GE(w.Width, 640);
        ExpectBlocks(w, 1.0, 640, 480, bits);
        EXPECT_EQ(BlockRgb(639, 479, bits), w.At(639, 479));
        ShutdownEngine();
    }
}

TEST_F(PresentWindow, FractionalWindowScaleStretchesTheScreen)
{
    WindowPixels w;
    ASSERT_NO_FATAL_FAILURE(StartAndPresentScaled(1.5, 1, &w));
    ExpectBlocks(w, 1.5, 640, 480, 1);
}

TEST_F(PresentWindow, DoublingShowsTheTopLeftQuarterEnlarged)
{
    ASSERT_NO_FATAL_FAILURE(StartSoftware(32));
    SetLowResDoubling(1);
    FillScreen(2);
    WindowPixels w;
    ASSERT_TRUE(PresentAndReadBlocks(&w, PresentFrame, 2.0, 2));
    ExpectRect(0, 0, 640, 480);
    ExpectBlocks(w, 2.0, 320, 240, 2);
    SetLowResDoubling(0);
}

TEST_F(PresentWindow, PaintRectanglesMapThroughTheLastPresentedRectangle)
{
    ASSERT_NO_FATAL_FAILURE(StartSoftware(32));
    FillScreen(3);
    ASSERT_EQ(0, PresentFrame());
    FillScreen(4);
    const RECT part = {80, 80, 200, 160};
    WindowPixels w;
    ASSERT_TRUE(PresentAndRead(&w, [&] { return PresentFrameRect(&part); }, false, 100, 100, BlockRgb(100, 100, 4)));
    EXPECT_EQ(BlockRgb(100, 100, 4), w.At(100, 100));
    EXPECT_EQ(BlockRgb(199, 159, 4), w.At(199, 159));
    EXPECT_EQ(BlockRgb(200, 100, 3), w.At(200, 100));
    EXPECT_EQ(BlockRgb(20, 20, 3), w.At(20, 20));
    ExpectRect(0, 0, 640, 480); // a rectangle leaves the last one as it was

    // Through a half-size last rectangle a one-pixel-wide request maps to
    // nothing; a zero-width one is refused anyway.
    g_ScreenSettings.LastPresentRect = RECT{0, 0, 320, 240};
    const RECT thin = {10, 0, 11, 100};
    EXPECT_EQ(-1, PresentFrameRect(&thin));
    g_ScreenSettings.LastPresentRect = RECT{0, 0, 640, 480};
    const RECT zero = {10, 10, 10, 50};
    EXPECT_EQ(-1, PresentFrameRect(&zero));
    ShutdownEngine();
    EXPECT_EQ(-1, PresentFrame());
    EXPECT_EQ(-1, PresentFrontBuffer());
}

// A real paint of part of a window scaled by 1.5: the damaged rectangle is
// mapped through the last presented rectangle (0, 0, 960, 720) into the
// screen, x' = x * 960 / 640, and that part of the screen is stretched onto
// it; the rest of the window keeps the frame.
TEST_F(PresentWindow, WindowPaintMapsItsRectangleThroughTheLastPresentedOne)
{
    WindowPixels w;
    ASSERT_NO_FATAL_FAILURE(StartAndPresentScaled(1.5, 3, &w));
    // Pixels past the draw calls leave the frame presented: a paint shows them.
    FillScreen(4);
    HWND window = GetEngineWindow();
    const RECT damaged = {40, 40, 160, 120};
    ValidateRect(window, nullptr);
    InvalidateRect(window, &damaged, FALSE);
    UpdateWindow(window);
    ASSERT_TRUE(w.Read());
    const RECT &l = g_ScreenSettings.LastPresentRect;
    const RECT source = {damaged.left * (l.right - l.left) / 640, damaged.top * (l.bottom - l.top) / 480,
                         damaged.right * (l.right - l.left) / 640, damaged.bottom * (l.bottom - l.top) / 480};
    // Inside: window pixels whose screen pixel lies well inside a block, and
    // (all but one) in another block than the pixel of the same place.
    for (int wy : {44, 100})
        for (int wx : {44, 66, 140}) {
            const int sx =
                source.left + (wx - damaged.left) * (source.right - source.left) / (damaged.right - damaged.left);
            const int sy =
                source.top + (wy - damaged.top) * (source.bottom - source.top) / (damaged.bottom - damaged.top);
            EXPECT_EQ(BlockRgb(sx, sy, 4), w.At(wx, wy)) << wx << "," << wy;
        }
    // Outside: the presented frame at the window scale.
    EXPECT_EQ(BlockRgb(13, 13, 3), w.At(20, 20));
    EXPECT_EQ(BlockRgb(113, 53, 3), w.At(170, 80));
    EXPECT_EQ(BlockRgb(133, 133, 3), w.At(200, 200));
    ExpectRect(0, 0, 960, 720);
}

// A window closed under a running engine takes no presentation.
TEST_F(PresentWindow, ClosedWindowRefusesEveryPresentation)
{
    ASSERT_NO_FATAL_FAILURE(StartSoftware(32));
    ASSERT_EQ(0, PresentFrame());
    SendMessageA(GetEngineWindow(), WM_CLOSE, 0, 0);
    ASSERT_EQ(1, g_System.WindowDestroyed);
    ASSERT_EQ(1, g_System.Initialised);
    const RECT part = {0, 0, 100, 100};
    EXPECT_EQ(-1, PresentFrame());
    EXPECT_EQ(-1, PresentFrameRect(&part));
    EXPECT_EQ(-1, PresentFrontBuffer());
    MSG quit; // the close posted it; later tests in this process must not see it
    PeekMessageA(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE);
}

TEST_F(PresentWindow, FrontBufferTimerPresentsUntilTheBackBufferIsSelected)
{
    ASSERT_NO_FATAL_FAILURE(StartSoftware(32));
    FillScreen(5);
    ASSERT_EQ(0, PresentFrame());
    FillScreen(6);
    ASSERT_EQ(0, SelectDrawTarget(DRAWTARGET_FRONT_BUFFER));
    WindowPixels w;
    bool shown = false;
    for (int i = 0; i < 200 && !shown; ++i) {
        PumpWindowMessages();
        Sleep(5);
        shown = w.Read() && w.At(20, 20) == BlockRgb(20, 20, 6);
    }
    EXPECT_TRUE(shown);
    ASSERT_EQ(0, SelectDrawTarget(DRAWTARGET_BACK_BUFFER));
    FillScreen(7);
    for (int i = 0; i < 30; ++i) {
        PumpWindowMessages();
        Sleep(5);
    }
    ASSERT_TRUE(w.Read());
    EXPECT_EQ(BlockRgb(20, 20, 6), w.At(20, 20));
}

TEST_F(PresentWindow, ClearedDirect3DBackBufferPresents)
{
    ASSERT_EQ(0, StartEngine());
    ASSERT_EQ(1, g_ScreenSettings.Direct3DInUse);
    ASSERT_EQ(0, SelectDrawTarget(DRAWTARGET_BACK_BUFFER));
    EnableVBlankWait(0);
    IDirect3DDevice9 *device = g_GraphicsDevice.Device;
    const D3DRECT box = {100, 100, 200, 150};
    ASSERT_TRUE(SUCCEEDED(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF0000FF, 1.0f, 0)));
    ASSERT_TRUE(SUCCEEDED(device->Clear(1, &box, D3DCLEAR_TARGET, 0xFFFFFF00, 1.0f, 0)));
    WindowPixels w;
    ASSERT_TRUE(PresentAndRead(&w, PresentFrame, true, 50, 50, 0x0000FFu));
    ExpectRect(0, 0, 640, 480);
    EXPECT_EQ(0x0000FFu, w.At(50, 50));
    EXPECT_EQ(0xFFFF00u, w.At(150, 120));
    EXPECT_EQ(0x0000FFu, w.At(639, 479));
}

// A paint between a frame's first draw and its presentation (as when a key
// test pumps in the middle of the frame) leaves the last presented frame in
// the window; between frames it repaints from the back buffer.
TEST_F(PresentWindow, PaintInTheMiddleOfAFrameKeepsTheLastPresentedFrame)
{
    for (Path path : {PATH_SOFTWARE, PATH_9EX}) {
        SCOPED_TRACE(PathName(path));
        ASSERT_NO_FATAL_FAILURE(Start(path));
        const bool direct3D = path != PATH_SOFTWARE;
        ASSERT_EQ(0, SelectDrawTarget(DRAWTARGET_BACK_BUFFER));
        EnableVBlankWait(0);
        DrainQueue();
        HWND window = GetEngineWindow();
        auto paint = [&] { return RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW) ? 0 : -1; };
        WindowPixels w;
        ASSERT_EQ(0, FillRectangle(0, 0, 640, 480, ColorFromRgb(0, 0, 255)));
        ASSERT_TRUE(PresentAndRead(&w, PresentFrame, direct3D, 320, 240, 0x0000FFu));
        ASSERT_EQ(0x0000FFu, w.At(320, 240));
        ASSERT_EQ(0, FillRectangle(0, 0, 640, 480, ColorFromRgb(255, 0, 0)));
        ASSERT_EQ(0, paint());
        EXPECT_EQ(1, g_ScreenSettings.FrameUnpresented) << "the paint presented a half-drawn frame";
        ASSERT_TRUE(w.Read(direct3D));
        // Direct3D's window may have turned black since (see PresentAndRead).
        EXPECT_NE(0xFF0000u, w.At(320, 240)) << "a half-drawn frame was shown";
        if (!direct3D) {
            EXPECT_EQ(0x0000FFu, w.At(320, 240));
        }
        ASSERT_TRUE(PresentAndRead(&w, PresentFrame, direct3D, 320, 240, 0xFF0000u));
        EXPECT_EQ(0xFF0000u, w.At(320, 240));

        // Pixels put into the back buffer past the draw calls: only a
        // repaint can show them.
        if (direct3D) {
            ASSERT_TRUE(SUCCEEDED(g_GraphicsDevice.Device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF00FF00, 1.0f, 0)));
            ASSERT_TRUE(PresentAndRead(&w, paint, true, 320, 240, 0x00FF00u));
            EXPECT_EQ(0x00FF00u, w.At(320, 240));
        } else {
            FillScreen(8);
            ASSERT_TRUE(PresentAndRead(&w, paint, false, 320, 240, BlockRgb(320, 240, 8)));
            EXPECT_EQ(BlockRgb(320, 240, 8), w.At(320, 240));
        }
        ShutdownEngine();
    }
}

// A layered main window takes the frame instead of the window's DC: the
// window is not painted, and the draw target comes back.
TEST_F(PresentWindow, LayeredWindowBypassesTheNormalOutput)
{
    ASSERT_NO_FATAL_FAILURE(StartSoftware(32));
    FillScreen(1);
    ASSERT_EQ(0, PresentFrame());
    FillScreen(2);
    ASSERT_EQ(0, SelectDrawTarget(DRAWTARGET_FRONT_BUFFER));
    KillTimer(g_System.MainWindow, FRONT_REFRESH_TIMER_ID);
    g_System.LayeredWindow = 1;
    EXPECT_EQ(0, PresentFrame());
    g_System.LayeredWindow = 0;
    EXPECT_EQ(DRAWTARGET_FRONT_BUFFER, GetDrawTarget());
    EXPECT_EQ(0, g_TargetLock.Locked);
    WindowPixels w;
    ASSERT_TRUE(w.Read());
    ExpectBlocks(w, 1.0, 640, 480, 1);
    SelectDrawTarget(DRAWTARGET_BACK_BUFFER);
}

} // namespace
