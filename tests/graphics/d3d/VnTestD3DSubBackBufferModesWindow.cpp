// The sub back buffer of full-screen front-buffer drawing, on the 640 by
// 480 display where Wine runs a real full-screen device.
#include "VnD3DStateKit.h"

using namespace Vornel;

namespace {

class D3DSubBackBufferModesWindow : public VnTest::D3DStateTest {
protected:
    void SetUp() override
    {
        VN_REQUIRE_DESKTOP(640, 480, 0);
        VnTest::D3DStateTest::SetUp();
    }
    void TearDown() override
    {
        VnTest::D3DStateTest::TearDown();
        if (!IsSkipped())
            ChangeDisplaySettingsA(nullptr, 0);
    }
    // The engine on a 640 x 480 x 32 full screen, without a sub back buffer.
    void StartFullScreen()
    {
        ChangeWindowMode(0);
        g_ScreenSettings.ScreenWidth = 640;
        g_ScreenSettings.ScreenHeight = 480;
        g_ScreenSettings.ColorBits = 32;
        StartWithProxy();
        ASSERT_EQ(nullptr, g_GraphicsDevice.SubBackBuffer);
    }
    // The pixel at (x, y) of a render target, as X8R8G8B8.
    uint32_t Pixel(IDirect3DSurface9 *target, int x, int y)
    {
        IDirect3DSurface9 *copy = nullptr;
        uint32_t value = 0xDEADBEEF;
        if (FAILED(real_->CreateOffscreenPlainSurface(640, 480, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, &copy, nullptr)))
            return value;
        D3DLOCKED_RECT locked;
        if (SUCCEEDED(real_->GetRenderTargetData(target, copy)) && SUCCEEDED(copy->LockRect(&locked, nullptr, 0))) {
            value = ((const uint32_t *)((const uint8_t *)locked.pBits + y * locked.Pitch))[x] & 0x00FFFFFF;
            copy->UnlockRect();
        }
        copy->Release();
        return value;
    }
    // The pixel at (x, y) of what the screen shows, read from the desktop
    // (Direct3D shows it past the window's GDI surface).
    uint32_t FrontPixel(int x, int y)
    {
        POINT at = {x, y};
        ClientToScreen(Vornel::g_System.MainWindow, &at);
        HDC dc = GetDC(nullptr);
        const COLORREF c = GetPixel(dc, at.x, at.y);
        ReleaseDC(nullptr, dc);
        return (uint32_t)GetRValue(c) << 16 | (uint32_t)GetGValue(c) << 8 | GetBValue(c);
    }
};

TEST_F(D3DSubBackBufferModesWindow, FrontBufferDrawingLandsInTheSubBackBuffer)
{
    ASSERT_NO_FATAL_FAILURE(StartFullScreen());
    GraphicsDevice &g = g_GraphicsDevice;
    real_->Clear(0, nullptr, D3DCLEAR_TARGET, 0x00204060, 1.0f, 0);
    BeginSceneIfNeeded();
    proxy_->Clear();
    ASSERT_EQ(0, UseSubBackBuffer());
    ASSERT_NE(nullptr, g.SubBackBuffer);
    EXPECT_EQ(g.SubBackBuffer, g.RenderTarget);
    EXPECT_EQ(0, g_DeviceStateCache.SceneOpen);
    EXPECT_EQ(1, proxy_->Count("StretchRect", D3DTEXF_NONE, 1));
    EXPECT_EQ(1, proxy_->Count("SetRenderTarget"));
    EXPECT_EQ(0, g_DeviceStateCache.Force);
    // The back buffer's picture was carried over.
    EXPECT_EQ(0x204060u, Pixel(g.SubBackBuffer, 5, 5));
    // Once made it stays: no second copy.
    proxy_->Clear();
    EXPECT_EQ(0, UseSubBackBuffer());
    EXPECT_EQ(0u, proxy_->Calls.size());
    // Both screen targets draw into it.
    ASSERT_EQ(0, SelectDrawTarget(DRAWTARGET_BACK_BUFFER));
    EXPECT_EQ(g.SubBackBuffer, g.RenderTarget);
    ASSERT_EQ(0, SelectDrawTarget(DRAWTARGET_FRONT_BUFFER));
    EXPECT_EQ(g.SubBackBuffer, g.RenderTarget);
    IDirect3DSurface9 *held = nullptr;
    real_->GetRenderTarget(0, &held);
    EXPECT_EQ(g.SubBackBuffer, held);
    if (held != nullptr)
        held->Release();

    // An untextured opaque quad at the top left.
    ASSERT_EQ(0, g.Batch.Format);
    ScreenVertex *v = (ScreenVertex *)AppendBatchVertices(BATCH_KIND_SCREEN, D3DPT_TRIANGLELIST, 6);
    ASSERT_NE(nullptr, v);
    const float corners[6][2] = {{0, 0}, {64, 0}, {0, 64}, {64, 0}, {64, 64}, {0, 64}};
    for (int i = 0; i < 6; ++i) {
        v[i].X = corners[i][0];
        v[i].Y = corners[i][1];
        v[i].Diffuse = 0xFF00FF00;
    }
    ASSERT_EQ(0, FlushVertexBatch());
    EndSceneIfBegun();
    EXPECT_EQ(0x00FF00u, Pixel(g.SubBackBuffer, 10, 10));
    EXPECT_EQ(0x204060u, Pixel(g.SubBackBuffer, 100, 100));
    EXPECT_EQ(0x204060u, Pixel(g.BackBuffer, 10, 10));

    // Presenting the front buffer copies the sub back buffer onto the back
    // buffer first, whole and unfiltered, and keeps drawing in it.
    proxy_->Clear();
    ASSERT_EQ(0, PresentFrontBuffer());
    const int copy = proxy_->Find("StretchRect");
    ASSERT_GE(copy, 0) << proxy_->Names();
    EXPECT_EQ((uint32_t)D3DTEXF_NONE, proxy_->Calls[copy].A);
    EXPECT_EQ((uintptr_t)g.BackBuffer, proxy_->Calls[copy].P);
    EXPECT_EQ(1, proxy_->Count("StretchRect"));
    EXPECT_EQ(0, proxy_->Count("SetRenderTarget"));
    EXPECT_EQ(g.SubBackBuffer, g.RenderTarget);
    EXPECT_EQ(0x00FF00u, Pixel(g.SubBackBuffer, 10, 10));
    // And the screen shows it.
    EXPECT_EQ(0x00FF00u, FrontPixel(10, 10));
    EXPECT_EQ(0x204060u, FrontPixel(100, 100));
}

// Without a sub back buffer yet, presenting the front buffer makes one
// that carries what was drawn, and the screen shows it.
TEST_F(D3DSubBackBufferModesWindow, PresentFrontBufferMakesTheSubBackBufferAndShowsIt)
{
    ASSERT_NO_FATAL_FAILURE(StartFullScreen());
    GraphicsDevice &g = g_GraphicsDevice;
    ASSERT_EQ(DRAWTARGET_FRONT_BUFFER, GetDrawTarget());
    ASSERT_EQ(0, FillRectangle(0, 0, 640, 480, ColorFromRgb(0, 0, 255)));
    ASSERT_EQ(0, FillRectangle(0, 0, 32, 32, ColorFromRgb(255, 0, 0)));
    ASSERT_EQ(0, PresentFrontBuffer());
    ASSERT_NE(nullptr, g.SubBackBuffer);
    EXPECT_EQ(g.SubBackBuffer, g.RenderTarget);
    EXPECT_EQ(0xFF0000u, Pixel(g.SubBackBuffer, 5, 5));
    EXPECT_EQ(0xFF0000u, FrontPixel(5, 5));
    EXPECT_EQ(0x0000FFu, FrontPixel(200, 200));
    // Later front-buffer draws go to it and the next presentation shows them.
    ASSERT_EQ(0, FillRectangle(100, 100, 300, 300, ColorFromRgb(0, 255, 0)));
    ASSERT_EQ(0, PresentFrontBuffer());
    EXPECT_EQ(0x00FF00u, FrontPixel(200, 200));
    EXPECT_EQ(0xFF0000u, FrontPixel(5, 5));
}

} // namespace
